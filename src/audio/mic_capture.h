#pragma once
// Records the default microphone into a looping buffer of two halves and
// moves every filled half into a FIFO from which the two-way audio pipeline
// takes whole frames.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/block_fifo.h"
#include "platform/capture/capture_device.h"
#include "platform/sync.h"

namespace korb {

class CMicCapture {
public:
    static constexpr size_t kFifoBytes = 48000;

    CMicCapture();
    virtual ~CMicCapture();
    CMicCapture(const CMicCapture&) = delete;
    CMicCapture& operator=(const CMicCapture&) = delete;

    // Opens the default capture device for mono PCM with a buffer of two
    // halves of notify_size bytes. Failures write their debug line; the
    // object is then cleaned up by Close or the destructor.
    bool Open(uint32_t notify_size, uint32_t samples_per_sec, uint16_t bits_per_sample);
    // Starts recording and the capture thread (restarting a running one).
    bool StartCapture();
    // Halts recording; the capture thread keeps waiting until Close.
    bool StopCapture();
    // Ends the thread and releases the device; false while another Close runs.
    bool Close();

    bool ReadFifo(void* dest, size_t length);
    size_t FifoCount() const;
    void ResetFifo();

private:
    void CaptureLoop();
    void MoveHalf(int half);
    void EndThread();

    uint32_t notify_size_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> closing_{false};
    std::unique_ptr<Thread> thread_;
    std::unique_ptr<ICaptureDevice> device_;
    bool buffer_ = false;
    CaptureFormat format_{};
    std::unique_ptr<CBlockFIFO> fifo_;
};

}  // namespace korb
