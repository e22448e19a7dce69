#include "lapi/testing/fake_http_handler.h"

#include <cstring>

#include "lapi/commands/command_support.h"
#include "platform/text.h"

namespace korb {
namespace testing {
namespace {

FakeHttpHandler* g_current = nullptr;

bool SendThroughFake(HttpVerb verb, const std::wstring* url, Http_Request* request) {
    return g_current != nullptr && url != nullptr &&
           g_current->SendThroughDigestHandler(verb, *url, request);
}

}  // namespace

FakeHttpHandler::FakeHttpHandler() {
    previous_ = SetHttpHandler(this);
    g_current = this;
    SetDigestSender(SendThroughFake);
}

FakeHttpHandler::~FakeHttpHandler() {
    SetDigestSender(nullptr);
    g_current = nullptr;
    SetHttpHandler(previous_);
}

void FakeHttpHandler::Answer(const std::string& url, std::string body, bool ok) {
    answers_[{-1, url}] = CannedAnswer{ok, std::move(body)};
}

void FakeHttpHandler::Answer(HttpVerb verb, const std::string& url, std::string body, bool ok) {
    answers_[{static_cast<int>(verb), url}] = CannedAnswer{ok, std::move(body)};
}

void FakeHttpHandler::AnswerAll(std::string body, bool ok) {
    default_answer_ = CannedAnswer{ok, std::move(body)};
    has_default_ = true;
}

bool FakeHttpHandler::SendHttpRequestUseDigest(HttpVerb verb, std::wstring url,
                                               Http_Request* request) {
    return Exchange(Route::kDigest, verb, url, request);
}

bool FakeHttpHandler::SendHttpRequestUseDigestLongPolling(HttpVerb verb, std::wstring url,
                                                          Http_Request* request) {
    return Exchange(Route::kLongPolling, verb, url, request);
}

bool FakeHttpHandler::SendThroughDigestHandler(HttpVerb verb, const std::wstring& url,
                                               Http_Request* request) {
    return Exchange(Route::kDigestHandler, verb, url, request);
}

bool FakeHttpHandler::Exchange(Route route, HttpVerb verb, const std::wstring& url,
                               Http_Request* request) {
    RecordedExchange exchange{verb, Narrow(url), "", request->BodyLength, route, ""};
    if (request->ResponseHeap != nullptr) {
        exchange.response_before = request->ResponseHeap;
    }
    if (request->Body != nullptr) {
        exchange.body.assign(request->Body, request->BodyLength);
    }
    exchanges_.push_back(exchange);

    const CannedAnswer* answer = nullptr;
    auto it = answers_.find({static_cast<int>(verb), exchange.url});
    if (it == answers_.end()) {
        it = answers_.find({-1, exchange.url});
    }
    if (it != answers_.end()) {
        answer = &it->second;
    } else if (has_default_) {
        answer = &default_answer_;
    }
    // As the real transport: a fresh zero-filled buffer for every exchange,
    // one byte kept free so the text stays terminated.
    char* heap = new char[kResponseHeapSize]();
    if (answer != nullptr) {
        std::memcpy(heap, answer->body.data(),
                    answer->body.size() < kResponseHeapSize - 1 ? answer->body.size()
                                                                : kResponseHeapSize - 1);
    }
    request->SetResponseHeap(heap);
    return answer != nullptr && answer->ok;
}

}  // namespace testing
}  // namespace korb
