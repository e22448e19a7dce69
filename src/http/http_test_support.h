#pragma once
// Test support for transport tests: a debug sink that keeps every line, a
// recorder that answers from a script, and a record aimed at a test server.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/digest_test_support.h"
#include "lapi/lapi_request.h"
#include "platform/debug.h"
#include "platform/http_test_server.h"

namespace korb {
namespace testing {

class CapturingSink final : public DebugSink {
public:
    CapturingSink() { previous_ = SetDebugSink(this); }
    ~CapturingSink() { SetDebugSink(previous_); }
    void Write(const std::string& entry) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(entry);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    DebugSink* previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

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
