// The transport authenticates against Digest servers that nobody here wrote:
// Apache httpd with mod_auth_digest (with and without its nonce-count check,
// which also makes it send an opaque), lighttpd with mod_auth, which closes
// the connection after the 401 of a request with a body, and the npm
// http-auth package under Node.js, which takes nc 00000000 for a replay and
// quotes every value of its challenge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/digest_http_request_handler.h"
#include "http/digest_servers.h"
#include "http/http_handler.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "platform/http_test_server.h"
#include "platform/test_process.h"
#include "platform/text.h"

namespace korb {
namespace {

using namespace korb::testing;

struct Operation {
    const char* name;
    int slot;  // 0 ordinary, 1 long poll, 2 the per-request handler
    HttpVerb verb;
    const char* path;
    const char* body;
    const char* method_seen;
};

const Operation kOperations[] = {
    {"GET", 0, HTTP_VERB_GET, "/LAPI/V1.0/Channels/System/ChannelDetailInfos", nullptr, "GET"},
    {"PUT with a JSON body", 0, HTTP_VERB_PUT, "/LAPI/V1.0/Channels/1/Media/Video/Streams",
     "{\"Num\":1,\"VideoStreamInfos\":[{\"ID\":0,\"BitRate\":4096}]}", "PUT"},
    {"DELETE", 0, HTTP_VERB_DELETE, "/LAPI/V1.0/System/Event/Subscription/7", nullptr, "DELETE"},
    {"long-polling POST", 1, HTTP_VERB_POST, "/LAPI/V1.0/System/Event/Notification", "{\"T\":1}",
     "POST"},
    {"subscription POST", 2, HTTP_VERB_POST, "/LAPI/V1.0/System/Event/Subscription",
     "{\"AddressType\":0}", "POST"},
};

bool Send(const Operation& op, Http_Request* request) {
    switch (op.slot) {
        case 0:
            return GetHttpHandler()->SendHttpRequestUseDigest(op.verb, request->URL, request);
        case 1:
            return GetHttpHandler()->SendHttpRequestUseDigestLongPolling(op.verb, request->URL,
                                                                         request);
        default:
            return CreateDigestHttpRequestHandler()->SendHttpRequestUseDigest(
                op.verb, &request->URL, request);
    }
}

void Prepare(Http_Request* request, int port, const DigestAccount& account, const Operation& op) {
    AimAt(request, port, account);
    request->URL = LapiUrl(port, op.path);
    if (op.body != nullptr) {
        size_t n = std::strlen(op.body);
        char* body = new char[n + 1];
        std::memcpy(body, op.body, n + 1);
        request->SetBody(body, static_cast<uint32_t>(n));
    }
}

class DigestServersTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        saved_ = GetHttpTimeouts();
        HttpTimeouts t;
        t.exchange_ms = 5000;
        t.long_poll_ms = 5000;
        SetHttpTimeouts(t);
    }
    void TearDown() override { SetHttpTimeouts(saved_); }

    // Skips when the server's program is not installed here.
    bool StartOrSkip(DigestServer* server) {
        if (server->Program().empty()) {
            skipped_ = std::string(KindName(GetParam())) + ": the server program is not installed";
            return false;
        }
        std::string why;
        if (GetParam() == ServerKind::kHttpAuth &&
            !HttpAuthPeerInstalled(KORB_HTTP_AUTH_PEER_DIR, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        if (!server->Start(&why)) {
            ADD_FAILURE() << why;
            return false;
        }
        return true;
    }

    HttpTimeouts saved_;
    CapturingSink log_;
    std::string skipped_;  // why the server cannot be had here, when it cannot
};

// Starts the server of the case, or skips (or fails) the test with the reason.
#define START_SERVER_OR_SKIP(server)      \
    do {                                  \
        if (!StartOrSkip(&(server))) {    \
            if (!skipped_.empty()) {      \
                GTEST_SKIP() << skipped_; \
            }                             \
            return;                       \
        }                                 \
    } while (0)

TEST_P(DigestServersTest, AuthenticatesEveryMethodAndRefusesAWrongPassword) {
    DigestAccount account;
    DigestServer server(GetParam(), account, kEchoLapiScript, KORB_HTTP_AUTH_PEER_DIR);
    START_SERVER_OR_SKIP(server);

    // Counts past the first digits, and across the wrap before a ninth digit.
    for (uint32_t start : {7u, kNonceCountWrap - 3}) {
        GetHttpHandlerImp().SetNonceCount(start);
        for (const Operation& op : kOperations) {
            Http_Request request;
            Prepare(&request, server.port(), account, op);
            log_.Clear();
            ASSERT_TRUE(Send(op, &request))
                << op.name << ": " << ::testing::PrintToString(log_.Entries()) << "\n"
                << server.ErrorLog();
            const std::string answer = request.ResponseHeap;
            EXPECT_NE(answer.find(std::string("\"Method\":\"") + op.method_seen + "\""),
                      std::string::npos)
                << op.name << ": " << answer;
            const size_t length = op.body != nullptr ? std::strlen(op.body) : 0;
            EXPECT_NE(answer.find("\"BodyLength\":" + std::to_string(length) + "}"),
                      std::string::npos)
                << op.name << ": " << answer;
        }
    }

    DigestAccount wrong = account;
    wrong.password = "not-the-password";
    for (const Operation& op : kOperations) {
        Http_Request request;
        Prepare(&request, server.port(), wrong, op);
        log_.Clear();
        EXPECT_FALSE(Send(op, &request)) << op.name;
        if (op.slot == 0) {
            EXPECT_EQ(log_.Entries(),
                      (std::vector<std::string>{"[DX-KORB] HTTP request failed with status code "
                                                "401 after authentication\n"}))
                << op.name;
        }
    }
}

// A fresh process counts from 1: the very first Digest answer of the
// plug-in, and the first of a per-request handler, are accepted.
TEST_P(DigestServersTest, AcceptsTheFirstAnswerOfAFreshProcess) {
    EXPECT_EQ(DigestNonceCount().Peek(), 1u) << "the count a process starts with";
    DigestAccount account;
    DigestServer server(GetParam(), account, kEchoLapiScript, KORB_HTTP_AUTH_PEER_DIR);
    START_SERVER_OR_SKIP(server);
    GetHttpHandlerImp().SetNonceCount(DigestNonceCount().Peek());
    for (const Operation& op : {kOperations[0], kOperations[4]}) {
        Http_Request request;
        Prepare(&request, server.port(), account, op);
        log_.Clear();
        EXPECT_TRUE(Send(op, &request))
            << op.name << ": " << ::testing::PrintToString(log_.Entries()) << "\n"
            << server.ErrorLog();
    }
    EXPECT_EQ(GetHttpHandlerImp().NonceCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Servers, DigestServersTest,
                         ::testing::Values(ServerKind::kApache, ServerKind::kApacheNcCheck,
                                           ServerKind::kLighttpd, ServerKind::kHttpAuth),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                             return std::string(KindName(info.param));
                         });

}  // namespace
}  // namespace korb
