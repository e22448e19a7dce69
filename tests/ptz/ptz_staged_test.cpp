// PTZ through the staged module, as the host drives it: log in to the
// simulated recorder, take the PTZ part the camera object publishes, and see
// what reaches the recorder. The module's tick comes from a file clock.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "platform/testing/test_tick_file.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const size_t length = strnlen(text.data(), text.size());
    reader->parse(text.data(), text.data() + length, &root, &errors);
    return root;
}

class PtzStagedTest : public StagedModuleTest {
protected:
    void SetUp() override {
        // The module reads its tick from this file (KORB_TEST_CLOCK), named
        // before the module's first tick.
        clock_ = std::make_unique<testing::TestTickFile>(70000000);
        clock_->Export();
        StagedModuleTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        login_ = host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), "CH1_0");
        index_ = exports().DURerIConnect(&login_, &connect_, &object_);
        ASSERT_GE(index_, 0);
        ASSERT_NE(object_, nullptr);
        ASSERT_NE(object_->m_pPTZ, nullptr);
        ptz_ = object_->m_pPTZ;
        sim_.ClearLog();
    }
    void TearDown() override {
        if (index_ >= 0) {
            exports().DURerIDisconnect(index_);
        }
        sim_.Stop();
        StagedModuleTest::TearDown();
    }

    std::vector<sim::LoggedRequest> Received(const std::string& path, const std::string& method) {
        std::vector<sim::LoggedRequest> out;
        for (const sim::LoggedRequest& r : sim_.Log()) {
            if (r.authenticated && r.path == path && r.method == method) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::unique_ptr<testing::TestTickFile> clock_;
    sim::RecorderSim sim_;
    LoginInfo login_{};
    host::RecordingConnectCallback connect_;
    IDURerIObject* object_ = nullptr;
    IDURerIPTZ* ptz_ = nullptr;
    int32_t index_ = -1;
};

TEST_F(PtzStagedTest, HostSlotsReachTheRecorderOfTheCamerasChannel) {
    const std::string ctrl = "/LAPI/V1.0/Channels/1/PTZ/PTZCtrl";
    struct Case {
        const char* what;
        bool (*run)(IDURerIPTZ*);
        uint32_t code;
    } const cases[] = {
        {"right by action", [](IDURerIPTZ* p) { return p->SetPTZAction(0, 3, 1, nullptr); }, 1282},
        {"stop by action", [](IDURerIPTZ* p) { return p->SetPTZAction(0, 3, 0, nullptr); }, 2305},
        {"zoom in by command bytes",
         [](IDURerIPTZ* p) {
             static const uint8_t bytes[] = {0, 4, 7};
             return p->SetPTZActionByCmd(0, bytes, 3, nullptr);
         },
         770},
        {"pan and tilt stop by fine direction",
         [](IDURerIPTZ* p) {
             static const uint8_t bytes[] = {0, 0xFF, 0, 0, 0};
             return p->SetPTZActionByCmd(0, bytes, 5, nullptr);
         },
         2305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim_.ClearLog();
        EXPECT_TRUE(c.run(ptz_));
        const std::vector<sim::LoggedRequest> puts = Received(ctrl, "PUT");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(ParseJson(puts[0].body)["PTZCmd"].asUInt(), c.code);
    }

    // Zero-based index 0 with action 9 visits preset 1.
    sim_.ClearLog();
    EXPECT_TRUE(ptz_->SetPTZActionByIndex(0, 9, 0, 0, 0, 0, 0));
    EXPECT_EQ(Received("/LAPI/V1.0/Channels/1/PTZ/Presets/1/Goto", "PUT").size(), 1u);
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["CurrentPreset"].asInt(), 1);

    // Not in the controller's map: refused without traffic.
    sim_.ClearLog();
    EXPECT_FALSE(ptz_->SetPTZAction(0, 26, 1, nullptr));
    EXPECT_TRUE(sim_.Log().empty());
}

TEST_F(PtzStagedTest, PresetNamesComeFromACacheOfFiveSeconds) {
    const std::string presets = "/LAPI/V1.0/Channels/1/PTZ/Presets";
    char name[64] = {};
    ASSERT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    const std::string first = name;
    EXPECT_FALSE(first.empty());
    clock_->Advance(4999);
    EXPECT_TRUE(ptz_->GetPresetName(1, name, 0, 0));
    EXPECT_EQ(Received(presets, "GET").size(), 1u);
    clock_->Advance(1);
    EXPECT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    EXPECT_EQ(std::string(name), first);
    EXPECT_EQ(Received(presets, "GET").size(), 2u);
}

TEST_F(PtzStagedTest, PtzInformationIsTheFixedRecord) {
    struct {
        uint32_t words[5];
        char name[32];
    } info{};
    EXPECT_TRUE(ptz_->GetPTZInfo(&info, 0, 0));
    const uint32_t expected[5] = {1, 4800, 0, 3, 0};
    EXPECT_EQ(std::memcmp(info.words, expected, sizeof(expected)), 0);
    EXPECT_STREQ(info.name, "DX_UKORB");
}

}  // namespace
}  // namespace korb::e2e
