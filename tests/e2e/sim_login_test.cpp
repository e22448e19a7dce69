// Logins through the staged module against the recorder simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

constexpr char kChannelList[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";

// Whether a file of this name is mapped into the process.
bool Mapped(const std::string& file_name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + file_name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class SimLoginTest : public StagedModuleTest {
protected:
    void SetUp() override {
        StagedModuleTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }

    LoginInfo SimLogin(const std::string& password, const char* channel = "CH2_0") {
        return host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), password, channel);
    }

    // One DURerIConnect; the callback must have come exactly once.
    host::ConnectCall Connect(LoginInfo login, int32_t* index, IDURerIObject** object = nullptr) {
        host::RecordingConnectCallback callback;
        IDURerIObject* out = nullptr;
        *index = exports().DURerIConnect(&login, &callback, &out);
        EXPECT_EQ(callback.Count(), 1u);
        if (object != nullptr) {
            *object = out;
        }
        return callback.Count() > 0 ? callback.Calls()[0] : host::ConnectCall{};
    }

    sim::RecorderSim sim_;
};

TEST_F(SimLoginTest, LoginGivesCamerasWithIndexesThatAreNeverReused) {
    int32_t index = -1;
    IDURerIObject* first = nullptr;
    host::ConnectCall call = Connect(SimLogin(sim_.password()), &index, &first);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.reason, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(call.object, first);
    EXPECT_TRUE(call.hasCamInfo);
    EXPECT_EQ(capture_->Count("[DX-KORB] Login OK. IP=127.0.0.1, Index=0"), 1u);

    host::RecordingObjectCallback events;
    EXPECT_FALSE(first->SetCallback(nullptr));
    EXPECT_TRUE(first->SetCallback(&events));

    // Within a minute the cached channel list answers the same login.
    const size_t exchanges = sim_.Count(kChannelList);
    IDURerIObject* second = nullptr;
    EXPECT_EQ(Connect(SimLogin(sim_.password()), &index, &second).status, 0);
    EXPECT_EQ(index, 1);
    EXPECT_NE(second, first);
    EXPECT_EQ(sim_.Count(kChannelList), exchanges);

    EXPECT_EQ(exports().DURerIDisconnect(1), 0);
    EXPECT_EQ(Connect(SimLogin(sim_.password()), &index).status, 0);
    EXPECT_EQ(index, 2);
}

// The sanitizer builds link the RTSP library with -z nodelete (unmapping
// FFmpeg's dependencies would turn their load-time blocks into leak reports):
// there it stays mapped after the unload.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRtspLibraryStaysMapped = true;
#else
constexpr bool kRtspLibraryStaysMapped = false;
#endif

// The RTSP client library comes and goes with the module: mapped while the
// module is loaded (the login's camera creates its library object, the
// disconnect releases it), unmapped once the host unloads the module, and
// mapped again when the host loads the module again.
TEST_F(SimLoginTest, RtspLibraryIsFreedWithTheModule) {
    auto loginAndUnload = [&] {
        int32_t index = -1;
        ASSERT_EQ(Connect(SimLogin(sim_.password()), &index).status, 0);
        EXPECT_EQ(exports().DURerIDisconnect(index), 0);
        module_.reset();
    };
    EXPECT_TRUE(Mapped("KORB.so"));
    EXPECT_TRUE(Mapped("DrexaRTSP_Client.so"));
    ASSERT_NO_FATAL_FAILURE(loginAndUnload());
    EXPECT_FALSE(Mapped("KORB.so"));
    EXPECT_EQ(Mapped("DrexaRTSP_Client.so"), kRtspLibraryStaysMapped);

    std::string error;
    module_ = host::PluginModule::Load(Path(), &error, host::LoadOptions{true});
    ASSERT_NE(module_, nullptr) << error;
    EXPECT_TRUE(Mapped("DrexaRTSP_Client.so"));
    ASSERT_NO_FATAL_FAILURE(loginAndUnload());
    EXPECT_EQ(Mapped("DrexaRTSP_Client.so"), kRtspLibraryStaysMapped);
}

TEST_F(SimLoginTest, RefusedLoginReportsStatusTwo) {
    sim_.AddFault(sim::Fault::Refusal(kChannelList, 1, 50808, "locked").Times(1));
    int32_t index = 0;
    host::ConnectCall call = Connect(SimLogin(sim_.password()), &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(call.status, 2);
    EXPECT_EQ(call.reason, 512);
    EXPECT_EQ(call.object, nullptr);
}

TEST_F(SimLoginTest, WrongPasswordIsRefusedAlsoWhileTheRecorderIsCached) {
    int32_t index = -1;
    ASSERT_EQ(Connect(SimLogin(sim_.password()), &index).status, 0);
    host::ConnectCall call = Connect(SimLogin("not-the-password"), &index);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(call.status, 1);
    EXPECT_EQ(call.reason, 512);
}

}  // namespace
}  // namespace korb::e2e
