#pragma once
// The callback object each camera hands to the RTSP client library. It has
// the host's callback shape, so the library calls it as it would call the
// host; it forwards every call to the host's callback of the same camera,
// stamping the camera's numbering into the records, and does three jobs of its
// own: it records the PC's address in ANR_INFO.ini on the first video frame,
// wraps raw payloads into host events, and turns motion metadata into motion
// events.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"
#include "stream/payload_event.h"

namespace korb {

class IRTSP_Client;

// The Extend type by which the camera object registers the host's callback
// (data: the host's CDURerIObjectCallback, null unregisters).
constexpr int32_t kExtendRegisterHostCallback = 9999;

// What a video frame's extension pointer refers to during the host's
// VideoRawCallback (20 bytes): the recorder's first two MAC addresses.
struct VideoExtraInfo {
    uint32_t reserved0;   // 0
    uint8_t mac1[6];      // 4: MAC of the first network adapter
    uint8_t mac2[6];      // 10: MAC of the second
    uint32_t reserved16;  // 16
};
static_assert(sizeof(VideoExtraInfo) == 20, "VideoExtraInfo is 20 bytes");
static_assert(offsetof(VideoExtraInfo, mac1) == 4, "");
static_assert(offsetof(VideoExtraInfo, mac2) == 10, "");

class IPCamCallback final : public CDURerIObjectCallback {
public:
    // Keeps the camera's login copy (not null: its address, its camera number
    // and its channel-name text, which selects the channel and stream), the
    // library object (may be null) and the camera information the host
    // received at login (may be null; it is filled in after the camera is
    // built, and its MAC addresses go with every frame). None is owned.
    IPCamCallback(const LoginInfo* login, IRTSP_Client* library, const CamInfo* cam_info);
    ~IPCamCallback();
    IPCamCallback(const IPCamCallback&) = delete;
    IPCamCallback& operator=(const IPCamCallback&) = delete;

    void CameraInfoCallback(void* record, uint32_t value) override;
    void AccessPermissionCallback(void* record, uint32_t value) override;
    void VideoRawCallback(void* frame, uint32_t value) override;
    void VideoBmpCallback(void* picture, uint32_t value) override;
    void GetVideoInfoCallback(void* info, uint32_t value) override;
    void AudioRawCallback(void* audio, uint32_t value) override;
    void AudioStreamCallback(void* audio, uint32_t value) override;
    void GetAudioInfoCallback(void* info, uint32_t value) override;
    void EventCallback(HostEventRecord* event, uint32_t value) override;
    void Extend(int32_t type, void* data, uint32_t value) override;

    // Where the first frame writes ANR_INFO.ini; empty (the default) means
    // AnrInfoIniPath(). Set before the stream starts.
    void SetIniPath(std::string path) { ini_path_ = std::move(path); }

    CDURerIObjectCallback* host_callback() const { return host_.load(std::memory_order_acquire); }
    uint32_t payload_capacity() const { return payload_.capacity(); }

private:
    int32_t ChannelIndex() const;
    void RecordNetworkAddress();
    void ExtendToHost(CDURerIObjectCallback* host, int32_t type, void* data, uint32_t value);

    std::atomic<CDURerIObjectCallback*> host_{nullptr};
    const LoginInfo* login_;
    const CamInfo* camInfo_;
    int32_t channel_ = 1;
    int32_t stream_ = 0;
    bool first_frame_seen_ = false;
    PayloadEventBuffer payload_;
    IRTSP_Client* library_;
    std::string ini_path_;
};

// "<parent of the host's ONVIF module folder>/ANR_INFO.ini"; the host
// executable stands in when no ONVIF module is loaded.
std::string AnrInfoIniPath();

// The four bytes of an address word in memory order, as 192.168.1.20.
std::string FormatDottedAddress(uint32_t address);

}  // namespace korb
