// The controller and its command objects against a fake dispatcher: what each
// action sends, stop rules, presets, focus, patrols and one action at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "device/device_record.h"
#include "ptz/ipcam_ptz_controller.h"
#include "ptz/ptz_lapi_commands.h"
#include "ptz/ptz_move_commands.h"
#include "ptz/testing/ptz_fake_dispatcher.h"

namespace korb {
namespace {

using testing::PtzCall;
using testing::PtzFakeDispatcher;

// A camera on channel 3 of a recorder at 10.0.0.7:8080.
void FillDevice(DeviceRecord* device, int32_t channel = 3) {
    std::strcpy(device->login.address, "10.0.0.7");
    device->login.port = 8080;
    std::strcpy(device->login.userName, "admin");
    std::strcpy(device->login.password, "secret");
    std::snprintf(device->channelName, sizeof(device->channelName), "CH%d_1", channel);
    device->channel = channel;
    device->stream = 1;
}

class PtzCommandsTest : public ::testing::Test {
protected:
    PtzCommandsTest() { FillDevice(&device_); }

    bool Run(int32_t action, int32_t value, int32_t second = -1, void* input = nullptr) {
        PtzActionRecord record;
        record.action = action;
        record.value = value;
        record.secondValue = second;
        record.input = input;
        record.device = &device_;
        return controller_.Run(&record);
    }

    PtzFakeDispatcher lapi_;
    DeviceRecord device_;
    IPCamPTZController controller_;
};

struct MoveCase {
    int32_t action;
    int32_t value;
    uint32_t code;   // PTZCmd sent
    uint32_t speed;  // Para1 and Para2
};

// Moves go at speed 5 whatever the value; a stop carries zero speeds.
const MoveCase kMoveCases[] = {
    {0, 3, 1026, 5},  {0, 1, 1026, 5},  {0, 0, 2305, 0},  {0, -1, 2305, 0}, {1, 7, 1028, 5},
    {1, 0, 2305, 0},  {2, 1, 1284, 5},  {2, -5, 2305, 0}, {3, 1, 1282, 5},  {3, 0, 2305, 0},
    {11, 1, 1796, 5}, {11, 0, 2305, 0}, {12, 1, 2052, 5}, {12, 0, 2305, 0}, {13, 1, 1794, 5},
    {13, 0, 2305, 0}, {14, 1, 2050, 5}, {14, 0, 2305, 0}, {4, 1, 770, 5},   {4, -1, 770, 5},
    {4, 0, 2305, 0},  {5, 2, 772, 5},   {5, -1, 772, 5},  {5, 0, 771, 0},   {6, 1, 514, 5},
    {6, 0, 513, 0},   {7, 1, 516, 5},   {7, 0, 515, 0},   {25, 0, 515, 0},
};

TEST_F(PtzCommandsTest, EachMoveAndStopSendsOnePTZCtrlWithItsCodeOnTheCamerasChannel) {
    for (const MoveCase& c : kMoveCases) {
        SCOPED_TRACE("action " + std::to_string(c.action) + " value " + std::to_string(c.value));
        lapi_.Clear();
        EXPECT_TRUE(Run(c.action, c.value));
        const std::vector<PtzCall> calls = lapi_.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, 433);
        EXPECT_EQ(calls[0].param1, 3);
        EXPECT_NE(calls[0].param2, 0u);
        EXPECT_EQ(calls[0].ctrl.PTZCmd, c.code);
        EXPECT_EQ(calls[0].ctrl.Para1, c.speed);
        EXPECT_EQ(calls[0].ctrl.Para2, c.speed);
        EXPECT_EQ(calls[0].ctrl.Para3, 0u);
        EXPECT_EQ(calls[0].ip, "10.0.0.7");
        EXPECT_EQ(calls[0].user, "admin");
        EXPECT_EQ(calls[0].password, "secret");
        EXPECT_EQ(calls[0].port, 8080);
    }
}

TEST_F(PtzCommandsTest, FocusStopWithoutAStopValueSendsNothingAndFails) {
    EXPECT_FALSE(Run(25, 1));
    EXPECT_FALSE(Run(25, -1));
    EXPECT_TRUE(lapi_.Calls().empty());
}

TEST_F(PtzCommandsTest, AFailedExchangeFailsTheActionAndAFailedStopSendsNoMove) {
    lapi_.FailCommand(433);
    EXPECT_FALSE(Run(0, 0));
    EXPECT_EQ(lapi_.Calls().size(), 1u);
    EXPECT_EQ(lapi_.Calls()[0].ctrl.PTZCmd, 2305u);
    lapi_.Clear();
    EXPECT_FALSE(Run(0, 4));
    EXPECT_EQ(lapi_.Calls().size(), 1u);
}

TEST_F(PtzCommandsTest, HomeSucceedsSilentlyAndUnknownActionsFail) {
    EXPECT_TRUE(Run(10, 1));
    for (int32_t action : {-1, 15, 16, 19, 26, 39, 46, 51, 52, 100}) {
        EXPECT_FALSE(Run(action, 1)) << action;
    }
    EXPECT_TRUE(lapi_.Calls().empty());
}

TEST_F(PtzCommandsTest, ARecordWithoutACameraFailsWithoutSending) {
    PtzActionRecord record;
    record.action = 0;
    record.value = 1;
    EXPECT_FALSE(controller_.Run(&record));
    record.action = 9;
    EXPECT_FALSE(controller_.Run(&record));
    record.action = 17;
    EXPECT_FALSE(controller_.Run(&record));
    EXPECT_FALSE(controller_.Run(nullptr));
    EXPECT_TRUE(lapi_.Calls().empty());
}

TEST_F(PtzCommandsTest, PresetsCarryTheValueAndTheNameWithTheChannelOfTheChannelName) {
    char name[] = "Gate";
    EXPECT_TRUE(Run(8, 4, 4, name));
    EXPECT_TRUE(Run(9, 2));
    const std::vector<PtzCall> calls = lapi_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command, 436);
    EXPECT_EQ(calls[0].param1, 4);
    EXPECT_EQ(calls[0].param2, reinterpret_cast<uintptr_t>(name));
    EXPECT_EQ(calls[0].presetName, "Gate");
    EXPECT_EQ(calls[0].channel, 3);
    EXPECT_EQ(calls[0].stream, 1);
    EXPECT_EQ(calls[1].command, 438);
    EXPECT_EQ(calls[1].param1, 2);
    EXPECT_EQ(calls[1].param2, 0u);
    EXPECT_EQ(calls[1].channel, 3);

    lapi_.FailCommand(438);
    EXPECT_FALSE(Run(9, 2));
}

TEST_F(PtzCommandsTest, FocusModeReadsThenWritesTheNewModeAndKeepsTheScene) {
    struct {
        int32_t action;
        int32_t mode;
    } const cases[] = {{17, 0}, {18, 1}};
    for (const auto& c : cases) {
        lapi_.Clear();
        lapi_.SetFocus(c.mode == 0 ? 1 : 0, 7);
        EXPECT_TRUE(Run(c.action, 6, 6));
        const std::vector<PtzCall> calls = lapi_.Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].command, 418);
        EXPECT_EQ(calls[0].param1, 6);
        EXPECT_EQ(calls[0].param2, 0u);
        EXPECT_EQ(calls[1].command, 419);
        EXPECT_EQ(calls[1].param1, 6);
        EXPECT_EQ(calls[1].focus.Mode, c.mode);
        EXPECT_EQ(calls[1].focus.Scene, 7);
        EXPECT_EQ(calls[1].channel, 3);
    }
}

TEST_F(PtzCommandsTest, FocusModeStopsAtAFailedReadAndReportsAFailedWrite) {
    lapi_.FailCommand(418);
    EXPECT_FALSE(Run(17, 1, 1));
    EXPECT_EQ(lapi_.Calls().size(), 1u);
    lapi_.SucceedAll();
    lapi_.FailCommand(419);
    lapi_.Clear();
    EXPECT_FALSE(Run(18, 1, 1));
    EXPECT_EQ(lapi_.Calls().size(), 2u);
}

TEST_F(PtzCommandsTest, EachPatrolActionRunsTheCommandOfItsOwnNumber) {
    std::set<IIPCamPTZ_API*> objects;
    for (int32_t action = 40; action <= 45; ++action) {
        lapi_.Clear();
        EXPECT_TRUE(Run(action, 2));
        const std::vector<PtzCall> calls = lapi_.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, action);
        EXPECT_EQ(calls[0].param1, 2);
        EXPECT_EQ(calls[0].param2, 0u);
        EXPECT_EQ(calls[0].channel, 3);
        auto* patrol = dynamic_cast<Patrol*>(controller_.FindCommand(action));
        ASSERT_NE(patrol, nullptr);
        EXPECT_EQ(patrol->command(), action);
        objects.insert(patrol);
    }
    EXPECT_EQ(objects.size(), 6u);
}

TEST_F(PtzCommandsTest, TheMapHoldsExactlyTheKnownActions) {
    const std::vector<int32_t> expected = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 17, 18, 25, 40, 41, 42, 43, 44, 45};
    std::vector<int32_t> actions = controller_.ActionNumbers();
    std::sort(actions.begin(), actions.end());
    EXPECT_EQ(actions, expected);
}

// Every host thread asks for another action on another camera; the shared
// command objects must see one call at a time and send each camera's own code.
TEST_F(PtzCommandsTest, ConcurrentActionsRunOneAtATimeEachWithItsOwnCodeAndChannel) {
    struct Job {
        int32_t action;
        int32_t value;
        uint32_t code;
    } const jobs[] = {{0, 1, 1026}, {0, 0, 2305}, {1, 1, 1028},  {5, 1, 772},
                      {5, 0, 771},  {6, 1, 514},  {14, 1, 2050}, {0, 1, 1026}};
    constexpr int kRounds = 3;
    lapi_.SetDelay(std::chrono::milliseconds(5));
    std::vector<DeviceRecord> devices(std::size(jobs));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (size_t i = 0; i < std::size(jobs); ++i) {
        FillDevice(&devices[i], static_cast<int32_t>(10 + i));
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                PtzActionRecord record;
                record.action = jobs[i].action;
                record.value = jobs[i].value;
                record.device = &devices[i];
                failures += GetPTZController()->Run(&record) ? 0 : 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(lapi_.MaxConcurrent(), 1);
    const std::vector<PtzCall> calls = lapi_.Calls();
    ASSERT_EQ(calls.size(), std::size(jobs) * kRounds);
    for (const PtzCall& call : calls) {
        const size_t i = static_cast<size_t>(call.param1 - 10);
        ASSERT_LT(i, std::size(jobs));
        EXPECT_EQ(call.ctrl.PTZCmd, jobs[i].code) << "camera " << i;
        EXPECT_EQ(call.channel, call.param1);
    }
}

// The fake sees overlap when there is some: the check above is not vacuous.
TEST_F(PtzCommandsTest, TheFakeDispatcherNoticesOverlappingCalls) {
    lapi_.SetDelay(std::chrono::milliseconds(300));
    auto call = [this] {
        LapiRequest request;
        request.SetCommand(433, 1, 0);
        lapi_.Execute(&request);
    };
    std::thread a(call);
    std::thread b(call);
    a.join();
    b.join();
    EXPECT_EQ(lapi_.MaxConcurrent(), 2);
}

}  // namespace
}  // namespace korb
