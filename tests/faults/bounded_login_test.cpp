// A login ends in bounded time however the recorder misbehaves: in-process
// on korb_core with the real transport over HTTP to the recorder simulator,
// with short time-outs, so that a hang costs a second.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera/ipcam_object.h"
#include "device/device_manager.h"
#include "host_api/host_commands.h"
#include "host_login.h"
#include "http/http_handler_imp.h"
#include "platform/testing/capturing_sink.h"
#include "plugin/korb_imp.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kChannelList[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";

class BoundedLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetHttpTimeouts();
        HttpTimeouts t;
        t.connect_ms = 1000;
        t.exchange_ms = 1000;
        t.long_poll_ms = 2000;
        SetHttpTimeouts(t);
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }
    void TearDown() override {
        sim_.Stop();
        SetHttpTimeouts(saved_);
    }

    // One login of CH1_0; its host status, the time it took, its CamInfo.
    int32_t Login(milliseconds* took, CamInfo* info, int32_t* index) {
        LoginInfo login =
            host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), "CH1_0");
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        const auto start = steady_clock::now();
        *index = korb_.Connect(&login, &callback, &object);
        *took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
        EXPECT_EQ(callback.Count(), 1u);
        if (callback.Count() == 0) {
            return -1;
        }
        *info = callback.Calls()[0].camInfo;
        return callback.Calls()[0].status;
    }

    size_t RequestsAfterTheChannelList() const {
        size_t after = 0;
        bool seen = false;
        for (const sim::LoggedRequest& r : sim_.Log()) {
            if (seen) {
                ++after;
            }
            seen = seen || (r.path == kChannelList && r.status == 200);
        }
        return after;
    }

    HttpTimeouts saved_;
    testing::CapturingSink sink_;
    sim::RecorderSim sim_;
    IPCamObjectFactory cameraFactory_;
    DeviceManager manager_{&cameraFactory_};
    KORB_Imp korb_{&manager_};
};

// A recorder that answers its channel list and then hangs: one query times
// out, the rest of the login's queries are not sent, the login goes through
// with the channel list and says what is missing. The camera list the host
// asks for next is not sent either, for a login's bound after the login.
TEST_F(BoundedLoginTest, RecorderThatHangsAfterItsChannelListCostsOneTimeOut) {
    sim_.SetHangAfterChannelList(true);
    korb_.SetLoginBoundMs(1500);
    milliseconds took{};
    CamInfo info{};
    int32_t index = -1;
    EXPECT_EQ(Login(&took, &info, &index), 0);
    const auto login_end = steady_clock::now();
    EXPECT_LT(took, milliseconds(2000)) << "one time-out of a second, not one per query";
    EXPECT_EQ(RequestsAfterTheChannelList(), 1u) << "only the query that hung went out";
    EXPECT_EQ(sink_.Count("Operation timed out after"), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] Login 127.0.0.1: camera information incomplete, missing "
                          "model, firmware, MAC addresses, cameras, inputs and outputs\n"),
              1u);
    EXPECT_EQ(info.modelName[0], '\0');
    EXPECT_EQ(info.channelMask, 0xffffu) << "the channel list is there";

    // The host's next call: the camera list asks the audio capabilities of
    // every online channel. None of them goes out during the login's bound.
    auto* camera = static_cast<IPCamObject*>(manager_.GetDeviceObject(index));
    ASSERT_NE(camera, nullptr);
    sim_.SetHangAfterChannelList(false);
    const size_t sent = sim_.Log().size();
    void* list = nullptr;
    const auto start = steady_clock::now();
    EXPECT_TRUE(camera->m_pConnection->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr));
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(sim_.Log().size(), sent);
    EXPECT_EQ(sink_.Count("did not answer in time in a login just now"), 13u);

    // A login's bound after the login, the recorder is asked again.
    std::this_thread::sleep_until(login_end + milliseconds(1500));
    EXPECT_TRUE(camera->m_pConnection->Extend(IPCAM_GET_KORB_CAM_INFO, &list, nullptr));
    EXPECT_GT(sim_.Count("/LAPI/V1.0/Channels/1/Media/Audio/Capabilities"), 0u);
    korb_.Disconnect(index);
}

// Answers that each come late but within the exchange's time-out: the
// login's bound ends the exchange that runs past it, and says what is
// missing.
TEST_F(BoundedLoginTest, SlowAnswersEndAtTheLoginsBound) {
    sim_.AddFault(sim::Fault::Delay("/LAPI/V1.0/", 700).Prefix());
    korb_.SetLoginBoundMs(1200);
    milliseconds took{};
    CamInfo info{};
    int32_t index = -1;
    EXPECT_EQ(Login(&took, &info, &index), 0);
    EXPECT_LT(took, milliseconds(1700));
    EXPECT_EQ(sink_.Count("Operation timed out after"), 1u);
    EXPECT_EQ(sink_.Count("camera information incomplete"), 1u);
    korb_.Disconnect(index);
}

// The bound is the login's own: the next login asks the recorder again, and
// a recorder that answers gives the whole camera information.
TEST_F(BoundedLoginTest, TheNextLoginAsksAgain) {
    sim_.AddFault(sim::Fault::Hang("/LAPI/V1.0/Network/Interfaces").Times(1));
    milliseconds took{};
    CamInfo info{};
    int32_t index = -1;
    EXPECT_EQ(Login(&took, &info, &index), 0);
    EXPECT_EQ(info.modelName[0], '\0');
    testing::CapturingSink second;
    EXPECT_EQ(Login(&took, &info, &index), 0);
    EXPECT_STREQ(info.modelName, "KORB-NVR-16");
    EXPECT_EQ(info.inputCount, 8u);
    EXPECT_EQ(second.Count("Not sent"), 0u);
    EXPECT_EQ(second.Count("camera information incomplete"), 0u);
}

}  // namespace
}  // namespace korb
