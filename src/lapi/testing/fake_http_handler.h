#pragma once
// Test stand-ins: an HTTP handler with canned answers per URL that records
// every exchange, and a debug sink that keeps every entry.
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http/http_handler.h"
#include "platform/debug.h"

namespace korb {
namespace testing {

enum class Route { kDigest, kLongPolling, kDigestHandler };

struct RecordedExchange {
    HttpVerb verb;
    std::string url;
    std::string body;  // the BodyLength bytes of Body ("" without a Body)
    uint32_t body_length;
    Route route;
    std::string response_before;  // the request's response text when the exchange began
};

struct CannedAnswer {
    bool ok = true;
    std::string body;
};

// Installs itself as the process-wide handler and as the subscription sender
// while it lives. An exchange without a canned answer fails and leaves an
// all-zero response buffer, as a transport that failed after sending does.
class FakeHttpHandler final : public HttpHandler {
public:
    FakeHttpHandler();
    ~FakeHttpHandler();
    FakeHttpHandler(const FakeHttpHandler&) = delete;
    FakeHttpHandler& operator=(const FakeHttpHandler&) = delete;

    // Answer for a URL, for every method or for one.
    void Answer(const std::string& url, std::string body, bool ok = true);
    void Answer(HttpVerb verb, const std::string& url, std::string body, bool ok = true);
    // Answer for every URL without an answer of its own.
    void AnswerAll(std::string body, bool ok = true);

    const std::vector<RecordedExchange>& exchanges() const { return exchanges_; }
    const RecordedExchange& last() const { return exchanges_.back(); }
    void Clear() { exchanges_.clear(); }

    bool SendHttpRequestUseDigest(HttpVerb verb, std::wstring url, Http_Request* request) override;
    bool SendHttpRequestUseDigestLongPolling(HttpVerb verb, std::wstring url,
                                             Http_Request* request) override;
    bool SendThroughDigestHandler(HttpVerb verb, const std::wstring& url, Http_Request* request);

private:
    bool Exchange(Route route, HttpVerb verb, const std::wstring& url, Http_Request* request);

    std::map<std::pair<int, std::string>, CannedAnswer> answers_;  // verb -1: any
    CannedAnswer default_answer_{false, ""};
    bool has_default_ = false;
    std::vector<RecordedExchange> exchanges_;
    HttpHandler* previous_ = nullptr;
};

}  // namespace testing
}  // namespace korb
