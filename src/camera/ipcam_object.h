#pragma once
// The camera the host receives from DURerIConnect. It owns the camera's parts
// (connection, video, audio, PTZ, I/O) and its callback bridge, holds one RTSP
// client library object for the camera, publishes the parts in the pointer
// words the host reads, and registers the host's callback with the bridge.
#include <cstdint>
#include <memory>

#include "plugin/host_api/durer_interfaces.h"
#include "plugin/host_api/host_records.h"
#include "stream/rtsp_client_api.h"

namespace korb {

class DeviceManager;
class IPCamAudio;
class IPCamCallback;
class IPCamConnection;
class IPCamIOCtrl;
class IPCamPTZ;
class IPCamVideo;
class IRTSP_Loader;
struct DeviceRecord;

class IPCamObject final : public IDURerIObject {
public:
    // Copies the host's login record, gets a library object from the loader
    // (null when the library is not loaded), creates the bridge and the parts
    // and publishes them. Nothing contacts the recorder. The parts ask
    // `manager` (null: the process-wide one) for the cached recorder
    // answers; `loader` (null: the process-wide one) gives the library object.
    IPCamObject(const LoginInfo* login, int32_t index, DeviceRecord* record,
                DeviceManager* manager = nullptr, IRTSP_Loader* loader = nullptr);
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
    int32_t index() const { return index_; }
    DeviceRecord* deviceRecord() const { return record_; }
    IRTSP_Client* library() const { return library_; }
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
    DeviceRecord* record_;
    IRTSP_Client* library_ = nullptr;
    IRTSP_Loader* loader_;
    int32_t index_;
};

}  // namespace korb
