// The staged module as the host drives it from many threads at once, on
// several recorders (in-process simulators), with the module's debug output
// on: logins and disconnects; and cameras that, all at the same time, report
// record status from their own threads, run live video from a real RTSP
// server through the staged RTSP library, move PTZ (LAPI and the CGI path),
// switch an alarm output and read their I/O, and read and write settings,
// while others come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/host_record_access.h"
#include "camera/video_records.h"
#include "fixtures/rtsp_server_fixture.h"
#include "host_login.h"
#include "plugin_module.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb {
namespace {

class ModuleStressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The debug lines go to standard error as they are, so that a
        // sanitizer's report among them is never lost with a capture.
        std::string error;
        module_ = host::PluginModule::Load(host::StagedPluginPath(KORB_STAGE_DIR), &error,
                                           host::LoadOptions{true});
        ASSERT_NE(module_, nullptr) << error;
        for (int i = 0; i < 3; ++i) {
            sims_.push_back(std::make_unique<sim::RecorderSim>());
            ASSERT_TRUE(sims_.back()->Start(&error)) << error;
            sims_.back()->SetCredentials("stress" + std::to_string(i), "pw" + std::to_string(i));
        }
    }

    // Three spellings of 127.0.0.1 (and three ports): the device manager keys
    // its caches by the address text and the port, so these are three
    // recorders to it also by their addresses, as recorders with addresses
    // of their own would be.
    static const char* Address(size_t recorder) {
        static const char* const kAddresses[] = {"127.0.0.1", "127.1", "127.0.1"};
        return kAddresses[recorder % 3];
    }
    void TearDown() override {
        for (auto& s : sims_) {
            s->Stop();
        }
        module_.reset();
    }

    std::unique_ptr<host::PluginModule> module_;
    std::vector<std::unique_ptr<sim::RecorderSim>> sims_;
};

TEST_F(ModuleStressTest, LoginsAndDisconnectsFromManyThreads) {
    constexpr int kThreads = 8;
    // At least this many rounds each, and rounds for this long: a race needs
    // time to show.
    constexpr int kRounds = 4;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    const char* const kChannels[] = {"CH1_0", "CH2_0", "CH1_1", "CH3_0"};
    std::mutex m;
    std::set<int32_t> indexes;
    std::vector<std::string> problems;
    std::atomic<int> logins{0};
    std::atomic<int> rightful{0};  // logins with the right password
    auto problem = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        problems.push_back(what);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds || std::chrono::steady_clock::now() < end;
                 ++round) {
                const size_t recorder = (t + round) % sims_.size();
                const sim::RecorderSim& s = *sims_[recorder];
                const char* channel = kChannels[(t * kRounds + round) % 4];
                // Every fourth login carries a wrong password and must fail.
                const bool wrong = (t + round) % 4 == 3;
                rightful += wrong ? 0 : 1;
                LoginInfo login = host::MakeLogin(Address(recorder), s.port(), s.user(),
                                                  wrong ? "wrong" : s.password(), channel);
                host::RecordingConnectCallback callback;
                host::RecordingObjectCallback events;
                IDURerIObject* object = nullptr;
                const int32_t index = module_->exports().DURerIConnect(&login, &callback, &object);
                if (callback.Count() != 1) {
                    problem("connect callback count " + std::to_string(callback.Count()));
                    continue;
                }
                const host::ConnectCall call = callback.Calls()[0];
                if (wrong) {
                    if (index != -1 || call.status == 0 || object != nullptr) {
                        problem("a wrong password logged in");
                    }
                    continue;
                }
                if (index < 0 || call.status != 0 || object == nullptr || call.object != object) {
                    problem("login failed: status " + std::to_string(call.status));
                    continue;
                }
                ++logins;
                {
                    std::lock_guard<std::mutex> lock(m);
                    if (!indexes.insert(index).second) {
                        problems.push_back("index handed out twice: " + std::to_string(index));
                    }
                }
                if (!object->SetCallback(&events)) {
                    problem("callback refused");
                }
                if (module_->exports().DURerIDisconnect(index) != 0) {
                    problem("disconnect failed: " + std::to_string(index));
                }
                // A second disconnect of the same index finds nothing to remove.
                module_->exports().DURerIDisconnect(index);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_GE(rightful.load(), kThreads * kRounds * 3 / 4);
    EXPECT_EQ(logins.load(), rightful.load());
    EXPECT_EQ(indexes.size(), static_cast<size_t>(logins.load()));
}

constexpr uint32_t kRecordStatusEvent = 33009;

// One camera's life: everything the host can do with it, then it goes.
// Returns what went wrong, empty when nothing did.
std::vector<std::string> CameraLife(const host::PluginExports& exports, const char* address,
                                    const sim::RecorderSim& s, const char* channel) {
    std::vector<std::string> problems;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            problems.push_back(std::string(what) + " on " + channel);
        }
    };
    LoginInfo login = host::MakeLogin(address, s.port(), s.user(), s.password(), channel);
    host::RecordingConnectCallback callback;
    host::RecordingObjectCallback host;
    IDURerIObject* object = nullptr;
    const int32_t index = exports.DURerIConnect(&login, &callback, &object);
    if (index < 0 || object == nullptr) {
        problems.push_back(std::string("login failed on ") + channel);
        return problems;
    }
    check(object->SetCallback(&host), "callback");

    // Record status from the connection's thread.
    uint8_t events_on[8] = {};
    events_on[4] = 1;
    check(object->m_pConnection->Extend(376, events_on, nullptr), "events on");
    // Live video on the library's threads.
    check(object->m_pVideo->GetStream(true, 0, nullptr), "stream start");
    // PTZ: a move and its stop through LAPI, a cruise through the CGI path.
    check(object->m_pPTZ->SetPTZAction(0, 1, 1, nullptr), "PTZ move");
    check(object->m_pPTZ->SetPTZAction(0, 0, 0, nullptr), "PTZ stop");
    const uint8_t cruise[] = {0, 26};
    check(object->m_pPTZ->SetPTZActionByCmd(0, cruise, 2, nullptr), "PTZ CGI");
    // I/O: an alarm output on and off, the host's summary.
    check(object->m_pIOCtrl->SetOutputPinValue(1, 1, 0, 0), "output on");
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    check(object->m_pIOCtrl->GetEnabled(0, &inputs, &outputs, 0, 0), "I/O summary");
    check(object->m_pIOCtrl->SetOutputPinValue(1, 0, 0, 0), "output off");
    // Settings: an image attribute and the stream settings.
    std::vector<uint8_t> attribute(228, 0);
    StoreHostWord(attribute.data(), 20, kAttributeBrightness);
    check(object->m_pVideo->Extend(91, attribute.data(), nullptr), "image attribute");
    std::vector<uint8_t> streams(3060, 0);
    check(object->m_pVideo->Extend(328, streams.data(), nullptr), "stream settings");

    // Frames and a record-status report arrive while the others work.
    check(host.WaitForCalls(host::ObjectSlot::kVideoRaw, 3, 20000), "video frames");
    check(host.WaitForEvents(kRecordStatusEvent, 1, 10000), "record status");

    check(object->m_pVideo->GetStream(false, 0, nullptr), "stream stop");
    uint8_t events_off[8] = {};
    object->m_pConnection->Extend(376, events_off, nullptr);
    exports.DURerIDisconnect(index);
    return problems;
}

TEST_F(ModuleStressTest, CamerasDoEverythingAtOnceWhileOthersComeAndGo) {
    test::RtspServer rtsp;
    ASSERT_TRUE(rtsp.Start()) << rtsp.error();
    for (auto& s : sims_) {
        for (int channel = 1; channel <= 2; ++channel) {
            ASSERT_TRUE(s->SetLiveStreamUrl(channel, 0, rtsp.Url()));
        }
    }
    constexpr int kThreads = 6;
    std::mutex m;
    std::vector<std::string> problems;
    std::atomic<bool> busy{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Channels 1 and 2 of the simulated recorder have PTZ.
            static const char* const kChannels[] = {"CH1_0", "CH2_0"};
            const size_t recorder = t % sims_.size();
            std::vector<std::string> mine = CameraLife(module_->exports(), Address(recorder),
                                                       *sims_[recorder], kChannels[t % 2]);
            std::lock_guard<std::mutex> lock(m);
            problems.insert(problems.end(), mine.begin(), mine.end());
        });
    }
    // Meanwhile other cameras log in and go again.
    std::thread churn([&] {
        int round = 0;
        while (busy.load()) {
            const size_t recorder = round++ % sims_.size();
            const sim::RecorderSim& s = *sims_[recorder];
            LoginInfo login =
                host::MakeLogin(Address(recorder), s.port(), s.user(), s.password(), "CH4_0");
            host::RecordingConnectCallback callback;
            IDURerIObject* object = nullptr;
            const int32_t index = module_->exports().DURerIConnect(&login, &callback, &object);
            if (index >= 0) {
                module_->exports().DURerIDisconnect(index);
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    busy = false;
    churn.join();
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace korb
