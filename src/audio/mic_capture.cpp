#include "audio/mic_capture.h"

#include "platform/debug.h"

namespace korb {
namespace {

// The capture thread re-checks its running flag this often even when no
// notice arrives, so a lost wake-up can never keep it alive.
constexpr uint32_t kWaitSliceMs = 250;

}  // namespace

CMicCapture::CMicCapture() : fifo_(std::make_unique<CBlockFIFO>()) {
    fifo_->Allocate(kFifoBytes);
    fifo_->Clear();
}

CMicCapture::~CMicCapture() {
    Close();
}

bool CMicCapture::Open(uint32_t notify_size, uint32_t samples_per_sec, uint16_t bits_per_sample) {
    // Opening again replaces the earlier device instead of leaking it.
    if ((device_ || thread_) && !Close()) {
        return false;
    }
    notify_size_ = notify_size;
    running_ = false;
    buffer_ = false;

    device_ = CreateCaptureDevice();
    if (!device_ || device_->OpenDefault() != 0) {
        DebugPrint(L"[DX-KORB] Can't Initialize the DSound Capture system \n");
        return false;
    }

    const uint16_t channels = 1;
    format_.format_tag = kWaveFormatPcm;
    format_.channels = channels;
    format_.samples_per_sec = samples_per_sec;
    format_.bits_per_sample = bits_per_sample;
    format_.block_align = static_cast<uint16_t>(bits_per_sample * channels / 8);
    format_.avg_bytes_per_sec = format_.block_align * samples_per_sec;

    int rc = device_->CreateBuffer(format_, 2 * static_cast<size_t>(notify_size));
    if (rc == kCaptureNoNotifyInterface) {
        DebugPrint(L"[DX-KORB] QueryInterface fail\n ");
        return false;
    }
    if (rc == kCaptureNotifyPositionsRefused) {
        DebugPrint(L"[DX-KORB] Set Notification fail\n ");
        return false;
    }
    if (rc != 0) {
        DebugPrint(L"Error %d\n", rc);
        return false;
    }
    buffer_ = true;
    return true;
}

bool CMicCapture::StartCapture() {
    if (closing_) {
        return false;
    }
    if (!device_ || !buffer_ || !device_->Start()) {
        DebugPrint(L"[DX-KORB] Capture Buffer Start fail\n");
        return false;
    }
    EndThread();
    running_ = true;
    thread_ = std::make_unique<Thread>();
    if (!thread_->Start([this] { CaptureLoop(); })) {
        running_ = false;
        thread_.reset();
        DebugPrint(L"[DX-KORB] Capture thread start fail\n");
        return false;
    }
    return true;
}

bool CMicCapture::StopCapture() {
    return device_ ? device_->Stop() : true;
}

bool CMicCapture::Close() {
    if (closing_.exchange(true)) {
        return false;
    }
    EndThread();
    if (device_) {
        device_->Stop();
        device_.reset();
    }
    buffer_ = false;
    closing_ = false;
    return true;
}

void CMicCapture::EndThread() {
    running_ = false;
    if (!thread_) {
        return;
    }
    if (device_) {
        device_->RequestStop();
    }
    thread_->Join(kInfinite);
    thread_.reset();
    if (device_) {
        device_->ClearStopRequest();
    }
}

bool CMicCapture::ReadFifo(void* dest, size_t length) {
    return fifo_ ? fifo_->Pop(dest, length) : false;
}

size_t CMicCapture::FifoCount() const {
    return fifo_ ? fifo_->Count() : 0;
}

void CMicCapture::ResetFifo() {
    if (fifo_) {
        fifo_->Reset();
    }
}

void CMicCapture::CaptureLoop() {
    while (running_) {
        switch (device_->WaitNotice(kWaitSliceMs)) {
            case CaptureNotice::kFirstHalf:
                if (running_) {
                    MoveHalf(0);
                }
                break;
            case CaptureNotice::kSecondHalf:
                if (running_) {
                    MoveHalf(1);
                }
                break;
            case CaptureNotice::kStopRequest:
                return;
            case CaptureNotice::kStopped:
            case CaptureNotice::kTimeout:
                break;
        }
    }
}

void CMicCapture::MoveHalf(int half) {
    CaptureRegion region{};
    if (!device_->Lock(static_cast<size_t>(half) * notify_size_, notify_size_, &region)) {
        return;
    }
    // A full FIFO means the consumer fell behind: start over with fresh audio.
    if (!fifo_->Push(region.data[0], region.bytes[0])) {
        fifo_->Clear();
        DebugPrint(L"[DX-KORB] MIC Capture FIFO Full \n");
    }
    if (region.bytes[1] > 0 && !fifo_->Push(region.data[1], region.bytes[1])) {
        fifo_->Clear();
        DebugPrint(L"[DX-KORB] IC Capture FIFO2 Full \n");
    }
    device_->Unlock(region);
}

}  // namespace korb
