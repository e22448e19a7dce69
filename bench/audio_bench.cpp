// Audio encoders: the plug-in's G.711 mu-law and each G.726 width against
// libavcodec's pcm_mulaw and g726le encoders called in the same process on
// the same PCM buffer, cut into the same blocks (avcodec_send_frame and
// avcodec_receive_packet for FFmpeg, StreamEncode for the plug-in).
//
// Each benchmark runs interleaved rounds: in every round both encoders make
// the same passes over the buffer, timed by the thread's own CPU clock, in
// alternating order (plug-in first in even rounds, FFmpeg first in odd ones)
// so that a disturbance of the machine falls on both. The figure of a round
// is the cost ratio, the plug-in's CPU over FFmpeg's; the benchmark reports
// its median and range over the rounds, and the median rate of each encoder.
// memcpy of the same bytes is the limit.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_compressor.h"
#include "bench_support.h"

namespace korb::bench {
namespace {

constexpr int kSampleRate = 8000;
constexpr int kBufferSamples = kSampleRate * 4;  // 4 s of audio per pass
constexpr int kPluginBlock = 1024;               // what the two-way audio path feeds
constexpr int kRounds = 15;
constexpr double kSegmentSeconds = 0.02;  // CPU time of each encoder in a round

// Speech-like test signal: a few tones with a slow envelope and some noise,
// the same every run.
std::vector<int16_t> TestSignal(size_t n) {
    std::vector<int16_t> v(n);
    uint32_t lcg = 12345;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 1.3 * t);
        double s = 0.45 * std::sin(2 * M_PI * 220 * t) + 0.25 * std::sin(2 * M_PI * 710 * t) +
                   0.12 * std::sin(2 * M_PI * 1870 * t);
        lcg = lcg * 1664525u + 1013904223u;
        s += 0.08 * (static_cast<double>(lcg >> 16) / 32768.0 - 1.0);
        v[i] = static_cast<int16_t>(std::clamp(s * envelope * 20000.0, -32768.0, 32767.0));
    }
    return v;
}

const std::vector<int16_t>& Signal() {
    static const std::vector<int16_t> signal = TestSignal(kBufferSamples);
    return signal;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// libavcodec's encoder for the width (8: pcm_mulaw, 2 to 5: g726le with that
// code size), fed frames that point into the caller's PCM: the frame holds a
// reference to a buffer wrapping the whole PCM, so sending it copies nothing.
class FfmpegEncoder {
public:
    ~FfmpegEncoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    bool Open(int bits, const std::vector<int16_t>& pcm, std::string* error) {
        const AVCodec* codec =
            avcodec_find_encoder(bits == 8 ? AV_CODEC_ID_PCM_MULAW : AV_CODEC_ID_ADPCM_G726LE);
        if (codec == nullptr) {
            *error = "libavcodec has no such encoder";
            return false;
        }
        context_ = avcodec_alloc_context3(codec);
        context_->sample_fmt = AV_SAMPLE_FMT_S16;
        context_->sample_rate = kSampleRate;
        av_channel_layout_default(&context_->ch_layout, 1);
        AVDictionary* options = nullptr;
        if (bits != 8) {
            av_dict_set_int(&options, "code_size", bits, 0);
        }
        const int rc = avcodec_open2(context_, codec, &options);
        av_dict_free(&options);
        if (rc < 0) {
            *error = "avcodec_open2: " + AvError(rc);
            return false;
        }
        // pcm_mulaw takes frames of any size; g726le wants its own frame size.
        block_ = context_->frame_size > 0 ? context_->frame_size : kPluginBlock;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        frame_->format = AV_SAMPLE_FMT_S16;
        frame_->sample_rate = kSampleRate;
        av_channel_layout_default(&frame_->ch_layout, 1);
        frame_->buf[0] = av_buffer_create(
            reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data())),
            pcm.size() * sizeof(int16_t), [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
        return frame_->buf[0] != nullptr;
    }

    int block() const { return block_; }

    // Encodes samples in blocks of block(); the packets' bytes are appended
    // to kept when given. Returns the bytes produced, -1 on an error.
    long Encode(const int16_t* samples, int count, std::vector<uint8_t>* kept) {
        long bytes = 0;
        for (int offset = 0; offset + block_ <= count; offset += block_) {
            frame_->data[0] = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(samples + offset));
            frame_->linesize[0] = block_ * static_cast<int>(sizeof(int16_t));
            frame_->nb_samples = block_;
            frame_->pts = pts_;
            pts_ += block_;
            if (avcodec_send_frame(context_, frame_) < 0) {
                return -1;
            }
            int rc;
            while ((rc = avcodec_receive_packet(context_, packet_)) == 0) {
                bytes += packet_->size;
                if (kept != nullptr) {
                    kept->insert(kept->end(), packet_->data, packet_->data + packet_->size);
                }
                av_packet_unref(packet_);
            }
            if (rc != AVERROR(EAGAIN)) {
                return -1;
            }
        }
        return bytes;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int block_ = 0;
    int64_t pts_ = 0;
};

// The plug-in's encoder on the same blocks.
long PluginEncode(CAudioCompressor* compressor, const int16_t* samples, int count, int block,
                  std::vector<uint8_t>* out, std::vector<uint8_t>* kept) {
    long bytes = 0;
    for (int offset = 0; offset + block <= count; offset += block) {
        const int n = compressor->StreamEncode(samples + offset, block, out->data());
        bytes += n;
        if (kept != nullptr) {
            kept->insert(kept->end(), out->begin(), out->begin() + n);
        }
    }
    return bytes;
}

// Thread CPU seconds of passes runs of encode over the buffer.
double TimePasses(int passes, const std::function<bool()>& encode) {
    const double t0 = ThreadCpuSeconds();
    for (int i = 0; i < passes; ++i) {
        if (!encode()) {
            return -1;
        }
    }
    return ThreadCpuSeconds() - t0;
}

void BM_EncodeAgainstFfmpeg(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::vector<int16_t>& pcm = Signal();
    FfmpegEncoder ffmpeg;
    std::string error;
    if (!ffmpeg.Open(bits, pcm, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Both encode the same samples in the same blocks: FFmpeg's frame size
    // where it insists on one, else the two-way audio path's 1024.
    const int block = ffmpeg.block();
    const int samples = kBufferSamples / block * block;
    CAudioCompressor compressor;
    if (!compressor.SetCompressType(bits)) {
        state.SkipWithError("SetCompressType failed");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(block) + 16);

    // The first pass of each, from the initial state, also tells whether the
    // two produce the same bytes.
    std::vector<uint8_t> ours, theirs;
    PluginEncode(&compressor, pcm.data(), samples, block, &out, &ours);
    if (ffmpeg.Encode(pcm.data(), samples, &theirs) < 0) {
        state.SkipWithError("FFmpeg failed to encode");
        return;
    }
    const bool same_output = ours == theirs;

    auto plugin_pass = [&] {
        benchmark::DoNotOptimize(
            PluginEncode(&compressor, pcm.data(), samples, block, &out, nullptr));
        return true;
    };
    auto ffmpeg_pass = [&] { return ffmpeg.Encode(pcm.data(), samples, nullptr) >= 0; };
    const double slower = std::max(TimePasses(1, plugin_pass), TimePasses(1, ffmpeg_pass));
    const int passes = std::max(1, static_cast<int>(std::ceil(kSegmentSeconds / slower)));

    std::vector<double> ratios, plugin_rates, ffmpeg_rates;
    double plugin_total = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double plugin_s = 0, ffmpeg_s = 0;
            if (round % 2 == 0) {
                plugin_s = TimePasses(passes, plugin_pass);
                ffmpeg_s = TimePasses(passes, ffmpeg_pass);
            } else {
                ffmpeg_s = TimePasses(passes, ffmpeg_pass);
                plugin_s = TimePasses(passes, plugin_pass);
            }
            if (plugin_s <= 0 || ffmpeg_s <= 0) {
                state.SkipWithError("an encoder failed");
                return;
            }
            const double n = static_cast<double>(passes) * samples;
            ratios.push_back(plugin_s / ffmpeg_s);
            plugin_rates.push_back(n / plugin_s);
            ffmpeg_rates.push_back(n / ffmpeg_s);
            plugin_total += plugin_s;
        }
        state.SetIterationTime(plugin_total);
    }
    const Spread ratio = SpreadOf(ratios);
    state.counters["cost_ratio"] = ratio.median;
    state.counters["cost_ratio_min"] = ratio.min;
    state.counters["cost_ratio_max"] = ratio.max;
    state.counters["plugin_samples_per_s"] = SpreadOf(plugin_rates).median;
    state.counters["ffmpeg_samples_per_s"] = SpreadOf(ffmpeg_rates).median;
    state.counters["rounds"] = kRounds;
    state.counters["block_samples"] = block;
    state.counters["same_output"] = same_output ? 1 : 0;
}
BENCHMARK(BM_EncodeAgainstFfmpeg)
    ->ArgName("bits")
    ->Arg(8)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The limit: copying the PCM bytes, block by block, into the same kind of buffer.
void BM_MemcpyPcm(benchmark::State& state) {
    const std::vector<int16_t>& pcm = Signal();
    std::vector<int16_t> out(kPluginBlock);
    for (auto _ : state) {
        for (size_t i = 0; i + kPluginBlock <= pcm.size(); i += kPluginBlock) {
            std::memcpy(out.data(), pcm.data() + i, kPluginBlock * sizeof(int16_t));
            benchmark::ClobberMemory();
        }
    }
    const size_t whole_blocks = pcm.size() / kPluginBlock * kPluginBlock;
    const double samples = static_cast<double>(whole_blocks);
    state.counters["samples_per_s"] = benchmark::Counter(
        samples * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyPcm);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
