// Address space, resident set and threads per camera, as the slope between
// 64 and 256 cameras over 16 recorders (simulator programs in their own
// processes, so that this process holds only the plug-in): logged in, and
// with record-status events on. A plain program rather than a Google
// Benchmark one, so that the 32-bit build, whose address space is the one
// that runs out, measures itself (scripts/bench runs it from the native and
// the i386 build). Prints one JSON object.
#include <json/json.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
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

constexpr int kRecorders = 16;
constexpr int kChannels = 16;
constexpr size_t kFirst = 64;

struct Footprint {
    double vm_kb = 0;
    double rss_kb = 0;
    double threads = 0;
};

Footprint Measure() {
    return {static_cast<double>(SelfVmSizeKb()), static_cast<double>(SelfRssKb()),
            static_cast<double>(SelfThreads())};
}

Json::Value Slope(const Footprint& from, const Footprint& to, double n) {
    Json::Value v(Json::objectValue);
    v["vm_kb_per_camera"] = (to.vm_kb - from.vm_kb) / n;
    v["rss_kb_per_camera"] = (to.rss_kb - from.rss_kb) / n;
    v["threads_per_camera"] = (to.threads - from.threads) / n;
    return v;
}

Json::Value Absolute(const Footprint& f) {
    Json::Value v(Json::objectValue);
    v["vm_kb"] = f.vm_kb;
    v["rss_kb"] = f.rss_kb;
    v["threads"] = f.threads;
    return v;
}

std::string StateFile() {
    Json::Value state(Json::objectValue);
    Json::Value& list = state["Channels"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= kChannels; ++i) {
        Json::Value c(Json::objectValue);
        c["ID"] = i;
        c["Status"] = 1;
        list.append(c);
    }
    const std::string file = ScratchDir() + "/state.json";
    const std::string text = state.toStyledString();
    return WriteFile(file, text.data(), text.size()) ? file : "";
}

int Run() {
    // The caches age on a clock that stands still: the record-status threads
    // run, their recorder answers come from the cache.
    static ManualClock clock(50000000);
    SetClock(&clock);
    std::vector<std::string> addresses;
    for (int r = 0; r < kRecorders; ++r) {
        addresses.push_back("127.0.0." + std::to_string(100 + r));
    }
    std::vector<SimulatorProgram> recorders;
    std::string error;
    const std::string state_file = StateFile();
    if (state_file.empty() || !StartSimulatorPrograms(addresses, state_file, &recorders, &error)) {
        StopSimulatorPrograms(&recorders);
        std::fprintf(stderr, "camera_footprint: %s\n",
                     error.empty() ? "cannot write the recorder state" : error.c_str());
        return 1;
    }
    std::vector<std::string> names;
    for (int i = 1; i <= kChannels; ++i) {
        names.push_back("CH" + std::to_string(i) + "_0");
    }
    const sim::RecorderSim defaults;
    std::vector<std::pair<int32_t, IDURerIObject*>> cameras(kRecorders * kChannels, {-1, nullptr});
    auto login_range = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const SimulatorProgram& r = recorders[i / kChannels];
            LoginInfo login = host::MakeLogin(r.address, r.port, defaults.user(),
                                              defaults.password(), names[i % kChannels].c_str());
            host::RecordingConnectCallback callback;
            cameras[i].first = GetKORBInterface()->Connect(&login, &callback, &cameras[i].second);
            if (cameras[i].first < 0 || cameras[i].second == nullptr) {
                return false;
            }
        }
        return true;
    };
    auto events_on = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            uint8_t events[8] = {};
            events[4] = 1;
            cameras[i].second->m_pConnection->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, events, nullptr);
        }
        SleepSeconds(1.0);  // every record-status thread has started and polled
    };
    int status = 0;
    const Footprint start = Measure();
    Json::Value out(Json::objectValue);
    if (!login_range(0, kFirst)) {
        std::fprintf(stderr, "camera_footprint: a login failed\n");
        status = 1;
    } else {
        events_on(0, kFirst);
        const Footprint events_first = Measure();
        if (!login_range(kFirst, cameras.size())) {
            std::fprintf(stderr, "camera_footprint: a login failed\n");
            status = 1;
        } else {
            const Footprint logged_all = Measure();
            events_on(kFirst, cameras.size());
            const Footprint events_all = Measure();
            const double n = static_cast<double>(cameras.size() - kFirst);
            out["bits"] = static_cast<int>(sizeof(void*) * 8);
            out["first_cameras"] = static_cast<int>(kFirst);
            out["cameras"] = static_cast<int>(cameras.size());
            out["logged_in"] = Slope(events_first, logged_all, n);
            out["events_on"] = Slope(events_first, events_all, n);
            out["start"] = Absolute(start);
            out["all_events_on"] = Absolute(events_all);
        }
    }
    for (auto& [index, object] : cameras) {
        if (index >= 0) {
            GetKORBInterface()->Disconnect(index);
        }
    }
    StopSimulatorPrograms(&recorders);
    if (status == 0) {
        std::printf("%s", out.toStyledString().c_str());
    }
    return status;
}

}  // namespace
}  // namespace korb::bench

int main() {
    return korb::bench::Run();
}
