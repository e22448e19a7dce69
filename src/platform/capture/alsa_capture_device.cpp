#include "platform/capture/alsa_capture_device.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/capture_notices.h"
#include "platform/sync.h"

namespace korb {
namespace {

// alsa-lib prints its own errors to standard error; a PC without a
// microphone is an ordinary case here, reported through the return codes.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaOnce() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

constexpr int kWaitSliceMs = 100;

}  // namespace

struct AlsaCaptureDevice::Impl {
    std::string name;
    snd_pcm_t* pcm = nullptr;

    size_t half = 0;
    size_t frame_bytes = 0;
    std::vector<uint8_t> ring;
    std::vector<uint8_t> chunk;
    size_t chunk_frames = 0;
    size_t write_pos = 0;
    std::mutex ring_lock;  // held by the reader while copying and by Lock..Unlock
    bool locked = false;   // consumer side only

    std::unique_ptr<Thread> reader;  // while capturing
    std::atomic<bool> stop{false};
    CaptureNoticeSet notices;

    void ReadLoop();
    void Store(const uint8_t* data, size_t bytes);
    void Recover(int err);
};

void AlsaCaptureDevice::Impl::Recover(int err) {
    if (snd_pcm_recover(pcm, err, 1) == 0) {
        snd_pcm_start(pcm);
    } else {
        // The device went away; keep the thread responsive to Stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void AlsaCaptureDevice::Impl::ReadLoop() {
    while (!stop.load()) {
        int ready = snd_pcm_wait(pcm, kWaitSliceMs);
        if (ready < 0) {
            Recover(ready);
            continue;
        }
        if (ready == 0) {
            continue;
        }
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, chunk.data(), chunk_frames);
        if (n == -EAGAIN) {
            continue;
        }
        if (n < 0) {
            Recover(static_cast<int>(n));
            continue;
        }
        Store(chunk.data(), static_cast<size_t>(n) * frame_bytes);
    }
}

void AlsaCaptureDevice::Impl::Store(const uint8_t* data, size_t bytes) {
    std::lock_guard<std::mutex> lock(ring_lock);
    while (bytes > 0) {
        size_t boundary = write_pos < half ? half : 2 * half;
        size_t n = boundary - write_pos < bytes ? boundary - write_pos : bytes;
        std::memcpy(ring.data() + write_pos, data, n);
        data += n;
        bytes -= n;
        write_pos += n;
        if (write_pos == half) {
            notices.Signal(CaptureNotice::kFirstHalf);
        } else if (write_pos == 2 * half) {
            write_pos = 0;
            notices.Signal(CaptureNotice::kSecondHalf);
        }
    }
}

AlsaCaptureDevice::AlsaCaptureDevice(std::string pcm_name) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(pcm_name);
}

AlsaCaptureDevice::~AlsaCaptureDevice() {
    Stop();
    if (impl_->pcm != nullptr) {
        snd_pcm_close(impl_->pcm);
    }
}

int AlsaCaptureDevice::OpenDefault() {
    if (impl_->pcm != nullptr) {
        return 0;
    }
    SilenceAlsaOnce();
    int rc =
        snd_pcm_open(&impl_->pcm, impl_->name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
        impl_->pcm = nullptr;
    }
    return rc;
}

int AlsaCaptureDevice::CreateBuffer(const CaptureFormat& f, size_t buffer_bytes) {
    Impl& d = *impl_;
    if (d.pcm == nullptr) {
        return -EBADFD;
    }
    if (d.reader != nullptr) {
        return -EBUSY;
    }
    snd_pcm_format_t sample_format;
    if (f.bits_per_sample == 16) {
        sample_format = SND_PCM_FORMAT_S16_LE;
    } else if (f.bits_per_sample == 8) {
        sample_format = SND_PCM_FORMAT_U8;
    } else {
        return -EINVAL;
    }
    const size_t frame = static_cast<size_t>(f.channels) * f.bits_per_sample / 8;
    if (f.format_tag != kWaveFormatPcm || f.channels == 0 || f.samples_per_sec == 0 ||
        f.block_align != frame || buffer_bytes == 0 || buffer_bytes % (2 * frame) != 0) {
        return -EINVAL;
    }
    const size_t half_frames = buffer_bytes / 2 / frame;

    snd_pcm_hw_params_t* hw = nullptr;
    int rc = snd_pcm_hw_params_malloc(&hw);
    if (rc < 0) {
        return rc;
    }
    snd_pcm_uframes_t period = half_frames / 2 > 0 ? half_frames / 2 : 1;
    snd_pcm_uframes_t buffer = half_frames * 4;
    if ((rc = snd_pcm_hw_params_any(d.pcm, hw)) >= 0 &&
        (rc = snd_pcm_hw_params_set_access(d.pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
        (rc = snd_pcm_hw_params_set_format(d.pcm, hw, sample_format)) >= 0 &&
        (rc = snd_pcm_hw_params_set_channels(d.pcm, hw, f.channels)) >= 0 &&
        (rc = snd_pcm_hw_params_set_rate(d.pcm, hw, f.samples_per_sec, 0)) >= 0 &&
        (rc = snd_pcm_hw_params_set_period_size_near(d.pcm, hw, &period, nullptr)) >= 0 &&
        (rc = snd_pcm_hw_params_set_buffer_size_near(d.pcm, hw, &buffer)) >= 0) {
        rc = snd_pcm_hw_params(d.pcm, hw);
    }
    snd_pcm_hw_params_free(hw);
    if (rc < 0) {
        return rc;
    }
    try {
        d.ring.assign(buffer_bytes, 0);
        d.chunk_frames = period;
        d.chunk.assign(period * frame, 0);
    } catch (...) {
        return -ENOMEM;
    }
    d.half = buffer_bytes / 2;
    d.frame_bytes = frame;
    d.write_pos = 0;
    return 0;
}

bool AlsaCaptureDevice::Start() {
    Impl& d = *impl_;
    if (d.pcm == nullptr || d.ring.empty()) {
        return false;
    }
    if (d.reader != nullptr) {
        return true;
    }
    if (snd_pcm_prepare(d.pcm) < 0 || snd_pcm_start(d.pcm) < 0) {
        return false;
    }
    d.stop = false;
    d.reader = std::make_unique<Thread>();
    if (!d.reader->Start([&d] { d.ReadLoop(); })) {
        d.reader.reset();
        snd_pcm_drop(d.pcm);
        return false;
    }
    return true;
}

bool AlsaCaptureDevice::Stop() {
    Impl& d = *impl_;
    if (d.reader == nullptr) {
        return true;
    }
    d.stop = true;
    d.reader->Join(kInfinite);
    d.reader.reset();
    snd_pcm_drop(d.pcm);
    d.notices.Signal(CaptureNotice::kStopped);
    return true;
}

CaptureNotice AlsaCaptureDevice::WaitNotice(uint32_t timeout_ms) {
    return impl_->notices.Wait(timeout_ms);
}

void AlsaCaptureDevice::RequestStop() {
    impl_->notices.Signal(CaptureNotice::kStopRequest);
}

void AlsaCaptureDevice::ClearStopRequest() {
    impl_->notices.Clear(CaptureNotice::kStopRequest);
}

bool AlsaCaptureDevice::Lock(size_t offset, size_t bytes, CaptureRegion* region) {
    Impl& d = *impl_;
    if (region == nullptr || d.ring.empty() || offset >= d.ring.size() || bytes > d.ring.size()) {
        return false;
    }
    d.ring_lock.lock();
    d.locked = true;
    size_t first = d.ring.size() - offset < bytes ? d.ring.size() - offset : bytes;
    region->data[0] = d.ring.data() + offset;
    region->bytes[0] = first;
    region->data[1] = bytes > first ? d.ring.data() : nullptr;
    region->bytes[1] = bytes - first;
    return true;
}

void AlsaCaptureDevice::Unlock(const CaptureRegion&) {
    if (impl_->locked) {
        impl_->locked = false;
        impl_->ring_lock.unlock();
    }
}

std::unique_ptr<ICaptureDevice> CreateSystemCaptureDevice() {
    return std::make_unique<AlsaCaptureDevice>();
}

}  // namespace korb
