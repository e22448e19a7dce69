#pragma once
// Capture device on ALSA: records a PCM device (the default one unless told
// otherwise) into the looping buffer from a reader thread that never blocks
// on ALSA for long (non-blocking reads, waits of at most 100 ms).
#include <memory>
#include <string>

#include "platform/capture/capture_device.h"

namespace korb {

class AlsaCaptureDevice final : public ICaptureDevice {
public:
    explicit AlsaCaptureDevice(std::string pcm_name = "default");
    ~AlsaCaptureDevice() override;
    AlsaCaptureDevice(const AlsaCaptureDevice&) = delete;
    AlsaCaptureDevice& operator=(const AlsaCaptureDevice&) = delete;

    int OpenDefault() override;
    int CreateBuffer(const CaptureFormat& format, size_t buffer_bytes) override;
    bool Start() override;
    bool Stop() override;
    CaptureNotice WaitNotice(uint32_t timeout_ms) override;
    void RequestStop() override;
    void ClearStopRequest() override;
    bool Lock(size_t offset, size_t bytes, CaptureRegion* region) override;
    void Unlock(const CaptureRegion& region) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korb
