// The connection part's commands against the simulated recorder, and the
// record-status thread delivering through a real bridge to a recording host.
#include "camera/ipcam_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "camera/host_record_access.h"
#include "camera/testing/camera_part_test.h"
#include "host_api/host_commands.h"
#include "platform/codepage.h"
#include "recording_callbacks.h"

namespace korb {
namespace {

using testing::CameraPartTest;
using testing::Served;

// Twenty milliseconds instead of the usual period keeps the waits short: five periods are 100 ms,
// ten are 200 ms.
constexpr uint32_t kShortPeriodMs = 20;

// Each test starts with host_ registered at the bridge and a connection whose status thread is not
// yet running. A test starts the thread with Events(true) and then watches what reaches host_, so
// the connection, the bridge and the callback are exercised together.
class IPCamConnectionTest : public CameraPartTest {
protected:
    void SetUp() override {
        CameraPartTest::SetUp();
        bridge_->Extend(kExtendRegisterHostCallback, &host_, 0);
        connection_ = MakeConnection();
    }
    void TearDown() override {
        // The connection goes before the base fixture is torn down, because its thread may still
        // be delivering through what that fixture set up.
        connection_.reset();
        CameraPartTest::TearDown();
    }
    std::unique_ptr<IPCamConnection> MakeConnection() {
        auto c = std::make_unique<IPCamConnection>(Context());
        // Set before the thread can be started, so even its first round uses the short period.
        c->SetRecordStatusPeriod(kShortPeriodMs);
        return c;
    }
    // Sends the switch the way the host does, as a word inside a small record. The result tells
    // whether the command was accepted, not whether a thread is running; tests ask
    // PullThreadRunning for that.
    bool Events(bool on) {
        uint8_t data[8] = {};
        StoreHostWord(data, kEventSwitchOffset, on ? 1 : 0);
        return connection_->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, data, nullptr);
    }
    size_t StatusEvents() { return host_.CountEvents(kEventRecordStatus); }
    // Waits a few periods and tells whether any event arrived meanwhile.
    bool QuietFor(uint32_t ms) {
        // Only the difference counts, so events from before the call do not disturb the result.
        // Silence is proved for this window alone, which is why callers pass several periods.
        const size_t before = StatusEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return StatusEvents() == before;
    }

    // Declared before connection_ so that it is destroyed after it: the thread delivers into this
    // object.
    host::RecordingObjectCallback host_;
    std::unique_ptr<IPCamConnection> connection_;
};

TEST_F(IPCamConnectionTest, CameraListHasEveryChannelAndFillsTheOnlineOnes) {
    sim_.UpdateState([](Json::Value& s) {
        // The literal is split because a hex escape takes every hex digit that follows, and the d
        // would otherwise become part of \xbc.
        s["Channels"][0]["Name"] =
            "Hof S\xc3\xbc"
            "d";
        // Longer than the item's name field, to show the cut: 31 of the 40 characters are expected
        // back.
        s["Channels"][1]["Name"] = std::string(40, 'L');
        s["Channels"][1]["DeviceType"] = 1;
    });
    CamList* list = nullptr;
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 16u);
    const CamListItem& first = list->items[0];
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.one4, 1u);
    EXPECT_EQ(first.one12, 1u);
    EXPECT_EQ(first.hasAudio, 1u);
    EXPECT_STREQ(first.name, Utf8ToAnsi("Hof S\xc3\xbc"
                                        "d")
                                 .c_str());
    EXPECT_EQ(list->items[1].local, 1u);
    EXPECT_EQ(std::string(list->items[1].name), std::string(31, 'L'));
    // Channel 4 is offline: its item is all zero.
    const CamListItem zero{};
    EXPECT_EQ(std::memcmp(&list->items[3], &zero, sizeof(zero)), 0);
    // An offline channel keeps its place, so the channels behind it do not move up: item 4 still
    // carries index 4.
    EXPECT_EQ(list->items[4].index, 4u);
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCAM_GET_KORB_CAM_INFO\n"), 1u);

    // Asked again: the same list, its items built afresh.
    CamList* again = nullptr;
    sim_.SetChannelStatus(1, 0);
    // The clock must pass the renewal time, or the list would still show channel 1 as it was
    // before it went offline.
    clock_.Advance(kChannelListRenewMs + 1);
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_KORB_CAM_INFO, &again, nullptr));
    // The second call rewrites the items behind the pointer the host already holds, so whatever it
    // read from the first answer may have changed.
    EXPECT_EQ(again, list);
    EXPECT_EQ(std::memcmp(&again->items[0], &zero, sizeof(zero)), 0);
    EXPECT_TRUE(connection_->Extend(IPCAM_RELEASE_KORB_CAM_INFO, nullptr, nullptr));
    // The release command reports success but leaves the list with the connection.
    EXPECT_EQ(connection_->camList(), list);
}

// The recorder's count does not size the array past what a recorder can have
// (30 million channels would be 2.5 GB of items).
TEST_F(IPCamConnectionTest, CameraListCountIsCutAtTheMostCameras) {
    // The count and the entries disagree on purpose: Nums claims 30000000 while a single channel
    // is described. The list size therefore has to come from the count, cut to the limit, and not
    // from the number of entries.
    const std::string body =
        R"({"Response":{"ResponseURL":"/LAPI/V1.0/Channels/System/ChannelDetailInfos",)"
        R"("ResponseCode":0,"ResponseString":"Succeed","StatusCode":0,"Data":{"Nums":30000000,)"
        R"("DetailInfos":[{"ID":1,"Name":"Gate","Status":1,"DeviceType":1}]}}})";
    sim_.AddFault(sim::Fault::RawBody("/LAPI/V1.0/Channels/System/ChannelDetailInfos", body));
    CamList* list = nullptr;
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr));
    EXPECT_EQ(list->count, kMaxCamListItems);
    EXPECT_STREQ(list->items[0].name, "Gate");
    const CamListItem zero{};
    // Reading the last item checks that the array really has as many items as its count says, and
    // that those without an entry are zero.
    EXPECT_EQ(std::memcmp(&list->items[kMaxCamListItems - 1], &zero, sizeof(zero)), 0);
    EXPECT_EQ(sink_.Count("the recorder counts 30000000 channels; 512 listed"), 1u);
}

TEST_F(IPCamConnectionTest, CameraListWithoutChannelListFails) {
    sim_.Stop();
    CamList* list = nullptr;
    EXPECT_FALSE(connection_->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr));
    // A failed call leaves the host's pointer as it was.
    EXPECT_EQ(list, nullptr);
}

TEST_F(IPCamConnectionTest, SmallCommandsAndUnknownOnes) {
    EXPECT_FALSE(connection_->Extend(IPCAM_GET_KORB_CAM_INFO_389, nullptr, nullptr));
    EXPECT_FALSE(connection_->Extend(IPCAM_CONNECTION_407, nullptr, nullptr));
    void* bridge = nullptr;
    EXPECT_TRUE(connection_->Extend(IPCAM_GET_CALLBACK_BRIDGE, &bridge, nullptr));
    EXPECT_EQ(bridge, bridge_.get());
    EXPECT_FALSE(connection_->Extend(1234, nullptr, nullptr));
    // The message names the recorder's address and the camera's index, here those of the fixture's
    // record.
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCamConnection::Extend CMD=1234 incomplete in 127.0.0.1, "
                          "index=7"),
              1u);
    EXPECT_FALSE(connection_->GetAccessPermission(0, 0));
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCamConnection GetAccessPermission\n"), 1u);
}

TEST_F(IPCamConnectionTest, MonitorByCamReadsTheSchedulesSwitch) {
    uint8_t record[256] = {};
    // 77 is neither of the two possible answers, so the 1 read back must have been written by the
    // command.
    StoreHostWord(record, kMonitorEnabledOffset, 77);
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_MONITOR_BY_CAM, record, nullptr));
    EXPECT_EQ(LoadHostWord(record, kMonitorEnabledOffset), 1u);

    SetChannelName("CH5_0");  // channel 5 does not record by schedule
    // A new connection takes up the changed channel. The record still holds the 1 of the first
    // call, so the 0 below is again a written value.
    connection_ = MakeConnection();
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_MONITOR_BY_CAM, record, nullptr));
    EXPECT_EQ(LoadHostWord(record, kMonitorEnabledOffset), 0u);
}

TEST_F(IPCamConnectionTest, MonitorByCamSwitchWritesTheSchedule) {
    const std::string schedule = Lapi("/Channels/1/Storage/Schedule/Record");
    // Looks at the recorder's own state, so a step passes only if the write took effect there.
    auto enabled = [&] { return sim_.Channel(1)["RecordSchedule"]["Enabled"].asInt(); };
    // The steps depend on their order. Value 3 follows the switch to off and must find 0 still in
    // place, which shows that it does not turn recording on.
    struct Step {
        uint32_t value;
        int expected;
    };
    // 2 off, 3 leaves it (written back unchanged), 1 on.
    for (const Step& step : {Step{2, 0}, Step{3, 0}, Step{1, 1}}) {
        uint8_t record[64] = {};
        StoreHostWord(record, kMonitorSwitchOffset, step.value);
        ASSERT_TRUE(connection_->Extend(IPCAM_SET_MONITOR_BY_CAM, record, nullptr));
        EXPECT_EQ(enabled(), step.expected) << step.value;
    }
    EXPECT_EQ(Served(sim_, schedule, "PUT"), 3u);

    // Only the read fails. The schedule is read before it is written, so the failure must stop the
    // command before its PUT: the count stays at 3 and the switch stays on from the last step.
    sim_.AddFault(sim::Fault::Status(schedule, 500).ForMethod("GET"));
    uint8_t record[64] = {};
    StoreHostWord(record, kMonitorSwitchOffset, 2);
    EXPECT_FALSE(connection_->Extend(IPCAM_SET_MONITOR_BY_CAM, record, nullptr));
    EXPECT_EQ(Served(sim_, schedule, "PUT"), 3u);
    EXPECT_EQ(enabled(), 1);
}

TEST_F(IPCamConnectionTest, ModelNameRecord) {
    uint8_t record[200];
    // The fill pattern makes every byte the command does not write recognisable, above all the one
    // just behind the text field.
    std::memset(record, 0xEE, sizeof(record));
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_DEVICE_MODELNAME, record, nullptr));
    EXPECT_EQ(LoadHostWord(record, kModelFlagsOffset), 0xF0000000u);
    EXPECT_EQ(LoadHostWord(record, kModelChannelOffset), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + kModelTextOffset), "NVR316-16E");
    EXPECT_EQ(record[kModelTextOffset + kModelTextSize], 0xEE);

    // A model of 64 characters or more fills the field without a terminator.
    sim_.UpdateState([](Json::Value& s) { s["DeviceInfo"]["DeviceModel"] = std::string(80, 'X'); });
    // Moving the clock by exactly the lifetime is enough to expire the cached device info; without
    // it the old model would be returned.
    clock_.Advance(kDeviceInfoLifetimeMs);
    ASSERT_TRUE(connection_->Extend(IPCAM_GET_DEVICE_MODELNAME, record, nullptr));
    // The length is given because the full field has no terminator; reading it as a C string would
    // run on into the bytes behind it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + kModelTextOffset), kModelTextSize),
              std::string(64, 'X'));
    EXPECT_EQ(record[kModelTextOffset + kModelTextSize], 0xEE);

    sim_.Stop();
    // The cached model has to expire here too, or it would hide that the recorder is gone.
    clock_.Advance(kDeviceInfoLifetimeMs);
    EXPECT_FALSE(connection_->Extend(IPCAM_GET_DEVICE_MODELNAME, record, nullptr));
}

TEST_F(IPCamConnectionTest, RecordStatusEventsReachTheHost) {
    sim_.SetRecordStatus(1, 1);
    sim_.SetRecordStatus(3, 1);
    sim_.SetRecordStatus(2, 0);
    ASSERT_TRUE(Events(true));
    EXPECT_EQ(sink_.Count("[DX-KORB] CreatePullThread Sucessed.\n"), 1u);
    ASSERT_TRUE(host_.WaitForEvents(kEventRecordStatus, 3, 5000));
    const auto calls = host_.Calls(host::ObjectSlot::kEvent);
    const host::ObjectCall& event = calls[0];
    ASSERT_TRUE(event.hasEvent);
    EXPECT_EQ(event.event.channelIndex, 0);
    EXPECT_EQ(event.event.dataLength, 44u);
    // Ties the literal 44 above to the structure, so a changed layout shows up in both checks.
    ASSERT_EQ(event.eventData.size(), sizeof(RecStatusInfo));
    RecStatusInfo status;
    // Copied out rather than cast, since the bytes of the vector carry no promise of the
    // structure's alignment.
    std::memcpy(&status, event.eventData.data(), sizeof(status));
    // Channel n is bit n - 1: channels 1 and 3 record and channel 2 does not, giving 1 + 4 = 5.
    // The mask leaves out the channels this test did not set.
    EXPECT_EQ(status.cam_video_rec & 7u, 5u);
    // The test clock stands, so the cached status answers every round.
    EXPECT_EQ(Served(sim_, Lapi("/Channels/System/RecordStatus")), 1u);
}

TEST_F(IPCamConnectionTest, SecondEnableKeepsOneThread) {
    ASSERT_TRUE(Events(true));
    // The second enable also reports success; only the log tells that no further thread was
    // created.
    ASSERT_TRUE(Events(true));
    EXPECT_EQ(sink_.Count("[DX-KORB] CreatePullThread Failed: Thread Already Running.\n"), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] CreatePullThread Sucessed.\n"), 1u);
}

TEST_F(IPCamConnectionTest, DisableBeforeEnableStartsNothing) {
    EXPECT_TRUE(Events(false));
    EXPECT_FALSE(connection_->PullThreadRunning());
    // Without a record there is no switch to read, and the command fails, unlike the switch to off
    // above.
    EXPECT_FALSE(connection_->Extend(CMD_VS_ENABLE_ONVIF_EVENT2, nullptr, nullptr));
    EXPECT_TRUE(QuietFor(5 * kShortPeriodMs));
}

TEST_F(IPCamConnectionTest, DisableStopsTheEvents) {
    ASSERT_TRUE(Events(true));
    // Two events, not one, show that the thread was repeating its rounds before it is stopped.
    ASSERT_TRUE(host_.WaitForEvents(kEventRecordStatus, 2, 5000));
    ASSERT_TRUE(Events(false));
    // Checked without waiting: the thread has ended by the time the command returns.
    EXPECT_FALSE(connection_->PullThreadRunning());
    EXPECT_TRUE(QuietFor(10 * kShortPeriodMs));
    EXPECT_EQ(sink_.Count("CMD_VS_ENABLE_ONVIF_EVENT2 DeletePullThread index=7\n"), 1u);

    // And on again.
    ASSERT_TRUE(Events(true));
    const size_t before = StatusEvents();
    EXPECT_TRUE(host_.WaitForEvents(kEventRecordStatus, before + 1, 5000));
}

TEST_F(IPCamConnectionTest, ThreadEndsWhenTheRecorderStopsAnsweringAndCanStartAgain) {
    ASSERT_TRUE(Events(true));
    ASSERT_TRUE(host_.WaitForEvents(kEventRecordStatus, 1, 5000));
    const std::string path = Lapi("/Channels/System/RecordStatus");
    sim_.AddFault(sim::Fault::Status(path, 500));
    // The fault alone would go unnoticed while the cached status is valid. Once it expires, the
    // next round asks the recorder, gets the 500 and ends the thread.
    clock_.Advance(kRecStatusLifetimeMs);
    // The thread ends by itself at a moment the test cannot know, so this polls for up to 200
    // times 10 ms, about two seconds. The assertion after the loop decides.
    for (int i = 0; i < 200 && connection_->PullThreadRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(connection_->PullThreadRunning());
    EXPECT_TRUE(QuietFor(5 * kShortPeriodMs));

    // The ended thread does not block a new start.
    sim_.ClearFaults();
    clock_.Advance(kRecStatusLifetimeMs);
    const size_t before = StatusEvents();
    ASSERT_TRUE(Events(true));
    // A second start message, and not the refusal, shows that a thread which ended by itself no
    // longer counts as running.
    EXPECT_EQ(sink_.Count("[DX-KORB] CreatePullThread Sucessed.\n"), 2u);
    EXPECT_TRUE(host_.WaitForEvents(kEventRecordStatus, before + 1, 5000));
}

TEST_F(IPCamConnectionTest, CameraWithoutChannelNumberGetsNoEvents) {
    SetChannelName("CH0_0");
    // With the host registered for the new channel name, a count of zero cannot come from a
    // missing listener.
    bridge_->Extend(kExtendRegisterHostCallback, &host_, 0);
    connection_ = MakeConnection();
    ASSERT_TRUE(Events(true));
    // Enabling succeeds even for channel 0; the thread is then given up to two seconds to end
    // without having sent anything.
    for (int i = 0; i < 200 && connection_->PullThreadRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(connection_->PullThreadRunning());
    EXPECT_EQ(StatusEvents(), 0u);
}

TEST_F(IPCamConnectionTest, DestroyingTheConnectionEndsTheThread) {
    ASSERT_TRUE(Events(true));
    ASSERT_TRUE(host_.WaitForEvents(kEventRecordStatus, 1, 5000));
    // Destroyed with the switch still on, so the destructor itself has to end the thread. The
    // reset in TearDown then finds an empty pointer and does nothing.
    connection_.reset();
    EXPECT_TRUE(QuietFor(5 * kShortPeriodMs));
}

}  // namespace
}  // namespace korb
