// Audio encoders: samples per second of the plug-in's G.711 mu-law and each
// G.726 width, side by side with FFmpeg's pcm_mulaw and g726le encoders on
// the same input, and memcpy of the same bytes as the limit.
//
// The plug-in encodes 1024-sample blocks (what the two-way audio path feeds
// it). FFmpeg runs as a child on a large input file; its user CPU for that,
// less its user CPU for a tiny input (start-up, probing), is what the samples
// cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_compressor.h"
#include "bench_support.h"

namespace korb::bench {
namespace {

constexpr int kSampleRate = 8000;
constexpr int kBlock = 1024;
constexpr int kBufferSamples = kSampleRate * 4;  // 4 s of audio per benchmark iteration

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

void BM_PluginEncode(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const std::vector<int16_t>& pcm = Signal();
    std::vector<uint8_t> out(kBlock + 16);
    CAudioCompressor compressor;
    if (!compressor.SetCompressType(bits)) {
        state.SkipWithError("SetCompressType failed");
        return;
    }
    for (auto _ : state) {
        for (size_t i = 0; i + kBlock <= pcm.size(); i += kBlock) {
            benchmark::DoNotOptimize(compressor.StreamEncode(pcm.data() + i, kBlock, out.data()));
        }
        benchmark::ClobberMemory();
    }
    const size_t whole_blocks = pcm.size() / kBlock * kBlock;
    const double samples = static_cast<double>(whole_blocks);
    state.counters["samples_per_s"] = benchmark::Counter(
        samples * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginEncode)->ArgName("bits")->Arg(8)->Arg(2)->Arg(3)->Arg(4)->Arg(5);

// The limit: copying the PCM bytes, block by block, into the same kind of buffer.
void BM_MemcpyPcm(benchmark::State& state) {
    const std::vector<int16_t>& pcm = Signal();
    std::vector<int16_t> out(kBlock);
    for (auto _ : state) {
        for (size_t i = 0; i + kBlock <= pcm.size(); i += kBlock) {
            std::memcpy(out.data(), pcm.data() + i, kBlock * sizeof(int16_t));
            benchmark::ClobberMemory();
        }
    }
    const size_t whole_blocks = pcm.size() / kBlock * kBlock;
    const double samples = static_cast<double>(whole_blocks);
    state.counters["samples_per_s"] = benchmark::Counter(
        samples * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyPcm);

// --- FFmpeg ------------------------------------------------------------

constexpr size_t kFfmpegLargeSamples = size_t(kSampleRate) * 60 * 15;  // 15 minutes
constexpr size_t kFfmpegTinySamples = kSampleRate;                     // 1 second
constexpr int kFfmpegRuns = 3;

struct FfmpegInputs {
    std::string dir;
    std::string large;
    std::string tiny;
    bool ok = false;
};

const FfmpegInputs& Inputs() {
    static const FfmpegInputs inputs = [] {
        FfmpegInputs in;
        in.dir = ScratchDir();
        if (in.dir.empty()) {
            return in;
        }
        in.large = in.dir + "/large.raw";
        in.tiny = in.dir + "/tiny.raw";
        const std::vector<int16_t>& block = Signal();
        std::vector<int16_t> large;
        large.reserve(kFfmpegLargeSamples);
        while (large.size() < kFfmpegLargeSamples) {
            const size_t take = std::min(block.size(), kFfmpegLargeSamples - large.size());
            large.insert(large.end(), block.begin(), block.begin() + take);
        }
        in.ok = WriteFile(in.large, large.data(), large.size() * sizeof(int16_t)) &&
                WriteFile(in.tiny, block.data(), kFfmpegTinySamples * sizeof(int16_t));
        return in;
    }();
    return inputs;
}

// Least user CPU of a few runs: the run least disturbed by anything else.
bool FfmpegUserCpu(const std::string& ffmpeg, const std::string& input,
                   const std::vector<std::string>& codec_args, double* user_s, std::string* error) {
    std::vector<std::string> argv = {ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-f",   "s16le",    "-ar",          "8000",      "-ac",
                                     "1",    "-i",       input};
    argv.insert(argv.end(), codec_args.begin(), codec_args.end());
    argv.push_back("-");
    double best = 1e9;
    for (int i = 0; i < kFfmpegRuns; ++i) {
        ChildResult r;
        if (!RunChild(argv, "", "/dev/null", 300, &r, error)) {
            return false;
        }
        if (r.exit_code != 0) {
            *error = "ffmpeg exited with " + std::to_string(r.exit_code);
            return false;
        }
        best = std::min(best, r.cpu.user_s);
    }
    *user_s = best;
    return true;
}

void FfmpegEncode(benchmark::State& state, const std::vector<std::string>& codec_args) {
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    const FfmpegInputs& in = Inputs();
    if (!in.ok) {
        state.SkipWithError("cannot write the input files");
        return;
    }
    double large_s = 0;
    double tiny_s = 0;
    for (auto _ : state) {
        std::string error;
        if (!FfmpegUserCpu(ffmpeg, in.large, codec_args, &large_s, &error) ||
            !FfmpegUserCpu(ffmpeg, in.tiny, codec_args, &tiny_s, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(std::max(large_s - tiny_s, 1e-6));
    }
    const double samples = static_cast<double>(kFfmpegLargeSamples - kFfmpegTinySamples);
    state.counters["samples_per_s"] = samples / std::max(large_s - tiny_s, 1e-6);
    state.counters["startup_user_s"] = tiny_s;
}

void BM_FfmpegMulaw(benchmark::State& state) {
    FfmpegEncode(state, {"-f", "mulaw"});
}
BENCHMARK(BM_FfmpegMulaw)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FfmpegG726(benchmark::State& state) {
    FfmpegEncode(state,
                 {"-c:a", "g726le", "-code_size", std::to_string(state.range(0)), "-f", "g726le"});
}
BENCHMARK(BM_FfmpegG726)
    ->ArgName("bits")
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
