#pragma once
// korb-host's object callback: counts what the plug-in delivers (video
// frames, audio packets, events), keeps the first decoded picture when asked
// to, and queues events for the main thread. The plug-in calls it from the
// RTSP library's threads and its own workers; nothing here blocks them for
// longer than a copy.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host_api/durer_interfaces.h"
#include "host_api/host_records.h"

namespace korb::cli {

// One event as the host saw it, decoded from its record.
struct EventNote {
    uint32_t type = 0;
    int32_t channelIndex = 0;
    uint64_t receivedMs = 0;  // since the observer was made
    // Record status (33009): bit n set while channel n + 1 records.
    bool hasRecording = false;
    uint64_t recordingMask = 0;
    // Motion (32849).
    bool hasMotion = false;
    bool motion = false;
    uint32_t motionTime = 0;  // seconds since 1970, UTC
};

struct VideoTotals {
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    uint64_t bytes = 0;
    uint64_t pictures = 0;
    uint64_t audioPackets = 0;
    uint64_t metadata = 0;  // Extend calls with a payload
    uint64_t motionEvents = 0;
    uint64_t recordEvents = 0;
    uint64_t otherEvents = 0;
    int lastMotion = -1;  // -1 none yet, else 0 or 1
    // The earliest and the latest presentation time among the frames of the
    // first opening (a reopen starts its own time line).
    int64_t firstTimestampUs = 0;
    int64_t lastTimestampUs = 0;
    uint64_t timedFrames = 0;  // every frame of the first opening
    uint64_t timedBytes = 0;
    // Since the observer was made: the first frame and the first key frame
    // (-1: none yet).
    int64_t firstFrameMs = -1;
    int64_t firstKeyFrameMs = -1;
    int64_t firstStreamInfoMs = -1;  // the stream opened
    // Of the last stream information (streamInfo false: none came).
    bool streamInfo = false;
    bool streamHasAudio = false;
    bool streamHasMetadata = false;
    uint32_t frameRateNum = 0;  // 0/0 when the stream does not say
    uint32_t frameRateDen = 0;
    // Of the last audio packet (or the stream information before one came).
    uint32_t audioCodec = 0;  // RtspAudioCodec
    uint32_t audioSampleRate = 0;
    uint32_t transport = 0;  // RtspTransport of the last stream information, 0 unknown
    uint32_t codec = 0;      // of the last frame or stream information
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Picture {
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;
    std::vector<uint8_t> data;
};

class StreamObserver final : public CDURerIObjectCallback {
public:
    StreamObserver();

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

    VideoTotals Totals() const;

    // Keep the next decoded picture; WaitForPicture returns it (false when
    // none came within timeout_ms or `stop` was set).
    void ArmPicture();
    bool WaitForPicture(uint32_t timeout_ms, const std::atomic<bool>& stop, Picture* picture);

    // Events in arrival order since the last call.
    std::vector<EventNote> TakeEvents();

private:
    uint64_t NowMs() const;

    const uint64_t startMs_;
    std::atomic<uint64_t> frames_{0}, keyFrames_{0}, bytes_{0}, pictures_{0}, audio_{0},
        metadata_{0}, motion_{0}, record_{0}, other_{0};
    std::atomic<int> lastMotion_{-1};
    std::atomic<uint32_t> codec_{0}, width_{0}, height_{0}, transport_{0};
    std::atomic<int64_t> firstFrameMs_{-1}, firstKeyFrameMs_{-1}, firstStreamInfoMs_{-1};
    std::atomic<bool> streamInfo_{false}, streamHasAudio_{false}, streamHasMetadata_{false};
    std::atomic<uint32_t> frameRateNum_{0}, frameRateDen_{0}, audioCodec_{0}, audioRate_{0};

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool timing_ = false;
    uint32_t timedGeneration_ = 0;
    int64_t firstTs_ = 0, lastTs_ = 0;
    uint64_t timedFrames_ = 0, timedBytes_ = 0;
    bool pictureArmed_ = false;
    bool pictureTaken_ = false;
    Picture picture_;
    std::deque<EventNote> events_;
};

}  // namespace korb::cli
