// korb_soak: the plug-in under load for minutes, as a host would run it.
//
// Soak (default): one RTSP test server, four korb-recorder-sim programs with
// 16 online channels each whose live URLs point at that server, and the
// staged module loaded the way the host loads it. All 64 cameras log in,
// stream live video and have their events on. Resident memory (VmRSS), open
// descriptors (/proc/self/fd) and threads (/proc/self/task) of this process
// are sampled during the run; the table of samples and the slope of each
// resource after the warm-up are printed, and the run fails when a resource
// grows beyond its tolerance or a camera stops delivering.
//
//   korb_soak [--minutes M] [--sample-seconds S] [--recorders R] [--channels C]
//
// Cycles: one recorder and one camera, logged in, streamed, switched to events
// and disconnected again N times; descriptors and threads must come back to
// where they were after the first cycle. Run under LeakSanitizer (the asan
// build) or valgrind it is the leak check of login and disconnect.
//
//   korb_soak --cycles N
//
// Exit status: 0 within tolerance, 1 a resource grew or a camera failed, 2 the
// setup did not come up.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/rtsp_server_fixture.h"
#include "host_login.h"
#include "plugin_module.h"
#include "recording_callbacks.h"

namespace korb::soak {
namespace {

constexpr uint32_t kEventRecordStatusType = 33009;
constexpr uint32_t kEventMotionType = 32849;
constexpr uint32_t kEventPayloadType = 45064;

// Tolerances, per minute of the measured window (after the warm-up).
constexpr double kRssSlopeKiBPerMin = 1024.0;
constexpr double kCountSlopePerMin = 0.5;  // descriptors, threads
constexpr long kCountSpread = 2;           // last sample against the first measured one

// The signal handler writes this and the sampling and cycle loops poll it, so Ctrl-C ends the run
// early but still goes through disconnecting, the checks and the cleanup.
std::atomic<bool> g_stop{false};

// Only stores a flag, because little else is permitted inside a signal handler. Printing or
// stopping cameras has to stay in the loops that read it.
void OnSignal(int) {
    g_stop = true;
}

// --- Resources of this process ------------------------------------------------

struct Sample {
    double minutes = 0;
    long rssKiB = 0;
    long fds = 0;
    long threads = 0;
    // TakeSample leaves frames and events at 0. RunSoak's totals lambda fills them in from the
    // cameras' counters.
    uint64_t frames = 0;
    uint64_t events = 0;
};

// Counts the entries whose name does not start with a dot, which drops "." and "..". Returns -1
// when the directory cannot be opened.
long CountEntries(const char* dir) {
    DIR* d = ::opendir(dir);
    if (d == nullptr) {
        return -1;
    }
    long n = 0;
    while (const dirent* e = ::readdir(d)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(d);
    return n;
}

long VmRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; strtol then passes over the blanks and stops
            // at the unit, so "VmRSS:   51234 kB" gives 51234.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

Sample TakeSample(double minutes) {
    Sample s;
    s.minutes = minutes;
    s.rssKiB = VmRssKiB();
    s.fds = CountEntries("/proc/self/fd") - 1;  // the directory stream itself
    s.threads = CountEntries("/proc/self/task");
    return s;
}

// Least-squares slope of value over minutes.
template <class Get>
double Slope(const std::vector<Sample>& samples, Get get) {
    // Worked example: minutes 1, 2, 3 with values 100, 110, 120 give sx=6, sy=330, sxx=14,
    // sxy=680, so d = 3*14 - 36 = 6 and the slope is (3*680 - 6*330) / 6 = 10 per minute.
    const double n = static_cast<double>(samples.size());
    if (n < 2) {
        return 0;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        const double x = s.minutes;
        const double y = static_cast<double>(get(s));
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    // d is 0 when every sample has the same time; a flat slope is returned instead of dividing by
    // zero.
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// --- Child programs --------------------------------------------------------------

// A program started for the run; it ends with this process at the latest.
class Program {
public:
    ~Program() { Stop(); }

    bool Start(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        // The argument array is built before the fork, so the child has only plain system calls
        // left to make before execv. It must not allocate there, since another thread could have
        // held the heap lock at the moment of the fork. The pointers refer to the strings in args,
        // which live until the call returns.
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) {
            return false;
        }
        // The child asks for SIGTERM on its parent's death, a setting that is kept across execv,
        // and makes the pipe its standard output. If execv fails it leaves through _exit, so that
        // the parent's buffers and exit handlers, copied by the fork, do not run a second time.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // With the parent's copy of the write end closed, a program that dies early shows up as
        // end of file in FirstLine, rather than as a wait for the whole time-out.
        out_ = out[0];
        return true;
    }

    // The first line the program writes, within the time-out.
    std::string FirstLine(int timeout_ms) {
        std::string text;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // Reads until a newline, end of file or the deadline. Each select waits at most 100 ms, so
        // the deadline is checked again about ten times a second. select also returns -1 when a
        // signal interrupts it, and that simply leads to another round.
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(out_, &set);
            timeval tv{0, 100000};
            if (::select(out_ + 1, &set, nullptr, nullptr, &tv) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        // Without a newline, find gives npos and substr returns everything read so far, possibly
        // an empty string. The caller has to judge the text. Anything read after the first newline
        // is dropped.
        return text.substr(0, text.find('\n'));
    }

    // Can be called repeatedly: each handle is reset once released, and the destructor calls this
    // again.
    void Stop() {
        // The test matters beyond skipping work: kill with a pid of -1 would signal every process
        // this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting reaps the child so that no zombie stays behind. It has no time-out, so it
            // relies on the program ending on SIGTERM.
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

private:
    // One Program object owns one child and one read end. Do not copy it, or two destructors would
    // stop the same pid and close the same descriptor; RunSoak therefore keeps recorders behind
    // unique_ptr.
    pid_t pid_ = -1;
    int out_ = -1;
};

// A korb-recorder-sim program with `channels` online channels whose live URLs
// all point at the RTSP server.
struct Recorder {
    Program program;
    // Stays 0 until StartRecorder has read the port from the program's first line.
    int port = 0;
};

// Writes the state file, starts the program with port 0 and learns the real port from its output,
// so several recorders can run side by side without agreeing on ports beforehand.
bool StartRecorder(Recorder* r, const std::string& stage, const std::string& dir, int number,
                   int channels, const std::string& url) {
    const std::string state = dir + "/recorder" + std::to_string(number) + ".json";
    {
        // The enclosing block closes the stream, and so flushes the file, before the program that
        // reads it is started.
        std::ofstream out(state);
        out << "{\"Channels\": [";
        // Channel IDs run from 1 to channels. The comma is written before every entry except the
        // first, which keeps the list valid JSON.
        for (int c = 1; c <= channels; ++c) {
            out << (c > 1 ? ", " : "") << "{\"ID\": " << c
                << ", \"Status\": 1, \"OffReason\": 0, \"LiveStreamURLs\": [\"" << url << "\", \""
                << url << "\"]}";
        }
        out << "]}\n";
        if (!out) {
            return false;
        }
    }
    if (!r->program.Start({stage + "/bin/korb-recorder-sim", "--port", "0", "--state", state})) {
        return false;
    }
    static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch m;
    const std::string line = r->program.FirstLine(10000);
    if (!std::regex_search(line, m, listening)) {
        std::fprintf(stderr, "recorder %d did not come up: \"%s\"\n", number, line.c_str());
        return false;
    }
    r->port = std::stoi(m[1].str());
    return true;
}

// --- The host's side -------------------------------------------------------------

// Counts what reaches the host; keeps nothing, so the host side stays flat.
class CountingCallback final : public CDURerIObjectCallback {
public:
    void CameraInfoCallback(void*, uint32_t) override {}
    void AccessPermissionCallback(void*, uint32_t) override {}
    void VideoRawCallback(void*, uint32_t) override { ++frames; }
    void VideoBmpCallback(void*, uint32_t) override {}
    void GetVideoInfoCallback(void*, uint32_t) override {}
    void AudioRawCallback(void*, uint32_t) override { ++audio; }
    void AudioStreamCallback(void*, uint32_t) override {}
    void GetAudioInfoCallback(void*, uint32_t) override {}
    // Sorts by event type only. Record status and motion are required of every camera later, while
    // payload and other are merely reported.
    void EventCallback(HostEventRecord* event, uint32_t) override {
        if (event == nullptr) {
            return;
        }
        if (event->eventType == kEventRecordStatusType) {
            ++recordStatus;
        } else if (event->eventType == kEventMotionType) {
            ++motion;
        } else if (event->eventType == kEventPayloadType) {
            ++payload;
        } else {
            ++other;
        }
    }
    void Extend(int32_t, void*, uint32_t) override {}

    // The counters are atomic because RunSoak and RunCycles read them while the module is still
    // delivering.
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> audio{0};
    std::atomic<uint64_t> recordStatus{0};
    std::atomic<uint64_t> motion{0};
    std::atomic<uint64_t> payload{0};
    std::atomic<uint64_t> other{0};
};

// A Camera must stay at one address while logged in: the login record points into channelName, and
// the module holds the address of callback. RunSoak allocates each one separately for that reason.
struct Camera {
    std::string channelName;  // the login record points at it
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    CountingCallback callback;
};

// The switch travels in byte 4 of an otherwise zero buffer, passed with command 376 on the
// connection interface.
bool Events(IDURerIObject* object, bool on) {
    uint8_t data[8] = {};
    data[4] = on ? 1 : 0;
    return object->m_pConnection->Extend(376, data, nullptr);
}

// Logs the camera in, registers its callback, switches its events on and
// starts its live video.
bool StartCamera(const host::PluginExports& module, Camera* camera, int port, int channel) {
    // Channel 3 logs in as "CH3_0". The name is stored in the camera before MakeLogin because the
    // record keeps only a pointer to it.
    camera->channelName = "CH" + std::to_string(channel) + "_0";
    LoginInfo login =
        host::MakeLogin("127.0.0.1", port, "admin", "admin123", camera->channelName.c_str());
    host::RecordingConnectCallback connect;
    camera->index = module.DURerIConnect(&login, &connect, &camera->object);
    // A login counts only with a valid index, an object and exactly one connect callback with
    // status 0. The callback is checked right after the call, so it has to arrive before
    // DURerIConnect returns.
    if (camera->index < 0 || camera->object == nullptr || connect.Count() != 1 ||
        connect.Calls()[0].status != 0) {
        std::fprintf(stderr, "login of %s on port %d failed\n", camera->channelName.c_str(), port);
        return false;
    }
    // The order matters: the callback is registered first so that the events and frames switched
    // on next have a receiver. Channel numbers count from 1 here, but GetStream is given channel -
    // 1.
    if (!camera->object->SetCallback(&camera->callback) || !Events(camera->object, true) ||
        !camera->object->m_pVideo->GetStream(true, channel - 1, nullptr)) {
        std::fprintf(stderr, "%s on port %d did not start\n", camera->channelName.c_str(), port);
        return false;
    }
    return true;
}

// Undoes whatever part of StartCamera succeeded. Video and events are switched off while the
// object is still valid, then the index is disconnected. A camera that never logged in is skipped,
// and clearing both fields makes a second call harmless.
void StopCamera(const host::PluginExports& module, Camera* camera, int channel) {
    if (camera->object != nullptr) {
        camera->object->m_pVideo->GetStream(false, channel - 1, nullptr);
        Events(camera->object, false);
    }
    if (camera->index >= 0) {
        module.DURerIDisconnect(camera->index);
    }
    camera->index = -1;
    camera->object = nullptr;
}

struct Options {
    double minutes = 3;
    int sampleSeconds = 10;
    int recorders = 4;
    int channels = 16;
    int cycles = 0;  // > 0: the cycles run
    std::string stage = KORB_STAGE_DIR;
};

// An unknown option, or one without its value, gives false. Text that is not a number reads as 0,
// so "--minutes abc" is turned down by the range check at the end.
bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--minutes" && has_value) {
            o->minutes = std::atof(argv[++i]);
        } else if (a == "--sample-seconds" && has_value) {
            o->sampleSeconds = std::atoi(argv[++i]);
        } else if (a == "--recorders" && has_value) {
            o->recorders = std::atoi(argv[++i]);
        } else if (a == "--channels" && has_value) {
            o->channels = std::atoi(argv[++i]);
        } else if (a == "--cycles" && has_value) {
            o->cycles = std::atoi(argv[++i]);
        } else if (a == "--stage" && has_value) {
            o->stage = argv[++i];
        } else {
            return false;
        }
    }
    return o->minutes > 0 && o->sampleSeconds > 0 && o->recorders > 0 && o->channels > 0 &&
           o->channels <= 64 && o->cycles >= 0;
}

void PrintSample(const Sample& s) {
    std::printf("| %6.2f | %8ld | %4ld | %5ld | %9llu | %7llu |\n", s.minutes, s.rssKiB, s.fds,
                s.threads, static_cast<unsigned long long>(s.frames),
                static_cast<unsigned long long>(s.events));
    // Flushed per row so the table can be followed live even when the output goes to a pipe or
    // file.
    std::fflush(stdout);
}

void PrintHeader() {
    std::printf("| minute | RSS KiB | fds | threads | frames | events |\n");
    std::printf("|---|---|---|---|---|---|\n");
}

// Collects the result over several checks: one failure keeps ok false for good. The caller decides
// good; value and limit are only printed, so a row can show a slope within its tolerance and still
// say GROWS because the spread test failed.
struct Verdict {
    bool ok = true;
    void Check(bool good, const char* what, double value, const char* unit, double limit) {
        std::printf("%-28s %10.2f %-12s (tolerance %.2f) %s\n", what, value, unit, limit,
                    good ? "ok" : "GROWS");
        ok = ok && good;
    }
};

// The environment every run needs: the RTSP server and a temporary folder.
struct Setting {
    test::RtspServer rtsp;
    std::string dir;

    explicit Setting(test::RtspServerOptions options) : rtsp(std::move(options)) {}
    ~Setting() {
        // dir is empty when mkdtemp failed, and then there is nothing to remove.
        if (!dir.empty()) {
            std::system(("rm -rf '" + dir + "'").c_str());
        }
    }
    bool Start() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // string literal.
        char dir_template[] = "/tmp/korb-soak-XXXXXX";
        if (::mkdtemp(dir_template) == nullptr) {
            return false;
        }
        // Stored before the server is started, so the destructor also removes the folder when the
        // server does not come up.
        dir = dir_template;
        if (!rtsp.Start()) {
            std::fprintf(stderr, "RTSP server: %s\n", rtsp.error().c_str());
            return false;
        }
        return true;
    }
};

test::RtspServerOptions LightStream() {
    // Small pictures at a low rate: 64 encoders in one server stay cheap.
    test::RtspServerOptions options;
    options.width = 160;
    options.height = 120;
    options.fps = 10;
    return options;
}

int RunSoak(const Options& o) {
    // Declared first and so destroyed last: the recorders are stopped before their state files are
    // deleted.
    Setting setting(LightStream());
    if (!setting.Start()) {
        return 2;
    }
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int r = 0; r < o.recorders; ++r) {
        recorders.push_back(std::make_unique<Recorder>());
        if (!StartRecorder(recorders.back().get(), o.stage, setting.dir, r + 1, o.channels,
                           setting.rtsp.Url())) {
            return 2;
        }
    }
    std::string error;
    auto module = host::PluginModule::Load(host::StagedPluginPath(o.stage), &error);
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // Belongs to the loaded module, so it must not be used after module.reset().
    const host::PluginExports& exports = module->exports();

    std::printf("soak: %d cameras on %d recorders, %.1f minutes, a sample every %d s\n",
                o.recorders * o.channels, o.recorders, o.minutes, o.sampleSeconds);
    // Taken with the servers running and the module loaded but no camera logged in. What those
    // hold is thus part of the baseline for the "left after" checks.
    const Sample before = TakeSample(0);

    // The host logs its cameras in from several threads: one per recorder.
    std::vector<std::unique_ptr<Camera>> cameras;
    for (int i = 0; i < o.recorders * o.channels; ++i) {
        cameras.push_back(std::make_unique<Camera>());
    }
    // Shared by the starter threads: the first failed camera clears it, and the others stop before
    // their next login.
    std::atomic<bool> started{true};
    const auto startup = std::chrono::steady_clock::now();
    {
        std::vector<std::thread> starters;
        for (int r = 0; r < o.recorders; ++r) {
            starters.emplace_back([&, r] {
                for (int c = 1; c <= o.channels && started; ++c) {
                    // Each thread works on its own slice of the vector, so no lock is needed. With
                    // 16 channels, recorder index 1 and channel 3 give element 1*16 + 3 - 1 = 18.
                    Camera* camera = cameras[static_cast<size_t>(r * o.channels + c - 1)].get();
                    if (!StartCamera(exports, camera, recorders[r]->port, c)) {
                        started = false;
                    }
                }
            });
        }
        for (std::thread& t : starters) {
            t.join();
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::printf("every camera logged in and streaming after %.1f s\n",
                std::chrono::duration<double>(start - startup).count());
    auto minutes_now = [&start] {
        return std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() -
                                                             start)
            .count();
    };
    auto totals = [&cameras](Sample* s) {
        for (const auto& c : cameras) {
            s->frames += c->callback.frames.load();
            s->events += c->callback.recordStatus.load() + c->callback.motion.load();
        }
    };

    std::printf("before the first login, then from the moment every camera streams:\n");
    PrintHeader();
    PrintSample(before);
    std::vector<Sample> samples;
    // A failed start skips the sampling loop but not the disconnects and the report below, and the
    // exit status stays 1.
    int exit_code = started ? 0 : 1;
    {
        Sample first = TakeSample(0);
        totals(&first);
        samples.push_back(first);
        PrintSample(first);
    }
    while (started && !g_stop && minutes_now() < o.minutes) {
        // The due time comes from the number of samples, not from the previous sample, so delays
        // do not add up. It is capped at the end of the run: one minute at 25 s intervals samples
        // at 0, 25, 50 and 60 s.
        const double next = static_cast<double>(samples.size()) * o.sampleSeconds / 60.0;
        // Sleeps in 100 ms steps so that a stop signal is noticed quickly.
        while (!g_stop && minutes_now() < std::min(next, o.minutes)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Sample s = TakeSample(minutes_now());
        totals(&s);
        samples.push_back(s);
        PrintSample(s);
    }

    // Every camera must have delivered video and both kinds of events.
    int silent = 0;
    // Counted before the disconnects, from totals since login. One missing kind is enough to call
    // a camera silent.
    for (const auto& c : cameras) {
        if (c->callback.frames == 0 || c->callback.recordStatus == 0 || c->callback.motion == 0) {
            ++silent;
        }
    }
    for (int r = 0; r < o.recorders; ++r) {
        for (int c = 1; c <= o.channels; ++c) {
            StopCamera(exports, cameras[static_cast<size_t>(r * o.channels + c - 1)].get(), c);
        }
    }
    Sample after = TakeSample(minutes_now());
    std::printf("after disconnecting every camera:\n");
    PrintSample(after);

    // The warm-up (streams opening, caches filling, allocator arenas growing
    // for new threads) is left out: the first third of the run, at least one
    // minute when the run is long enough.
    const double warm_up = std::min(1.0, o.minutes / 3);
    // The default three minutes give a warm-up of min(1.0, 3/3) = 1 minute, leaving 13 of the 19
    // samples; a 1.5 minute run skips half a minute, and a 30 minute run still skips one.
    std::vector<Sample> measured;
    for (const Sample& s : samples) {
        if (s.minutes >= warm_up) {
            measured.push_back(s);
        }
    }
    Verdict verdict;
    // Fewer than three points fail the run instead of passing unmeasured. That includes a run
    // interrupted early or one like --minutes 0.2 with 10 s samples, which keeps only two.
    if (measured.size() >= 3) {
        const double rss = Slope(measured, [](const Sample& s) { return s.rssKiB; });
        const double fds = Slope(measured, [](const Sample& s) { return s.fds; });
        const double threads = Slope(measured, [](const Sample& s) { return s.threads; });
        std::printf("slopes from minute %.2f to %.2f (%zu samples):\n", measured.front().minutes,
                    measured.back().minutes, measured.size());
        verdict.Check(rss <= kRssSlopeKiBPerMin, "VmRSS slope", rss, "KiB/min", kRssSlopeKiBPerMin);
        // Counts have two limits. Over ten measured minutes a steady 0.4 per minute passes the
        // slope limit but adds 4 descriptors, which exceeds the spread of 2.
        verdict.Check(
            fds <= kCountSlopePerMin && measured.back().fds - measured.front().fds <= kCountSpread,
            "descriptor slope", fds, "per min", kCountSlopePerMin);
        verdict.Check(threads <= kCountSlopePerMin &&
                          measured.back().threads - measured.front().threads <= kCountSpread,
                      "thread slope", threads, "per min", kCountSlopePerMin);
    } else {
        std::printf("too few samples after the warm-up for slopes\n");
        verdict.ok = false;
    }
    // Once every camera is gone, its threads and descriptors are gone too.
    verdict.Check(after.threads <= before.threads + kCountSpread, "threads left after",
                  static_cast<double>(after.threads - before.threads), "threads", kCountSpread);
    // Compared with the state before the first login. Memory has no such check, since an allocator
    // may keep freed pages.
    verdict.Check(after.fds <= before.fds + kCountSpread, "descriptors left after",
                  static_cast<double>(after.fds - before.fds), "descriptors", kCountSpread);
    uint64_t by_kind[4] = {};
    for (const auto& c : cameras) {
        by_kind[0] += c->callback.recordStatus;
        by_kind[1] += c->callback.motion;
        by_kind[2] += c->callback.payload;
        by_kind[3] += c->callback.other;
    }
    std::printf(
        "events: %llu record status, %llu motion, %llu metadata payload, %llu other\n",
        static_cast<unsigned long long>(by_kind[0]), static_cast<unsigned long long>(by_kind[1]),
        static_cast<unsigned long long>(by_kind[2]), static_cast<unsigned long long>(by_kind[3]));
    const uint64_t frames = samples.empty() ? 0 : samples.back().frames;
    std::printf("%zu cameras, %llu frames, %d without video or events\n", cameras.size(),
                static_cast<unsigned long long>(frames), silent);
    if (silent != 0 || !verdict.ok) {
        exit_code = 1;
    }
    // Released while the cameras still exist, so the callback objects the module was given outlive
    // it.
    module.reset();
    std::printf("%s\n", exit_code == 0 ? "soak: within tolerance" : "soak: FAILED");
    return exit_code;
}

// Repeats login, first frame and disconnect on one camera, one after another, with the module
// loaded throughout. A failed login ends the run with 1.
int RunCycles(const Options& o) {
    Setting setting(LightStream());
    if (!setting.Start()) {
        return 2;
    }
    Recorder recorder;
    if (!StartRecorder(&recorder, o.stage, setting.dir, 1, 1, setting.rtsp.Url())) {
        return 2;
    }
    std::string error;
    auto module = host::PluginModule::Load(host::StagedPluginPath(o.stage), &error);
    if (!module) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const host::PluginExports& exports = module->exports();
    std::printf("cycles: %d logins with live video and events, each disconnected again\n",
                o.cycles);
    Sample first;
    int without_video = 0;
    for (int i = 0; i < o.cycles && !g_stop; ++i) {
        // A new Camera per cycle starts with zeroed counters, so the wait below needs a frame from
        // this very login.
        Camera camera;
        if (!StartCamera(exports, &camera, recorder.port, 1)) {
            return 1;
        }
        // Waits up to ten seconds for the first frame. A cycle without one is still disconnected
        // and counted, and a single such cycle fails the run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (camera.callback.frames == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        without_video += camera.callback.frames == 0 ? 1 : 0;
        StopCamera(exports, &camera, 1);
        // The baseline is taken after one full cycle, so whatever the module sets up once on first
        // use is not counted as a leak.
        if (i == 0) {
            first = TakeSample(0);
        }
    }
    const Sample last = TakeSample(0);
    std::printf(
        "after the first cycle: %ld fds, %ld threads; after the last: %ld fds, %ld "
        "threads; %d cycles without video\n",
        first.fds, first.threads, last.fds, last.threads, without_video);
    module.reset();
    // The spread applies to the whole run and not to each cycle: with 12 descriptors after the
    // first cycle, up to 14 after the last pass, however many cycles ran.
    const bool ok = last.fds <= first.fds + kCountSpread &&
                    last.threads <= first.threads + kCountSpread && without_video == 0;
    std::printf("%s\n", ok ? "cycles: nothing left behind" : "cycles: FAILED");
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace korb::soak

int main(int argc, char** argv) {
    korb::soak::Options options;
    if (!korb::soak::ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: korb_soak [--minutes M] [--sample-seconds S] [--recorders R] "
                     "[--channels C] [--stage DIR]\n"
                     "       korb_soak --cycles N [--stage DIR]\n");
        return 2;
    }
    ::signal(SIGINT, korb::soak::OnSignal);
    ::signal(SIGTERM, korb::soak::OnSignal);
    ::signal(SIGPIPE, SIG_IGN);
    // Catching here makes sure the stack is unwound, so the destructors stop the child programs
    // and remove the temporary folder. An exception that left main might end the process without
    // running them.
    try {
        return options.cycles > 0 ? korb::soak::RunCycles(options) : korb::soak::RunSoak(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korb_soak: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "korb_soak: failed unexpectedly\n");
    }
    return 1;
}
