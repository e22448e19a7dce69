#include <gtest/gtest.h>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "local_ports.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

// A recorder that does not answer: the login reaches the dispatcher, fails,
// and the host hears of it exactly once.
TEST_F(StagedModuleTest, LoginToAClosedPortFailsOnce) {
    LoginInfo login = host::MakeLogin("127.0.0.1", host::ClosedLocalPort(), "admin", "secret");
    host::RecordingConnectCallback callback;
    IDURerIObject* object = nullptr;
    EXPECT_EQ(exports().DURerIConnect(&login, &callback, &object), -1);
    ASSERT_EQ(callback.Count(), 1u);
    const host::ConnectCall call = callback.Calls()[0];
    EXPECT_EQ(call.status, 1);
    EXPECT_EQ(call.reason, 512);
    EXPECT_EQ(call.object, nullptr);
    EXPECT_FALSE(call.hasCamInfo);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(capture_->Count("[DX-KORB] LAPI Start, Command: 407, IP:127.0.0.1 "), 1u);
}

}  // namespace
}  // namespace korb::e2e
