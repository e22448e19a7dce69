// The camera's PTZ part against the recorder simulator on 127.0.0.1: what the
// recorder receives for moves, stops, presets, patrols, focus and the
// command-byte forms, the CGI request text, the preset-name cache over time
// and concurrent host threads.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_record.h"
#include "host_api/host_records.h"
#include "host_login.h"
#include "platform/clock.h"
#include "platform/testing/manual_clock.h"
#include "ptz/base64.h"
#include "ptz/ipcam_ptz.h"
#include "recorder_sim.h"

namespace korb {
namespace {

using sim::LoggedRequest;
using sim::RecorderSim;

constexpr char kCtrlPath1[] = "/LAPI/V1.0/Channels/1/PTZ/PTZCtrl";

Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Bodies may carry a terminating zero.
    const size_t length = strnlen(text.data(), text.size());
    reader->parse(text.data(), text.data() + length, &root, &errors);
    return root;
}

// A camera on a channel of the simulated recorder.
struct SimCamera {
    SimCamera(const RecorderSim& sim, int channel, const std::string& password) {
        std::snprintf(channelText, sizeof(channelText), "CH%d_0", channel);
        login = host::MakeLogin("127.0.0.1", sim.port(), sim.user(), password, channelText);
        login.hostWords[LoginWord(416)] = 3000;
        record.login = login;
        std::strcpy(record.channelName, channelText);
        record.channel = channel;
        std::strcpy(record.address, "127.0.0.1");
        record.port = sim.port();
        CameraContext camera;
        camera.index = channel - 1;
        camera.login = &login;
        camera.record = &record;
        ptz = std::make_unique<IPCamPTZ>(camera);
    }

    char channelText[16] = {};
    LoginInfo login;
    DeviceRecord record;
    std::unique_ptr<IPCamPTZ> ptz;
};

class PtzRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        camera_ = std::make_unique<SimCamera>(sim_, 1, sim_.password());
        previousClock_ = SetClock(&clock_);
    }
    void TearDown() override {
        SetClock(previousClock_);
        sim_.Stop();
    }

    // Authenticated requests with this path and method, in arrival order.
    std::vector<LoggedRequest> Received(const std::string& path, const std::string& method) {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& r : sim_.Log()) {
            if (r.authenticated && r.path == path && r.method == method) {
                out.push_back(r);
            }
        }
        return out;
    }
    // The PTZCtrl bodies channel 1 received, then forgets the log.
    std::vector<Json::Value> TakeMoves() {
        std::vector<Json::Value> bodies;
        for (const LoggedRequest& r : Received(kCtrlPath1, "PUT")) {
            bodies.push_back(ParseJson(r.body));
        }
        sim_.ClearLog();
        return bodies;
    }

    RecorderSim sim_;
    std::unique_ptr<SimCamera> camera_;
    ManualClock clock_;
    Clock* previousClock_ = nullptr;
};

struct MoveCase {
    int32_t action;
    int32_t value;
    uint32_t code;
    uint32_t speed;
};

TEST_F(PtzRecorderTest, MovesAndStopsReachTheRecorderAsPTZCtrlBodies) {
    const MoveCase cases[] = {
        {0, 3, 1026, 5}, {0, 0, 2305, 0},  {0, -1, 2305, 0}, {1, 1, 1028, 5},  {2, 1, 1284, 5},
        {3, 1, 1282, 5}, {11, 1, 1796, 5}, {12, 1, 2052, 5}, {13, 1, 1794, 5}, {14, 1, 2050, 5},
        {4, -1, 770, 5}, {4, 0, 2305, 0},  {5, 1, 772, 5},   {5, 0, 771, 0},   {6, 1, 514, 5},
        {6, 0, 513, 0},  {7, 1, 516, 5},   {7, 0, 515, 0},   {25, 0, 515, 0},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action) + " value " + std::to_string(c.value));
        EXPECT_TRUE(camera_->ptz->SetPTZAction(0, c.action, c.value, nullptr));
        const std::vector<Json::Value> bodies = TakeMoves();
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0]["PTZCmd"].asUInt(), c.code);
        EXPECT_EQ(bodies[0]["Para1"].asUInt(), c.speed);
        EXPECT_EQ(bodies[0]["Para2"].asUInt(), c.speed);
        EXPECT_EQ(bodies[0]["Para3"].asUInt(), 0u);
    }
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["LastCommand"]["PTZCmd"].asUInt(), 515u);
}

TEST_F(PtzRecorderTest, ARefusedStopFailsAndNoMoveFollows) {
    sim_.AddFault(sim::Fault::Refusal(kCtrlPath1, 1, 60001));
    EXPECT_FALSE(camera_->ptz->SetPTZAction(0, 0, 0, nullptr));
    EXPECT_FALSE(camera_->ptz->SetPTZAction(0, 0, 2, nullptr));
    const std::vector<Json::Value> bodies = TakeMoves();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["PTZCmd"].asUInt(), 2305u);
    EXPECT_EQ(bodies[1]["PTZCmd"].asUInt(), 1026u);
}

TEST_F(PtzRecorderTest, CommandByteFormsReachTheRecorder) {
    const uint8_t zoom_in[] = {0x21, 4, 7};
    const uint8_t zoom_stop[] = {0x21, 4, 0};
    const uint8_t fine_stop[] = {0, 0xFF, 0, 0, 0};
    const uint8_t fine_left[] = {0, 16, 0, 0, 0};
    EXPECT_TRUE(camera_->ptz->SetPTZActionByCmd(0, zoom_in, 3, nullptr));
    EXPECT_TRUE(camera_->ptz->SetPTZActionByCmd(0, zoom_stop, 3, nullptr));
    EXPECT_TRUE(camera_->ptz->SetPTZActionByCmd(0, fine_stop, 5, nullptr));
    EXPECT_TRUE(camera_->ptz->SetPTZActionByCmd(0, fine_left, 5, nullptr));
    const std::vector<Json::Value> bodies = TakeMoves();
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]["PTZCmd"].asUInt(), 770u);
    EXPECT_EQ(bodies[0]["Para1"].asUInt(), 5u);
    EXPECT_EQ(bodies[1]["PTZCmd"].asUInt(), 2305u);
    EXPECT_EQ(bodies[2]["PTZCmd"].asUInt(), 2305u);
    EXPECT_EQ(bodies[3]["PTZCmd"].asUInt(), 1284u);
}

TEST_F(PtzRecorderTest, PresetsAreSetAndVisitedOnTheCamerasChannel) {
    char name[] = "Dock";
    EXPECT_TRUE(camera_->ptz->SetPTZAction(0, 8, 4, name));
    const std::vector<LoggedRequest> set = Received("/LAPI/V1.0/Channels/1/PTZ/Presets/4", "PUT");
    ASSERT_EQ(set.size(), 1u);
    const Json::Value body = ParseJson(set[0].body);
    EXPECT_EQ(body["ID"].asInt(), 4);
    EXPECT_EQ(body["Name"].asString(), "Dock");

    // Index 3 is preset 4.
    EXPECT_TRUE(camera_->ptz->SetPTZActionByIndex(3, 9, 0, 0, 0, 0, 0));
    EXPECT_EQ(Received("/LAPI/V1.0/Channels/1/PTZ/Presets/4/Goto", "PUT").size(), 1u);
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["CurrentPreset"].asInt(), 4);

    char read[64] = {};
    EXPECT_TRUE(camera_->ptz->GetPresetName(3, read, 0, 0));
    EXPECT_STREQ(read, "Dock");

    // The recorder refuses a preset it does not have.
    EXPECT_FALSE(camera_->ptz->SetPTZAction(0, 9, 200, nullptr));
}

TEST_F(PtzRecorderTest, PresetNamesAreFetchedOnceInFiveSeconds) {
    const std::string presets = "/LAPI/V1.0/Channels/1/PTZ/Presets";
    char name[64] = {};
    EXPECT_TRUE(camera_->ptz->GetPresetName(0, name, 0, 0));
    const std::string first = name;
    EXPECT_FALSE(first.empty());
    clock_.Advance(2000);
    EXPECT_TRUE(camera_->ptz->GetPresetName(1, name, 0, 0));
    EXPECT_EQ(Received(presets, "GET").size(), 1u);

    sim_.UpdateState(
        [](Json::Value& state) { state["Channels"][0]["PTZ"]["Presets"][0]["Name"] = "Renamed"; });
    clock_.Advance(2999);
    EXPECT_TRUE(camera_->ptz->GetPresetName(0, name, 0, 0));
    EXPECT_EQ(std::string(name), first);
    clock_.Advance(1);
    EXPECT_TRUE(camera_->ptz->GetPresetName(0, name, 0, 0));
    EXPECT_STREQ(name, "Renamed");
    EXPECT_EQ(Received(presets, "GET").size(), 2u);

    // Not there: true, the buffer unchanged, no fetch within the lifetime.
    std::strcpy(name, "untouched");
    EXPECT_TRUE(camera_->ptz->GetPresetName(99, name, 0, 0));
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(Received(presets, "GET").size(), 2u);
}

TEST_F(PtzRecorderTest, PatrolsChooseTheirUrlFromTheRecordedPatrolList) {
    EXPECT_TRUE(camera_->ptz->SetPTZAction(0, 40, 1, nullptr));
    EXPECT_EQ(Received("/LAPI/V1.0/Channels/1/PTZ/RecordedPatrols", "GET").size(), 1u);
    EXPECT_EQ(Received("/LAPI/V1.0/Channels/1/PTZ/Patrols/0/Start", "PUT").size(), 1u);
    EXPECT_TRUE(camera_->ptz->SetPTZAction(0, 41, 1, nullptr));
    EXPECT_EQ(Received("/LAPI/V1.0/Channels/1/PTZ/RecordedPatrols/0/Stop", "PUT").size(), 1u);
    for (int32_t action : {42, 43, 44, 45}) {
        EXPECT_TRUE(camera_->ptz->SetPTZAction(0, action, 2, nullptr)) << action;
    }
    EXPECT_EQ(Received("/LAPI/V1.0/Channels/1/PTZ/RecordedPatrols/1/StopRecord", "PUT").size(), 4u);
}

TEST_F(PtzRecorderTest, FocusModeIsWrittenWithTheSceneTheRecorderHad) {
    sim_.UpdateState([](Json::Value& state) {
        state["Channels"][0]["PTZ"]["FocusInfo"]["Mode"] = 1;
        state["Channels"][0]["PTZ"]["FocusInfo"]["Scene"] = 3;
    });
    const std::string focus = "/LAPI/V1.0/Channels/1/Image/FocusInfo";
    EXPECT_TRUE(camera_->ptz->SetPTZAction(0, 17, 1, nullptr));
    std::vector<LoggedRequest> puts = Received(focus, "PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(ParseJson(puts[0].body)["Mode"].asInt(), 0);
    EXPECT_EQ(ParseJson(puts[0].body)["Scene"].asInt(), 3);

    EXPECT_TRUE(camera_->ptz->SetPTZAction(0, 18, 1, nullptr));
    puts = Received(focus, "PUT");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(ParseJson(puts[1].body)["Mode"].asInt(), 1);
    EXPECT_EQ(ParseJson(puts[1].body)["Scene"].asInt(), 3);
    EXPECT_EQ(Received(focus, "GET").size(), 2u);

    // A failed read sends no write.
    sim_.AddFault(sim::Fault::Status(focus, 500).ForMethod("GET"));
    EXPECT_FALSE(camera_->ptz->SetPTZAction(0, 17, 1, nullptr));
    EXPECT_EQ(Received(focus, "PUT").size(), 2u);
}

TEST_F(PtzRecorderTest, TheCgiPathSendsItsFixedRequestWithBasicCredentials) {
    const uint8_t start_cruise[] = {0, 26};
    EXPECT_TRUE(camera_->ptz->SetPTZActionByCmd(0, start_cruise, 2, nullptr));
    const uint8_t end_cruise[] = {0, 38};
    EXPECT_TRUE(camera_->ptz->SetPTZActionByCmd(0, end_cruise, 2, nullptr));
    const std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/cgi-bin/setcruise.cgi?startcruise=0");
    EXPECT_EQ(log[0].Header("Host"), "127.0.0.1:" + std::to_string(sim_.port()));
    EXPECT_EQ(log[0].Header("Authorization"),
              "Basic " + Base64Encode(sim_.user() + ":" + sim_.password()));
    EXPECT_EQ(log[0].Header("Connection"), "Close");
    EXPECT_EQ(log[0].Header("Cache-Control"), "no-cache");
    EXPECT_TRUE(log[0].authenticated);
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[1].target, "/cgi-bin/setcruise.cgi?endcruise=0");
}

TEST_F(PtzRecorderTest, TheCgiPathFailsOnAWrongPasswordAndOnARecorderError) {
    SimCamera wrong(sim_, 1, "not-the-password");
    const uint8_t autopan[] = {0, 1};
    EXPECT_FALSE(wrong.ptz->SetPTZActionByCmd(0, autopan, 2, nullptr));
    ASSERT_EQ(sim_.Log().size(), 1u);
    EXPECT_EQ(sim_.Log()[0].status, 401);

    sim_.AddFault(sim::Fault::Status("/cgi-bin/com/ptz.cgi", 500));
    EXPECT_FALSE(camera_->ptz->SetPTZActionByCmd(0, autopan, 2, nullptr));
    // A code outside the table sends nothing.
    const uint8_t none[] = {0, 47};
    EXPECT_FALSE(camera_->ptz->SetPTZActionByCmd(0, none, 2, nullptr));
    EXPECT_EQ(sim_.Log().size(), 2u);
}

// Cameras on two channels moved from several host threads at once: every
// request carries its own camera's code (the command objects are shared).
TEST_F(PtzRecorderTest, ConcurrentHostThreadsEachSendTheirOwnCamerasMove) {
    SimCamera second(sim_, 2, sim_.password());
    constexpr int kThreads = 6;
    constexpr int kRounds = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            IPCamPTZ* ptz = t % 2 == 0 ? camera_->ptz.get() : second.ptz.get();
            const int32_t action = t % 2 == 0 ? 0 : 3;  // up on channel 1, right on channel 2
            for (int i = 0; i < kRounds; ++i) {
                failures += ptz->SetPTZAction(0, action, 1, nullptr) ? 0 : 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const auto one = Received(kCtrlPath1, "PUT");
    const auto two = Received("/LAPI/V1.0/Channels/2/PTZ/PTZCtrl", "PUT");
    ASSERT_EQ(one.size(), static_cast<size_t>(kThreads / 2 * kRounds));
    ASSERT_EQ(two.size(), static_cast<size_t>(kThreads / 2 * kRounds));
    for (const LoggedRequest& r : one) {
        EXPECT_EQ(ParseJson(r.body)["PTZCmd"].asUInt(), 1026u);
    }
    for (const LoggedRequest& r : two) {
        EXPECT_EQ(ParseJson(r.body)["PTZCmd"].asUInt(), 1282u);
    }
}

}  // namespace
}  // namespace korb
