// Recorder load: the HTTP requests that reach one recorder, counted in the
// simulator's request log (every 401 round included), and the wall time of
// the host's logins; the exchanges per minute that reach one recorder with 16
// and with 64 cameras, record-status events on and the host polling settings
// and picture attributes every 5 s, against the fixed goal of 60 a minute
// per recorder; memory and threads per camera as the slope between 64 and
// 256 cameras.
//
// The plug-in runs in this process (its facade, as the exports call it) so
// that the test clock can compress minutes: the caches age on a ManualClock
// that a driver thread moves KORB_BENCH_TIME_FACTOR times faster than real
// time (default 40), and the record-status period is shortened by the same
// factor. Each scenario talks to its own simulated recorder on its own
// loopback address, so the caches (keyed by address) start empty.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "camera/ipcam_connection.h"
#include "device/device_cache_records.h"
#include "fixtures/rtsp_server_fixture.h"
#include "host_api/durer_interfaces.h"
#include "host_api/host_commands.h"
#include "host_login.h"
#include "platform/clock.h"
#include "platform/testing/manual_clock.h"
#include "plugin/korb_imp.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::bench {
namespace {

constexpr int kChannels = 16;

ManualClock& TestClock() {
    static ManualClock* clock = [] {
        auto* c = new ManualClock(50000000);
        SetClock(c);
        return c;
    }();
    return *clock;
}

int TimeFactor() {
    const char* v = std::getenv("KORB_BENCH_TIME_FACTOR");
    const int f = v != nullptr ? std::atoi(v) : 0;
    return f > 0 ? f : 40;
}

double SimulatedMinutes() {
    return EnvNumber("KORB_BENCH_LOAD_MINUTES", 15);
}

// A recorder state with channels online. The load scenarios give their
// channels short names and no national identifier: the channel list of 64
// channels is then 59,720 bytes and fits the transport's 60,000-byte
// response buffer (with the simulator's default names it is 61,393 bytes and
// the login fails).
Json::Value RecorderState(int channels, bool short_names = false) {
    Json::Value state(Json::objectValue);
    Json::Value& list = state["Channels"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= channels; ++i) {
        Json::Value c(Json::objectValue);
        c["ID"] = i;
        c["Status"] = 1;
        if (short_names) {
            c["Name"] = "C" + std::to_string(i);
            c["GBID"] = "";
        }
        list.append(c);
    }
    return state;
}

// The same as a file for the simulator program; "" when it cannot be written.
std::string WriteRecorderState(int channels) {
    const std::string file = ScratchDir() + "/state.json";
    const std::string text = RecorderState(channels).toStyledString();
    return WriteFile(file, text.data(), text.size()) ? file : "";
}

// A recorder with every channel online, on its own loopback address.
std::unique_ptr<sim::RecorderSim> StartRecorder(int address_suffix, int channels,
                                                std::string* error, bool short_names = false) {
    sim::RecorderSimOptions options;
    options.bind_address = "127.0.0." + std::to_string(address_suffix);
    options.state = RecorderState(channels, short_names);
    auto s = std::make_unique<sim::RecorderSim>(options);
    if (!s->Start(error)) {
        return nullptr;
    }
    return s;
}

std::string ChannelName(int channel) {
    return "CH" + std::to_string(channel) + "_0";
}

struct Camera {
    int32_t index = -1;
    IDURerIObject* object = nullptr;
    std::unique_ptr<host::RecordingObjectCallback> host;
};

// One host login; the names must outlive the camera (the login keeps a pointer).
bool Login(const sim::RecorderSim& s, const std::string& channel_name, Camera* camera) {
    LoginInfo login =
        host::MakeLogin(s.address(), s.port(), s.user(), s.password(), channel_name.c_str());
    host::RecordingConnectCallback callback;
    camera->index = GetKORBInterface()->Connect(&login, &callback, &camera->object);
    if (camera->index < 0 || camera->object == nullptr || callback.Count() != 1 ||
        callback.Calls()[0].status != 0) {
        return false;
    }
    camera->host = std::make_unique<host::RecordingObjectCallback>();
    return camera->object->SetCallback(camera->host.get());
}

void Logout(Camera* camera) {
    if (camera->index >= 0) {
        GetKORBInterface()->Disconnect(camera->index);
        camera->index = -1;
    }
}

// The login scenarios: requests and wall time of each step.
void BM_Logins(benchmark::State& state) {
    TestClock();
    std::string error;
    auto first = StartRecorder(2, kChannels, &error);
    auto many = StartRecorder(3, kChannels, &error);
    if (!first || !many) {
        state.SkipWithError(error.c_str());
        return;
    }
    static std::vector<std::string> names;
    for (int i = 1; i <= kChannels; ++i) {
        names.push_back(ChannelName(i));
    }
    std::vector<Camera> cameras(2 + kChannels);
    for (auto _ : state) {
        double t0 = WallSeconds();
        if (!Login(*first, names[0], &cameras[0])) {
            state.SkipWithError("first login failed");
            return;
        }
        const double first_ms = (WallSeconds() - t0) * 1000;
        const size_t first_requests = first->Count();

        t0 = WallSeconds();
        if (!Login(*first, names[1], &cameras[1])) {
            state.SkipWithError("second login failed");
            return;
        }
        const double second_ms = (WallSeconds() - t0) * 1000;
        const size_t second_requests = first->Count() - first_requests;

        t0 = WallSeconds();
        for (int i = 0; i < kChannels; ++i) {
            if (!Login(*many, names[i], &cameras[2 + i])) {
                state.SkipWithError("one of 16 logins failed");
                return;
            }
        }
        const double many_ms = (WallSeconds() - t0) * 1000;
        state.SetIterationTime(first_ms / 1000);
        state.counters["first_login_requests"] = static_cast<double>(first_requests);
        state.counters["first_login_ms"] = first_ms;
        state.counters["second_login_requests"] = static_cast<double>(second_requests);
        state.counters["second_login_ms"] = second_ms;
        state.counters["logins16_requests"] = static_cast<double>(many->Count());
        state.counters["logins16_ms"] = many_ms;
    }
    for (Camera& c : cameras) {
        Logout(&c);
    }
}
BENCHMARK(BM_Logins)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// From the host's GetStream to the first frame at the host's callback, on a
// camera logged in to a fresh recorder (the live URL query included).
void BM_GetStreamToFirstFrame(benchmark::State& state) {
    TestClock();
    std::string error;
    auto recorder = StartRecorder(6, kChannels, &error);
    if (!recorder) {
        state.SkipWithError(error.c_str());
        return;
    }
    test::RtspServer rtsp;
    if (!rtsp.Start()) {
        state.SkipWithError(("rtsp server: " + rtsp.error()).c_str());
        return;
    }
    recorder->SetLiveStreamUrl(1, 0, rtsp.Url());
    static const std::string name = ChannelName(1);
    Camera camera;
    if (!Login(*recorder, name, &camera)) {
        state.SkipWithError("login failed");
        return;
    }
    for (auto _ : state) {
        const size_t before = recorder->Count();
        const double t0 = WallSeconds();
        if (!camera.object->m_pVideo->GetStream(true, 0, nullptr)) {
            state.SkipWithError("GetStream failed");
            break;
        }
        const double returned_ms = (WallSeconds() - t0) * 1000;
        const size_t requests = recorder->Count() - before;
        if (!camera.host->WaitForCalls(host::ObjectSlot::kVideoRaw, 1, 15000)) {
            state.SkipWithError("no frame within 15 s");
            break;
        }
        const double first_ms = (WallSeconds() - t0) * 1000;
        state.SetIterationTime(first_ms / 1000);
        state.counters["first_frame_ms"] = first_ms;
        state.counters["getstream_returned_ms"] = returned_ms;
        state.counters["getstream_requests"] = static_cast<double>(requests);
    }
    Logout(&camera);
}
BENCHMARK(BM_GetStreamToFirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The goal for one recorder, whatever the number of its cameras.
constexpr double kGoalExchangesPerMinute = 60;

// The paths whose exchanges are counted apart; the rest is "other".
struct PathKind {
    const char* part;  // a part of the request path
    const char* what;
};
const PathKind kPaths[] = {
    {"/System/DeviceInfo", "device information (408)"},
    {"/Network/Interfaces", "network adapters (405)"},
    {"/IO/InputSwitches/BasicInfos", "input list (425)"},
    {"/IO/OutputSwitches/BasicInfos", "output list (429)"},
    {"/Channels/System/RecordStatus", "record status (421)"},
    {"/Channels/System/ChannelDetailInfos", "channel list (407)"},
    {"/Media/Audio/Capabilities", "audio capabilities (414)"},
    {"/Media/Video/Streams/DetailInfos", "stream information (411)"},
    {"/Image/Enhance", "picture attributes (416)"},
};

const char* KindOf(const std::string& path) {
    for (const PathKind& k : kPaths) {
        if (path.find(k.part) != std::string::npos) {
            return k.what;
        }
    }
    return "other";
}

// What the host asks of one camera every 5 s: input and output state, the
// I/O details, the camera list, the stream settings (328) and a picture
// attribute (91).
void PollCamera(Camera* c) {
    uint32_t inputs = 0, outputs = 0;
    c->object->m_pIOCtrl->GetEnabled(0, &inputs, &outputs, 0, 0);
    IOInfo io{};
    c->object->m_pIOCtrl->GetIODetailSetting(&io, 0, 0);
    void* list = nullptr;
    c->object->m_pConnection->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr);
    // Host records; the buffers are larger than either.
    alignas(8) uint8_t settings[4096] = {};
    c->object->m_pVideo->Extend(CMD_VS_GET_VS_SETTINGS, settings, nullptr);
    alignas(8) uint8_t attribute[4096] = {};
    c->object->m_pVideo->Extend(CMD_VS_GET_CAMERA_ATTRIBUTE_EXTRA, attribute, nullptr);
}

constexpr int kHostThreads = 4;

// range(0) cameras of one recorder, logged in with record-status events on;
// range(1) 1: every camera also streams. The host polls every camera every
// 5 simulated seconds (PollCamera).
void BM_RecorderLoad(benchmark::State& state) {
    ManualClock& clock = TestClock();
    const int factor = TimeFactor();
    const int cameras_count = static_cast<int>(state.range(0));
    const bool streaming = state.range(1) != 0;
    std::string error;
    // Each scenario its own recorder on its own address: the caches start empty.
    auto recorder =
        StartRecorder(20 + cameras_count / 16 + (streaming ? 10 : 0), cameras_count, &error, true);
    if (!recorder) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<test::RtspServer> rtsp;
    if (streaming) {
        rtsp = std::make_unique<test::RtspServer>();
        if (!rtsp->Start()) {
            state.SkipWithError(("rtsp server: " + rtsp->error()).c_str());
            return;
        }
        for (int i = 1; i <= cameras_count; ++i) {
            recorder->SetLiveStreamUrl(i, 0, rtsp->Url());
        }
    }
    static std::map<int, std::vector<std::string>> names;
    std::vector<std::string>& channel_names = names[cameras_count];
    for (int i = static_cast<int>(channel_names.size()) + 1; i <= cameras_count; ++i) {
        channel_names.push_back(ChannelName(i));
    }
    std::vector<Camera> cameras(static_cast<size_t>(cameras_count));
    auto logout_all = [&] {
        for (Camera& c : cameras) {
            Logout(&c);
        }
    };
    for (int i = 0; i < cameras_count; ++i) {
        if (!Login(*recorder, channel_names[i], &cameras[i])) {
            logout_all();
            state.SkipWithError("login failed");
            return;
        }
        auto* connection = static_cast<IPCamConnection*>(cameras[i].object->m_pConnection);
        connection->SetRecordStatusPeriod(kRecordStatusPeriodMs / factor);
        if (streaming && !cameras[i].object->m_pVideo->GetStream(true, 0, nullptr)) {
            logout_all();
            state.SkipWithError("GetStream failed");
            return;
        }
        uint8_t events[8] = {};
        events[4] = 1;
        if (!cameras[i].object->m_pConnection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, events,
                                                      nullptr)) {
            logout_all();
            state.SkipWithError("events could not be switched on");
            return;
        }
    }
    const size_t setup_requests = recorder->Count();

    // The host's rounds hold the clock: it runs at factor times real time but
    // never past the time of a round that is not done, so every camera is
    // polled exactly every 5 simulated seconds however long a round takes
    // (the record-status threads then poll more often per simulated second,
    // which the record-status cache absorbs).
    constexpr uint64_t kPeriodMs = 5000;
    const uint64_t rounds = static_cast<uint64_t>(SimulatedMinutes() * 60000 / kPeriodMs);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> hold{0};
    uint64_t polls = 0;
    double wall = 0;
    constexpr uint64_t kRoundsPerMinute = 60000 / kPeriodMs;
    std::vector<size_t> minute_marks;  // requests logged at the start of each minute
    for (auto _ : state) {
        recorder->ClearLog();
        const uint64_t start_tick = clock.NowMs();
        hold = start_tick;
        const double wall0 = WallSeconds();
        std::thread ticker([&] {
            while (!stop.load()) {
                SleepSeconds(0.005);
                const uint64_t now = clock.NowMs();
                const uint64_t to = std::min(now + 5 * static_cast<uint64_t>(factor), hold.load());
                if (to > now) {
                    clock.Set(to);
                }
            }
        });
        for (uint64_t round = 0; round <= rounds; ++round) {
            const uint64_t at = start_tick + round * kPeriodMs;
            while (clock.NowMs() < at) {
                SleepSeconds(0.001);
            }
            if (round % kRoundsPerMinute == 0) {
                minute_marks.push_back(recorder->Count());
            }
            if (round == rounds) {
                break;  // the last period has run its course
            }
            // A host calls from several threads: kHostThreads share the cameras.
            std::vector<std::thread> host;
            for (int h = 0; h < kHostThreads; ++h) {
                host.emplace_back([&cameras, h] {
                    for (size_t i = static_cast<size_t>(h); i < cameras.size(); i += kHostThreads) {
                        PollCamera(&cameras[i]);
                    }
                });
            }
            for (std::thread& t : host) {
                t.join();
            }
            polls += cameras.size();
            hold = at + kPeriodMs;
        }
        stop = true;
        ticker.join();
        wall = WallSeconds() - wall0;
        state.SetIterationTime(wall);
    }
    const double simulated = static_cast<double>(rounds * kPeriodMs) / 60000.0;

    // Every exchange is two requests (the 401 round and the authenticated one).
    std::map<std::string, size_t> requests;
    size_t total = 0;
    for (const sim::LoggedRequest& r : recorder->Log()) {
        ++requests[KindOf(r.path)];
        ++total;
    }
    for (const auto& [what, n] : requests) {
        state.counters["per_min " + what] = static_cast<double>(n) / 2 / simulated;
    }
    const double all = static_cast<double>(total) / 2 / simulated;
    state.counters["exchanges_per_min"] = all;
    // Minute by minute: the first holds every channel's first fetches; the
    // busiest of the others and the mean of the last five show the renewals.
    std::vector<double> minutes;
    for (size_t m = 1; m < minute_marks.size(); ++m) {
        minutes.push_back(static_cast<double>(minute_marks[m] - minute_marks[m - 1]) / 2);
    }
    if (!minutes.empty()) {
        state.counters["first_minute"] = minutes.front();
        state.counters["busiest_later_minute"] =
            minutes.size() > 1 ? *std::max_element(minutes.begin() + 1, minutes.end()) : 0;
        const size_t last = std::min<size_t>(5, minutes.size() - 1);
        double sum = 0;
        for (size_t m = minutes.size() - last; m < minutes.size(); ++m) {
            sum += minutes[m];
        }
        state.counters["last_minutes"] = static_cast<double>(last);
        state.counters["last_minutes_per_min"] = last > 0 ? sum / static_cast<double>(last) : 0;
    }
    state.counters["goal_per_min"] = kGoalExchangesPerMinute;
    state.counters["cost_ratio"] = all / kGoalExchangesPerMinute;
    state.counters["cameras"] = cameras_count;
    state.counters["streaming"] = streaming ? 1 : 0;
    state.counters["simulated_minutes"] = simulated;
    state.counters["host_polls_per_min"] = static_cast<double>(polls) / simulated;
    state.counters["clock_speed"] = simulated * 60 / wall;
    state.counters["setup_requests"] = static_cast<double>(setup_requests);
    logout_all();
}
BENCHMARK(BM_RecorderLoad)
    ->ArgNames({"cameras", "streaming"})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({64, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What this process holds: resident set and address space (kB), threads.
struct Footprint {
    double rss_kb = 0;
    double vm_kb = 0;
    double threads = 0;
};

Footprint Measure() {
    return {static_cast<double>(SelfRssKb()), static_cast<double>(SelfVmSizeKb()),
            static_cast<double>(SelfThreads())};
}

// Per camera between two footprints of n cameras apart.
void Slope(benchmark::State& state, const std::string& name, const Footprint& from,
           const Footprint& to, double n) {
    state.counters[name + "_rss_kb_per_camera"] = (to.rss_kb - from.rss_kb) / n;
    state.counters[name + "_vm_kb_per_camera"] = (to.vm_kb - from.vm_kb) / n;
    state.counters[name + "_threads_per_camera"] = (to.threads - from.threads) / n;
}

// Memory and threads per camera as the slope between 64 and 256 cameras over
// 16 recorders (simulator programs in their own processes, so that this
// process holds only the plug-in): what the first cameras bring once (the
// library's pages, the allocator's arenas, the first thread stacks) falls
// before the first measurement. Logged in, then with record-status events.
void BM_Scale(benchmark::State& state) {
    TestClock();
    constexpr int kRecorders = 16;
    constexpr int kFirst = 64;
    std::vector<SimulatorProgram> recorders;
    std::string error;
    std::vector<std::string> addresses;
    for (int r = 0; r < kRecorders; ++r) {
        addresses.push_back("127.0.0." + std::to_string(100 + r));
    }
    const std::string state_file = WriteRecorderState(kChannels);
    if (state_file.empty() || !StartSimulatorPrograms(addresses, state_file, &recorders, &error)) {
        StopSimulatorPrograms(&recorders);
        state.SkipWithError(error.empty() ? "cannot write the recorder state" : error.c_str());
        return;
    }
    static std::vector<std::string> names;
    for (int i = static_cast<int>(names.size()) + 1; i <= kChannels; ++i) {
        names.push_back(ChannelName(i));
    }
    const sim::RecorderSim defaults;
    std::vector<Camera> cameras(kRecorders * kChannels);
    std::vector<double> login_ms;
    const Footprint before = Measure();
    auto login_range = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const SimulatorProgram& r = recorders[i / kChannels];
            Camera& camera = cameras[i];
            LoginInfo login = host::MakeLogin(r.address, r.port, defaults.user(),
                                              defaults.password(), names[i % kChannels].c_str());
            host::RecordingConnectCallback callback;
            const double t0 = WallSeconds();
            camera.index = GetKORBInterface()->Connect(&login, &callback, &camera.object);
            login_ms.push_back((WallSeconds() - t0) * 1000);
            if (camera.index < 0 || camera.object == nullptr) {
                return false;
            }
        }
        return true;
    };
    auto events_on = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            uint8_t events[8] = {};
            events[4] = 1;
            cameras[i].object->m_pConnection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, events, nullptr);
        }
        SleepSeconds(1.0);  // every record-status thread has started and polled
    };
    for (auto _ : state) {
        const double t0 = WallSeconds();
        if (!login_range(0, kFirst)) {
            state.SkipWithError("a login failed");
            break;
        }
        const Footprint logged_first = Measure();
        events_on(0, kFirst);
        const Footprint events_first = Measure();
        if (!login_range(kFirst, cameras.size())) {
            state.SkipWithError("a login failed");
            break;
        }
        const double login_s = WallSeconds() - t0;
        const Footprint logged_all = Measure();
        events_on(kFirst, cameras.size());
        const Footprint events_all = Measure();
        const double n = static_cast<double>(cameras.size() - kFirst);
        Slope(state, "logged_in", events_first, logged_all, n);
        Slope(state, "events_on", events_first, events_all, n);
        state.counters["first_cameras"] = kFirst;
        state.counters["cameras"] = static_cast<double>(cameras.size());
        state.counters["first_cameras_rss_kb"] = logged_first.rss_kb;
        state.SetIterationTime(login_s);
        std::sort(login_ms.begin(), login_ms.end());
        state.counters["login_ms_median"] = login_ms[login_ms.size() / 2];
        state.counters["login_ms_max"] = login_ms.back();
        state.counters["logins_over_500ms"] = static_cast<double>(
            login_ms.end() - std::upper_bound(login_ms.begin(), login_ms.end(), 500.0));
        for (Camera& c : cameras) {
            Logout(&c);
        }
        // Against the start, so the one-time pages are in it.
        const Footprint after = Measure();
        state.counters["after_logout_rss_kb_per_camera"] =
            (after.rss_kb - before.rss_kb) / static_cast<double>(cameras.size());
        state.counters["after_logout_threads"] = after.threads - before.threads;
    }
    for (Camera& c : cameras) {
        Logout(&c);
    }
    StopSimulatorPrograms(&recorders);
}
BENCHMARK(BM_Scale)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
