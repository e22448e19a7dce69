// The Windows module's camera object against the native simulator:
// record-status events, an alarm output, PTZ (LAPI and the CGI path over
// Winsock) and the video settings, each reached the way the host reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/host_record_access.h"
#include "camera/video_records.h"
#include "sim_module_test.h"

namespace korb::wine {
namespace {

constexpr uint32_t kRecordStatusEvent = 33009;

class CameraTest : public SimModuleTest {
protected:
    CameraTest() : SimModuleTest(true) {}

    // Word 7 of the last record-status event: channels 1 to 32.
    uint32_t LastRecordingChannels() {
        uint32_t words[11] = {};
        for (const host::ObjectCall& c : host_.Calls(host::ObjectSlot::kEvent)) {
            if (c.hasEvent && c.event.eventType == kRecordStatusEvent &&
                c.eventData.size() == sizeof(words)) {
                std::memcpy(words, c.eventData.data(), sizeof(words));
            }
        }
        return words[7];
    }
    bool Events(bool on) {
        uint8_t data[8] = {};
        data[4] = on ? 1 : 0;
        return object_->m_pConnection->Extend(376, data, nullptr);
    }
};

TEST_F(CameraTest, RecordStatusEventsFollowTheRecorder) {
    ASSERT_TRUE(sim_.SetRecordStatus(2, 0)) << sim_.error();
    ASSERT_NO_FATAL_FAILURE(Login());
    ASSERT_TRUE(Events(true));
    ASSERT_TRUE(host_.WaitForEvents(kRecordStatusEvent, 1, 5000));
    // Online channels whose schedule records: all but 4, 9, 13 (offline), 5
    // (schedule off) and 2 (set above).
    EXPECT_EQ(LastRecordingChannels(),
              0xFFFFu & ~((1u << 1) | (1u << 3) | (1u << 4) | (1u << 8) | (1u << 12)));

    // Once the cached status is old, the next report shows the change.
    ASSERT_TRUE(sim_.SetRecordStatus(2, 1));
    clock_->Advance(3000);
    ASSERT_TRUE(host_.WaitForEvents(kRecordStatusEvent, 2, 5000));
    EXPECT_NE(LastRecordingChannels() & (1u << 1), 0u);
    EXPECT_EQ(host_.Calls(host::ObjectSlot::kEvent).back().event.channelIndex, 0);
    EXPECT_TRUE(Events(false));
}

TEST_F(CameraTest, AlarmOutputSwitchedByTheHostShowsInTheRecorder) {
    ASSERT_NO_FATAL_FAILURE(Login());
    ASSERT_TRUE(object_->m_pIOCtrl->SetOutputPinValue(1, 1, 0, 0));
    EXPECT_EQ(sim_.State()["AlarmOutputs"][1]["Status"].asInt(), 1);
    const std::vector<LoggedRequest> puts =
        Received("/LAPI/V1.0/IO/OutputSwitches/ManualAlarm", "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(ParseJson(puts[0].body)["AlarmAction"].asInt(), 1);

    // The I/O lists are cached for a minute; after it the host sees the switch.
    clock_->Advance(60000);
    uint32_t inputs = 0, outputs = 0;
    ASSERT_TRUE(object_->m_pIOCtrl->GetEnabled(0, &inputs, &outputs, 0, 0));
    EXPECT_EQ(outputs, 1u + (1u << 17));
    EXPECT_EQ(inputs, 2u + (1u << 17) + (1u << 20));  // inputs 2 and 5

    ASSERT_TRUE(object_->m_pIOCtrl->SetOutputPinValue(1, 0, 0, 0));
    EXPECT_EQ(sim_.State()["AlarmOutputs"][1]["Status"].asInt(), 0);
}

TEST_F(CameraTest, PtzMovesReachTheRecorderOfTheCamerasChannel) {
    ASSERT_NO_FATAL_FAILURE(Login());
    IDURerIPTZ* ptz = object_->m_pPTZ;
    ASSERT_NE(ptz, nullptr);
    const std::string ctrl = "/LAPI/V1.0/Channels/1/PTZ/PTZCtrl";
    struct Case {
        const char* what;
        int32_t action;
        int32_t start;
        uint32_t code;
    } const cases[] = {
        {"right", 3, 1, 1282},
        {"stop", 3, 0, 2305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sim_.ClearLog());
        EXPECT_TRUE(ptz->SetPTZAction(0, c.action, c.start, nullptr));
        const std::vector<LoggedRequest> puts = Received(ctrl, "PUT");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_EQ(ParseJson(puts[0].body)["PTZCmd"].asUInt(), c.code);
    }
    // Zero-based index 0 with action 9 visits preset 1.
    EXPECT_TRUE(ptz->SetPTZActionByIndex(0, 9, 0, 0, 0, 0, 0));
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["CurrentPreset"].asInt(), 1);
}

TEST_F(CameraTest, PtzCgiPathSendsItsRequestOverWinsock) {
    ASSERT_NO_FATAL_FAILURE(Login());
    const uint8_t start_cruise[] = {0, 26};
    EXPECT_TRUE(object_->m_pPTZ->SetPTZActionByCmd(0, start_cruise, 2, nullptr));
    const std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/cgi-bin/setcruise.cgi?startcruise=0");
    EXPECT_EQ(log[0].Header("Host"), "127.0.0.1:" + std::to_string(sim_.port()));
    // admin:admin123 in Base64.
    EXPECT_EQ(log[0].Header("Authorization"), "Basic YWRtaW46YWRtaW4xMjM=");
    EXPECT_TRUE(log[0].authenticated);
    EXPECT_EQ(log[0].status, 200);

    // A recorder error fails the command.
    Json::Value fault(Json::objectValue);
    fault["Path"] = "/cgi-bin/setcruise.cgi";
    fault["Match"] = "prefix";
    fault["Status"] = 500;
    ASSERT_TRUE(sim_.AddFault(fault)) << sim_.error();
    const uint8_t end_cruise[] = {0, 38};
    EXPECT_FALSE(object_->m_pPTZ->SetPTZActionByCmd(0, end_cruise, 2, nullptr));
}

TEST_F(CameraTest, VideoSettingsAreReadAndWrittenBack) {
    ASSERT_NO_FATAL_FAILURE(Login());
    IDURerIVideo* video = object_->m_pVideo;
    ASSERT_NE(video, nullptr);
    std::vector<uint8_t> record(3060, 0xEE);
    ASSERT_TRUE(video->Extend(328, record.data(), nullptr));
    EXPECT_EQ(LoadHostWord(record.data(), 40), 1u);
    EXPECT_EQ(LoadHostWord(record.data(), 44), 2u);
    EXPECT_EQ(LoadHostWord(record.data(), 52 + 16), 2u);  // constant bit rate

    // A new frame rate for the main stream goes to the recorder.
    StoreHostWord(record.data(), 52 + 52, 12);
    ASSERT_TRUE(video->Extend(327, record.data() + 24, nullptr));
    const Json::Value encode = sim_.Channel(1)["VideoStreams"][0]["VideoEncodeInfo"];
    EXPECT_EQ(encode["FrameRate"].asInt(), 12);
    EXPECT_EQ(encode["EncodeFormat"].asInt(), 2);

    // The picture attributes: brightness with its range and default.
    std::vector<uint8_t> attributes(228, 0xEE);
    StoreHostWord(attributes.data(), 20, kAttributeBrightness);
    ASSERT_TRUE(video->Extend(91, attributes.data(), nullptr));
    EXPECT_EQ(LoadHostWord(attributes.data(), 32), 255u);
    EXPECT_EQ(LoadHostWord(attributes.data(), 36), 50u);
    EXPECT_EQ(LoadHostWord(attributes.data(), 40), 127u);
}

}  // namespace
}  // namespace korb::wine
