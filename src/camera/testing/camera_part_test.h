#pragma once
// The setting of a camera part under test: the simulated recorder, the test
// clock, caches of the test's own, the camera's record as login fills it, a
// fake library object and a real callback bridge, all in the part's context.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/camera_context.h"
#include "device/device_caches.h"
#include "device/device_record.h"
#include "device/testing/sim_counts.h"
#include "host_login.h"
#include "lapi/lapi_request.h"
#include "platform/clock.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"
#include "platform/text.h"
#include "recorder_sim.h"
#include "stream/ipcam_callback.h"
#include "stream/testing/fake_rtsp_client.h"

namespace korb::testing {

class CameraPartTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousClock_ = SetClock(&clock_);
        ASSERT_TRUE(sim_.Start(&error_)) << error_;
        SetChannelName("CH1_0");
    }
    void TearDown() override { SetClock(previousClock_); }

    // The record as AddDevice fills it for a login with this channel text.
    void SetChannelName(const std::string& channel_name) {
        channelName_ = channel_name;
        record_ = DeviceRecord();
        record_.index = 7;
        record_.login = host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(),
                                        channelName_.c_str());
        CopyTerminated(record_.address, "127.0.0.1");
        CopyTerminated(record_.userName, sim_.user().c_str());
        CopyTerminated(record_.password, sim_.password().c_str());
        record_.port = sim_.port();
        CopyTerminated(record_.channelName, channelName_.c_str());
        ScanChannelName(record_.channelName, &record_.channel, &record_.stream);
        login_ = record_.login;
        bridge_ = std::make_unique<IPCamCallback>(&login_, &library_, &record_.camInfo);
    }

    // The context the camera object would build the part with.
    CameraContext Context(IRTSP_Client* library) {
        CameraContext camera;
        camera.index = record_.index;
        camera.login = &login_;
        camera.library = library;
        camera.bridge = bridge_.get();
        camera.record = &record_;
        camera.caches = &caches_;
        return camera;
    }
    CameraContext Context() { return Context(&library_); }

    std::string Lapi(const std::string& path) const { return std::string(kLapi) + path; }

    ManualClock clock_;
    Clock* previousClock_ = nullptr;
    CapturingSink sink_;
    sim::RecorderSim sim_;
    std::string error_;
    DeviceCaches caches_;
    std::string channelName_;
    DeviceRecord record_;
    LoginInfo login_{};
    FakeRtspClient library_;
    std::unique_ptr<IPCamCallback> bridge_;
};

}  // namespace korb::testing
