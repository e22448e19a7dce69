/*
 * Moves two-way audio to the camera through two independent pipelines that meet only at the RTSP
 * library object. Aud2WayEnable opens the backchannel, then the microphone, then the thread
 * running AudCalProc, which loops until running_ goes false. Host records enter through
 * SendAudioData, and Convert2WayAudioData picks a route by codec; PCM gathers in a FIFO that
 * outlives the call, so a send may carry samples of earlier records. twoWayLock_ guards the
 * microphone's setup and teardown and the PCM converter, while AudCalProc runs without it and
 * relies on being joined before its capture object is freed.
 */
#include "audio/ipcam_audio.h"

#include <algorithm>
#include <new>

#include "audio/audio_compressor.h"
#include "audio/block_fifo.h"
#include "audio/mic_capture.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "platform/debug.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

// Whole frames to encode in one pass: all that wait, at most four.
uint32_t FramesToTake(size_t waiting_bytes, uint32_t frame_bytes) {
    // Guards the division below; zero frames means there is nothing to encode yet.
    if (frame_bytes == 0) {
        return 0;
    }
    const size_t frames = waiting_bytes / frame_bytes;
    return static_cast<uint32_t>(std::min<size_t>(frames, IPCamAudio::kMaxFramesPerPass));
}

}  // namespace

// The host-PCM path's own encoder and FIFO, created on first use.
struct IPCamAudio::AudioConverter {
    // EncodeHostPcm uses this state only under twoWayLock_. Switching two-way audio off leaves it
    // alone, so a partial frame in the FIFO stays until more PCM arrives or the part is destroyed.
    CAudioCompressor compressor;
    CBlockFIFO fifo;
    std::unique_ptr<int16_t[]> pcm;
    std::unique_ptr<uint8_t[]> out;
};

IPCamAudio::IPCamAudio(const CameraContext& camera) : camera_(camera) {}

IPCamAudio::~IPCamAudio() {
    running_ = false;
    // The thread reads the capture through a raw pointer, so it has to finish before any member
    // goes away. A live mic_ means two-way audio is still on, and the regular switch-off then also
    // tells the library.
    if (thread_) {
        thread_->Join(kInfinite);
    }
    if (mic_) {
        Aud2WayEnable(0);
    }
    converter_.reset();
}

void IPCamAudio::Destroy(uint32_t flags) {
    DebugPrint(L"[DX-KORB] IPCamAudio::Destroy(%u) ignored: the camera owns its parts\n", flags);
}

bool IPCamAudio::GetStream(HostWord, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] Audio GetStream\n");
    return camera_.library != nullptr;
}

bool IPCamAudio::GetRawData(bool enable, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] Audio GetRawData\n");
    if (camera_.library == nullptr) {
        return false;
    }
    return camera_.library->EnableAudio(enable);
}

bool IPCamAudio::StartAudioSending(bool enable, HostWord, HostWord) {
    DebugPrint(L"[DX-KORB] StartAudioSending\n");
    return Aud2WayEnable(enable ? 1 : 0);
}

bool IPCamAudio::SendAudioData(void* audio_record, HostWord) {
    DebugPrint(L"[DX-KORB] SendAudioData\n");
    if (audio_record == nullptr) {
        return false;
    }
    // The conversion's answer is dropped on purpose: the host sees false only for a null record,
    // not for an unusable or refused one.
    Convert2WayAudioData(static_cast<const HostAudioData*>(audio_record));
    return true;
}

bool IPCamAudio::AudioCommand(int32_t type, HostWord, HostWord) {
    switch (type) {
        case 1:
            return StartAudioSending(true, 0, 0);
        case 2:
            return StartAudioSending(false, 0, 0);
        default:
            return true;
    }
}

bool IPCamAudio::Aud2WayEnable(int32_t mode) {
    // The channel's audio capabilities are refreshed in the device manager's
    // cache first; what it holds does not change the answer.
    if (camera_.record != nullptr && camera_.caches != nullptr) {
        const AudioCapsEntry* caps = nullptr;
        camera_.caches->GetAudioCaps(&caps, &camera_.record->login, camera_.record->channel);
    }
    // Channel 0 is refused for switching off as well as on, before the library is called.
    if (camera_.record == nullptr || camera_.record->channel == 0) {
        DebugPrint(L"[DX-KORB] Aud2WayEnable: no channel for two-way audio\n");
        return false;
    }
    if (camera_.library == nullptr) {
        DebugPrint(L"[DX-KORB] Aud2WayEnable: no RTSP library\n");
        return false;
    }
    const bool on = mode != 0;
    if (on) {
        uint32_t scratch = 0;
        const bool opened = camera_.library->Control(kRtspControlTwoWayAudioOn, &scratch);
        DebugPrint(L"[DX-KORB] Aud2WayEnable Enable\n");
        if (!opened) {
            // Nothing could reach the camera: reported, not hidden behind true.
            DebugPrint(L"[DX-KORB] Aud2WayEnable: the camera opened no backchannel\n");
            return false;
        }
    } else {
        camera_.library->Control(kRtspControlTwoWayAudioOff, nullptr);
        DebugPrint(L"[DX-KORB] Aud2WayEnable Disable\n");
    }
    // Set before the thread can start; while it is 0, AudCalProc only sleeps.
    frameBytes_ = kFrameBytes;

    // Taken only after the library call above, so the lock is not held while the backchannel is
    // switched.
    MutexLock lock(twoWayLock_, kTwoWayLockWaitMs);
    if (!lock.ok()) {
        DebugPrint(L"[DX-KORB] Aud2WayEnable: two-way lock not granted\n");
        return false;
    }
    if (!on) {
        // This joins the audio thread with the lock held, which works only because AudCalProc
        // never takes twoWayLock_. Adding that lock to the loop or to SendAudDataFromMic would
        // make both sides wait for each other.
        EndMicCapture();
        return true;
    }
    // A repeated switch-on has reached the library again, but keeps the capture and thread it
    // finds.
    if (mic_) {
        return true;
    }
    std::unique_ptr<CMicCapture> mic(new (std::nothrow) CMicCapture());
    if (!mic || !mic->Open(kFrameBytes, kSampleRate, kBitsPerSample)) {
        DebugPrint(L"[DX-KORB] Mic Open Fail\n");
        return false;
    }
    mic_ = std::move(mic);
    // Must be true before the thread starts, or AudCalProc could see false and leave its loop at
    // once.
    running_ = true;
    if (!CreateAudioThread()) {
        DebugPrint(L"[DX-KORB] Create Audio Proc Fail\n");
        // No capture stays behind without its thread: the next switch-on
        // would take it for running two-way audio.
        running_ = false;
        mic_->Close();
        mic_.reset();
        return false;
    }
    mic_->StartCapture();
    return true;
}

bool IPCamAudio::CreateAudioThread() {
    CMicCapture* mic = mic_.get();
    bool started = false;
    // Allocation failure becomes a plain false, so that Aud2WayEnable can undo the opened
    // microphone.
    try {
        thread_ = std::make_unique<Thread>();
        started = thread_->Start([this, mic] { AudCalProc(mic); });
    } catch (const std::bad_alloc&) {
        started = false;
    }
    if (!started) {
        DebugPrint(L"[DX-KORB] CreateAudioThread Error\n");
        thread_.reset();
    }
    return started;
}

void IPCamAudio::EndMicCapture() {
    // The order matters: clear the flag, join, and only then close and free the capture that the
    // thread is reading. The join can last as long as a send already in progress.
    running_ = false;
    if (thread_) {
        thread_->Join(kInfinite);
        thread_.reset();
    }
    if (mic_) {
        mic_->StopCapture();
        mic_->Close();
        mic_.reset();
    }
}

void IPCamAudio::AudCalProc(CMicCapture* mic) {
    std::unique_ptr<int16_t[]> pcm(new (std::nothrow) int16_t[kBufferBytes / 2]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!pcm || !out) {
        DebugPrint(L"Can't create Microphone tmpRawData \n");
        return;
    }
    CAudioCompressor compressor;
    compressor.SetCompressType(kCompressBits);
    DebugPrint(L"[DX-KORB] Start AudCalProc\n");
    while (running_) {
        // One snapshot per pass keeps the frame count, the read size and the sample count
        // consistent with each other.
        const uint32_t frame = frameBytes_;
        const size_t waiting_frames = frame == 0 ? 0 : mic->FifoCount() / frame;
        const uint32_t frames =
            static_cast<uint32_t>(std::min<size_t>(waiting_frames, kMaxFramesPerPass));
        if (frames == 0) {
            // Less than a frame is waiting: look again a little later instead
            // of keeping a core busy for as long as two-way audio is on.
            SleepMs(kIdleWaitMs);
            continue;
        }
        if (!mic->ReadFifo(pcm.get(), frames * frame)) {
            continue;
        }
        // The encoder takes samples, not bytes: four frames are 8192 bytes, so 4096 samples, which
        // give 4096 bytes of mu-law.
        const int encoded =
            compressor.StreamEncode(pcm.get(), static_cast<int>(frames * frame / 2), out.get());
        if (encoded <= 0) {
            continue;
        }
        SendAudDataFromMic(out.get(), static_cast<uint32_t>(encoded));
        // The count dates from before the read. With six frames waiting, four are sent and the
        // reset drops the other two plus whatever arrived during the send; with exactly four,
        // later arrivals are kept.
        if (waiting_frames > kMaxFramesPerPass) {
            // Never more than four frames behind the microphone.
            mic->ResetFifo();
        }
    }
    DebugPrint(L"[DX-KORB] Stop AudCalProc\n");
}

size_t IPCamAudio::MicFifoBytes() {
    // The lock keeps mic_ from being freed during the call. A lock not granted in time also reads
    // as 0.
    MutexLock lock(twoWayLock_, kTwoWayLockWaitMs);
    return lock.ok() && mic_ ? mic_->FifoCount() : 0;
}

void IPCamAudio::SendAudDataFromMic(const uint8_t* data, uint32_t length) {
    if (camera_.library == nullptr) {
        return;
    }
    RtspAudioPacket packet = {data, length};
    const bool sent = camera_.library->Control(kRtspControlSendAudio, &packet);
    DebugPrint(L"[DX-KORB] SendAudDataFromMic, res=%d\n", sent ? 1 : 0);
}

bool IPCamAudio::Convert2WayAudioData(const HostAudioData* record) {
    DebugPrint(L"[DX-KORB] Convert2WayAudioData\n");
    // The extra data names the codec, so a record without it can't be routed.
    if (record == nullptr || record->extraKind != kHostAudioExtraData1 ||
        record->extra == nullptr) {
        DebugPrint(L"[DX-KORB] Convert2WayAudioData NO AUD_EXTRA_DATA1\n");
        return false;
    }
    switch (record->extra->codec) {
        case kHostAudioG711:
            DebugPrint(L"[DX-KORB] Convert2WayAudioData codec is G711\n");
            // Sent straight from the host's buffer without the lock, so it doesn't wait behind a
            // PCM block being sent.
            SendAudDataFromApp(record->data, record->length);
            return true;
        case kHostAudioPcm:
            return EncodeHostPcm(record);
        default:
            DebugPrint(L"[DX-KORB] Convert2WayAudio NO support audio format\n");
            return true;
    }
}

bool IPCamAudio::EncodeHostPcm(const HostAudioData* record) {
    // Held through the send, so concurrent callers can't mix their samples or reuse the output
    // buffer too early.
    MutexLock lock(twoWayLock_, kTwoWayLockWaitMs);
    if (!lock.ok()) {
        DebugPrint(L"[DX-KORB] Convert2WayAudioData: two-way lock not granted\n");
        return false;
    }
    DebugPrint(L"[DX-KORB] Convert2WayAudioData codec is PCM\n");
    if (!converter_) {
        // Built in a local and moved to converter_ only when complete; after a failure the next
        // call starts afresh.
        std::unique_ptr<AudioConverter> converter(new (std::nothrow) AudioConverter());
        if (!converter || !converter->fifo.Allocate(kHostFifoBytes)) {
            return false;
        }
        converter->fifo.Clear();
        converter->pcm.reset(new (std::nothrow) int16_t[kBufferBytes / 2]);
        converter->out.reset(new (std::nothrow) uint8_t[kBufferBytes]);
        if (!converter->pcm || !converter->out) {
            return false;
        }
        DebugPrint(L"[DX-KORB] Convert2WayAudioData stream open\n");
        converter->compressor.SetCompressType(kCompressBits);
        converter_ = std::move(converter);
    }
    AudioConverter& c = *converter_;
    // An empty record skips the push but still drains the FIFO. After 16384 bytes, the first call
    // sends four frames and a following empty one sends the other four.
    if (record->length > 0 &&
        (record->data == nullptr || !c.fifo.Push(record->data, record->length))) {
        return false;  // the FIFO is full: this block is dropped
    }
    // For example, 10000 waiting bytes give four frames (8192 bytes) and leave 1808; 240 more
    // complete the next frame.
    const uint32_t frames = FramesToTake(c.fifo.Count(), kFrameBytes);
    DebugPrint(L"[DX-KORB] Convert2WayAudioData pop from audoFifo\n");
    if (!c.fifo.Pop(c.pcm.get(), frames * kFrameBytes)) {
        return false;
    }
    DebugPrint(L"[DX-KORB] Convert2WayAudioData G72XEncoder StreamEncode \n");
    const int encoded =
        frames == 0 ? 0
                    : c.compressor.StreamEncode(
                          c.pcm.get(), static_cast<int>(frames * kFrameBytes / 2), c.out.get());
    if (encoded <= 0) {
        return true;  // less than a frame is waiting
    }
    DebugPrint(L"[DX-KORB] Convert2WayAudio SendAudDataFromApp\n");
    SendAudDataFromApp(c.out.get(), static_cast<uint32_t>(encoded));
    DebugPrint(L"[DX-KORB] Af Input2WayAudioData  Codec(%d) InputSize(%d) EncodSize(%d) \n",
               static_cast<int>(kHostAudioG711), static_cast<int>(record->length), encoded);
    return true;
}

bool IPCamAudio::SendAudDataFromApp(const uint8_t* data, uint32_t length) {
    DebugPrint(L"[DX-KORB] SendAudDataFromApp\n");
    // Without a library the data is silently discarded, and the answer stays true whatever Control
    // returns.
    if (camera_.library != nullptr) {
        RtspAudioPacket packet = {data, length};
        camera_.library->Control(kRtspControlSendAudio, &packet);
    }
    return true;
}

}  // namespace korb
