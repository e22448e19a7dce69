#pragma once
// The video part of a camera: opens and closes the camera's live stream
// through the RTSP client library (the URL from the host or from the
// recorder), hands the library the camera's callback bridge, and switches
// delivery of decoded pictures.
//
// The video commands of Extend, the stream and picture settings and the
// codec information live in ipcam_video_settings.cpp; their members go in
// the marked section below.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "camera/video_records.h"
#include "device/camera_context.h"
#include "host_api/defaults/durer_defaults.h"
#include "host_api/host_records.h"
#include "platform/sync.h"

namespace korb {

struct DeviceRecord;

// The host's stream record (third argument of GetStream and GetRawData):
// the plug-in reads only the RTSP URL text at this offset.
constexpr size_t kStreamRecordUrlOffset = 260;
// The library takes at most 127 characters of URL.
constexpr size_t kStreamUrlSize = 128;

class IPCamVideo final : public DURerIVideoDefaults {
public:
    // Keeps the camera's context (the library object may be null). Nothing
    // runs.
    explicit IPCamVideo(const CameraContext& camera);
    // Leaves the stream alone: the camera object stops it first.
    ~IPCamVideo();
    IPCamVideo(const IPCamVideo&) = delete;
    IPCamVideo& operator=(const IPCamVideo&) = delete;

    // The camera object owns the part; the host must not destroy it.
    void Destroy(uint32_t flags) override;
    // Serialised by the command lock.
    bool Extend(int32_t command, void* data, void* extra) override;
    // Starts (enable) or stops the live stream. A stop for another channel
    // index (index + 1 is not the camera's channel) is ignored with true.
    bool GetStream(bool enable, int32_t index, void* stream_record) override;
    // Switches decoded pictures: on starts the stream when needed and
    // enables decoding; off stops the stream of this camera.
    bool GetRawData(bool enable, int32_t index, void* stream_record) override;
    bool SetCameraAttribute(HostWord, HostWord, HostWord, HostWord) override { return false; }
    bool GetCameraAttribute(HostWord, HostWord, HostWord, HostWord) override { return false; }

    // The live stream's RTSP URL from the recorder (command 415) for the
    // channel-name text, or the record's own when the text is empty; empty
    // when the recorder gives none.
    std::string QueryLiveUrl(const DeviceRecord* record, const char* channel_name);

    bool running() const { return running_.load(); }

    // What the part was built with.
    const CameraContext& camera() const { return camera_; }
    uint32_t decodeFlags() const { return decodeFlags_.load(); }

private:
    // The stream start or stop for the record's channel and stream.
    bool StartOrStop(bool enable, const DeviceRecord* record, const void* stream_record);
    bool Start(const DeviceRecord* record, const void* stream_record);
    bool Stop(const DeviceRecord* record);
    // Control option 1 with the recorder's first MAC, when it is known.
    void PassRecorderMac(const DeviceRecord* record);
    // The commands of Extend, under the command lock.
    bool RunExtendCommand(int32_t command, void* data, void* extra);

    Mutex streamLock_;   // GetStream, GetRawData, start and stop
    Mutex commandLock_;  // Extend
    const CameraContext camera_;
    std::atomic<bool> running_{false};
    // Handed to the library's Start; set by SetCodecExtraInfo.
    std::atomic<uint32_t> decodeFlags_{0};

    // --- Settings and extend commands (ipcam_video_settings.cpp) ----------
public:
    // Slots 14 and 15: the decode-format flags the library uses; a non-zero
    // second word answers true at once.
    bool SetCodecExtraInfo(HostWord, HostWord b, uint32_t value, HostWord) override;
    bool GetCodecExtraInfo(HostWord, HostWord b, uint32_t* out, HostWord) override;

private:
    struct ExtendCommand;
    static const ExtendCommand* FindExtendCommand(int32_t command);
    bool RefuseCommand(int32_t command);
    bool GetCameraAttributeExtra(void* data);  // 91
    bool SetCameraAttributeExtra(void* data);  // 92
    bool GetStreamProfiles(void* data);        // 317
    bool SetVSSettings(void* data);            // 327
    bool GetVSSettings(void* data);            // 328
    bool TestLapiLimit(void* data);            // 5252
    bool FetchAllAttributes();
    VideoAttributeRecord* AttributeBlock(int32_t kind);

    std::atomic<uint32_t> codecExtra_{0};  // the last value given to SetCodecExtraInfo
    Mutex decodeLock_;                     // handing the decode flags to the library
    // Commands 91 and 328 answer from these for kSettingsReuseMs.
    bool settingsCached_ = false;
    uint64_t settingsTick_ = 0;
    StreamSettingsRecord settingsCache_ = {};
    bool attributesQueried_ = false;
    bool attributesFetched_ = false;  // the last fetch of all four kinds succeeded
    uint64_t attributeTick_ = 0;
    // Brightness, saturation, contrast, sharpness, and one for other kinds.
    VideoAttributeRecord attributeBlocks_[5] = {};
    int32_t profileCount_ = 0;
    std::unique_ptr<StreamProfileRecord[]> profiles_;  // rebuilt by command 317
};

}  // namespace korb
