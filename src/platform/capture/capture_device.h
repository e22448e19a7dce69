#pragma once
// Capture-device layer, the stand-in for DirectSound capture: the default
// microphone recorded into a looping buffer of two equal halves, with one
// notice per filled half, one when capture stops and one that the consumer
// raises itself to wake its waiting thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace korb {

// PCM wave format in the fields a wave format record carries.
struct CaptureFormat {
    uint16_t format_tag;  // 1: PCM
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
};

constexpr uint16_t kWaveFormatPcm = 1;

// CreateBuffer made the buffer but the device cannot give notices: it has no
// notification interface, or refused the positions.
constexpr int kCaptureNoNotifyInterface = -0x7E01;
constexpr int kCaptureNotifyPositionsRefused = -0x7E02;

// What WaitNotice reports. When several are pending, the earliest in this
// order comes first; each is cleared when reported.
enum class CaptureNotice {
    kFirstHalf,    // bytes 0 .. half - 1 have been filled
    kSecondHalf,   // bytes half .. 2 * half - 1 have been filled
    kStopped,      // capture was stopped
    kStopRequest,  // RequestStop was called
    kTimeout,
};

// A locked part of the looping buffer: two pieces when it wraps at the end.
struct CaptureRegion {
    const uint8_t* data[2];
    size_t bytes[2];
};

class ICaptureDevice {
public:
    virtual ~ICaptureDevice() = default;

    // Opens the default capture device: 0, or a negative error code.
    virtual int OpenDefault() = 0;
    // Creates the looping buffer of buffer_bytes (two halves) recording in
    // format, with a notice at the end of each half and at a stop: 0, or a
    // negative error code (the two below when only the notices failed).
    virtual int CreateBuffer(const CaptureFormat& format, size_t buffer_bytes) = 0;
    // Starts recording into the buffer, round and round.
    virtual bool Start() = 0;
    // Stops recording (true also when it was not recording) and raises kStopped.
    virtual bool Stop() = 0;

    // Waits at most timeout_ms (kInfinite from platform/sync.h: no bound).
    virtual CaptureNotice WaitNotice(uint32_t timeout_ms) = 0;
    virtual void RequestStop() = 0;
    virtual void ClearStopRequest() = 0;

    // Gives access to bytes bytes of the buffer from offset until Unlock;
    // false when there is no buffer or the range is larger than it.
    virtual bool Lock(size_t offset, size_t bytes, CaptureRegion* region) = 0;
    virtual void Unlock(const CaptureRegion& region) = 0;
};

// Every CreateCaptureDevice call uses the installed factory; an empty one
// (the start-up state) means the system's default microphone (ALSA on
// Linux, DirectSound capture on Windows).
using CaptureDeviceFactory = std::function<std::unique_ptr<ICaptureDevice>()>;
void SetCaptureDeviceFactory(CaptureDeviceFactory factory);
// Null only when the factory could not make a device.
std::unique_ptr<ICaptureDevice> CreateCaptureDevice();

// The system's device of the default microphone, one definition per system.
std::unique_ptr<ICaptureDevice> CreateSystemCaptureDevice();

}  // namespace korb
