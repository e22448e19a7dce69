// Streaming: CPU per live stream through the RTSP client library and the
// callback bridge to a host callback, against FFmpeg reading the same stream
// from the same server: `ffmpeg -c copy -f null -` for the plug-in's plain
// delivery, `ffmpeg -f null -` (decoding) for its delivery of decoded
// pictures. One stream, and eight at once (eight ffmpeg processes).
//
// The server is the GStreamer RTSP test server in its own process (each
// client gets its own encoder). Each benchmark runs interleaved rounds; in
// every round, in alternating order, a session of the plug-in and a session
// of FFmpeg each open their streams, wait for the first frames (the plug-in:
// the first frame at every host callback; FFmpeg: its progress report
// counting frames) and two seconds more, and then measure their steady
// state over a window of wall time. CPU is the time on the CPU of every
// thread of the process, from /proc/<pid>/task/*/schedstat, the same for
// both sides (this process holds nothing else that runs). Start-up (to the
// first frames plus the two seconds) is reported apart.
//
// KORB_BENCH_STREAM_SECONDS sets the window (default 5), KORB_BENCH_STREAM_ROUNDS
// the rounds (default 3), KORB_BENCH_STREAM_SIZE the picture (default 1280x720).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "device/device_record.h"
#include "fixtures/rtsp_server_fixture.h"
#include "host_api/defaults/durer_defaults.h"
#include "stream/ipcam_callback.h"
#include "stream/rtsp_client_api.h"
#include "stream/rtsp_loader.h"

namespace korb::bench {
namespace {

constexpr double kWarmSeconds = 2.0;
constexpr double kFirstFrameTimeout = 15.0;

double WindowSeconds() {
    return EnvNumber("KORB_BENCH_STREAM_SECONDS", 5.0);
}

int Rounds(int fallback) {
    return static_cast<int>(EnvNumber("KORB_BENCH_STREAM_ROUNDS", fallback));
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

// Time on the CPU of every thread of the processes, in seconds.
bool CpuOf(const std::vector<pid_t>& pids, double* seconds) {
    *seconds = 0;
    for (pid_t pid : pids) {
        CpuTimes t;
        if (!ProcessCpu(pid, &t)) {
            return false;
        }
        *seconds += t.total();
    }
    return true;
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
    void Extend(int32_t, void*, uint32_t) override {}

    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> audio{0};
    std::atomic<uint64_t> events{0};
    std::atomic<double> first_frame_s{0};
};

enum class Delivery { kRaw = 0, kDecodeYuv = 1, kDecodeRgb = 2 };

// What one session measured; CPU figures are per stream.
struct Session {
    double steady_cpu_percent = 0;  // of one core
    double startup_cpu_ms = 0;      // from the start to the end of the warm-up
    double first_frame_ms = 0;      // Start to first frame, median of the streams (plug-in)
    double fps = 0;
    double threads = 0;
};

// One stream of the plug-in: the library object, the bridge and a host.
struct PluginStream {
    double started_s = 0;
    IRTSP_Client* client = nullptr;
    DeviceRecord record;
    CountingHost host;
    std::unique_ptr<IPCamCallback> bridge;
};

bool RunPluginSession(RTSP_Loader* loader, int streams, Delivery delivery, const std::string& dir,
                      Session* out, std::string* error) {
    std::vector<std::unique_ptr<PluginStream>> running;
    auto stop_all = [&] {
        for (auto& s : running) {
            s->client->Stop();
            loader->Release(s->client);
        }
        running.clear();
    };
    const pid_t self = getpid();
    const int threads_before = SelfThreads();
    double cpu0 = 0;
    CpuOf({self}, &cpu0);
    const double start_s = WallSeconds();
    for (int i = 0; i < streams; ++i) {
        auto s = std::make_unique<PluginStream>();
        s->client = loader->Create();
        if (s->client == nullptr) {
            stop_all();
            *error = "CreateDSR gave no object";
            return false;
        }
        s->record.index = i;
        s->record.channel = i + 1;
        s->bridge =
            std::make_unique<IPCamCallback>(&s->record.login, s->client, &s->record.camInfo);
        s->bridge->SetIniPath(dir + "/ANR_INFO.ini");
        s->bridge->Extend(kExtendRegisterHostCallback, &s->host, 0);
        uint8_t one = 1;
        s->client->Control(kRtspControlOption11, &one);
        const uint32_t flags = delivery == Delivery::kDecodeYuv ? uint32_t{kRtspDecodeYuv} : 0u;
        s->started_s = WallSeconds();
        const bool started =
            s->client->Start(Server()->Url().c_str(), "", "", 1, flags, false, s->bridge.get(), 15);
        s->client->EnableAudio(true);
        if (delivery != Delivery::kRaw) {
            s->client->EnableDecode();
        }
        running.push_back(std::move(s));
        if (!started) {
            stop_all();
            *error = "Start failed";
            return false;
        }
    }
    std::vector<double> first_ms;
    for (auto& s : running) {
        while (s->host.frames.load() == 0) {
            if (WallSeconds() - start_s > kFirstFrameTimeout) {
                stop_all();
                *error = "no frame from the stream";
                return false;
            }
            SleepSeconds(0.005);
        }
        first_ms.push_back((s->host.first_frame_s.load() - s->started_s) * 1000);
    }
    SleepSeconds(kWarmSeconds);  // past the first key frame and the decoder's start

    uint64_t frames0 = 0;
    for (auto& s : running) {
        frames0 += s->host.frames.load();
    }
    double cpu1 = 0, cpu2 = 0;
    const bool read1 = CpuOf({self}, &cpu1);
    const double wall0 = WallSeconds();
    SleepSeconds(WindowSeconds());
    const bool read2 = CpuOf({self}, &cpu2);
    const double wall = WallSeconds() - wall0;
    uint64_t frames = 0;
    for (auto& s : running) {
        frames += s->host.frames.load();
    }
    const int threads_during = SelfThreads();
    stop_all();
    if (!read1 || !read2) {
        *error = "cannot read this process's CPU time";
        return false;
    }
    out->steady_cpu_percent = 100 * (cpu2 - cpu1) / wall / streams;
    out->startup_cpu_ms = 1000 * (cpu1 - cpu0) / streams;
    out->first_frame_ms = SpreadOf(first_ms).median;
    out->fps = static_cast<double>(frames - frames0) / wall / streams;
    out->threads = static_cast<double>(threads_during - threads_before) / streams;
    return true;
}

// Frames ffmpeg reports in its progress file ("frame=N" lines, the last counts).
long ProgressFrames(const std::string& path) {
    std::string text;
    if (!ReadFile(path, &text)) {
        return 0;
    }
    const size_t at = text.rfind("frame=");
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 6);
}

bool RunFfmpegSession(int streams, bool copy, const std::string& dir, Session* out,
                      std::string* error) {
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty()) {
        *error = "ffmpeg is not installed";
        return false;
    }
    std::vector<Child> children(static_cast<size_t>(streams));
    std::vector<pid_t> pids;
    auto stop_all = [&] {
        for (Child& c : children) {
            ChildResult r;
            FinishChild(&c, SIGINT, 5, &r);
        }
    };
    const double start_s = WallSeconds();
    for (int i = 0; i < streams; ++i) {
        const std::string progress = dir + "/progress" + std::to_string(i);
        std::remove(progress.c_str());
        std::vector<std::string> argv = {
            ffmpeg,      "-nostdin", "-hide_banner",  "-loglevel", "error",
            "-progress", progress,   "-stats_period", "0.25",      "-rtsp_transport",
            "tcp",       "-i",       Server()->Url()};
        if (copy) {
            argv.insert(argv.end(), {"-c", "copy"});
        }
        argv.insert(argv.end(), {"-f", "null", "-"});
        if (!StartChild(argv, "", "/dev/null", "/dev/null", &children[i], error)) {
            stop_all();
            return false;
        }
        pids.push_back(children[i].pid);
    }
    for (int i = 0; i < streams; ++i) {
        const std::string progress = dir + "/progress" + std::to_string(i);
        while (ProgressFrames(progress) == 0) {
            if (WallSeconds() - start_s > kFirstFrameTimeout) {
                stop_all();
                *error = "ffmpeg reported no frame";
                return false;
            }
            SleepSeconds(0.01);
        }
    }
    SleepSeconds(kWarmSeconds);
    double cpu1 = 0, cpu2 = 0;
    const bool read1 = CpuOf(pids, &cpu1);
    long frames0 = 0;
    for (int i = 0; i < streams; ++i) {
        frames0 += ProgressFrames(dir + "/progress" + std::to_string(i));
    }
    const double wall0 = WallSeconds();
    SleepSeconds(WindowSeconds());
    const bool read2 = CpuOf(pids, &cpu2);
    const double wall = WallSeconds() - wall0;
    long frames = 0;
    for (int i = 0; i < streams; ++i) {
        frames += ProgressFrames(dir + "/progress" + std::to_string(i));
    }
    stop_all();
    if (!read1 || !read2) {
        *error = "an ffmpeg process ended before the window closed";
        return false;
    }
    out->steady_cpu_percent = 100 * (cpu2 - cpu1) / wall / streams;
    out->startup_cpu_ms = 1000 * cpu1 / streams;
    out->fps = static_cast<double>(frames - frames0) / wall / streams;
    return true;
}

// range(0): streams; range(1): Delivery.
void BM_StreamAgainstFfmpeg(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    const auto delivery = static_cast<Delivery>(state.range(1));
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
    const int rounds = Rounds(delivery == Delivery::kRaw ? 3 : 2);
    std::vector<double> ratios, ours_cpu, theirs_cpu, first_frame, startup, their_startup, fps,
        their_fps, threads;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            Session ours, theirs;
            std::string error;
            auto run_ours = [&] {
                return RunPluginSession(&loader, streams, delivery, dir, &ours, &error);
            };
            auto run_theirs = [&] {
                return RunFfmpegSession(streams, delivery == Delivery::kRaw, dir, &theirs, &error);
            };
            const bool ok =
                round % 2 == 0 ? run_ours() && run_theirs() : run_theirs() && run_ours();
            if (!ok) {
                state.SkipWithError(error.c_str());
                return;
            }
            ratios.push_back(ours.steady_cpu_percent / theirs.steady_cpu_percent);
            ours_cpu.push_back(ours.steady_cpu_percent);
            theirs_cpu.push_back(theirs.steady_cpu_percent);
            first_frame.push_back(ours.first_frame_ms);
            startup.push_back(ours.startup_cpu_ms);
            their_startup.push_back(theirs.startup_cpu_ms);
            fps.push_back(ours.fps);
            their_fps.push_back(theirs.fps);
            threads.push_back(ours.threads);
        }
        state.SetIterationTime(SpreadOf(ours_cpu).median / 100 * WindowSeconds());
    }
    const Spread ratio = SpreadOf(ratios);
    state.counters["cost_ratio"] = ratio.median;
    state.counters["cost_ratio_min"] = ratio.min;
    state.counters["cost_ratio_max"] = ratio.max;
    state.counters["plugin_cpu_percent"] = SpreadOf(ours_cpu).median;
    state.counters["ffmpeg_cpu_percent"] = SpreadOf(theirs_cpu).median;
    state.counters["first_frame_ms"] = SpreadOf(first_frame).median;
    state.counters["plugin_startup_cpu_ms"] = SpreadOf(startup).median;
    state.counters["ffmpeg_startup_cpu_ms"] = SpreadOf(their_startup).median;
    state.counters["plugin_fps"] = SpreadOf(fps).median;
    state.counters["ffmpeg_fps"] = SpreadOf(their_fps).median;
    state.counters["threads_per_stream"] = SpreadOf(threads).median;
    state.counters["streams"] = streams;
    state.counters["rounds"] = rounds;
    state.counters["window_s"] = WindowSeconds();
}
BENCHMARK(BM_StreamAgainstFfmpeg)
    ->ArgNames({"streams", "decode"})
    ->Args({1, static_cast<int>(Delivery::kRaw)})
    ->Args({8, static_cast<int>(Delivery::kRaw)})
    ->Args({1, static_cast<int>(Delivery::kDecodeYuv)})
    ->Args({1, static_cast<int>(Delivery::kDecodeRgb)})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
