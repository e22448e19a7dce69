// The profile query through the staged module, as the host asks it before
// any login, against the recorder simulator.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "plugin/onvif_set_info_main.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

constexpr size_t kEntries = 40;

class ProfileQueryModuleTest : public StagedModuleTest {
protected:
    void SetUp() override {
        StagedModuleTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        std::memset(&query_, 0, sizeof(query_));
        std::memcpy(query_.address, "127.0.0.1", 9);
        query_.port = sim_.port();
        std::memcpy(query_.userName, sim_.user().data(), sim_.user().size());
        std::memcpy(query_.password, sim_.password().data(), sim_.password().size());
        std::memset(entries_, 0x5A, sizeof(entries_));
    }

    std::vector<std::string> Names(size_t count) const {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) {
            names.emplace_back(entries_[i].name, strnlen(entries_[i].name, 64));
        }
        return names;
    }

    // The built-in recorder: 16 channels, 4, 9 and 13 offline, two streams
    // each, named by their channel numbers.
    static std::vector<std::string> BuiltInNames() {
        std::vector<std::string> names;
        for (int n = 1; n <= 16; ++n) {
            if (n != 4 && n != 9 && n != 13) {
                names.push_back("CH" + std::to_string(n) + "_0");
                names.push_back("CH" + std::to_string(n) + "_1");
            }
        }
        return names;
    }

    sim::RecorderSim sim_;
    ProfileQuery query_;
    ProfileEntry entries_[kEntries];
};

TEST_F(ProfileQueryModuleTest, SetInfo366ListsTheRecordersStreams) {
    ProfileQueryParam param{0, &query_, entries_, kEntries, 0};
    EXPECT_EQ(exports().DURerISetInfo(366, &param), 1);
    EXPECT_EQ(Names(26), BuiltInNames());
    EXPECT_EQ(static_cast<uint8_t>(entries_[26].name[0]), 0x5A);  // nothing past the list
    EXPECT_EQ(capture_->Count("[DX-KORB] IPCamSetInfo: IPCAM_ONVIF_GET_PROFILE_IMAGE_INFO"), 1u);
    EXPECT_EQ(capture_->Count("[DX-KORB] OnvifSetInfoMain::GetProfileAndImage"), 1u);
}

TEST_F(ProfileQueryModuleTest, OnvifSetInfo7ListsTheSameStreams) {
    EXPECT_EQ(exports().ONVIFSetInfo(7, kEntries, 0, reinterpret_cast<uintptr_t>(entries_),
                                     reinterpret_cast<uintptr_t>(&query_)),
              1);
    EXPECT_EQ(Names(26), BuiltInNames());
}

TEST_F(ProfileQueryModuleTest, RefusedQuestionsDoNotReachTheRecorder) {
    EXPECT_EQ(exports().DURerISetInfo(366, nullptr), -1);
    ProfileQueryParam param{0, &query_, entries_, 0, 0};
    EXPECT_EQ(exports().DURerISetInfo(366, &param), 0);
    EXPECT_EQ(exports().ONVIFSetInfo(7, 0, 0, reinterpret_cast<uintptr_t>(entries_),
                                     reinterpret_cast<uintptr_t>(&query_)),
              0);
    EXPECT_TRUE(sim_.Log().empty());
    EXPECT_EQ(static_cast<uint8_t>(entries_[0].name[0]), 0x5A);
}

// A name from the list, passed back at login, chooses that very channel: the
// camera information comes from its own channel entry (channel 6, the only
// one the recorder gives DeviceType 2, sets the word at 2580).
TEST_F(ProfileQueryModuleTest, AListedNameLogsInToTheChannelItNames) {
    Json::Value state;
    const int online[] = {1, 0, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        Json::Value channel;
        channel["ID"] = i + 1;
        channel["Status"] = online[i];
        channel["DeviceType"] = i == 5 ? 2 : 1;
        state["Channels"].append(channel);
    }
    std::string error;
    ASSERT_TRUE(sim_.SetState(state, &error)) << error;
    ProfileQueryParam param{0, &query_, entries_, kEntries, 0};
    ASSERT_EQ(exports().DURerISetInfo(366, &param), 1);
    ASSERT_EQ(Names(6),
              (std::vector<std::string>{"CH1_0", "CH1_1", "CH3_0", "CH3_1", "CH6_0", "CH6_1"}));
    for (const char* name : {"CH6_0", "CH3_1"}) {
        LoginInfo login =
            host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), name);
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        const int32_t index = exports().DURerIConnect(&login, &callback, &object);
        ASSERT_GE(index, 0) << name;
        ASSERT_EQ(callback.Count(), 1u);
        const host::ConnectCall call = callback.Calls()[0];
        EXPECT_EQ(call.status, 0) << name;
        EXPECT_EQ(call.camInfo.value2580, std::string(name) == "CH6_0" ? 1u : 0u) << name;
        exports().DURerIDisconnect(index);
    }
}

TEST_F(ProfileQueryModuleTest, RecorderWithoutAnswerGivesZero) {
    sim_.AddFault(sim::Fault::Status("/LAPI/V1.0/Channels/System/ChannelDetailInfos", 500));
    ProfileQueryParam param{0, &query_, entries_, kEntries, 0};
    EXPECT_EQ(exports().DURerISetInfo(366, &param), 0);
    EXPECT_EQ(static_cast<uint8_t>(entries_[0].name[0]), 0x5A);
}

}  // namespace
}  // namespace korb::e2e
