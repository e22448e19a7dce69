// The video part's settings commands as the host drives them: a camera
// logged in through the staged module, its video part reached through the
// object's pointer word, the recorder simulated. The module's clock is a
// file the test advances by hand.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camera/host_record_access.h"
#include "camera/video_records.h"
#include "e2e/staged_module.h"
#include "host_login.h"
#include "platform/testing/test_tick_file.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

// The module's tick file (KORB_TEST_CLOCK), mapped at the module's first
// tick, so it is named before any test loads the module.
testing::TestTickFile& ClockFile() {
    static testing::TestTickFile file;
    return file;
}

const bool kClockNamed = [] {
    ClockFile().Export();
    return ClockFile().ok();
}();

class VideoSettingsModuleTest : public StagedModuleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kClockNamed);
        SetTick(tick_);
        StagedModuleTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        LoginInfo login =
            host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), "CH1_0");
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        ASSERT_EQ(exports().DURerIConnect(&login, &callback, &object), 0);
        ASSERT_NE(object, nullptr);
        video_ = object->m_pVideo;
        ASSERT_NE(video_, nullptr);
    }
    void TearDown() override {
        if (video_ != nullptr) {
            exports().DURerIDisconnect(0);
        }
        StagedModuleTest::TearDown();
    }

    void SetTick(uint64_t tick) {
        tick_ = tick;
        ClockFile().Set(tick);
    }
    void Advance(uint64_t ms) { SetTick(tick_ + ms); }

    size_t Served(const std::string& path) const {
        size_t n = 0;
        for (const sim::LoggedRequest& r : sim_.Log()) {
            n += r.authenticated && r.path == "/LAPI/V1.0" + path ? 1 : 0;
        }
        return n;
    }

    uint64_t tick_ = 5000000;
    sim::RecorderSim sim_;
    IDURerIVideo* video_ = nullptr;
};

TEST_F(VideoSettingsModuleTest, AttributesAreFetchedTogetherAndReused) {
    const std::string image = "/Channels/1/Image/Enhance";
    std::vector<uint8_t> record(228, 0xEE);
    StoreHostWord(record.data(), 20, kAttributeBrightness);
    ASSERT_TRUE(video_->Extend(91, record.data(), nullptr));
    EXPECT_EQ(LoadHostWord(record.data(), 20), 2u);
    EXPECT_EQ(LoadHostWord(record.data(), 32), 255u);
    EXPECT_EQ(LoadHostWord(record.data(), 36), 50u);
    EXPECT_EQ(LoadHostWord(record.data(), 40), 127u);
    EXPECT_EQ(LoadHostWord(record.data(), 164), 1u);
    StoreHostWord(record.data(), 20, kAttributeContrast);
    ASSERT_TRUE(video_->Extend(91, record.data(), nullptr));
    EXPECT_EQ(Served(image), 1u) << "one answer serves every kind";
    Advance(5000);
    ASSERT_TRUE(video_->Extend(91, record.data(), nullptr));
    EXPECT_EQ(Served(image), 2u);
    EXPECT_EQ(capture_->Count("[DX-KORB] IPCamVideo Extend, Index: 1, Command: 91"), 3u);
}

TEST_F(VideoSettingsModuleTest, StreamSettingsAreReusedAndWrittenBack) {
    const std::string streams = "/Channels/1/Media/Video/Streams/DetailInfos";
    const size_t before = Served(streams);
    std::vector<uint8_t> record(3060, 0xEE);
    ASSERT_TRUE(video_->Extend(328, record.data(), nullptr));
    ASSERT_TRUE(video_->Extend(328, record.data(), nullptr));
    EXPECT_EQ(Served(streams), before + 1);
    EXPECT_EQ(LoadHostWord(record.data(), 40), 1u);
    EXPECT_EQ(LoadHostWord(record.data(), 44), 2u);
    EXPECT_EQ(LoadHostWord(record.data(), 52 + 16), 2u);  // constant bit rate

    // A new frame rate for the main stream goes to the recorder.
    StoreHostWord(record.data(), 52 + 52, 12);
    ASSERT_TRUE(video_->Extend(327, record.data() + 24, nullptr));
    EXPECT_EQ(sim_.Channel(1)["VideoStreams"][0]["VideoEncodeInfo"]["FrameRate"].asInt(), 12);
    EXPECT_EQ(sim_.Channel(1)["VideoStreams"][0]["VideoEncodeInfo"]["EncodeFormat"].asInt(), 2);

    const size_t requests = sim_.Log().size();
    StoreHostWord(record.data(), 44, 0);
    EXPECT_TRUE(video_->Extend(327, record.data() + 24, nullptr));
    EXPECT_EQ(sim_.Log().size(), requests);
}

TEST_F(VideoSettingsModuleTest, StreamProfilesCarryTheirLiveUrls) {
    StreamProfileList list{-1, nullptr};
    ASSERT_TRUE(video_->Extend(317, &list, nullptr));
    // The built-in recorder: 16 channels of two described streams each.
    ASSERT_EQ(list.count, 32);
    const auto* first = reinterpret_cast<const char*>(list.profiles);
    EXPECT_STREQ(first, "CH1_0");
    EXPECT_STREQ(first + 256, "H265");
    EXPECT_STREQ(first + 320, "rtsp://127.0.0.1:554/unicast/c1/s0/live");
    const char* last = first + 448 * 31;
    EXPECT_STREQ(last, "CH16_1");
    EXPECT_EQ(LoadHostWord(last, 316), 15u);
}

TEST_F(VideoSettingsModuleTest, RequestLimitTestEndsAtItsBound) {
    EXPECT_FALSE(video_->Extend(5252, nullptr, nullptr));
    EXPECT_EQ(Served("/Channels/System/DeviceInfos"), 100u);
    EXPECT_EQ(capture_->Count("[DX-KORB] IPCamVideo Extend:5252 function incomplete."), 1u);
}

TEST_F(VideoSettingsModuleTest, DecodeFlagsThroughTheirSlots) {
    EXPECT_TRUE(video_->SetCodecExtraInfo(0, 0, 8, 0));
    uint32_t value = 0;
    EXPECT_TRUE(video_->GetCodecExtraInfo(0, 0, &value, 0));
    EXPECT_EQ(value, 8u);
    EXPECT_EQ(capture_->Count("[DX-KORB] SetCodecExtraInfo: Decode YUV"), 1u);
}

}  // namespace
}  // namespace korb::e2e
