// What the HTTP client layer does alike on both systems (libcurl on Linux,
// WinINet on Windows), against the scripted peer on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/http_client.h"
#include "platform/testing/http_client_peer.h"

namespace korb {
namespace {

using testing::Answer;
using testing::ClientOptions;
using testing::HttpClientTest;
using testing::ScriptedAnswer;

// The 401 and the answer to it share one bound: a peer slow on both ends
// the exchange when the bound is up, not one bound later.
TEST_F(HttpClientTest, OneBoundForTheWholeExchange) {
    for (uint32_t bound : {600u, 4000u}) {
        SCOPED_TRACE(bound);
        ScriptedAnswer challenge = Answer(401, "denied");
        challenge.delay_ms = 400;
        ScriptedAnswer granted = Answer(200, "granted");
        granted.delay_ms = 400;
        Serve({challenge, granted});
        HttpClientRequest c;
        Open(c, "GET", "/slow", ClientOptions(60000, bound));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
        EXPECT_FALSE(c.TimedOut());
        c.AddHeaderIfAbsent("Authorization: Digest x");
        const bool second = c.Send(nullptr, 0, false);
        const auto took = std::chrono::steady_clock::now() - start;
        if (bound == 600u) {
            EXPECT_FALSE(second);
            EXPECT_TRUE(c.TimedOut()) << c.ErrorNumber() << " " << c.ErrorText();
            EXPECT_LT(took, std::chrono::milliseconds(780));
        } else {
            EXPECT_TRUE(second) << c.ErrorText();
            EXPECT_FALSE(c.TimedOut());
        }
        server_->Stop();
    }
}

TEST_F(HttpClientTest, ReplacedHeaderGoesOutOnce) {
    Serve({Answer(401, "again"), Answer(200, "ok")});
    HttpClientRequest c;
    Open(c, "GET", "/r");
    c.AddHeaderIfAbsent("Authorization: Digest first");
    ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
    c.ReplaceHeader("authorization: Digest second");
    ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].CountHeader("Authorization"), 1);
    EXPECT_EQ(requests[1].Header("Authorization"), "Digest second");
}

}  // namespace
}  // namespace korb
