// Capture device on DirectSound capture: the default capture device records
// into a looping buffer of two halves, and DirectSound itself signals the end
// of each half and the stop through notification positions.
#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include <memory>

#include "platform/capture/capture_device.h"

namespace korb {
namespace {

class DirectSoundCaptureDevice final : public ICaptureDevice {
public:
    DirectSoundCaptureDevice() {
        for (HANDLE& e : events_) {
            e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        }
    }
    ~DirectSoundCaptureDevice() override {
        Stop();
        if (buffer_ != nullptr) {
            buffer_->Release();
        }
        if (capture_ != nullptr) {
            capture_->Release();
        }
        for (HANDLE e : events_) {
            if (e != nullptr) {
                CloseHandle(e);
            }
        }
    }
    DirectSoundCaptureDevice(const DirectSoundCaptureDevice&) = delete;
    DirectSoundCaptureDevice& operator=(const DirectSoundCaptureDevice&) = delete;

    int OpenDefault() override {
        if (capture_ != nullptr) {
            return 0;
        }
        HRESULT hr = DirectSoundCaptureCreate8(nullptr, &capture_, nullptr);
        if (FAILED(hr)) {
            capture_ = nullptr;
            return static_cast<int>(hr);
        }
        return 0;
    }

    int CreateBuffer(const CaptureFormat& f, size_t buffer_bytes) override {
        if (capture_ == nullptr) {
            return static_cast<int>(DSERR_UNINITIALIZED);
        }
        if (buffer_ != nullptr || buffer_bytes < 2 || buffer_bytes % 2 != 0) {
            return static_cast<int>(DSERR_INVALIDPARAM);
        }
        for (HANDLE e : events_) {
            if (e == nullptr) {
                return static_cast<int>(DSERR_OUTOFMEMORY);
            }
        }
        format_ = WAVEFORMATEX{};
        format_.wFormatTag = f.format_tag;
        format_.nChannels = f.channels;
        format_.nSamplesPerSec = f.samples_per_sec;
        format_.nAvgBytesPerSec = f.avg_bytes_per_sec;
        format_.nBlockAlign = f.block_align;
        format_.wBitsPerSample = f.bits_per_sample;
        format_.cbSize = 0;
        DSCBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSCBCAPS_WAVEMAPPED;
        desc.dwBufferBytes = static_cast<DWORD>(buffer_bytes);
        desc.lpwfxFormat = &format_;
        IDirectSoundCaptureBuffer* buffer = nullptr;
        HRESULT hr = capture_->CreateCaptureBuffer(&desc, &buffer, nullptr);
        if (FAILED(hr)) {
            return static_cast<int>(hr);
        }
        buffer_ = buffer;
        half_ = buffer_bytes / 2;

        IDirectSoundNotify* notify = nullptr;
        if (FAILED(buffer_->QueryInterface(IID_IDirectSoundNotify,
                                           reinterpret_cast<void**>(&notify))) ||
            notify == nullptr) {
            return kCaptureNoNotifyInterface;
        }
        DSBPOSITIONNOTIFY positions[3] = {
            {static_cast<DWORD>(half_ - 1), events_[0]},
            {static_cast<DWORD>(2 * half_ - 1), events_[1]},
            {static_cast<DWORD>(DSBPN_OFFSETSTOP), events_[2]},
        };
        hr = notify->SetNotificationPositions(3, positions);
        notify->Release();
        return FAILED(hr) ? kCaptureNotifyPositionsRefused : 0;
    }

    bool Start() override {
        return buffer_ != nullptr && SUCCEEDED(buffer_->Start(DSCBSTART_LOOPING));
    }

    bool Stop() override {
        // DirectSound signals the stop position itself.
        return buffer_ == nullptr || SUCCEEDED(buffer_->Stop());
    }

    CaptureNotice WaitNotice(uint32_t timeout_ms) override {
        // The lowest signalled index comes first: the order of CaptureNotice.
        DWORD r = WaitForMultipleObjects(4, events_, FALSE,
                                         timeout_ms == 0xFFFFFFFFu ? INFINITE : timeout_ms);
        if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + 4) {
            return static_cast<CaptureNotice>(r - WAIT_OBJECT_0);
        }
        return CaptureNotice::kTimeout;
    }

    void RequestStop() override { SetEvent(events_[3]); }
    void ClearStopRequest() override { ResetEvent(events_[3]); }

    bool Lock(size_t offset, size_t bytes, CaptureRegion* region) override {
        if (region == nullptr || buffer_ == nullptr || offset >= 2 * half_ || bytes > 2 * half_) {
            return false;
        }
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0;
        DWORD n2 = 0;
        if (FAILED(buffer_->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(bytes), &p1, &n1,
                                 &p2, &n2, 0))) {
            return false;
        }
        region->data[0] = static_cast<const uint8_t*>(p1);
        region->bytes[0] = n1;
        region->data[1] = static_cast<const uint8_t*>(p2);
        region->bytes[1] = n2;
        return true;
    }

    void Unlock(const CaptureRegion& region) override {
        if (buffer_ != nullptr) {
            buffer_->Unlock(
                const_cast<uint8_t*>(region.data[0]), static_cast<DWORD>(region.bytes[0]),
                const_cast<uint8_t*>(region.data[1]), static_cast<DWORD>(region.bytes[1]));
        }
    }

private:
    IDirectSoundCapture* capture_ = nullptr;
    IDirectSoundCaptureBuffer* buffer_ = nullptr;
    WAVEFORMATEX format_{};
    size_t half_ = 0;
    // first half filled, second half filled, capture stopped, stop request
    HANDLE events_[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace

std::unique_ptr<ICaptureDevice> CreateSystemCaptureDevice() {
    return std::make_unique<DirectSoundCaptureDevice>();
}

}  // namespace korb
