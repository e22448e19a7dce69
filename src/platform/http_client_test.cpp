/*
 * Runs HttpClientRequest against a scripted server on the loopback address and checks both sides
 * of the exchange: the requests the server logged, and the status, headers, body and errors the
 * client reports. A typical case queues answers with Serve, opens a request, calls Send and only
 * then queries or reads, since each Send discards the previous answer. Cases that loop over a
 * table with a new script per row stop the server before the next Serve. The expected error
 * numbers are libcurl codes.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http_test_server.h"
#include "platform/testing/http_client_peer.h"

namespace korb {
namespace {

using testing::Answer;
using testing::ClientOptions;
using testing::HttpClientTest;
using testing::ReceivedRequest;
using testing::ScriptedAnswer;

TEST_F(HttpClientTest, SendsOnlyTheHeadersTheCallerAdded) {
    Serve({Answer(200, "ok")});
    HttpClientRequest c;
    Open(c, "GET", "/LAPI/V1.0/a b?x=1");
    // The second line is dropped because names match without regard to case and the first value
    // wins. The next call shows that this also holds across calls: X-Two stays 3.
    c.AddHeaderIfAbsent("X-One: 1\r\nx-one: 2\r\nX-Two: 3\r\n");
    c.AddHeaderIfAbsent("X-Two: 4");
    c.AddHeaderIfAbsent("Accept-Encoding: gzip, deflate\r\n");
    ASSERT_TRUE(c.Send(nullptr, 0, false));
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& r = requests[0];
    // Comparing the whole head, not single headers, makes any header the client library adds by
    // itself fail the test. The blank in the path must arrive as %20, while the query stays as
    // given.
    EXPECT_EQ(r.head, "GET /LAPI/V1.0/a%20b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(server_->port()) +
                          "\r\nUser-Agent: DrexaULAPI\r\nX-One: 1\r\nX-Two: 3\r\n"
                          "Accept-Encoding: gzip, deflate\r\n\r\n");
    // The answer is kept as sent: no content decoding was asked for.
    char buf[8] = {};
    size_t n = 0;
    EXPECT_TRUE(c.Read(buf, sizeof(buf), &n));
    EXPECT_EQ(std::string(buf, n), "ok");
}

// One request shape and the Content-Length the server should see for it. with_body and length are
// separate because an empty body still has to announce its length.
struct BodyCase {
    const char* method;
    bool with_body;
    size_t length;
    const char* content_length;  // "" when the request has none
};

// The PUT of length 0 must send "Content-Length: 0", while the GET, HEAD and DELETE rows, sent
// without a body, must not carry the header at all.
const BodyCase kBodyCases[] = {
    {"POST", true, 3000, "3000"}, {"PUT", true, 0, "0"}, {"PUT", true, 17, "17"},
    {"DELETE", false, 0, ""},     {"GET", false, 0, ""}, {"HEAD", false, 0, ""},
};

TEST_F(HttpClientTest, BodiesGoOutWithLengthAndWithoutExpectOrContentType) {
    Serve({Answer(200, "{}")});
    for (const BodyCase& bc : kBodyCases) {
        // The server runs on through all rows, so the log is emptied first; otherwise the check
        // for exactly one request would fail from the second row on.
        server_->ClearLog();
        HttpClientRequest c;
        Open(c, bc.method, "/x");
        std::string body(bc.length, 'b');
        // An empty body is passed as a null pointer, which covers the case where only with_body
        // tells that a length is due.
        ASSERT_TRUE(c.Send(bc.length ? body.data() : nullptr, bc.length, bc.with_body))
            << bc.method << ": " << c.ErrorText();
        uint32_t status = 0;
        EXPECT_TRUE(c.QueryStatusCode(&status));
        EXPECT_EQ(status, 200u);
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size(), 1u) << bc.method;
        EXPECT_EQ(requests[0].method, bc.method);
        EXPECT_EQ(requests[0].Header("Content-Length"), bc.content_length) << bc.method;
        EXPECT_EQ(requests[0].body, body) << bc.method;
        EXPECT_EQ(requests[0].CountHeader("Expect"), 0) << bc.method;
        EXPECT_EQ(requests[0].CountHeader("Content-Type"), 0) << bc.method;
        EXPECT_EQ(requests[0].CountHeader("Accept"), 0) << bc.method;
    }
}

// connections is the total the server should count over both sends of a row, not the number opened
// by the second one.
struct ResendCase {
    const char* name;
    bool close_after_first;
    int connections;
};

const ResendCase kResendCases[] = {
    {"kept open", false, 1},
    {"closed after the 401", true, 2},
};

// Sending again on the same object: the same connection when the server kept
// it, a new one when it closed it. Only the last answer's headers are kept.
TEST_F(HttpClientTest, SendsAgainOnTheSameObject) {
    for (const ResendCase& rc : kResendCases) {
        ScriptedAnswer challenge = Answer(401, "denied", {"X-First: 1"});
        challenge.close = rc.close_after_first;
        Serve({challenge, Answer(200, "granted", {"X-Second: 2"})});
        HttpClientRequest c;
        Open(c, "PUT", "/r");
        // The length is that of the text {"a":1}, 7 bytes without the terminating zero. The caller
        // passes the body again with the second send.
        ASSERT_TRUE(c.Send("{\"a\":1}", 7, true)) << c.ErrorText();
        uint32_t status = 0;
        ASSERT_TRUE(c.QueryStatusCode(&status));
        EXPECT_EQ(status, 401u);
        std::string raw;
        ASSERT_TRUE(c.QueryRawHeaders(&raw));
        // rfind with position 0 can only match at the start, so this is a prefix test: the status
        // line must come first.
        EXPECT_EQ(raw.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << raw;
        c.AddHeaderIfAbsent("Authorization: Digest x");
        ASSERT_TRUE(c.Send("{\"a\":1}", 7, true)) << rc.name << ": " << c.ErrorText();
        ASSERT_TRUE(c.QueryStatusCode(&status));
        EXPECT_EQ(status, 200u);
        ASSERT_TRUE(c.QueryRawHeaders(&raw));
        EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
        EXPECT_NE(raw.find("X-Second: 2\r\n"), std::string::npos);
        // A header of the 401 showing up here would mean that the second Send had added to the old
        // headers instead of clearing them.
        EXPECT_EQ(raw.find("X-First"), std::string::npos);
        EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
        char buf[32] = {};
        size_t n = 0;
        EXPECT_TRUE(c.Read(buf, sizeof(buf), &n));
        EXPECT_EQ(std::string(buf, n), "granted");
        EXPECT_EQ(server_->Connections(), rc.connections) << rc.name;
        // The first send always opens one connection, so the second accounts for the rest: 1 - 1 =
        // 0 when it was kept open, 2 - 1 = 1 when the server closed it.
        EXPECT_EQ(c.NewConnectionsOfLastSend(), rc.connections - 1) << rc.name;
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].body, "{\"a\":1}");
        EXPECT_EQ(requests[1].Header("Authorization"), "Digest x");
        server_->Stop();
    }
}

// no_length makes the server leave out Content-Length, so that the end of the connection marks the
// end of the body. read_max is what the test asks of Read, and delivered is what it should get.
struct CapCase {
    const char* name;
    size_t body_size;
    size_t cap;
    bool no_length;
    size_t read_max;
    size_t delivered;
    bool over_bound;
};

// The declared 200000 bytes exceed 59999, so nothing is read and 0 are delivered. Without a
// length, 100000 bytes are read up to 4096 and reported as over the bound. Exactly 4096 bytes must
// not be reported, so the layer has to find out whether anything follows the last byte that fits.
const CapCase kCapCases[] = {
    {"body below the cap", 100, 1000, false, 1000, 100, false},
    {"body at the cap", 1000, 1000, false, 1000, 1000, false},
    {"body that says it is beyond the cap", 200000, 59999, false, 59999, 0, true},
    {"close-delimited body beyond the cap", 100000, 4096, true, 60000, 4096, true},
    {"close-delimited body at the cap", 4096, 4096, true, 60000, 4096, false},
    {"read smaller than the cap", 500, 1000, false, 10, 10, false},
};

// Bytes beyond the cap are not read (none at all of a body whose length
// says it is longer), and the layer says so; the send itself succeeded.
TEST_F(HttpClientTest, KeepsAtMostTheCapOfTheBody) {
    for (const CapCase& cc : kCapCases) {
        std::string body;
        for (size_t i = 0; i < cc.body_size; ++i) {
            // A repeating alphabet lets the comparison below notice wrong or misplaced bytes,
            // which a body of one letter would hide.
            body.push_back(static_cast<char>('a' + i % 26));
        }
        ScriptedAnswer a = Answer(200, body);
        a.no_length = cc.no_length;
        Serve({a});
        HttpClientRequest c;
        Open(c, "GET", "/big", ClientOptions(cc.cap));
        ASSERT_TRUE(c.Send(nullptr, 0, false)) << cc.name << ": " << c.ErrorText();
        int64_t declared = 0;
        EXPECT_EQ(c.BodyOverBound(&declared), cc.over_bound) << cc.name;
        EXPECT_EQ(declared, cc.no_length ? -1 : static_cast<int64_t>(cc.body_size)) << cc.name;
        // Checked before Read, which lowers BodyLength. The inner choice gives 0 for a body
        // refused by its declared length and the cap otherwise: min(200000, 0) = 0, min(100000,
        // 4096) = 4096, min(100, 1000) = 100.
        EXPECT_EQ(c.BodyLength(),
                  std::min(cc.body_size, cc.over_bound && !cc.no_length ? 0 : cc.cap))
            << cc.name;
        std::vector<char> buf(cc.read_max + 1, '\0');
        size_t n = 0;
        EXPECT_TRUE(c.Read(buf.data(), cc.read_max, &n)) << cc.name;
        EXPECT_EQ(n, cc.delivered) << cc.name;
        EXPECT_EQ(std::string(buf.data(), n), body.substr(0, cc.delivered)) << cc.name;
        server_->Stop();
    }
}

TEST_F(HttpClientTest, BodyThatBreaksOffIsDeliveredAndReported) {
    ScriptedAnswer a = Answer(200, std::string(1000, 'z'));
    a.cut_body = true;
    Serve({a});
    HttpClientRequest c;
    Open(c, "GET", "/cut");
    // Send succeeds because the status line and headers arrived; the broken body shows only in
    // Read.
    ASSERT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
    uint32_t status = 0;
    ASSERT_TRUE(c.QueryStatusCode(&status));
    EXPECT_EQ(status, 200u);
    std::vector<char> buf(2000);
    size_t n = 0;
    // The buffer has room for the whole body, so the 500 bytes are all that arrived of the 1000
    // announced. The same call delivers them and returns false, and sets the error checked below.
    EXPECT_FALSE(c.Read(buf.data(), buf.size(), &n));
    EXPECT_EQ(n, 500u);
    EXPECT_FALSE(c.ErrorText().empty());
    EXPECT_NE(c.ErrorNumber(), 0);
}

TEST_F(HttpClientTest, RefusedConnectionIsAPlatformError) {
    HttpClientRequest c;
    // Connect succeeds although nobody listens on the port, since it sends nothing; the refusal
    // appears at Send.
    ASSERT_TRUE(c.Connect(ClientOptions(), "127.0.0.1", testing::UnusedLoopbackPort()));
    ASSERT_TRUE(c.OpenRequest("GET", "/"));
    EXPECT_FALSE(c.Send(nullptr, 0, false));
    EXPECT_EQ(c.ErrorNumber(), 7);  // CURLE_COULDNT_CONNECT
    // The first letter is left out so that both "Connect" and "connect" match.
    EXPECT_NE(c.ErrorText().find("onnect"), std::string::npos) << c.ErrorText();
    uint32_t status = 0;
    EXPECT_FALSE(c.QueryStatusCode(&status));
    std::string raw;
    EXPECT_FALSE(c.QueryRawHeaders(&raw));
}

TEST_F(HttpClientTest, PeerThatHangsIsCutOffByTheExchangeTimeout) {
    ScriptedAnswer a = Answer(200, "late");
    a.delay_ms = 10000;
    Serve({a});
    HttpClientOptions o = ClientOptions();
    o.exchange_timeout_ms = 500;
    HttpClientRequest c;
    Open(c, "GET", "/slow", o);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Send(nullptr, 0, false));
    // Three seconds lie well between the 500 ms bound and the answer due after 10 s, which leaves
    // room for a slow machine and still proves that the bound ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(c.ErrorNumber(), 28);  // CURLE_OPERATION_TIMEDOUT
    EXPECT_TRUE(c.TimedOut());
}

TEST_F(HttpClientTest, IgnoresTheProxyEnvironment) {
    Serve({Answer(200, "direct")});
    const int dead = testing::UnusedLoopbackPort();
    // The proxy address points to a port where nothing listens, so a client that followed the
    // environment would fail to connect.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        setenv(name, proxy.c_str(), 1);
    }
    HttpClientRequest c;
    Open(c, "GET", "/");
    // This must not be an ASSERT: leaving the test here would skip the unsetenv calls, and the
    // variables would stay set for the later tests of the process.
    EXPECT_TRUE(c.Send(nullptr, 0, false)) << c.ErrorText();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
        unsetenv(name);
    }
    EXPECT_EQ(server_->Requests().size(), 1u);
}

// Ports 0 and 65536 lie just outside the accepted range of 1 to 65535. Send then fails because no
// Connect has succeeded. The same object can still be used afterwards, and a refused method does
// not spoil the connection for the next OpenRequest.
TEST(HttpClientTargetTest, RefusesUnusableTargets) {
    HttpClientRequest c;
    EXPECT_FALSE(c.Connect(ClientOptions(), "", 80));
    EXPECT_FALSE(c.Connect(ClientOptions(), "a b", 80));
    EXPECT_FALSE(c.Connect(ClientOptions(), "host/x", 80));
    EXPECT_FALSE(c.Connect(ClientOptions(), "127.0.0.1", 0));
    EXPECT_FALSE(c.Connect(ClientOptions(), "127.0.0.1", 65536));
    EXPECT_FALSE(c.Send(nullptr, 0, false));
    ASSERT_TRUE(c.Connect(ClientOptions(), "::1", 80));
    // A blank in the method would split the request line in the wrong place.
    EXPECT_FALSE(c.OpenRequest("GE T", "/"));
    EXPECT_TRUE(c.OpenRequest("GET", "/"));
}

}  // namespace
}  // namespace korb
