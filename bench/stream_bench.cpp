// Streaming: CPU per live stream through the RTSP client library and the
// callback bridge to a host callback, side by side with FFmpeg reading the
// same stream from the same server: `-c copy -f null -` for the plug-in's
// plain delivery and `-f null -` (decoding) for its delivery with decoded
// pictures. Also the time from the library's Start to the first frame at
// the host.
//
// The server is the GStreamer RTSP test server in its own process (each
// client gets its own encoder). CPU is sampled over a fixed wall window once
// the stream runs: this process's getrusage for the plug-in, the child's
// /proc/<pid>/stat for FFmpeg. KORB_BENCH_STREAM_SECONDS sets the window
// (default 10), KORB_BENCH_STREAM_SIZE the picture (default 1280x720).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "device/device_record.h"
#include "fixtures/rtsp_server_fixture.h"
#include "host_api/defaults/durer_defaults.h"
#include "stream/ipcam_callback.h"
#include "stream/rtsp_client_api.h"
#include "stream/rtsp_loader.h"

namespace korb::bench {
namespace {

double WindowSeconds() {
    const char* v = std::getenv("KORB_BENCH_STREAM_SECONDS");
    const double s = v != nullptr ? std::atof(v) : 0;
    return s > 0 ? s : 10.0;
}

test::RtspServer* Server() {
    static test::RtspServer* server = [] {
        test::RtspServerOptions options;
        options.width = 1280;
        options.height = 720;
        if (const char* size = std::getenv("KORB_BENCH_STREAM_SIZE")) {
            std::sscanf(size, "%dx%d", &options.width, &options.height);
        }
        options.fps = 25;
        auto* s = new test::RtspServer(options);
        if (!s->Start()) {
            std::fprintf(stderr, "rtsp server: %s\n", s->error().c_str());
        }
        // Stopped at exit; the server also quits when this process is gone.
        std::atexit([] { Server()->Stop(); });
        return s;
    }();
    return server;
}

// The host: counts what arrives, nothing more.
class CountingHost final : public DURerIObjectCallbackDefaults {
public:
    void VideoRawCallback(void* frame, uint32_t) override {
        const auto* f = static_cast<const RtspVideoFrame*>(frame);
        if (frames.fetch_add(1) == 0) {
            first_frame_s.store(WallSeconds());
        }
        bytes += f->length;
    }
    void VideoBmpCallback(void*, uint32_t) override { ++pictures; }
    void GetVideoInfoCallback(void*, uint32_t) override {}
    void AudioRawCallback(void*, uint32_t) override { ++audio; }
    void EventCallback(HostEventRecord*, uint32_t) override { ++events; }
    void Extend(int32_t, void*, uint32_t) override { ++extends; }

    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> audio{0};
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> extends{0};
    std::atomic<double> first_frame_s{0};
};

enum class Delivery { kRaw, kDecodeYuv, kDecodeRgb };

bool WaitFor(const std::atomic<uint64_t>& counter, uint64_t n, double timeout_s) {
    const double end = WallSeconds() + timeout_s;
    while (counter.load() < n) {
        if (WallSeconds() > end) {
            return false;
        }
        SleepSeconds(0.005);
    }
    return true;
}

void PluginStream(benchmark::State& state, Delivery delivery) {
    test::RtspServer* server = Server();
    if (!server->running()) {
        state.SkipWithError("the RTSP test server did not start");
        return;
    }
    RTSP_Loader loader(StageDir());
    if (!loader.Load()) {
        state.SkipWithError("the staged RTSP client library does not load");
        return;
    }
    const std::string dir = ScratchDir();
    for (auto _ : state) {
        IRTSP_Client* client = loader.Create();
        if (client == nullptr) {
            state.SkipWithError("CreateDSR gave no object");
            return;
        }
        DeviceRecord record;
        record.index = 0;
        record.channel = 1;
        CountingHost host;
        IPCamCallback bridge(&record.login, client, &record.camInfo);
        bridge.SetIniPath(dir + "/ANR_INFO.ini");
        bridge.Extend(kExtendRegisterHostCallback, &host, 0);
        uint8_t one = 1;
        client->Control(kRtspControlOption11, &one);
        const int threads_before = SelfThreads();
        const uint32_t flags = delivery == Delivery::kDecodeYuv ? uint32_t{kRtspDecodeYuv} : 0u;
        const double start_s = WallSeconds();
        const bool started =
            client->Start(server->Url().c_str(), "", "", 1, flags, false, &bridge, 15);
        client->EnableAudio(true);
        if (delivery != Delivery::kRaw) {
            client->EnableDecode();
        }
        if (!started || !WaitFor(host.frames, 1, 15)) {
            client->Stop();
            loader.Release(client);
            state.SkipWithError("no frame from the stream");
            return;
        }
        const double first_frame_ms = (host.first_frame_s.load() - start_s) * 1000;
        SleepSeconds(1.0);  // past the first key frame and the decoder's start

        const uint64_t frames0 = host.frames.load();
        const uint64_t pictures0 = host.pictures.load();
        const CpuTimes cpu0 = SelfCpu();
        const double wall0 = WallSeconds();
        SleepSeconds(WindowSeconds());
        const CpuTimes cpu1 = SelfCpu();
        const double wall = WallSeconds() - wall0;
        const uint64_t frames = host.frames.load() - frames0;
        const int threads_during = SelfThreads();
        const uint64_t pictures = host.pictures.load() - pictures0;
        client->Stop();
        loader.Release(client);

        const double cpu = cpu1.total() - cpu0.total();
        state.SetIterationTime(cpu);
        state.counters["cpu_percent"] = 100 * cpu / wall;
        state.counters["fps"] = static_cast<double>(frames) / wall;
        state.counters["pictures_per_s"] = static_cast<double>(pictures) / wall;
        state.counters["first_frame_ms"] = first_frame_ms;
        state.counters["threads_per_stream"] = threads_during - threads_before;
        state.counters["audio_packets"] = static_cast<double>(host.audio.load());
        state.counters["events"] = static_cast<double>(host.events.load());
    }
}

void BM_PluginStreamRaw(benchmark::State& state) {
    PluginStream(state, Delivery::kRaw);
}
void BM_PluginStreamDecodeYuv(benchmark::State& state) {
    PluginStream(state, Delivery::kDecodeYuv);
}
void BM_PluginStreamDecodeRgb(benchmark::State& state) {
    PluginStream(state, Delivery::kDecodeRgb);
}

void FfmpegStream(benchmark::State& state, bool copy) {
    test::RtspServer* server = Server();
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (!server->running() || ffmpeg.empty()) {
        state.SkipWithError(ffmpeg.empty() ? "ffmpeg is not installed"
                                           : "the RTSP test server did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<std::string> argv = {ffmpeg,      "-nostdin", "-hide_banner",
                                         "-loglevel", "error",    "-rtsp_transport",
                                         "tcp",       "-i",       server->Url()};
        if (copy) {
            argv.insert(argv.end(), {"-c", "copy"});
        }
        argv.insert(argv.end(), {"-f", "null", "-"});
        Child child;
        std::string error;
        if (!StartChild(argv, "", "/dev/null", "/dev/null", &child, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Probing and the first key frame, as the plug-in's warm-up.
        SleepSeconds(3.0);
        CpuTimes cpu0, cpu1;
        const bool read0 = ProcessCpu(child.pid, &cpu0);
        const double wall0 = WallSeconds();
        SleepSeconds(WindowSeconds());
        const bool read1 = ProcessCpu(child.pid, &cpu1);
        const double wall = WallSeconds() - wall0;
        ChildResult result;
        FinishChild(&child, SIGINT, 5, &result);
        if (!read0 || !read1) {
            state.SkipWithError("ffmpeg ended before the window closed");
            return;
        }
        const double cpu = cpu1.total() - cpu0.total();
        state.SetIterationTime(cpu);
        state.counters["cpu_percent"] = 100 * cpu / wall;
    }
}

void BM_FfmpegStreamCopy(benchmark::State& state) {
    FfmpegStream(state, true);
}
void BM_FfmpegStreamDecode(benchmark::State& state) {
    FfmpegStream(state, false);
}

#define STREAM_BENCHMARK(fn) \
    BENCHMARK(fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
STREAM_BENCHMARK(BM_PluginStreamRaw);
STREAM_BENCHMARK(BM_FfmpegStreamCopy);
STREAM_BENCHMARK(BM_PluginStreamDecodeYuv);
STREAM_BENCHMARK(BM_PluginStreamDecodeRgb);
STREAM_BENCHMARK(BM_FfmpegStreamDecode);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
