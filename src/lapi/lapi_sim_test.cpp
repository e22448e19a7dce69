// Commands through the process dispatcher and the real HTTP transport against
// the recorder simulator on 127.0.0.1: one or more per family, and the writes
// read back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_imp.h"
#include "recorder_sim.h"

namespace korb {
namespace {

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        request.SetLogin("127.0.0.1", sim.user().c_str(), sim.password().c_str(), sim.port());
    }

    bool Run(int32_t command, int32_t param1 = 0, uintptr_t param2 = 0) {
        request.SetCommand(command, param1, param2);
        return GetLAPIInterface()->Execute(&request);
    }
    template <class T>
    bool Run(int32_t command, int32_t param1, T* input) {
        return Run(command, param1, reinterpret_cast<uintptr_t>(input));
    }
    template <class T>
    const T* Result() const {
        return request.ResultAs<T>();
    }
    // Requests on path with method that carried valid credentials (every
    // exchange also has its unauthenticated first round).
    size_t Authenticated(const std::string& path, const std::string& method) const {
        size_t n = 0;
        for (const sim::LoggedRequest& r : sim.Log()) {
            n += r.path == path && r.method == method && r.authenticated ? 1 : 0;
        }
        return n;
    }

    sim::RecorderSim sim;
    LapiRequest request;
};

TEST_F(SimulatorTest, ChannelListAndDeviceInformation) {
    ASSERT_TRUE(Run(407));
    const GetChannelDetailInfosResult* channels = Result<GetChannelDetailInfosResult>();
    EXPECT_EQ(channels->Nums, 16);
    EXPECT_EQ(channels->DetailInfos[0].ID, 1);
    EXPECT_EQ(channels->DetailInfos[0].Status, 1);
    EXPECT_EQ(channels->DetailInfos[3].Status, 0);  // channel 4 is offline
    EXPECT_STREQ(channels->DetailInfos[0].MAC, "48:ea:63:20:00:01");
    EXPECT_EQ(request.StatusCode, 0);

    ASSERT_TRUE(Run(408));
    EXPECT_STREQ(Result<GetDeviceInfoResult>()->Info.DeviceName, "KORB-NVR-16");
    EXPECT_STREQ(Result<GetDeviceInfoResult>()->Info.DeviceModel, "NVR316-16E");

    ASSERT_TRUE(Run(405));
    EXPECT_EQ(Result<GetNetworkInterfacesResult>()->Num, 2u);
    EXPECT_STREQ(Result<GetNetworkInterfacesResult>()->NetworkInterfaceList[1].MAC,
                 "48:ea:63:10:20:02");
}

TEST_F(SimulatorTest, RefusalReachesStatusCode) {
    sim.AddFault(sim::Fault::Refusal("/LAPI/V1.0/Channels/System/ChannelDetailInfos", 1, 50808));
    EXPECT_FALSE(Run(407));
    EXPECT_EQ(request.StatusCode, 50808);
}

TEST_F(SimulatorTest, WrongPasswordFails) {
    request.SetLogin("127.0.0.1", sim.user().c_str(), "wrong", sim.port());
    EXPECT_FALSE(Run(407));
    EXPECT_EQ(request.Result, nullptr);
}

TEST_F(SimulatorTest, StreamSettingsWrittenAndReadBack) {
    ASSERT_TRUE(Run(411, 1));
    GetVideoStreamInfoListResult streams = *Result<GetVideoStreamInfoListResult>();
    ASSERT_EQ(streams.Num, 2);
    streams.VideoStreamInfos[0].BitRate = 2048;
    streams.VideoStreamInfos[1].FrameRate = 15;
    ASSERT_TRUE(Run(412, 1, &streams));
    ASSERT_TRUE(Run(411, 1));
    EXPECT_EQ(Result<GetVideoStreamInfoListResult>()->VideoStreamInfos[0].BitRate, 2048);
    EXPECT_EQ(Result<GetVideoStreamInfoListResult>()->VideoStreamInfos[1].FrameRate, 15);

    const uint8_t channel_stream[2] = {2, 1};
    ASSERT_TRUE(Run(415, 2, channel_stream));
    EXPECT_STREQ(Result<GetLiveStreamURLResult>()->URL, "rtsp://127.0.0.1:554/unicast/c2/s1/live");
}

TEST_F(SimulatorTest, ImageSettingsWrittenAndReadBack) {
    request.SetChannelName("CH3_0");
    ASSERT_TRUE(Run(416));
    GetImageEnhanceResult image = *Result<GetImageEnhanceResult>();
    EXPECT_EQ(image.Brightness, 50);
    image.Brightness = 70;
    image.NoiseReduce3D = 10;
    ASSERT_TRUE(Run(417, 0, &image));
    EXPECT_EQ(Authenticated("/LAPI/V1.0/Channels/3/Image/Enhance", "GET"), 2u);
    ASSERT_TRUE(Run(416));
    EXPECT_EQ(Result<GetImageEnhanceResult>()->Brightness, 70);
    EXPECT_EQ(Result<GetImageEnhanceResult>()->NoiseReduce3D, 10);
}

TEST_F(SimulatorTest, RecordScheduleSwitchedAndReadBack) {
    ASSERT_TRUE(Run(439, 3));
    RecordSchedule schedule = Result<GetRecordScheduleResult>()->Schedule;
    EXPECT_EQ(schedule.Enabled, 1);
    EXPECT_EQ(schedule.WeekPlanNum, 7);
    EXPECT_STREQ(schedule.Days[0].TimeSectionInfos[0].End, "24:00:00");
    schedule.Enabled = 0;
    ASSERT_TRUE(Run(440, 3, &schedule));
    ASSERT_TRUE(Run(439, 3));
    EXPECT_EQ(Result<GetRecordScheduleResult>()->Schedule.Enabled, 0);
    EXPECT_STREQ(Result<GetRecordScheduleResult>()->Schedule.Days[6].TimeSectionInfos[0].Begin,
                 "00:00:00");

    sim.SetRecordStatus(7, 1);
    ASSERT_TRUE(Run(421));
    const GetRecordStatusResult* status = Result<GetRecordStatusResult>();
    EXPECT_EQ(status->Nums, 16);
    EXPECT_EQ(status->Statuses[6].ID, 7);
    EXPECT_NE(status->Statuses[6].RecordStatus, 0);
}

TEST_F(SimulatorTest, AlarmOutputSwitchedAndInputsRead) {
    ASSERT_TRUE(Run(425));
    const IOInputBasicInfosResult* inputs = Result<IOInputBasicInfosResult>();
    EXPECT_EQ(inputs->Num, 8u);
    EXPECT_EQ(inputs->BasicInfos[1].Status, 1);
    EXPECT_STREQ(inputs->BasicInfos[0].Name, "Input 1");
    EXPECT_STREQ(inputs->BasicInfos[0].GBID, "3402000000134000000");  // cut to 19

    ManualAlarmInput alarm = {};
    alarm.Num = 1;
    alarm.IDs[0] = 2;
    alarm.AlarmAction = 1;
    ASSERT_TRUE(Run(431, 0, &alarm));
    ASSERT_TRUE(Run(429));
    EXPECT_EQ(Result<IOOutputBasicInfosResult>()->Num, 4u);
    EXPECT_EQ(Result<IOOutputBasicInfosResult>()->BasicInfos[1].Status, 1);
    ASSERT_TRUE(Run(432));
    EXPECT_EQ(Result<IOOutputAlarmStatusResult>()->AlarmStatusList[1].AlarmStatus, 1);
    EXPECT_EQ(Result<IOOutputAlarmStatusResult>()->AlarmStatusList[0].AlarmStatus, 0);
}

TEST_F(SimulatorTest, SubscriptionAndLongPoll) {
    SubscriptionInfo subscription = {};
    subscription.TerminationTime = 60;
    ASSERT_TRUE(Run(403, 0, &subscription));
    const SubscriptionInfo& made = Result<EventSubscriptionResult>()->Subscription;
    EXPECT_NE(made.ID, 0);
    EXPECT_EQ(made.TerminationTime - made.CurrentTime, 60);
    EXPECT_NE(made.Reference[0], '\0');

    // The poll is held until an event is queued or the hold time ends.
    sim.SetPollTimeout(std::chrono::milliseconds(300));
    std::strcpy(subscription.Reference, "old");
    ASSERT_TRUE(Run(404, 0, &subscription));
    EXPECT_STREQ(subscription.Reference, "");
    const sim::LoggedRequest poll = sim.Log().back();
    EXPECT_EQ(poll.method, "POST");
    EXPECT_EQ(poll.Header("Connection"), "close");
}

TEST_F(SimulatorTest, PresetsPatrolsMovesAndFocus) {
    request.SetChannelName("CH1_0");
    ASSERT_TRUE(Run(49));
    EXPECT_EQ(Result<GetPTZPresetsResult>()->Nums, 3u);
    EXPECT_STREQ(Result<GetPTZPresetsResult>()->PresetInfos[0].Name, "Gate");

    ASSERT_TRUE(Run(436, 4, "Dock"));
    ASSERT_TRUE(Run(49));
    EXPECT_EQ(Result<GetPTZPresetsResult>()->Nums, 4u);
    ASSERT_TRUE(Run(438, 4));
    EXPECT_EQ(sim.Channel(1)["PTZ"]["CurrentPreset"].asInt(), 4);
    ASSERT_TRUE(Run(437, 4));
    ASSERT_TRUE(Run(49));
    EXPECT_EQ(Result<GetPTZPresetsResult>()->Nums, 3u);

    PTZCtrlInput move = {1026, 5, 5, 0};
    ASSERT_TRUE(Run(433, 1, &move));
    EXPECT_EQ(sim.Channel(1)["PTZ"]["LastCommand"]["PTZCmd"].asInt(), 1026);

    // Two recorded patrols: patrol number 3 starts recorded patrol 2.
    ASSERT_TRUE(Run(40, 3));
    EXPECT_EQ(Authenticated("/LAPI/V1.0/Channels/1/PTZ/RecordedPatrols/2/Start", "PUT"), 1u);
    ASSERT_TRUE(Run(41, 1));
    EXPECT_EQ(Authenticated("/LAPI/V1.0/Channels/1/PTZ/RecordedPatrols/0/Stop", "PUT"), 1u);

    FocusInfo focus = {2, 1};
    ASSERT_TRUE(Run(419, 0, &focus));
    ASSERT_TRUE(Run(418));
    EXPECT_EQ(Result<PTZGetFocusInfoResult>()->Focus.Mode, 2);
    EXPECT_EQ(Result<PTZGetFocusInfoResult>()->Focus.Scene, 1);
}

}  // namespace
}  // namespace korb
