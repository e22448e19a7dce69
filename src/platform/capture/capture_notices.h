#pragma once
// The four auto-reset notices of a capture device, waited on together.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/capture/capture_device.h"

namespace korb {

class CaptureNoticeSet {
public:
    void Signal(CaptureNotice notice);
    void Clear(CaptureNotice notice);
    // The earliest pending notice, cleared; kTimeout when none came in time.
    CaptureNotice Wait(uint32_t timeout_ms);

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool pending_[4] = {false, false, false, false};
};

}  // namespace korb
