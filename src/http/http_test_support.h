#pragma once
// Test support for transport tests: a recorder that answers from a script,
// and a record aimed at a test server (with the shared debug sink).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/digest_test_support.h"
#include "http/http_request.h"
#include "platform/http_test_server.h"
#include "platform/testing/capturing_sink.h"

namespace korb {
namespace testing {

// Answers in script order; the last answer repeats.
class ScriptedRecorder {
public:
    explicit ScriptedRecorder(std::vector<ScriptedAnswer> answers);
    bool Start() { return server_.Start(); }
    int port() const { return server_.port(); }
    HttpTestServer& server() { return server_; }
    std::vector<ReceivedRequest> Requests() const { return server_.Requests(); }

private:
    std::vector<ScriptedAnswer> answers_;
    size_t next_ = 0;
    std::mutex mutex_;
    HttpTestServer server_;
};

// A recorder that challenges every request without a correct Digest answer
// and answers a correct one with body.
class DigestRecorder {
public:
    DigestRecorder(DigestAccount account, std::string body);
    bool Start() { return server_.Start(); }
    int port() const { return server_.port(); }
    std::vector<ReceivedRequest> Requests() const { return server_.Requests(); }

private:
    DigestAccount account_;
    std::string body_;
    HttpTestServer server_;
};

ScriptedAnswer Ok(const std::string& body);
ScriptedAnswer Status(int status, const std::string& body = std::string());
ScriptedAnswer Challenge(const DigestAccount& account = DigestAccount(), bool close = false);

// A record with the account's credentials aimed at 127.0.0.1:port.
void AimAt(Http_Request* request, int port, const DigestAccount& account = DigestAccount());
std::wstring LapiUrl(int port, const std::string& path = "/LAPI/V1.0/System/DeviceInfo");

}  // namespace testing
}  // namespace korb
