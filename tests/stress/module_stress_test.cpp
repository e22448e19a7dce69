// The staged module as the host drives it from many threads at once: logins
// and disconnects of cameras on several recorders (in-process simulators),
// with the module's debug output on. Every login is answered exactly once,
// indexes are never handed out twice, and every camera can be removed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
    constexpr int kRounds = 4;
    const char* const kChannels[] = {"CH1_0", "CH2_0", "CH1_1", "CH3_0"};
    std::mutex m;
    std::set<int32_t> indexes;
    std::vector<std::string> problems;
    std::atomic<int> logins{0};
    auto problem = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        problems.push_back(what);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const sim::RecorderSim& s = *sims_[(t + round) % sims_.size()];
                const char* channel = kChannels[(t * kRounds + round) % 4];
                // Every fourth login carries a wrong password and must fail.
                const bool wrong = (t + round) % 4 == 3;
                LoginInfo login = host::MakeLogin("127.0.0.1", s.port(), s.user(),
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
    EXPECT_EQ(logins.load(), kThreads * kRounds * 3 / 4);
    EXPECT_EQ(indexes.size(), static_cast<size_t>(logins.load()));
}

}  // namespace
}  // namespace korb
