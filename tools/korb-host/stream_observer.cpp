#include "stream_observer.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host_view_records.h"
#include "stream/rtsp_client_api.h"

namespace korb::cli {
namespace {

constexpr size_t kMaxEventQueue = 10000;
constexpr uint64_t kMaxPictureBytes = 64ull << 20;

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

StreamObserver::StreamObserver() : startMs_(MonotonicMs()) {}

uint64_t StreamObserver::NowMs() const {
    return MonotonicMs() - startMs_;
}

void StreamObserver::CameraInfoCallback(void*, uint32_t) {}
void StreamObserver::AccessPermissionCallback(void*, uint32_t) {}
void StreamObserver::AudioStreamCallback(void*, uint32_t) {}
void StreamObserver::GetAudioInfoCallback(void*, uint32_t) {}

void StreamObserver::VideoRawCallback(void* frame, uint32_t) {
    if (frame == nullptr) {
        return;
    }
    const auto* f = static_cast<const RtspVideoFrame*>(frame);
    frames_.fetch_add(1);
    bytes_.fetch_add(f->length);
    int64_t none = -1;
    const int64_t now = static_cast<int64_t>(NowMs());
    firstFrameMs_.compare_exchange_strong(none, now);
    if (f->keyFrame != 0) {
        keyFrames_.fetch_add(1);
        none = -1;
        firstKeyFrameMs_.compare_exchange_strong(none, now);
    }
    codec_.store(f->codec);
    width_.store(f->width);
    height_.store(f->height);
    std::lock_guard<std::mutex> lock(m_);
    // Every frame of the first opening counts, in whatever order the stream
    // sends them (with B-frames decode order is not presentation order): the
    // span is from the earliest to the latest presentation time.
    if (!timing_) {
        timing_ = true;
        timedGeneration_ = f->generation;
        firstTs_ = lastTs_ = f->timestampUs;
    }
    if (f->generation == timedGeneration_) {
        firstTs_ = std::min(firstTs_, f->timestampUs);
        lastTs_ = std::max(lastTs_, f->timestampUs);
        ++timedFrames_;
        timedBytes_ += f->length;
    }
}

void StreamObserver::GetVideoInfoCallback(void* info, uint32_t) {
    if (info == nullptr) {
        return;
    }
    const auto* i = static_cast<const RtspVideoInfo*>(info);
    transport_.store(i->transport);
    streamHasAudio_.store(i->hasAudio != 0);
    streamHasMetadata_.store(i->hasMetadata != 0);
    frameRateNum_.store(i->frameRateNum);
    frameRateDen_.store(i->frameRateDen);
    if (i->hasAudio != 0) {
        audioCodec_.store(i->audioCodec);
        audioRate_.store(i->audioSampleRate);
    }
    streamInfo_.store(true);
    int64_t none = -1;
    firstStreamInfoMs_.compare_exchange_strong(none, static_cast<int64_t>(NowMs()));
    codec_.store(i->codec);
    width_.store(i->width);
    height_.store(i->height);
}

void StreamObserver::VideoBmpCallback(void* picture, uint32_t) {
    if (picture == nullptr) {
        return;
    }
    pictures_.fetch_add(1);
    const auto* p = static_cast<const RtspPicture*>(picture);
    std::lock_guard<std::mutex> lock(m_);
    if (!pictureArmed_ || pictureTaken_ || p->data == nullptr || p->length == 0 ||
        p->length > kMaxPictureBytes) {
        return;
    }
    picture_.pixelFormat = p->pixelFormat;
    picture_.width = p->width;
    picture_.height = p->height;
    picture_.stride = p->stride;
    picture_.data.assign(p->data, p->data + p->length);
    pictureTaken_ = true;
    cv_.notify_all();
}

void StreamObserver::AudioRawCallback(void* audio, uint32_t) {
    if (audio != nullptr) {
        const auto* a = static_cast<const RtspAudioFrame*>(audio);
        audioCodec_.store(a->codec);
        audioRate_.store(a->sampleRate);
        audio_.fetch_add(1);
    }
}

void StreamObserver::EventCallback(HostEventRecord* event, uint32_t) {
    if (event == nullptr) {
        return;
    }
    EventNote note;
    note.type = event->eventType;
    note.channelIndex = event->channelIndex;
    note.receivedMs = NowMs();
    const auto* data = static_cast<const uint8_t*>(event->data);
    if (note.type == kEventRecordStatus) {
        record_.fetch_add(1);
        if (data != nullptr && event->dataLength >= kRecStatusSize) {
            note.hasRecording = true;
            note.recordingMask = static_cast<uint64_t>(WordAt(data, kRecStatusLowOffset)) |
                                 static_cast<uint64_t>(WordAt(data, kRecStatusHighOffset)) << 32;
        }
    } else if (note.type == kEventMotion) {
        motion_.fetch_add(1);
        if (data != nullptr && event->dataLength >= kMotionRecordSize) {
            note.hasMotion = true;
            note.motion = WordAt(data, kMotionStateOffset) != 0;
            note.motionTime = WordAt(data, kMotionTimeOffset);
            lastMotion_.store(note.motion ? 1 : 0);
        }
    } else {
        other_.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(m_);
    if (events_.size() < kMaxEventQueue) {
        events_.push_back(note);
    }
}

void StreamObserver::Extend(int32_t, void* data, uint32_t) {
    if (data != nullptr) {
        metadata_.fetch_add(1);
    }
}

VideoTotals StreamObserver::Totals() const {
    VideoTotals t;
    t.frames = frames_.load();
    t.keyFrames = keyFrames_.load();
    t.bytes = bytes_.load();
    t.pictures = pictures_.load();
    t.audioPackets = audio_.load();
    t.metadata = metadata_.load();
    t.motionEvents = motion_.load();
    t.recordEvents = record_.load();
    t.otherEvents = other_.load();
    t.lastMotion = lastMotion_.load();
    t.codec = codec_.load();
    t.transport = transport_.load();
    t.firstFrameMs = firstFrameMs_.load();
    t.firstKeyFrameMs = firstKeyFrameMs_.load();
    t.firstStreamInfoMs = firstStreamInfoMs_.load();
    t.streamInfo = streamInfo_.load();
    t.streamHasAudio = streamHasAudio_.load();
    t.streamHasMetadata = streamHasMetadata_.load();
    t.frameRateNum = frameRateNum_.load();
    t.frameRateDen = frameRateDen_.load();
    t.audioCodec = audioCodec_.load();
    t.audioSampleRate = audioRate_.load();
    {
        std::lock_guard<std::mutex> lock(m_);
        t.firstTimestampUs = firstTs_;
        t.lastTimestampUs = lastTs_;
        t.timedFrames = timedFrames_;
        t.timedBytes = timedBytes_;
    }
    t.width = width_.load();
    t.height = height_.load();
    return t;
}

void StreamObserver::ArmPicture() {
    std::lock_guard<std::mutex> lock(m_);
    pictureArmed_ = true;
    pictureTaken_ = false;
    picture_ = Picture();
}

bool StreamObserver::WaitForPicture(uint32_t timeout_ms, const std::atomic<bool>& stop,
                                    Picture* picture) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lock(m_);
    while (!pictureTaken_ && !stop.load()) {
        if (cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                        std::chrono::milliseconds(100))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    if (!pictureTaken_) {
        return false;
    }
    pictureArmed_ = false;
    *picture = std::move(picture_);
    picture_ = Picture();
    return true;
}

std::vector<EventNote> StreamObserver::TakeEvents() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<EventNote> out(events_.begin(), events_.end());
    events_.clear();
    return out;
}

}  // namespace korb::cli
