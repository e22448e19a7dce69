// The stream path's CPU cost side by side with `ffmpeg -c copy -f null`, for
// one stream and for several at once: the staged RTSP client library and the
// callback bridge in this process against as many ffmpeg processes reading
// the same server. Pairs alternate (plug-in, then ffmpeg, then plug-in ...);
// each side is measured over the same steady-state window after a warm-up,
// from /proc/<pid>/task/*/schedstat, and reported as CPU seconds per second
// of stream with the median and range of the repetitions. Also the time from
// Start to the first frame at the host (median over streams and repetitions).
//
//   stream_bench_cost [streams ...]     default: 1 8
//
// KORB_BENCH_STREAM_SECONDS: window (default 20); KORB_BENCH_STREAM_REPEATS:
// pairs per stream count (default 3); KORB_BENCH_STREAM_SIZE: picture
// (default 1280x720).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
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

// Runs each stream count through a number of pairs: PluginSample drives the client library inside
// this process, FfmpegSample drives child processes, and both fill a Sample. In PluginSample each
// stream has its own client, bridge and CountingHost, and WaitFrames holds the measurement back
// until every host has seen a frame. Both sides read CPU time before and after a sleep and divide
// the difference by the measured wall time. main gathers the samples per stream count and prints
// medians and ranges; one failed sample ends the program with status 1.
double EnvNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    const double n = v != nullptr ? std::atof(v) : 0;
    return n > 0 ? n : fallback;
}

// Looks only at the arrival of raw video and ignores its content; the other callbacks are
// deliberately empty. The members are atomic because the main thread polls them in WaitFrames
// while frames arrive on other threads.
class CountingHost final : public DURerIObjectCallbackDefaults {
public:
    void VideoRawCallback(void*, uint32_t) override {
        // fetch_add returns the count before the addition, so exactly one call sees 0 and the
        // start time is taken once, even if callbacks overlap.
        if (frames.fetch_add(1) == 0) {
            firstFrameS.store(WallSeconds());
        }
    }
    void VideoBmpCallback(void*, uint32_t) override {}
    void GetVideoInfoCallback(void*, uint32_t) override {}
    void AudioRawCallback(void*, uint32_t) override {}
    void EventCallback(HostEventRecord*, uint32_t) override {}
    void Extend(int32_t, void*, uint32_t) override {}

    std::atomic<uint64_t> frames{0};
    std::atomic<double> firstFrameS{0};
};

// The CPU figure is a sum over streams and threads, so it can exceed 1 when several cores are
// busy. firstFrameMs stays empty for the ffmpeg side.
struct Sample {
    double cpuPerSecond = 0;  // CPU seconds per wall second, all streams together
    std::vector<double> firstFrameMs;
};

// One deadline covers all hosts. Waiting for them in turn costs only as long as the slowest, since
// a host that already has a frame is passed at once.
bool WaitFrames(const std::vector<std::unique_ptr<CountingHost>>& hosts, double timeoutS) {
    const double end = WallSeconds() + timeoutS;
    for (const auto& host : hosts) {
        while (host->frames.load() == 0) {
            if (WallSeconds() > end) {
                return false;
            }
            SleepSeconds(0.005);
        }
    }
    return true;
}

bool PluginSample(RTSP_Loader* loader, const std::string& url, int streams, double windowS,
                  Sample* sample) {
    // Held through unique_ptr so that the addresses inside record, given to the bridge, stay the
    // same when the Stream moves into the list. The bridge is declared after the record and is
    // therefore destroyed before it; the client goes back through the loader's Release.
    struct Stream {
        DeviceRecord record;
        std::unique_ptr<IPCamCallback> bridge;
        IRTSP_Client* client = nullptr;
    };
    const std::string dir = ScratchDir();
    std::vector<std::unique_ptr<CountingHost>> hosts;
    // Declared after hosts, so on return the bridges are destroyed before the hosts registered
    // with them.
    std::vector<std::unique_ptr<Stream>> list;
    std::vector<double> startS;
    for (int i = 0; i < streams; ++i) {
        auto s = std::make_unique<Stream>();
        s->client = loader->Create();
        if (s->client == nullptr) {
            return false;
        }
        s->record.index = i;
        s->record.channel = 1;
        hosts.push_back(std::make_unique<CountingHost>());
        s->bridge =
            std::make_unique<IPCamCallback>(&s->record.login, s->client, &s->record.camInfo);
        s->bridge->SetIniPath(dir + "/ANR_INFO.ini");
        // Registration comes before any Start, because WaitFrames can only see frames that reach
        // this host.
        s->bridge->Extend(kExtendRegisterHostCallback, hosts.back().get(), 0);
        list.push_back(std::move(s));
    }
    // All streams open at once, each from its own thread, as a host does.
    std::vector<std::thread> starters;
    std::atomic<int> failed{0};
    // Sized before the threads exist: each thread writes only its own element, nothing
    // reallocates, and the joins make the values visible here without a lock.
    startS.assign(static_cast<size_t>(streams), 0);
    for (int i = 0; i < streams; ++i) {
        starters.emplace_back([&, i] {
            Stream& s = *list[static_cast<size_t>(i)];
            uint8_t one = 1;
            s.client->Control(kRtspControlOption11, &one);
            // Taken directly before Start, so neither thread creation nor the Control call counts
            // towards the first-frame time.
            startS[static_cast<size_t>(i)] = WallSeconds();
            if (!s.client->Start(url.c_str(), "", "", 1, 0, false, s.bridge.get(), 15)) {
                ++failed;
            }
            s.client->EnableAudio(true);
        });
    }
    for (std::thread& t : starters) {
        t.join();
    }
    // A failed start skips the wait of up to 20 seconds and goes straight to the clean-up.
    bool ok = failed == 0 && WaitFrames(hosts, 20);
    if (ok) {
        for (int i = 0; i < streams; ++i) {
            sample->firstFrameMs.push_back((hosts[static_cast<size_t>(i)]->firstFrameS.load() -
                                            startS[static_cast<size_t>(i)]) *
                                           1000);
        }
        SleepSeconds(3.0);  // past the first key frame and the start-up burst
        CpuTimes cpu0, cpu1;
        ProcessCpu(getpid(), &cpu0);
        const double wall0 = WallSeconds();
        SleepSeconds(windowS);
        ProcessCpu(getpid(), &cpu1);
        // Divides by the measured time and not by windowS, since a sleep can overrun: 0.6 CPU
        // seconds over 20.0 seconds gives 0.03.
        sample->cpuPerSecond = (cpu1.total() - cpu0.total()) / (WallSeconds() - wall0);
    }
    // Runs after a failed start or a timeout too. Each client is stopped before its release, and
    // both happen while its bridge and host still exist.
    for (auto& s : list) {
        s->client->Stop();
        loader->Release(s->client);
    }
    return ok;
}

bool FfmpegSample(const std::string& ffmpeg, const std::string& url, int streams, double windowS,
                  Sample* sample) {
    std::vector<Child> children(static_cast<size_t>(streams));
    for (Child& child : children) {
        std::string error;
        if (!StartChild({ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error",
                         "-rtsp_transport", "tcp", "-i", url, "-c", "copy", "-f", "null", "-"},
                        "", "/dev/null", "/dev/null", &child, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
    }
    SleepSeconds(4.0);  // probing, the first key frame, the start-up burst
    std::vector<CpuTimes> cpu0(children.size()), cpu1(children.size());
    bool ok = true;
    for (size_t i = 0; i < children.size(); ++i) {
        // The call stands left of && so that every child is read even after an earlier failure,
        // and one failure keeps ok false.
        ok = ProcessCpu(children[i].pid, &cpu0[i]) && ok;
    }
    const double wall0 = WallSeconds();
    SleepSeconds(windowS);
    for (size_t i = 0; i < children.size(); ++i) {
        ok = ProcessCpu(children[i].pid, &cpu1[i]) && ok;
    }
    const double wall = WallSeconds() - wall0;
    double cpu = 0;
    // Children are ended only after all second readings are taken, so the time spent stopping one
    // never falls into another's window.
    for (size_t i = 0; i < children.size(); ++i) {
        cpu += cpu1[i].total() - cpu0[i].total();
        ChildResult result;
        FinishChild(&children[i], SIGINT, 5, &result);
    }
    sample->cpuPerSecond = cpu / wall;
    return ok;
}

// Takes a copy because sorting reorders it. {3, 1, 2} gives 2, {1, 2, 3, 4} gives 2.5, and an
// empty list gives 0.
double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace
}  // namespace korb::bench

int main(int argc, char** argv) {
    using namespace korb;
    using namespace korb::bench;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        // atoi yields 0 for text that is not a number, so such an argument, like zero or a
        // negative one, becomes one stream.
        counts.push_back(std::max(1, std::atoi(argv[i])));
    }
    if (counts.empty()) {
        counts = {1, 8};
    }
    const double windowS = EnvNumber("KORB_BENCH_STREAM_SECONDS", 20);
    const int repeats = static_cast<int>(EnvNumber("KORB_BENCH_STREAM_REPEATS", 3));
    test::RtspServerOptions options;
    options.width = 1280;
    options.height = 720;
    // A text that does not begin with a number leaves the default size in place.
    if (const char* size = std::getenv("KORB_BENCH_STREAM_SIZE")) {
        std::sscanf(size, "%dx%d", &options.width, &options.height);
    }
    test::RtspServer server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "rtsp server: %s\n", server.error().c_str());
        return 1;
    }
    const std::string ffmpeg = FindProgram("ffmpeg");
    RTSP_Loader loader(StageDir());
    if (ffmpeg.empty() || !loader.Load()) {
        std::fprintf(
            stderr, "%s\n",
            ffmpeg.empty() ? "ffmpeg is not installed" : "the staged RTSP library does not load");
        return 1;
    }
    std::printf("%dx%d, %.0f s windows, %d pairs\n", options.width, options.height, windowS,
                repeats);
    std::printf("%-8s %-24s %-24s %-18s %s\n", "streams", "plug-in CPU s/s (range)",
                "ffmpeg CPU s/s (range)", "ratio (range)", "first frame ms");
    for (int streams : counts) {
        std::vector<double> plugin, peer, ratios, firstMs;
        for (int r = 0; r < repeats; ++r) {
            Sample a, b;
            // The || runs the sides strictly one after the other: the plug-in's clients are
            // stopped before the first ffmpeg process starts.
            if (!PluginSample(&loader, server.Url(), streams, windowS, &a) ||
                !FfmpegSample(ffmpeg, server.Url(), streams, windowS, &b)) {
                std::fprintf(stderr, "a sample failed (%d streams)\n", streams);
                return 1;
            }
            plugin.push_back(a.cpuPerSecond);
            peer.push_back(b.cpuPerSecond);
            // Ratios are formed within a pair, so the printed one can differ from the quotient of
            // the printed medians. Plug-in 0.02, 0.03, 0.06 against 0.05, 0.04, 0.06 gives 0.4,
            // 0.75, 1.0: median 0.75, while the medians give 0.6.
            ratios.push_back(b.cpuPerSecond > 0 ? a.cpuPerSecond / b.cpuPerSecond : 0);
            // Keeps one value per stream and repetition, so 8 streams in 3 pairs give 24.
            firstMs.insert(firstMs.end(), a.firstFrameMs.begin(), a.firstFrameMs.end());
        }
        // The format must take exactly three doubles, in the order median, minimum, maximum. Both
        // ends of the range are dereferenced, so the list must not be empty.
        auto range = [](const std::vector<double>& v, const char* format) {
            char text[64];
            std::snprintf(text, sizeof text, format, Median(v),
                          *std::min_element(v.begin(), v.end()),
                          *std::max_element(v.begin(), v.end()));
            return std::string(text);
        };
        std::printf("%-8d %-24s %-24s %-18s %.0f (%.0f-%.0f)\n", streams,
                    range(plugin, "%.4f (%.4f-%.4f)").c_str(),
                    range(peer, "%.4f (%.4f-%.4f)").c_str(),
                    range(ratios, "%.2f (%.2f-%.2f)").c_str(), Median(firstMs),
                    *std::min_element(firstMs.begin(), firstMs.end()),
                    *std::max_element(firstMs.begin(), firstMs.end()));
        // Shows each row as soon as its count is done, also through a pipe, and keeps it if a
        // later sample fails.
        std::fflush(stdout);
    }
    return 0;
}
