#pragma once
// The peer of the HTTP client layer's tests on both systems: a scripted
// server on 127.0.0.1 answering from a list in order (the last answer
// repeats), and a request opened on it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/http_test_server.h"

namespace korb {
namespace testing {

inline HttpClientOptions ClientOptions(size_t max_body = 60000, uint32_t exchange_ms = 5000) {
    HttpClientOptions o;
    o.user_agent = "DrexaULAPI";
    o.connect_timeout_ms = 2000;
    o.exchange_timeout_ms = exchange_ms;
    o.max_body_bytes = max_body;
    return o;
}

inline ScriptedAnswer Answer(int status, std::string body = "",
                             std::vector<std::string> headers = {}) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    return a;
}

class HttpClientTest : public ::testing::Test {
protected:
    // A new server for the list; the one served before stops first.
    void Serve(std::vector<ScriptedAnswer> answers) {
        server_.reset();
        answers_ = std::move(answers);
        next_ = 0;
        server_ = std::make_unique<HttpTestServer>([this](const ReceivedRequest&) {
            const size_t i = next_ < answers_.size() ? next_++ : answers_.size() - 1;
            return answers_[i];
        });
        ASSERT_TRUE(server_->Start());
    }
    void Open(HttpClientRequest& c, const std::string& method, const std::string& object,
              const HttpClientOptions& options = ClientOptions()) {
        ASSERT_TRUE(c.Connect(options, "127.0.0.1", server_->port())) << c.ErrorText();
        ASSERT_TRUE(c.OpenRequest(method, object)) << c.ErrorText();
    }

private:
    // Before the server, so that the server stops before they go.
    std::vector<ScriptedAnswer> answers_;
    size_t next_ = 0;

protected:
    std::unique_ptr<HttpTestServer> server_;
};

}  // namespace testing
}  // namespace korb
