#include "platform/capture/capture_device.h"

#include <chrono>
#include <mutex>

#include "platform/capture/capture_notices.h"
#include "platform/sync.h"

namespace korb {
namespace {

std::mutex& FactoryMutex() {
    static std::mutex m;
    return m;
}

CaptureDeviceFactory& Factory() {
    static CaptureDeviceFactory factory;
    return factory;
}

}  // namespace

void SetCaptureDeviceFactory(CaptureDeviceFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Factory() = std::move(factory);
}

std::unique_ptr<ICaptureDevice> CreateCaptureDevice() {
    try {
        CaptureDeviceFactory factory;
        {
            std::lock_guard<std::mutex> lock(FactoryMutex());
            factory = Factory();
        }
        if (factory) {
            return factory();
        }
        return CreateSystemCaptureDevice();
    } catch (...) {
        return nullptr;
    }
}

void CaptureNoticeSet::Signal(CaptureNotice notice) {
    if (notice == CaptureNotice::kTimeout) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_);
    pending_[static_cast<int>(notice)] = true;
    cv_.notify_all();
}

void CaptureNoticeSet::Clear(CaptureNotice notice) {
    if (notice == CaptureNotice::kTimeout) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_);
    pending_[static_cast<int>(notice)] = false;
}

CaptureNotice CaptureNoticeSet::Wait(uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lock(m_);
    auto any = [this] { return pending_[0] || pending_[1] || pending_[2] || pending_[3]; };
    if (timeout_ms == kInfinite) {
        cv_.wait(lock, any);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), any)) {
        return CaptureNotice::kTimeout;
    }
    for (int i = 0; i < 4; ++i) {
        if (pending_[i]) {
            pending_[i] = false;
            return static_cast<CaptureNotice>(i);
        }
    }
    return CaptureNotice::kTimeout;
}

}  // namespace korb
