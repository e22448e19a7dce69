#pragma once
// Keeps a stream's timestamps increasing. libavformat re-bases the RTP
// timestamps of every track once the first RTCP sender report of any track
// arrives (to line the tracks up), which can step a track's time back by a
// fraction of a second. The host expects time to run forward, so a step back
// (or a repeat) shifts this and all later timestamps to continue one frame
// interval after the last one; steps forward pass unchanged.
#include <cstdint>

namespace korb::rtsp {

class MonotonicTimestamps {
public:
    // Timestamps in microseconds, in delivery order.
    int64_t Next(int64_t timestamp);
    void Reset() { *this = MonotonicTimestamps(); }

private:
    static constexpr int64_t kMaxStepUs = 1000000;

    bool started_ = false;
    int64_t last_ = 0;
    int64_t offset_ = 0;
    int64_t step_ = 1000;  // the last forward step: the stream's frame interval
};

}  // namespace korb::rtsp
