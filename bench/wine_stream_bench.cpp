// The Windows build's live stream under Wine beside the Linux build and
// FFmpeg: CPU per second of one 1280x720 H.264 stream (25 fps, with G.711
// audio and ONVIF metadata) through the whole host program, korb-host live
// (the plug-in, the RTSP client library, the bridge and a host that counts),
// as korb-host.exe with KORB.dll and DrexaRTSP_Client.dll under Wine and as
// the Linux korb-host, against `ffmpeg -c copy -f null -` on the same server.
//
// Each round runs the three in turn (the order rotates), each on its own for
// its window: it starts, its first status line with frames ends the start,
// two seconds of warm-up follow, then the window of wall time. CPU is the
// time on the CPU of every thread of the program's process
// (/proc/<pid>/task/*/schedstat); for Wine also that of the wineserver of
// the prefix, which serves every Windows system call that waits or touches
// a handle, reported apart and in the Wine total.
//
// The Windows build comes from the win32 preset's tree beside this one
// (KORB_WIN32_BUILD, default build/win32): the benchmark is skipped when it
// has no korb-host.exe. KORB_BENCH_STREAM_SECONDS sets the window (default 5),
// KORB_BENCH_STREAM_ROUNDS the rounds (default 3).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fixtures/rtsp_server_fixture.h"

namespace korb::bench {
namespace {

constexpr double kWarmSeconds = 2.0;
constexpr double kFirstFrameTimeout = 30.0;

std::string Win32Build() {
    const char* dir = std::getenv("KORB_WIN32_BUILD");
    return dir != nullptr && *dir != '\0' ? dir : std::string(KORB_SOURCE_DIR) + "/build/win32";
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The wineserver that serves the prefix: its working directory is
// .../server-DEV-INODE of the prefix's folder (below /tmp/.wine-UID, or a
// folder of Debian's own below /tmp).
pid_t WineServerOf(const std::string& prefix) {
    struct stat st;
    if (stat(prefix.c_str(), &st) != 0) {
        return -1;
    }
    char dir[128];
    std::snprintf(dir, sizeof dir, "/server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return -1;
    }
    pid_t found = -1;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) {
            continue;
        }
        char link[64], target[256];
        std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            const std::string cwd(target);
            const std::string tail(dir);
            if (cwd.size() > tail.size() &&
                cwd.compare(cwd.size() - tail.size(), tail.size(), tail) == 0) {
                found = pid;
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

struct Setup {
    test::RtspServer* server = nullptr;
    std::vector<SimulatorProgram> recorder;
    std::string dir;
    std::string password_file;
    std::string error;
};

Setup* Shared() {
    static Setup* setup = [] {
        auto* s = new Setup;
        test::RtspServerOptions options;
        options.width = 1280;
        options.height = 720;
        options.fps = 25;
        s->server = new test::RtspServer(options);
        if (!s->server->Start()) {
            s->error = "rtsp server: " + s->server->error();
            return s;
        }
        s->dir = ScratchDir();
        const std::string password = "wine-bench-1";
        s->password_file = s->dir + "/password";
        const std::string line = password + "\n";
        std::string state = "{\"Settings\": {\"Password\": \"" + password + "\"}, \"Channels\": [";
        state += "{\"ID\": 1, \"LiveStreamURLs\": [\"" + s->server->Url() + "\", \"" +
                 s->server->Url() + "\"]}]}\n";
        const std::string state_file = s->dir + "/state.json";
        if (!WriteFile(s->password_file, line.data(), line.size()) ||
            !WriteFile(state_file, state.data(), state.size()) ||
            !StartSimulatorPrograms({"127.0.0.1"}, state_file, &s->recorder, &s->error)) {
            if (s->error.empty()) {
                s->error = "cannot write the recorder state";
            }
        }
        std::atexit([] {
            StopSimulatorPrograms(&Shared()->recorder);
            Shared()->server->Stop();
        });
        return s;
    }();
    return setup;
}

// Frames of the last status line ("CH1_0   3.0 s  frames 75 ...") or of
// ffmpeg's progress file ("frame=75").
long FramesIn(const std::string& path, const std::string& key) {
    std::string text;
    if (!ReadFile(path, &text)) {
        return 0;
    }
    const size_t at = text.rfind(key);
    return at == std::string::npos ? 0 : std::atol(text.c_str() + at + key.size());
}

struct Session {
    double cpu_percent = 0;     // of one core: the program's process
    double server_percent = 0;  // the wineserver's share (Wine only)
    double fps = 0;
};

enum class Peer { kWindows = 0, kLinux = 1, kFfmpeg = 2 };

bool RunSession(Peer peer, Session* out, std::string* error) {
    Setup* s = Shared();
    const double window = EnvNumber("KORB_BENCH_STREAM_SECONDS", 5.0);
    const std::string progress = s->dir + "/out-" + std::to_string(static_cast<int>(peer));
    std::remove(progress.c_str());
    const std::string recorder = s->recorder[0].address + ":" + std::to_string(s->recorder[0].port);
    const std::string seconds = std::to_string(static_cast<int>(kFirstFrameTimeout + 2 * window));
    std::vector<std::string> argv;
    std::string key = "frames ";
    std::string prefix;
    if (peer == Peer::kWindows) {
        prefix = Win32Build() + "/wine";
        std::string password = "Z:" + s->password_file;
        for (char& c : password) {
            c = c == '/' ? '\\' : c;
        }
        argv = {std::string(KORB_SOURCE_DIR) + "/cmake/wine-run",
                prefix,
                Win32Build() + "/stage/bin/korb-host.exe",
                "--recorder",
                recorder,
                "--user",
                "admin",
                "--password-file",
                password,
                "live",
                "CH1_0",
                "--seconds",
                seconds};
    } else if (peer == Peer::kLinux) {
        argv = {StageDir() + "/bin/korb-host",
                "--recorder",
                recorder,
                "--user",
                "admin",
                "--password-file",
                s->password_file,
                "live",
                "CH1_0",
                "--seconds",
                seconds};
    } else {
        const std::string ffmpeg = FindProgram("ffmpeg");
        if (ffmpeg.empty()) {
            *error = "ffmpeg is not installed";
            return false;
        }
        key = "frame=";
        argv = {ffmpeg,
                "-nostdin",
                "-hide_banner",
                "-loglevel",
                "error",
                "-progress",
                progress,
                "-stats_period",
                "0.25",
                "-rtsp_transport",
                "tcp",
                "-i",
                s->server->Url(),
                "-c",
                "copy",
                "-f",
                "null",
                "-"};
    }
    Child child;
    if (!StartChild(argv, "", peer == Peer::kFfmpeg ? "/dev/null" : progress, "/dev/null", &child,
                    error)) {
        return false;
    }
    auto finish = [&] {
        ChildResult r;
        FinishChild(&child, SIGINT, 10, &r);
    };
    const double start_s = WallSeconds();
    while (FramesIn(progress, key) == 0) {
        if (WallSeconds() - start_s > kFirstFrameTimeout) {
            finish();
            *error = "no frames within the start-up bound";
            return false;
        }
        SleepSeconds(0.02);
    }
    SleepSeconds(kWarmSeconds);
    const pid_t server = peer == Peer::kWindows ? WineServerOf(prefix) : -1;
    CpuTimes p1, p2, w1, w2;
    const bool read1 = ProcessCpu(child.pid, &p1) && (server < 0 || ProcessCpu(server, &w1));
    const long frames0 = FramesIn(progress, key);
    const double wall0 = WallSeconds();
    SleepSeconds(window);
    const bool read2 = ProcessCpu(child.pid, &p2) && (server < 0 || ProcessCpu(server, &w2));
    const double wall = WallSeconds() - wall0;
    const long frames = FramesIn(progress, key);
    finish();
    if (!read1 || !read2) {
        *error = "the program ended before the window closed";
        return false;
    }
    out->cpu_percent = 100 * (p2.total() - p1.total()) / wall;
    out->server_percent = server < 0 ? 0 : 100 * (w2.total() - w1.total()) / wall;
    // Status lines come each second: the frame counts are that coarse.
    out->fps = static_cast<double>(frames - frames0) / wall;
    return true;
}

void BM_LiveStreamUnderWine(benchmark::State& state) {
    Setup* s = Shared();
    if (!s->error.empty()) {
        state.SkipWithError(s->error.c_str());
        return;
    }
    if (!Exists(Win32Build() + "/stage/bin/korb-host.exe") ||
        !Exists(Win32Build() + "/stage/DrexaCodecLib/DrexaRTSP_Client.dll")) {
        state.SkipWithError("no Windows build (the win32 preset) beside this one");
        return;
    }
    const int rounds = static_cast<int>(EnvNumber("KORB_BENCH_STREAM_ROUNDS", 3));
    std::vector<double> wine_cpu, wine_server, linux_cpu, ffmpeg_cpu, ratio_linux, ratio_ffmpeg,
        wine_fps;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            Session sessions[3];
            for (int i = 0; i < 3; ++i) {
                const int p = (round + i) % 3;
                std::string error;
                if (!RunSession(static_cast<Peer>(p), &sessions[p], &error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
            }
            const Session& w = sessions[0];
            const double wine_total = w.cpu_percent + w.server_percent;
            wine_cpu.push_back(wine_total);
            wine_server.push_back(w.server_percent);
            wine_fps.push_back(w.fps);
            linux_cpu.push_back(sessions[1].cpu_percent);
            ffmpeg_cpu.push_back(sessions[2].cpu_percent);
            ratio_linux.push_back(wine_total / sessions[1].cpu_percent);
            ratio_ffmpeg.push_back(wine_total / sessions[2].cpu_percent);
        }
        state.SetIterationTime(SpreadOf(wine_cpu).median / 100 *
                               EnvNumber("KORB_BENCH_STREAM_SECONDS", 5.0));
    }
    state.counters["wine_cpu_percent"] = SpreadOf(wine_cpu).median;
    state.counters["wineserver_cpu_percent"] = SpreadOf(wine_server).median;
    state.counters["linux_cpu_percent"] = SpreadOf(linux_cpu).median;
    state.counters["ffmpeg_cpu_percent"] = SpreadOf(ffmpeg_cpu).median;
    state.counters["wine_over_linux"] = SpreadOf(ratio_linux).median;
    state.counters["wine_over_ffmpeg"] = SpreadOf(ratio_ffmpeg).median;
    state.counters["wine_fps"] = SpreadOf(wine_fps).median;
    state.counters["rounds"] = rounds;
}
BENCHMARK(BM_LiveStreamUnderWine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
