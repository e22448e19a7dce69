// Cameras end to end: the staged plug-in loaded the way the host loads it,
// logged in to the simulated recorder over HTTP, live video from a real RTSP
// server through the staged RTSP client library, record-status events, an
// alarm output, and the camera going away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/built_in_recorder.h"
#include "e2e/staged_module.h"
#include "fixtures/rtsp_server_fixture.h"
#include "host_login.h"
#include "platform/testing/test_tick_file.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"
#include "stream/rtsp_client_api.h"

namespace korb::e2e {
namespace {

constexpr uint32_t kRecordStatusEvent = 33009;

// The record-status event's data: eleven words, word 7 channels 1 to 32.
struct RecStatusWords {
    uint32_t word[11];
};

// The module's tick comes from this file (KORB_TEST_CLOCK), so that a test
// can let its caches grow old without waiting.
testing::TestTickFile& TestClock() {
    static testing::TestTickFile clock(50000000);
    static const bool named = (clock.Export(), true);
    (void)named;
    return clock;
}

class CameraEndToEndTest : public StagedModuleTest {
protected:
    void SetUp() override {
        TestClock();  // before the module reads its first tick
        StagedModuleTest::SetUp();
        ASSERT_TRUE(sim_.Start(&error_)) << error_;
        login_ = host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), "CH1_0");
    }
    void TearDown() override {
        if (index_ >= 0) {
            exports().DURerIDisconnect(index_);
        }
        sim_.Stop();
        StagedModuleTest::TearDown();
    }

    // Logs in and registers the host's object callback.
    void Login() {
        index_ = exports().DURerIConnect(&login_, &connect_, &object_);
        ASSERT_GE(index_, 0);
        ASSERT_EQ(connect_.Count(), 1u);
        ASSERT_EQ(connect_.Calls()[0].status, 0);
        ASSERT_NE(object_, nullptr);
        ASSERT_TRUE(object_->SetCallback(&host_));
    }
    void Disconnect() {
        exports().DURerIDisconnect(index_);
        index_ = -1;
    }
    bool Events(bool on) {
        uint8_t data[8] = {};
        data[4] = on ? 1 : 0;
        return object_->m_pConnection->Extend(376, data, nullptr);
    }
    // True when nothing more of the slot arrives for the time given.
    bool QuietFor(host::ObjectSlot slot, uint32_t ms) {
        const size_t before = host_.Count(slot);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return host_.Count(slot) == before;
    }

    sim::RecorderSim sim_;
    std::string error_;
    LoginInfo login_{};
    host::RecordingConnectCallback connect_;
    host::RecordingObjectCallback host_;
    IDURerIObject* object_ = nullptr;
    int32_t index_ = -1;
};

TEST_F(CameraEndToEndTest, LoginHandsTheHostTheCameraAndItsCamInfo) {
    ASSERT_NO_FATAL_FAILURE(Login());
    const host::ConnectCall call = connect_.Calls()[0];
    EXPECT_EQ(call.reason, 0);
    ASSERT_TRUE(call.hasCamInfo);
    EXPECT_EQ(FirstDifferentByte(call.camInfo, ExpectedCamInfo()), sizeof(CamInfo));

    // The parts the host reads from the object's words.
    EXPECT_NE(object_->m_pConnection, nullptr);
    EXPECT_NE(object_->m_pVideo, nullptr);
    EXPECT_NE(object_->m_pAudio, nullptr);
    EXPECT_NE(object_->m_pIOCtrl, nullptr);
    EXPECT_NE(object_->m_pPTZ, nullptr);
    EXPECT_NE(object_->m_pCallback, nullptr);
    EXPECT_EQ(object_->m_pReserved5, nullptr);
    void* bridge = nullptr;
    ASSERT_TRUE(object_->m_pConnection->Extend(7000, &bridge, nullptr));
    EXPECT_EQ(bridge, object_->m_pCallback);

    EXPECT_TRUE(capture_->WaitFor("[DX-KORB] Login OK. IP=127.0.0.1, Index=", 1, 2000));
}

TEST_F(CameraEndToEndTest, LiveVideoReachesTheHostUntilTheCameraGoes) {
    test::RtspServer rtsp;
    ASSERT_TRUE(rtsp.Start()) << rtsp.error();
    ASSERT_TRUE(sim_.SetLiveStreamUrl(1, 0, rtsp.Url()));
    ASSERT_NO_FATAL_FAILURE(Login());

    std::atomic<int> stamped{0};
    host_.SetInspector([&](const host::ObjectCall& c) {
        if (c.slot != host::ObjectSlot::kVideoRaw || c.data == nullptr) {
            return;
        }
        const auto* frame = static_cast<const RtspVideoFrame*>(c.data);
        const uint8_t mac[6] = {0x48, 0xea, 0x63, 0x10, 0x20, 0x01};
        const auto* extra = static_cast<const uint8_t*>(frame->extension);
        if (frame->cameraNumber == 0 && frame->hostFlag == 1 && extra != nullptr &&
            std::memcmp(extra + 4, mac, 6) == 0 && frame->length > 0) {
            ++stamped;
        }
    });
    ASSERT_TRUE(object_->m_pVideo->GetStream(true, 0, nullptr));
    ASSERT_TRUE(host_.WaitForCalls(host::ObjectSlot::kVideoRaw, 10, 15000));
    EXPECT_GE(stamped.load(), 10);
    size_t url_queries = 0;
    for (const sim::LoggedRequest& r : sim_.Log()) {
        url_queries +=
            r.authenticated && r.path == "/LAPI/V1.0/Channels/1/Media/Video/Streams/0/LiveStreamURL"
                ? 1
                : 0;
    }
    EXPECT_EQ(url_queries, 1u);
    EXPECT_FALSE(object_->m_pVideo->GetStream(true, 0, nullptr));  // already running

    Disconnect();
    EXPECT_TRUE(capture_->WaitFor("[DX-KORB] Stream stop sucess. devIndex=1 stream=0", 1, 2000));
    EXPECT_TRUE(capture_->WaitFor("RTSP Release index=", 1, 2000));
    EXPECT_TRUE(QuietFor(host::ObjectSlot::kVideoRaw, 300));
}

TEST_F(CameraEndToEndTest, RecordStatusEventsEveryThreeSecondsUntilSwitchedOff) {
    ASSERT_TRUE(sim_.SetRecordStatus(2, 0));
    ASSERT_NO_FATAL_FAILURE(Login());
    ASSERT_TRUE(Events(true));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host_.WaitForEvents(kRecordStatusEvent, 1, 5000));

    auto last_status = [&] {
        RecStatusWords words{};
        for (const host::ObjectCall& c : host_.Calls(host::ObjectSlot::kEvent)) {
            if (c.hasEvent && c.event.eventType == kRecordStatusEvent &&
                c.eventData.size() == sizeof(words)) {
                std::memcpy(&words, c.eventData.data(), sizeof(words));
            }
        }
        return words;
    };
    // Online channels whose schedule records: all but 4, 9, 13 (offline), 5
    // (schedule off) and 2 (set above).
    EXPECT_EQ(last_status().word[7],
              0xFFFFu & ~((1u << 1) | (1u << 3) | (1u << 4) | (1u << 8) | (1u << 12)));

    // The recorder changes; once the cached status is old the next report shows it.
    ASSERT_TRUE(sim_.SetRecordStatus(2, 1));
    TestClock().Advance(3000);
    ASSERT_TRUE(host_.WaitForEvents(kRecordStatusEvent, 2, 5000));
    const auto second = std::chrono::steady_clock::now();
    EXPECT_GE(second - start, std::chrono::milliseconds(2500));
    EXPECT_NE(last_status().word[7] & (1u << 1), 0u);
    const auto calls = host_.Calls(host::ObjectSlot::kEvent);
    EXPECT_EQ(calls.back().event.channelIndex, 0);

    // Switched off: no report after the switch.
    ASSERT_TRUE(Events(false));
    EXPECT_TRUE(QuietFor(host::ObjectSlot::kEvent, 3500));
}

TEST_F(CameraEndToEndTest, RecordStatusEventsEndWithTheCamera) {
    ASSERT_NO_FATAL_FAILURE(Login());
    ASSERT_TRUE(Events(true));
    ASSERT_TRUE(host_.WaitForEvents(kRecordStatusEvent, 1, 5000));
    Disconnect();
    EXPECT_TRUE(QuietFor(host::ObjectSlot::kEvent, 3500));
}

TEST_F(CameraEndToEndTest, AlarmOutputSwitchedByTheHostShowsInTheRecorder) {
    ASSERT_NO_FATAL_FAILURE(Login());
    ASSERT_TRUE(object_->m_pIOCtrl->SetOutputPinValue(1, 1, 0, 0));
    const Json::Value state = sim_.State();
    EXPECT_EQ(state["AlarmOutputs"][1]["ID"].asInt(), 2);
    EXPECT_EQ(state["AlarmOutputs"][1]["Status"].asInt(), 1);

    // The I/O lists are cached for a minute; after it the host sees the switch.
    uint32_t inputs = 0, outputs = 0;
    TestClock().Advance(60000);
    ASSERT_TRUE(object_->m_pIOCtrl->GetEnabled(0, &inputs, &outputs, 0, 0));
    EXPECT_EQ(outputs, 1u + (1u << 17));
    EXPECT_EQ(inputs, 2u + (1u << 17) + (1u << 20));  // inputs 2 and 5

    ASSERT_TRUE(object_->m_pIOCtrl->SetOutputPinValue(1, 0, 0, 0));
    EXPECT_EQ(sim_.State()["AlarmOutputs"][1]["Status"].asInt(), 0);
}

}  // namespace
}  // namespace korb::e2e
