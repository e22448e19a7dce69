// The HTTP client layer on WinINet against a scripted server on 127.0.0.1:
// what goes on the wire, what WinINet must not do by itself, the Digest
// retry on the same request, the bounds and the errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/http_test_server.h"
#include "platform/testing/http_client_peer.h"

namespace korb {
namespace {

using testing::Answer;
using testing::ClientOptions;
using testing::ReceivedRequest;
using testing::ScriptedAnswer;
using HttpClientWinTest = testing::HttpClientTest;

std::string Body(HttpClientRequest& c, size_t max = 60000) {
    std::string buf(max, '\0');
    size_t n = 0;
    EXPECT_TRUE(c.Read(&buf[0], max, &n)) << c.ErrorText();
    return buf.substr(0, n);
}

TEST_F(HttpClientWinTest, HeadersAreAddedOnlyWhereAbsentAndNoAcceptOrCookieOfItsOwn) {
    Serve({Answer(200, "ok", {"Set-Cookie: session=1"})});
    HttpClientRequest c;
    Open(c, "GET", "/LAPI/V1.0/a b?x=1");
    c.AddHeaderIfAbsent("X-One: 1\r\nx-one: 2\r\nX-Two: 3\r\n");
    c.AddHeaderIfAbsent("X-Two: 4");
    ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
    EXPECT_EQ("ok", Body(c));
    ASSERT_TRUE(c.OpenRequest("GET", "/again"));
    ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
    const auto requests = server_->Requests();
    ASSERT_EQ(2u, requests.size());
    const ReceivedRequest& r = requests[0];
    EXPECT_EQ(0u, r.head.rfind("GET /LAPI/V1.0/a%20b?x=1 HTTP/1.1\r\n", 0)) << r.head;
    EXPECT_EQ("1", r.Header("X-One"));
    EXPECT_EQ(1, r.CountHeader("X-One"));
    EXPECT_EQ("3", r.Header("X-Two"));
    EXPECT_EQ("DrexaULAPI", r.Header("User-Agent"));
    EXPECT_EQ("127.0.0.1:" + std::to_string(server_->port()), r.Header("Host"));
    EXPECT_EQ(0, r.CountHeader("Accept"));
    EXPECT_EQ(0, r.CountHeader("Authorization"));
    EXPECT_EQ(0, requests[1].CountHeader("Cookie")) << requests[1].head;
}

TEST_F(HttpClientWinTest, AChallengeIsLeftToTheCallerWhoSendsAgainOnTheSameRequest) {
    const std::string challenge =
        "WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"";
    Serve({Answer(401, "no", {challenge}), Answer(200, "{\"ok\":1}")});
    HttpClientRequest c;
    Open(c, "PUT", "/LAPI/V1.0/x");
    const std::string body = "{\"a\":1}";
    ASSERT_TRUE(c.Send(body.data(), body.size(), true)) << c.ErrorText();
    uint32_t status = 0;
    ASSERT_TRUE(c.QueryStatusCode(&status));
    EXPECT_EQ(401u, status);
    std::string raw;
    ASSERT_TRUE(c.QueryRawHeaders(&raw));
    EXPECT_EQ(0u, raw.rfind("HTTP/1.1 401 ", 0)) << raw;
    EXPECT_NE(std::string::npos, raw.find(challenge + "\r\n")) << raw;
    EXPECT_EQ("\r\n\r\n", raw.substr(raw.size() - 4));

    c.AddHeaderIfAbsent("Authorization: Digest username=\"u\"");
    ASSERT_TRUE(c.Send(body.data(), body.size(), true)) << c.ErrorText();
    ASSERT_TRUE(c.QueryStatusCode(&status));
    EXPECT_EQ(200u, status);
    EXPECT_EQ("{\"ok\":1}", Body(c));
    const auto requests = server_->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(0, requests[0].CountHeader("Authorization"));
    EXPECT_EQ("Digest username=\"u\"", requests[1].Header("Authorization"));
    for (const ReceivedRequest& r : requests) {
        EXPECT_EQ("PUT", r.method);
        EXPECT_EQ(body, r.body);
    }
}

TEST_F(HttpClientWinTest, RedirectsAreNotFollowedAndAnEmptyBodyStillHasALength) {
    Serve({Answer(302, "", {"Location: /elsewhere"})});
    HttpClientRequest c;
    Open(c, "POST", "/LAPI/V1.0/p");
    ASSERT_TRUE(c.Send(nullptr, 0, true)) << c.ErrorText();
    uint32_t status = 0;
    ASSERT_TRUE(c.QueryStatusCode(&status));
    EXPECT_EQ(302u, status);
    const auto requests = server_->Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("0", requests[0].Header("Content-Length"));
}

struct CapCase {
    const char* name;
    size_t body_size;
    size_t cap;
    bool no_length;
    size_t delivered;
    bool over_bound;
};

// Bytes beyond max_body_bytes are not read (none at all of a body whose
// length says it is longer), and the layer says so; the send succeeded.
TEST_F(HttpClientWinTest, KeepsAtMostTheBoundOfTheBody) {
    const CapCase cases[] = {
        {"body below the bound", 100, 1000, false, 100, false},
        {"body at the bound", 1000, 1000, false, 1000, false},
        {"body that says it is beyond the bound", 70000, 60000, false, 0, true},
        {"close-delimited body beyond the bound", 100000, 4096, true, 4096, true},
        {"close-delimited body at the bound", 4096, 4096, true, 4096, false},
    };
    for (const CapCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        ScriptedAnswer a = Answer(200, std::string(cc.body_size, 'b'));
        a.no_length = cc.no_length;
        Serve({a});
        HttpClientRequest c;
        Open(c, "GET", "/big", ClientOptions(cc.cap));
        ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
        int64_t declared = 0;
        EXPECT_EQ(c.BodyOverBound(&declared), cc.over_bound);
        EXPECT_EQ(declared, cc.no_length ? -1 : static_cast<int64_t>(cc.body_size));
        EXPECT_EQ(c.BodyLength(), cc.delivered);
        EXPECT_EQ(std::string(cc.delivered, 'b'), Body(c, cc.delivered + 10));
        EXPECT_EQ("", Body(c, 100));
        server_->Stop();
    }
}

TEST_F(HttpClientWinTest, ASilentServerEndsInTheTimeOutWithTheSystemsText) {
    ScriptedAnswer slow = Answer(200, "late");
    slow.delay_ms = 3000;
    Serve({slow});
    HttpClientRequest c;
    Open(c, "GET", "/slow", ClientOptions(60000, 500));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Send(nullptr, 0, false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // ERROR_INTERNET_TIMEOUT (Wine's WinINet reports it as
    // ERROR_INTERNET_CONNECTION_ABORTED, which the layer takes for what it is).
    EXPECT_EQ(c.ErrorNumber(), 12002);
    EXPECT_TRUE(c.TimedOut());
    EXPECT_FALSE(c.ErrorText().empty());
    EXPECT_EQ(std::string::npos, c.ErrorText().find("error 120")) << c.ErrorText();
}

TEST_F(HttpClientWinTest, AClosedPortIsAFailureToConnect) {
    const int dead = testing::UnusedLoopbackPort();
    HttpClientRequest c;
    ASSERT_TRUE(c.Connect(ClientOptions(), "127.0.0.1", dead));
    ASSERT_TRUE(c.OpenRequest("GET", "/"));
    EXPECT_FALSE(c.Send(nullptr, 0, false));
    EXPECT_EQ(12029, c.ErrorNumber());  // ERROR_INTERNET_CANNOT_CONNECT
    uint32_t status = 0;
    EXPECT_FALSE(c.QueryStatusCode(&status));
}

TEST(HttpClientWinTargetTest, RefusesUnusableTargets) {
    HttpClientRequest c;
    EXPECT_FALSE(c.Connect(ClientOptions(), "", 80));
    EXPECT_FALSE(c.Connect(ClientOptions(), "a/b", 80));
    EXPECT_FALSE(c.Connect(ClientOptions(), "127.0.0.1", 0));
    EXPECT_FALSE(c.Connect(ClientOptions(), "127.0.0.1", 65536));
    ASSERT_TRUE(c.Connect(ClientOptions(), "127.0.0.1", 80));
    EXPECT_FALSE(c.OpenRequest("GE T", "/"));
}

}  // namespace
}  // namespace korb
