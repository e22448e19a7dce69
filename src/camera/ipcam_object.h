#pragma once
// The camera the host receives from DURerIConnect. It owns the camera's parts
// (connection, video, audio, PTZ, I/O) and its callback bridge, holds one RTSP
// client library object for the camera, publishes the parts in the pointer
// words the host reads, and registers the host's callback with the bridge.
#include <cstdint>
#include <memory>

#include "device/camera_context.h"
#include "device/camera_factory.h"
#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"

namespace korb {

class DeviceCaches;
class IPCamAudio;
class IPCamCallback;
class IPCamConnection;
class IPCamIOCtrl;
class IPCamPTZ;
class IPCamVideo;
class IRTSP_Client;
class IRTSP_Loader;
struct DeviceRecord;

class IPCamObject final : public IDURerIObject {
public:
    // Copies the host's login record, gets a library object from the loader
    // (null when the library is not loaded), creates the bridge and the parts
    // and publishes them. Nothing contacts the recorder. The parts ask
    // `caches` for the cached recorder answers; `loader` (null: the
    // process-wide one) gives the library object.
    IPCamObject(const LoginInfo* login, int32_t index, DeviceRecord* record, DeviceCaches* caches,
                IRTSP_Loader* loader = nullptr);
    // Stops the live stream, clears the published words, destroys the parts
    // in reverse order of creation and then the bridge, and hands the library
    // object back to the loader.
    ~IPCamObject();
    IPCamObject(const IPCamObject&) = delete;
    IPCamObject& operator=(const IPCamObject&) = delete;

    // The device manager owns the object; the host must not destroy it.
    void Destroy(uint32_t flags) override;
    // Null is refused and changes nothing; otherwise the callback replaces
    // the registered one (through the bridge's Extend 9999).
    bool SetCallback(CDURerIObjectCallback* callback) override;

    const LoginInfo& login() const { return login_; }
    int32_t index() const { return camera_.index; }
    DeviceRecord* deviceRecord() const { return camera_.record; }
    IRTSP_Client* library() const { return camera_.library; }
    // The callback the bridge forwards to, or null.
    CDURerIObjectCallback* hostCallback() const;

    IPCamCallback* bridge() const { return bridge_.get(); }
    IPCamConnection* connection() const { return connection_.get(); }
    IPCamVideo* video() const { return video_.get(); }
    IPCamAudio* audio() const { return audio_.get(); }
    IPCamPTZ* ptz() const { return ptz_.get(); }
    IPCamIOCtrl* ioCtrl() const { return ioCtrl_.get(); }

private:
    void ClearPublishedWords();

    std::unique_ptr<IPCamCallback> bridge_;
    std::unique_ptr<IPCamConnection> connection_;
    std::unique_ptr<IPCamVideo> video_;
    std::unique_ptr<IPCamAudio> audio_;
    std::unique_ptr<IPCamPTZ> ptz_;
    std::unique_ptr<IPCamIOCtrl> ioCtrl_;
    LoginInfo login_;
    IRTSP_Loader* loader_;
    CameraContext camera_;  // what the parts are built with
};

// Builds the IPCamObject of a new login for the device manager.
class IPCamObjectFactory final : public CameraFactory {
public:
    // `loader` null: the process-wide one.
    constexpr explicit IPCamObjectFactory(IRTSP_Loader* loader = nullptr) : loader_(loader) {}

    IDURerIObject* CreateCamera(const LoginInfo* login, int32_t index, DeviceRecord* record,
                                DeviceCaches* caches) override;
    void DestroyCamera(IDURerIObject* camera) override;

private:
    IRTSP_Loader* loader_;
};

}  // namespace korb
