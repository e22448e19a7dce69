// The transport authenticates against Digest servers that nobody here wrote:
// Apache httpd with mod_auth_digest (with and without its nonce-count check,
// which also makes it send an opaque), lighttpd with mod_auth, which closes
// the connection after the 401 of a request with a body, and the npm
// http-auth package under Node.js, which takes nc 00000000 for a replay and
// quotes every value of its challenge.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "http/digest_http_request_handler.h"
#include "http/http_handler.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "platform/http_test_server.h"
#include "platform/test_process.h"
#include "platform/text.h"

namespace korb {
namespace {

using namespace korb::testing;

// Answers every method with a JSON envelope naming the method and the body
// length it read.
constexpr const char kCgiScript[] = R"(#!/bin/sh
len=0
if [ -n "$CONTENT_LENGTH" ] && [ "$CONTENT_LENGTH" -gt 0 ]; then
  body=$(head -c "$CONTENT_LENGTH")
  len=${#body}
fi
printf 'Content-Type: application/json\r\n\r\n'
printf '{"Response":{"ResponseURL":"/LAPI%s","ResponseCode":0,"ResponseString":"Succeed","StatusCode":0,"Data":{"Method":"%s","BodyLength":%s}}}' "$PATH_INFO" "$REQUEST_METHOD" "$len"
)";

enum class ServerKind { kApache, kApacheNcCheck, kLighttpd, kHttpAuth };

const char* KindName(ServerKind kind) {
    switch (kind) {
        case ServerKind::kApache:
            return "Apache";
        case ServerKind::kApacheNcCheck:
            return "ApacheNcCheck";
        case ServerKind::kLighttpd:
            return "Lighttpd";
        default:
            return "HttpAuth";
    }
}

// The http-auth server lives in a folder of the build tree of its own; npm
// installs the versions its lock file pins (their hashes checked, no install
// scripts run), once for every run that finds the folder without them.
struct NodePeer {
    enum class Outcome { kReady, kRegistryUnreachable, kFailed };
    Outcome outcome = Outcome::kFailed;
    std::string why;
};

NodePeer InstallHttpAuthPeer() {
    const std::string folder = KORB_HTTP_AUTH_PEER_DIR;
    const std::string source = std::string(KORB_SOURCE_DIR) + "/tests/fixtures/http_auth_peer";
    std::filesystem::create_directories(folder);
    // One install at a time: test processes of this server run in parallel.
    const std::string script =
        "set -e; cd \"$PEER\"; exec 9>.install.lock; flock 9; "
        "cp \"$SOURCE/package.json\" \"$SOURCE/package-lock.json\" \"$SOURCE/server.js\" .; "
        "if ! cmp -s package-lock.json node_modules/.korb-installed-lock; then "
        "npm ci --ignore-scripts --no-audit --no-fund --loglevel=error --fetch-retries=1 "
        "--fetch-retry-mintimeout=1000 --fetch-retry-maxtimeout=3000 --fetch-timeout=20000; "
        "cp package-lock.json node_modules/.korb-installed-lock; fi";
    const std::string env = "PEER='" + folder + "' SOURCE='" + source + "' ";
    const std::string log = folder + "/install.log";
    NodePeer peer;
    if (std::system((env + "timeout 300 sh -c '" + script + "' >'" + log + "' 2>&1").c_str()) ==
        0) {
        peer.outcome = NodePeer::Outcome::kReady;
        return peer;
    }
    std::ifstream in(log);
    peer.why.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string ping_log = folder + "/ping.log";
    if (std::system(
            ("timeout 60 npm ping --fetch-retries=0 --fetch-timeout=20000 >'" + ping_log + "' 2>&1")
                .c_str()) != 0) {
        std::ifstream ping(ping_log);
        peer.why =
            "npm cannot reach the registry, so the http-auth server cannot be installed: " +
            std::string(std::istreambuf_iterator<char>(ping), std::istreambuf_iterator<char>());
        peer.outcome = NodePeer::Outcome::kRegistryUnreachable;
    }
    return peer;
}

class DigestServer {
public:
    DigestServer(ServerKind kind, const DigestAccount& account)
        : kind_(kind), account_(account), folder_("korb-digest-server") {}
    ~DigestServer() { Stop(); }

    std::string Program() const {
        switch (kind_) {
            case ServerKind::kLighttpd:
                return FindProgram("lighttpd");
            case ServerKind::kHttpAuth:
                return FindProgram("node").empty() ? std::string() : FindProgram("npm");
            default:
                return FindProgram("apache2");
        }
    }

    bool Start(std::string* why) {
        const std::string program = Program();
        folder_.Write("htdigest", account_.user + ":" + account_.realm + ":" +
                                      OpensslMd5Hex(account_.user + ":" + account_.realm + ":" +
                                                    account_.password) +
                                      "\n");
        if (kind_ == ServerKind::kHttpAuth) {
            return StartNode(why);
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = UnusedLoopbackPort();
            folder_.Remove("server.pid");
            std::vector<std::string> argv;
            if (kind_ == ServerKind::kLighttpd) {
                folder_.Write("htdocs/lapi.cgi", kCgiScript, 0755);
                argv = {program, "-D", "-f", folder_.Write("lighttpd.conf", LighttpdConfig())};
            } else {
                folder_.Write("cgi/lapi.cgi", kCgiScript, 0755);
                folder_.Write("htdocs/index.json", "{}");
                argv = {program, "-X", "-f", folder_.Write("httpd.conf", ApacheConfig())};
            }
            if (process_.Start(argv, folder_.path() + "/server.out") &&
                WaitForLoopbackPort(port_, 10000, &process_)) {
                return true;
            }
            process_.Stop();
        }
        *why = folder_.Read("server.out") + folder_.Read("error.log");
        return false;
    }

    void Stop() {
        process_.Stop();
        // Apache under -X leaves its pid file behind.
        folder_.Remove("server.pid");
    }

    int port() const { return port_; }
    std::string ErrorLog() const { return folder_.Read("error.log"); }

private:
    // node server.js in the installed folder; the port is the one it prints.
    bool StartNode(std::string* why) {
        const std::string log = folder_.path() + "/server.out";
        if (!process_.Start(
                {FindProgram("node"), std::string(KORB_HTTP_AUTH_PEER_DIR) + "/server.js",
                 account_.realm, folder_.path() + "/htdigest"},
                log)) {
            *why = "node did not start";
            return false;
        }
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)\n");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline && process_.Running()) {
            std::smatch m;
            const std::string out = folder_.Read("server.out");
            if (std::regex_search(out, m, listening)) {
                port_ = std::stoi(m[1].str());
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        *why = folder_.Read("server.out");
        return false;
    }

    std::string ApacheConfig() const {
        const std::string m = "/usr/lib/apache2/modules/";
        const std::string& t = folder_.path();
        std::string c = "ServerRoot \"" + t +
                        "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port_) +
                        "\nPidFile \"" + t + "/server.pid\"\nErrorLog \"" + t +
                        "/error.log\"\nLogLevel info\n";
        c += "User nobody\nGroup nogroup\n";
        for (const char* module : {"mpm_prefork", "authn_core", "authn_file", "authz_core",
                                   "authz_user", "auth_digest", "alias", "cgi"}) {
            c += std::string("LoadModule ") + module + "_module " + m + "mod_" + module + ".so\n";
        }
        c += "DocumentRoot \"" + t + "/htdocs\"\n";
        c += "ScriptAlias /LAPI/ \"" + t + "/cgi/lapi.cgi/\"\n";
        c += "<Location \"/LAPI/\">\n  AuthType Digest\n  AuthName \"" + account_.realm +
             "\"\n  AuthDigestProvider file\n  AuthUserFile \"" + t + "/htdigest\"\n";
        if (kind_ == ServerKind::kApacheNcCheck) {
            c += "  AuthDigestNcCheck On\n";
        }
        c += "  Require valid-user\n</Location>\n";
        return c;
    }

    std::string LighttpdConfig() const {
        const std::string& t = folder_.path();
        return "server.document-root = \"" + t +
               "/htdocs\"\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.port = " +
               std::to_string(port_) +
               "\n"
               "server.errorlog = \"" +
               t +
               "/error.log\"\n"
               "server.modules = (\"mod_rewrite\", \"mod_auth\", \"mod_authn_file\", "
               "\"mod_cgi\")\n"
               "auth.backend = \"htdigest\"\n"
               "auth.backend.htdigest.userfile = \"" +
               t +
               "/htdigest\"\n"
               "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"" +
               account_.realm +
               "\", \"require\" => \"valid-user\"))\n"
               "url.rewrite-once = (\"^/LAPI/(.*)$\" => \"/lapi.cgi/$1\")\n"
               "cgi.assign = (\".cgi\" => \"/bin/sh\")\n";
    }

    ServerKind kind_;
    DigestAccount account_;
    TempFolder folder_;
    ServerProcess process_;
    int port_ = 0;
};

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

    // Skips when the server cannot be had here: its program is not installed,
    // or npm cannot reach the registry for the http-auth package.
    bool StartOrSkip(DigestServer* server) {
        if (server->Program().empty()) {
            skipped_ = std::string(KindName(GetParam())) + ": the server program is not installed";
            return false;
        }
        if (GetParam() == ServerKind::kHttpAuth) {
            const NodePeer peer = InstallHttpAuthPeer();
            if (peer.outcome == NodePeer::Outcome::kRegistryUnreachable) {
                skipped_ = peer.why;
                return false;
            }
            if (peer.outcome != NodePeer::Outcome::kReady) {
                ADD_FAILURE() << "npm could not install the http-auth server: " << peer.why;
                return false;
            }
        }
        std::string why;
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
    DigestServer server(GetParam(), account);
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
    DigestServer server(GetParam(), account);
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
