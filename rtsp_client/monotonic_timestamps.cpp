#include "monotonic_timestamps.h"

#include <algorithm>

namespace korb::rtsp {

int64_t MonotonicTimestamps::Next(int64_t timestamp) {
    int64_t adjusted = timestamp + offset_;
    if (!started_) {
        started_ = true;
    } else if (adjusted <= last_) {
        offset_ += last_ + step_ - adjusted;
        adjusted = last_ + step_;
    } else {
        step_ = std::min(adjusted - last_, kMaxStepUs);
    }
    last_ = adjusted;
    return adjusted;
}

}  // namespace korb::rtsp
