#pragma once
// The recorder of the fuzz targets that go through LAPI: every request is
// answered with the text the target chose for its URL, as the transport
// hands an answer over (its buffer, cut at the last byte); an empty text is
// an exchange that failed.
#include <algorithm>
#include <cstring>
#include <string>

#include "http/http_handler.h"
#include "lapi/lapi_request.h"

class CannedHttpHandler final : public korb::HttpHandler {
public:
    using Answer = const std::string& (*)(const std::wstring& url);
    explicit CannedHttpHandler(Answer answer) : answer_(answer) {}

    bool SendHttpRequestUseDigest(korb::HttpVerb, std::wstring url,
                                  korb::Http_Request* request) override {
        const std::string& answer = answer_(url);
        char* heap = new char[korb::kResponseHeapSize]();
        std::memcpy(heap, answer.data(), std::min(answer.size(), korb::kResponseHeapSize - 1));
        request->SetResponseHeap(heap);
        return !answer.empty();
    }
    bool SendHttpRequestUseDigestLongPolling(korb::HttpVerb verb, std::wstring url,
                                             korb::Http_Request* request) override {
        return SendHttpRequestUseDigest(verb, url, request);
    }

private:
    const Answer answer_;
};
