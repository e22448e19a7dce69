#include "platform/capture/test_capture_source.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/capture/capture_notices.h"

namespace korb {

class TestCaptureDevice;

struct TestCaptureSource::State {
    mutable std::mutex m;
    mutable std::condition_variable cv;
    std::deque<uint8_t> pending;
    TestCaptureDevice* active = nullptr;
    size_t halves_taken = 0;
    int devices = 0;
    int open_result = 0;
    int create_result = 0;
    bool start_fails = false;
    CaptureFormat last_format{};
    size_t last_buffer_bytes = 0;
};

class TestCaptureDevice final : public ICaptureDevice {
public:
    explicit TestCaptureDevice(std::shared_ptr<TestCaptureSource::State> state)
        : state_(std::move(state)) {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->active = this;
        ++state_->devices;
    }
    ~TestCaptureDevice() override {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->active == this) {
            state_->active = nullptr;
        }
    }

    int OpenDefault() override {
        std::lock_guard<std::mutex> lock(state_->m);
        opened_ = state_->open_result == 0;
        return state_->open_result;
    }

    int CreateBuffer(const CaptureFormat& format, size_t buffer_bytes) override {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->last_format = format;
        state_->last_buffer_bytes = buffer_bytes;
        if (state_->create_result != 0) {
            return state_->create_result;
        }
        if (!opened_ || started_) {
            return -EBADF;  // not opened, or recording already
        }
        if (buffer_bytes == 0 || buffer_bytes % 2 != 0) {
            return -EINVAL;
        }
        ring_.assign(buffer_bytes, 0);
        half_ = buffer_bytes / 2;
        next_half_ = 0;
        outstanding_[0] = outstanding_[1] = false;
        return 0;
    }

    bool Start() override {
        std::lock_guard<std::mutex> lock(state_->m);
        if (state_->start_fails || ring_.empty()) {
            return false;
        }
        started_ = true;
        DeliverLocked();
        return true;
    }

    bool Stop() override {
        {
            std::lock_guard<std::mutex> lock(state_->m);
            if (!started_) {
                return true;
            }
            started_ = false;
        }
        notices_.Signal(CaptureNotice::kStopped);
        return true;
    }

    CaptureNotice WaitNotice(uint32_t timeout_ms) override { return notices_.Wait(timeout_ms); }
    void RequestStop() override { notices_.Signal(CaptureNotice::kStopRequest); }
    void ClearStopRequest() override { notices_.Clear(CaptureNotice::kStopRequest); }

    bool Lock(size_t offset, size_t bytes, CaptureRegion* region) override {
        std::lock_guard<std::mutex> lock(state_->m);
        if (region == nullptr || ring_.empty() || offset >= ring_.size() || bytes > ring_.size()) {
            return false;
        }
        size_t first = ring_.size() - offset < bytes ? ring_.size() - offset : bytes;
        region->data[0] = ring_.data() + offset;
        region->bytes[0] = first;
        region->data[1] = bytes > first ? ring_.data() : nullptr;
        region->bytes[1] = bytes - first;
        locked_offset_ = offset;
        locked_bytes_ = bytes;
        return true;
    }

    void Unlock(const CaptureRegion&) override {
        std::lock_guard<std::mutex> lock(state_->m);
        if (locked_bytes_ == 0) {
            return;
        }
        // Every half the locked range covers completely has been taken.
        for (int h = 0; h < 2; ++h) {
            size_t start = h * half_;
            size_t rel = (start + ring_.size() - locked_offset_) % ring_.size();
            if (outstanding_[h] && rel + half_ <= locked_bytes_) {
                outstanding_[h] = false;
                ++state_->halves_taken;
            }
        }
        locked_bytes_ = 0;
        state_->cv.notify_all();
        DeliverLocked();
    }

    // Called with the state lock held. One half at a time: the next one is
    // filled when the consumer has taken the last, so notices never overtake.
    void DeliverLocked() {
        while (started_ && state_->pending.size() >= half_ && !outstanding_[0] &&
               !outstanding_[1]) {
            uint8_t* dst = ring_.data() + next_half_ * half_;
            for (size_t i = 0; i < half_; ++i) {
                dst[i] = state_->pending.front();
                state_->pending.pop_front();
            }
            outstanding_[next_half_] = true;
            notices_.Signal(next_half_ == 0 ? CaptureNotice::kFirstHalf
                                            : CaptureNotice::kSecondHalf);
            next_half_ ^= 1;
        }
    }

    bool started() const { return started_; }

private:
    std::shared_ptr<TestCaptureSource::State> state_;
    CaptureNoticeSet notices_;
    std::vector<uint8_t> ring_;
    size_t half_ = 0;
    int next_half_ = 0;
    bool outstanding_[2] = {false, false};
    bool opened_ = false;
    bool started_ = false;
    size_t locked_offset_ = 0;
    size_t locked_bytes_ = 0;
};

TestCaptureSource::TestCaptureSource() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    SetCaptureDeviceFactory([state]() -> std::unique_ptr<ICaptureDevice> {
        return std::make_unique<TestCaptureDevice>(state);
    });
}

TestCaptureSource::~TestCaptureSource() {
    SetCaptureDeviceFactory(nullptr);
}

void TestCaptureSource::Feed(const void* pcm, size_t bytes) {
    std::lock_guard<std::mutex> lock(state_->m);
    const uint8_t* p = static_cast<const uint8_t*>(pcm);
    state_->pending.insert(state_->pending.end(), p, p + bytes);
    if (state_->active != nullptr) {
        state_->active->DeliverLocked();
    }
}

size_t TestCaptureSource::HalvesTaken() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->halves_taken;
}

bool TestCaptureSource::WaitHalvesTaken(size_t count, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(state_->m);
    return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return state_->halves_taken >= count; });
}

void TestCaptureSource::SetOpenResult(int result) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->open_result = result;
}

void TestCaptureSource::SetCreateBufferResult(int result) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->create_result = result;
}

void TestCaptureSource::SetStartFails(bool fails) {
    std::lock_guard<std::mutex> lock(state_->m);
    state_->start_fails = fails;
}

int TestCaptureSource::DevicesCreated() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->devices;
}

bool TestCaptureSource::Started() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->active != nullptr && state_->active->started();
}

CaptureFormat TestCaptureSource::LastFormat() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->last_format;
}

size_t TestCaptureSource::LastBufferBytes() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->last_buffer_bytes;
}

}  // namespace korb
