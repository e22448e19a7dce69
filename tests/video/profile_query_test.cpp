// The profile query through the staged module, as the host asks it before
// any login, against the recorder simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/staged_module.h"
#include "plugin/onvif_set_info_main.h"
#include "recorder_sim.h"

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
    // each, so 13 online channels named CH0 to CH12.
    static std::vector<std::string> BuiltInNames() {
        std::vector<std::string> names;
        for (int n = 0; n < 13; ++n) {
            names.push_back("CH" + std::to_string(n) + "_0");
            names.push_back("CH" + std::to_string(n) + "_1");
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

TEST_F(ProfileQueryModuleTest, RecorderWithoutAnswerGivesZero) {
    sim_.AddFault(sim::Fault::Status("/LAPI/V1.0/Channels/System/ChannelDetailInfos", 500));
    ProfileQueryParam param{0, &query_, entries_, kEntries, 0};
    EXPECT_EQ(exports().DURerISetInfo(366, &param), 0);
    EXPECT_EQ(static_cast<uint8_t>(entries_[0].name[0]), 0x5A);
}

}  // namespace
}  // namespace korb::e2e
