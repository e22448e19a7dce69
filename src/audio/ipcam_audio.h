#pragma once
// The audio part of a camera. For now it switches the RTSP client library's
// delivery of received audio on and off; the samples reach the host through
// the camera's callback bridge. Two-way audio comes with its own part.
#include <cstdint>

#include "plugin/host_api/durer_interfaces.h"
#include "plugin/host_api/host_records.h"
#include "stream/rtsp_client_api.h"

namespace korb {

class IPCamCallback;
struct DeviceRecord;

class IPCamAudio final : public IDURerIAudio {
public:
    // Keeps the pointers, owns none of them; the library object may be null.
    IPCamAudio(int32_t index, const LoginInfo* login, IRTSP_Client* library, IPCamCallback* bridge,
               DeviceRecord* record);
    ~IPCamAudio();
    IPCamAudio(const IPCamAudio&) = delete;
    IPCamAudio& operator=(const IPCamAudio&) = delete;

    // The camera object owns the part; the host must not destroy it.
    void Destroy(uint32_t flags) override;
    // True when the camera has a library object.
    bool GetStream(HostWord, HostWord, HostWord) override;
    // The library's EnableAudio with the flag; false without a library object.
    bool GetRawData(bool enable, HostWord, HostWord) override;

private:
    DeviceRecord* record_;
    IPCamCallback* bridge_;
    const LoginInfo* login_;
    IRTSP_Client* library_;
};

}  // namespace korb
