#pragma once
// The process-wide HTTP handler behind GetHttpHandler, its time-outs and the
// test hooks on its Digest nonce count.
#include <cstdint>
#include <string>

#include "http/digest_auth.h"
#include "http/http_handler.h"

namespace korb {

struct HttpTimeouts {
    uint32_t connect_ms = 5000;
    uint32_t exchange_ms = 20000;    // one ordinary exchange
    uint32_t long_poll_ms = 120000;  // one long-polling exchange, the recorder may hold it
};

// The time-outs every request from now on uses. Tests shorten them so that a
// hanging peer costs a second, not twenty.
HttpTimeouts GetHttpTimeouts();
void SetHttpTimeouts(const HttpTimeouts& timeouts);

class HttpHandler_Imp final : public HttpHandler {
public:
    constexpr HttpHandler_Imp() = default;

    bool SendHttpRequestUseDigest(HttpVerb verb, std::wstring url, Http_Request* request) override;
    bool SendHttpRequestUseDigestLongPolling(HttpVerb verb, std::wstring url,
                                             Http_Request* request) override;

    // The Digest header for a 401's raw headers; takes one nonce count.
    std::wstring BuildDigestAuthorization(const std::wstring& raw_headers, const std::wstring& uri,
                                          HttpVerb verb, const Http_Request* request);

    // Test hooks: the next count a Digest header will use.
    uint32_t NonceCount() const { return nonce_count_.Peek(); }
    void SetNonceCount(uint32_t value) { nonce_count_.Set(value); }

private:
    DigestNonceCount nonce_count_;
};

// The process-wide instance (also while a test fake is installed).
HttpHandler_Imp& GetHttpHandlerImp();

}  // namespace korb
