#pragma once
// A per-request handler with its own Digest nonce count; created for one
// request, held through a shared reference.
#include <memory>
#include <string>

#include "http/digest_auth.h"
#include "http/http_handler.h"

namespace korb {

class HttpRequestHandler {
public:
    // True when the final status is 200.
    virtual bool SendHttpRequestUseDigest(HttpVerb verb, const std::wstring* url,
                                          Http_Request* request) = 0;  // 0
    virtual ~HttpRequestHandler() = default;                           // 1
};

class DigestHttpRequestHandler final : public HttpRequestHandler {
public:
    bool SendHttpRequestUseDigest(HttpVerb verb, const std::wstring* url,
                                  Http_Request* request) override;

    // The Digest header of this handler's form; takes one of its counts.
    std::wstring BuildDigestAuthorization(const std::wstring& raw_headers, const std::wstring& uri,
                                          HttpVerb verb, const Http_Request* request);

    uint32_t NonceCount() const { return nonce_count_.Peek(); }

private:
    DigestNonceCount nonce_count_;
};

std::shared_ptr<HttpRequestHandler> CreateDigestHttpRequestHandler();

}  // namespace korb
