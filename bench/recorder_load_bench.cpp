// Recorder load: the HTTP requests that reach one recorder, counted in the
// simulator's request log (every 401 round included), and the wall time of
// the host's logins; then the requests per minute that reach one recorder
// with 16 cameras streaming, record-status events on and the host polling
// settings and I/O, against the bound the caches promise.
//
// The plug-in runs in this process (its facade, as the exports call it) so
// that the test clock can compress minutes: the caches age on a ManualClock
// that a driver thread moves KORB_BENCH_TIME_FACTOR times faster than real
// time (default 20), and the record-status period is shortened by the same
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
    return f > 0 ? f : 20;
}

double SimulatedMinutes() {
    const char* v = std::getenv("KORB_BENCH_LOAD_MINUTES");
    const double m = v != nullptr ? std::atof(v) : 0;
    return m > 0 ? m : 10;
}

// A recorder with every channel online, on its own loopback address.
std::unique_ptr<sim::RecorderSim> StartRecorder(int address_suffix, std::string* error) {
    sim::RecorderSimOptions options;
    options.bind_address = "127.0.0." + std::to_string(address_suffix);
    Json::Value state(Json::objectValue);
    Json::Value& channels = state["Channels"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= kChannels; ++i) {
        Json::Value c(Json::objectValue);
        c["ID"] = i;
        c["Status"] = 1;
        channels.append(c);
    }
    options.state = state;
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
    auto first = StartRecorder(2, &error);
    auto many = StartRecorder(3, &error);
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
    auto recorder = StartRecorder(6, &error);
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

// The bound per minute of one recorder for each path the caches cover, with
// kChannels cameras: device information once per 10 minutes, the I/O lists
// once a minute, audio capabilities once a minute per channel, the record
// status once per 3 s, the channel list at most once a minute.
struct PathBound {
    const char* path;
    const char* what;
    double per_minute;
};
const PathBound kBounds[] = {
    {"/LAPI/V1.0/System/DeviceInfo", "device information (408)", 0.1},
    {"/LAPI/V1.0/Network/Interfaces", "network adapters (405)", 0.1},
    {"/LAPI/V1.0/IO/InputSwitches/BasicInfos", "input list (425)", 1},
    {"/LAPI/V1.0/IO/OutputSwitches/BasicInfos", "output list (429)", 1},
    {"/LAPI/V1.0/Channels/System/RecordStatus", "record status (421)", 20},
    {"/LAPI/V1.0/Channels/System/ChannelDetailInfos", "channel list (407)", 1},
};

bool IsAudioCapabilities(const std::string& path) {
    return path.find("/Media/Audio/Capabilities") != std::string::npos;
}

bool IsStreamInformation(const std::string& path) {
    return path.find("/Media/Video/Streams/DetailInfos") != std::string::npos;
}

// 16 cameras of one recorder streaming, events on, the host polling. The
// stream information bound (once a minute per channel) is the device cache's;
// the video part's stream settings (328) keep their own 5 s answer per camera.
void BM_SteadyLoad(benchmark::State& state) {
    ManualClock& clock = TestClock();
    const int factor = TimeFactor();
    std::string error;
    auto recorder = StartRecorder(5, &error);
    if (!recorder) {
        state.SkipWithError(error.c_str());
        return;
    }
    test::RtspServer rtsp;
    if (!rtsp.Start()) {
        state.SkipWithError(("rtsp server: " + rtsp.error()).c_str());
        return;
    }
    for (int i = 1; i <= kChannels; ++i) {
        recorder->SetLiveStreamUrl(i, 0, rtsp.Url());
    }
    static std::vector<std::string> names;
    for (int i = 1; i <= kChannels; ++i) {
        names.push_back(ChannelName(i));
    }
    std::vector<Camera> cameras(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        if (!Login(*recorder, names[i], &cameras[i])) {
            state.SkipWithError("login failed");
            return;
        }
        auto* connection = static_cast<IPCamConnection*>(cameras[i].object->m_pConnection);
        connection->SetRecordStatusPeriod(kRecordStatusPeriodMs / factor);
        if (!cameras[i].object->m_pVideo->GetStream(true, 0, nullptr)) {
            state.SkipWithError("GetStream failed");
            return;
        }
        uint8_t events[8] = {};
        events[4] = 1;
        if (!cameras[i].object->m_pConnection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, events,
                                                      nullptr)) {
            state.SkipWithError("events could not be switched on");
            return;
        }
    }
    const size_t start_requests = recorder->Count();

    // The host polls every camera every 5 s (simulated): input and output
    // state, the I/O details, the camera list, the stream settings and the
    // brightness.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> polls{0};
    const double minutes = SimulatedMinutes();
    const uint64_t start_tick = clock.NowMs();
    for (auto _ : state) {
        recorder->ClearLog();
        const double wall0 = WallSeconds();
        std::thread ticker([&] {
            while (!stop.load()) {
                SleepSeconds(0.005);
                clock.Advance(5 * static_cast<uint64_t>(factor));
            }
        });
        uint64_t next_poll = clock.NowMs();
        while (clock.NowMs() - start_tick < minutes * 60000) {
            if (clock.NowMs() >= next_poll) {
                next_poll += 5000;
                for (Camera& c : cameras) {
                    uint32_t inputs = 0, outputs = 0;
                    c.object->m_pIOCtrl->GetEnabled(0, &inputs, &outputs, 0, 0);
                    IOInfo io{};
                    c.object->m_pIOCtrl->GetIODetailSetting(&io, 0, 0);
                    void* list = nullptr;
                    c.object->m_pConnection->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr);
                    // Stream settings and a picture attribute (host records; the
                    // buffer is larger than either).
                    alignas(8) uint8_t settings[4096] = {};
                    c.object->m_pVideo->Extend(CMD_VS_GET_VS_SETTINGS, settings, nullptr);
                    alignas(8) uint8_t attribute[4096] = {};
                    c.object->m_pVideo->Extend(CMD_VS_GET_CAMERA_ATTRIBUTE_EXTRA, attribute,
                                               nullptr);
                    ++polls;
                }
            }
            SleepSeconds(0.002);
        }
        stop = true;
        ticker.join();
        state.SetIterationTime(WallSeconds() - wall0);
    }
    const double simulated = static_cast<double>(clock.NowMs() - start_tick) / 60000.0;

    std::map<std::string, size_t> by_path;
    size_t total = 0, audio_caps = 0, stream_info = 0, image = 0;
    for (const sim::LoggedRequest& r : recorder->Log()) {
        ++by_path[r.path];
        ++total;
        audio_caps += IsAudioCapabilities(r.path) ? 1 : 0;
        stream_info += IsStreamInformation(r.path) ? 1 : 0;
        image += r.path.find("/Image/Enhance") != std::string::npos ? 1 : 0;
    }
    // Every exchange is two requests (the 401 round and the authenticated one).
    double bound = 0;
    for (const PathBound& b : kBounds) {
        const double per_minute = static_cast<double>(by_path[b.path]) / 2 / simulated;
        state.counters[std::string("per_min ") + b.what] = per_minute;
        state.counters[std::string("bound ") + b.what] = b.per_minute;
        bound += b.per_minute;
    }
    state.counters["per_min audio capabilities (414)"] =
        static_cast<double>(audio_caps) / 2 / simulated;
    state.counters["bound audio capabilities (414)"] = kChannels;
    bound += kChannels;
    state.counters["per_min stream information (411)"] =
        static_cast<double>(stream_info) / 2 / simulated;
    state.counters["bound stream information (411)"] = kChannels;
    bound += kChannels;
    state.counters["per_min picture attributes (416), no device cache"] =
        static_cast<double>(image) / 2 / simulated;
    size_t covered = audio_caps + stream_info;
    for (const PathBound& b : kBounds) {
        covered += by_path[b.path];
    }
    state.counters["per_min exchanges, all"] = static_cast<double>(total) / 2 / simulated;
    state.counters["per_min exchanges, not cached"] =
        static_cast<double>(total - covered) / 2 / simulated;
    state.counters["bound exchanges, cached paths"] = bound;
    state.counters["simulated_minutes"] = simulated;
    state.counters["host_polls_per_min"] = static_cast<double>(polls.load()) / simulated;
    state.counters["setup_requests"] = static_cast<double>(start_requests);
    uint64_t frames = 0;
    for (Camera& c : cameras) {
        frames += c.host->Count(host::ObjectSlot::kVideoRaw);
    }
    state.counters["frames_at_hosts"] = static_cast<double>(frames);
    for (Camera& c : cameras) {
        Logout(&c);
    }
}
BENCHMARK(BM_SteadyLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Recorder simulator programs (their own processes, so that this process
// holds only the plug-in), each on its own loopback address.
struct RecorderProcess {
    Child child;
    std::string address;
    int port = 0;
};

bool StartRecorderProcesses(int count, std::vector<RecorderProcess>* out, std::string* error) {
    const std::string dir = ScratchDir();
    Json::Value state(Json::objectValue);
    Json::Value& channels = state["Channels"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= kChannels; ++i) {
        Json::Value c(Json::objectValue);
        c["ID"] = i;
        c["Status"] = 1;
        channels.append(c);
    }
    const std::string state_file = dir + "/state.json";
    const std::string text = state.toStyledString();
    if (!WriteFile(state_file, text.data(), text.size())) {
        *error = "cannot write " + state_file;
        return false;
    }
    const std::string program = StageDir() + "/bin/korb-recorder-sim";
    for (int r = 0; r < count; ++r) {
        RecorderProcess p;
        p.address = "127.0.0." + std::to_string(10 + r);
        const std::string log = dir + "/sim" + std::to_string(r) + ".out";
        if (!StartChild({program, "--port", "0", "--bind", p.address, "--state", state_file}, "",
                        log, "/dev/null", &p.child, error)) {
            return false;
        }
        out->push_back(p);
    }
    const double deadline = WallSeconds() + 15;
    for (int r = 0; r < count; ++r) {
        RecorderProcess& p = (*out)[r];
        const std::string log = dir + "/sim" + std::to_string(r) + ".out";
        while (p.port == 0) {
            std::string line;
            ReadFile(log, &line);
            const size_t colon = line.rfind(':');
            if (line.find("listening on") != std::string::npos && colon != std::string::npos) {
                p.port = std::atoi(line.c_str() + colon + 1);
                break;
            }
            if (WallSeconds() > deadline) {
                *error = "simulator " + p.address + " did not start";
                return false;
            }
            SleepSeconds(0.01);
        }
    }
    return true;
}

void StopRecorderProcesses(std::vector<RecorderProcess>* recorders) {
    for (RecorderProcess& p : *recorders) {
        ChildResult r;
        FinishChild(&p.child, SIGTERM, 5, &r);
    }
    recorders->clear();
}

// 256 cameras over 16 recorders: memory and threads per logged-in camera,
// then with record-status events on for every camera.
void BM_Scale(benchmark::State& state) {
    TestClock();
    constexpr int kRecorders = 16;
    std::vector<RecorderProcess> recorders;
    std::string error;
    if (!StartRecorderProcesses(kRecorders, &recorders, &error)) {
        StopRecorderProcesses(&recorders);
        state.SkipWithError(error.c_str());
        return;
    }
    static std::vector<std::string> names;
    for (int i = 1; i <= kChannels; ++i) {
        names.push_back(ChannelName(i));
    }
    const std::string user = "admin";
    const std::string password = "admin123";
    std::vector<Camera> cameras(kRecorders * kChannels);
    for (auto _ : state) {
        const int64_t rss0 = SelfRssKb();
        const int threads0 = SelfThreads();
        std::vector<double> login_ms;
        const double t0 = WallSeconds();
        for (int r = 0; r < kRecorders; ++r) {
            for (int c = 0; c < kChannels; ++c) {
                Camera& camera = cameras[r * kChannels + c];
                LoginInfo login = host::MakeLogin(recorders[r].address, recorders[r].port, user,
                                                  password, names[c].c_str());
                host::RecordingConnectCallback callback;
                const double login_start = WallSeconds();
                camera.index = GetKORBInterface()->Connect(&login, &callback, &camera.object);
                login_ms.push_back((WallSeconds() - login_start) * 1000);
                if (camera.index < 0 || camera.object == nullptr) {
                    state.SkipWithError("a login failed");
                    break;
                }
            }
        }
        const double login_s = WallSeconds() - t0;
        const int64_t rss1 = SelfRssKb();
        const int threads1 = SelfThreads();
        for (Camera& camera : cameras) {
            if (camera.object == nullptr) {
                continue;
            }
            auto* connection = static_cast<IPCamConnection*>(camera.object->m_pConnection);
            connection->SetRecordStatusPeriod(kRecordStatusPeriodMs);
            uint8_t events[8] = {};
            events[4] = 1;
            camera.object->m_pConnection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, events, nullptr);
        }
        SleepSeconds(1.0);
        const int64_t rss2 = SelfRssKb();
        const int threads2 = SelfThreads();
        const double n = static_cast<double>(cameras.size());
        state.SetIterationTime(login_s);
        state.counters["cameras"] = n;
        state.counters["login_ms_per_camera"] = login_s * 1000 / n;
        std::sort(login_ms.begin(), login_ms.end());
        if (!login_ms.empty()) {
            state.counters["login_ms_median"] = login_ms[login_ms.size() / 2];
            state.counters["login_ms_max"] = login_ms.back();
            state.counters["logins_over_500ms"] = static_cast<double>(
                login_ms.end() - std::upper_bound(login_ms.begin(), login_ms.end(), 500.0));
        }
        state.counters["rss_kb_per_camera"] = static_cast<double>(rss1 - rss0) / n;
        state.counters["threads_per_camera"] = (threads1 - threads0) / n;
        state.counters["rss_kb_per_camera_events_on"] = static_cast<double>(rss2 - rss0) / n;
        state.counters["threads_per_camera_events_on"] = (threads2 - threads0) / n;
        for (Camera& c : cameras) {
            Logout(&c);
        }
        state.counters["rss_kb_after_logout_per_camera"] =
            static_cast<double>(SelfRssKb() - rss0) / n;
        state.counters["threads_after_logout"] = SelfThreads() - threads0;
    }
    StopRecorderProcesses(&recorders);
}
BENCHMARK(BM_Scale)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
