// The fault suite's login cases through the staged module, loaded the way the
// host loads it: the real time-outs apply (a hang costs the 20 s of an
// ordinary exchange), the host hears of each login exactly once, the module
// writes its line, and the next login against the healthy recorder succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

constexpr char kChannelList[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
// The platform's ordinary exchange time-out, and what a login may take beyond it.
constexpr int64_t kExchangeMs = 20000;
constexpr int64_t kSlackMs = 5000;

struct StagedCase {
    const char* name;
    sim::Fault (*fault)();
    int32_t status;    // reported to the host
    const char* line;  // the module's line for the fault
};

void PrintTo(const StagedCase& c, std::ostream* os) {
    *os << c.name;
}

const StagedCase kCases[] = {
    {"Hang", [] { return sim::Fault::Hang(kChannelList); }, 1, "Operation timed out"},
    {"Refusal", [] { return sim::Fault::Refusal(kChannelList, 1, 50808, "locked"); }, 2,
     "LAPI Command 407 refused: ResponseCode 1, StatusCode 50808"},
    {"UnauthorizedForever", [] { return sim::Fault::UnauthorizedForever(kChannelList); }, 1,
     "HTTP request failed with status code 401 after authentication"},
    {"Garbage", [] { return sim::Fault::RawBody(kChannelList, "<html>busy</html>"); }, 1,
     "LAPI Command 407: the answer is not a JSON envelope"},
    {"Reset", [] { return sim::Fault::ResetAfter(kChannelList, 180); }, 1,
     "Connection reset by peer"},
};

class StagedLoginFaultTest : public StagedModuleTest,
                             public ::testing::WithParamInterface<StagedCase> {
protected:
    void SetUp() override {
        StagedModuleTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }

    // One DURerIConnect; the status the host heard (exactly once).
    int32_t Connect(int32_t* index) {
        LoginInfo login =
            host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), "CH1_0");
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        *index = exports().DURerIConnect(&login, &callback, &object);
        EXPECT_EQ(callback.Count(), 1u);
        return callback.Count() == 1 ? callback.Calls()[0].status : -1;
    }

    sim::RecorderSim sim_;
};

TEST_P(StagedLoginFaultTest, LoginFailsWithinTheTimeOutAndTheNextOneSucceeds) {
    const StagedCase& c = GetParam();
    sim_.AddFault(c.fault());
    int32_t index = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect(&index), c.status);
    const int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
    EXPECT_EQ(index, -1);
    EXPECT_LE(elapsed_ms, kExchangeMs + kSlackMs);
    EXPECT_GE(capture_->Count(c.line), 1u) << c.line;

    sim_.ClearFaults();
    EXPECT_EQ(Connect(&index), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(exports().DURerIDisconnect(index), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, StagedLoginFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StagedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korb::e2e
