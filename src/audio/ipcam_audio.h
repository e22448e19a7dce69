#pragma once
// The audio part of a camera (the host's IDURerIAudio). Received audio only
// switches the RTSP client library's audio delivery on and off; the samples
// reach the host through the callback bridge. Two-way audio has two paths that
// both end in the library's Control 6: the PC microphone, encoded to G.711
// mu-law on the part's own thread (AudCalProc), and audio the host hands
// over, passed through when it is G.711 already or encoded on the host's
// thread when it is linear PCM.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/camera_context.h"
#include "host_api/defaults/durer_defaults.h"
#include "platform/sync.h"

namespace korb {

class CMicCapture;

// Codecs of the host's audio extra data.
enum HostAudioCodec : uint32_t {
    kHostAudioPcm = 0,   // linear 16-bit PCM, 8000 Hz mono
    kHostAudioG711 = 7,  // G.711 mu-law, already encoded
};

// The only extra-data kind the audio part reads: HostAudioExtra follows.
constexpr uint32_t kHostAudioExtraData1 = 1;

// The host's extra data of an audio record; only its first word is read.
struct HostAudioExtra {
    uint32_t codec;  // 0: HostAudioCodec
};

// The record behind SendAudioData (16 bytes on i386).
struct HostAudioData {
    const uint8_t* data;          // 0
    uint32_t length;              // 4: bytes at data
    uint32_t extraKind;           // 8: kHostAudioExtraData1
    const HostAudioExtra* extra;  // 12
};

#if defined(__i386__)
static_assert(sizeof(HostAudioData) == 16, "HostAudioData is 16 bytes");
static_assert(offsetof(HostAudioData, length) == 4, "");
static_assert(offsetof(HostAudioData, extraKind) == 8, "");
static_assert(offsetof(HostAudioData, extra) == 12, "");
static_assert(sizeof(HostAudioExtra) == 4, "");
#endif

class IPCamAudio final : public DURerIAudioDefaults {
public:
    // Capture and encoding: 8000 Hz, 16-bit mono PCM in frames of 1024 samples
    // (128 ms), at most four frames per pass, always 8 bits per code word.
    static constexpr uint32_t kSampleRate = 8000;
    static constexpr uint16_t kBitsPerSample = 16;
    static constexpr uint32_t kFrameBytes = 2048;
    static constexpr uint32_t kMaxFramesPerPass = 4;
    static constexpr int kCompressBits = 8;
    static constexpr size_t kBufferBytes = 16000;  // PCM and encoded buffers
    static constexpr size_t kHostFifoBytes = 48000;
    // AudCalProc looks at the microphone FIFO again after this long when less
    // than one frame is waiting: far below a frame, so nothing falls behind.
    static constexpr uint32_t kIdleWaitMs = 10;
    // Bound of the wait for the two-way lock; its holders wait at most for
    // one packet sent by the library.
    static constexpr uint32_t kTwoWayLockWaitMs = 20000;

    // Keeps the camera's context (the library object may be null); the
    // record, the library object and the caches are what this part uses.
    explicit IPCamAudio(const CameraContext& camera);
    // Ends two-way audio.
    ~IPCamAudio();
    IPCamAudio(const IPCamAudio&) = delete;
    IPCamAudio& operator=(const IPCamAudio&) = delete;

    // The camera object owns its parts; the host must not destroy one.
    void Destroy(uint32_t flags) override;                             // 0
    bool GetStream(HostWord, HostWord, HostWord) override;             // 5
    bool GetRawData(bool enable, HostWord, HostWord) override;         // 6
    bool StartAudioSending(bool enable, HostWord, HostWord) override;  // 9
    bool SendAudioData(void* audio_record, HostWord) override;         // 10
    bool AudioCommand(int32_t type, HostWord, HostWord) override;      // 17

    // Two-way audio on (mode 1) or off (mode 0).
    bool Aud2WayEnable(int32_t mode);
    // The host path: G.711 passed through, PCM encoded.
    bool Convert2WayAudioData(const HostAudioData* record);
    bool SendAudDataFromApp(const uint8_t* data, uint32_t length);

    // What the part was built with.
    const CameraContext& camera() const { return camera_; }
    // Bytes waiting in the microphone FIFO; 0 without microphone capture.
    size_t MicFifoBytes();

private:
    struct AudioConverter;

    bool CreateAudioThread();
    void AudCalProc(CMicCapture* mic);
    void SendAudDataFromMic(const uint8_t* data, uint32_t length);
    // With the two-way lock held: ends AudCalProc and the capture.
    void EndMicCapture();
    bool EncodeHostPcm(const HostAudioData* record);

    const CameraContext camera_;

    Mutex twoWayLock_;
    std::unique_ptr<Thread> thread_;
    std::atomic<bool> running_{false};
    std::unique_ptr<AudioConverter> converter_;
    std::unique_ptr<CMicCapture> mic_;
    std::atomic<uint32_t> frameBytes_{0};
};

}  // namespace korb
