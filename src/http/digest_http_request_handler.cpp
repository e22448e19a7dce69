#include "http/digest_http_request_handler.h"

#include "http/http_exchange.h"
#include "platform/text.h"

namespace korb {

std::shared_ptr<HttpRequestHandler> CreateDigestHttpRequestHandler() {
    return std::make_shared<DigestHttpRequestHandler>();
}

std::wstring DigestHttpRequestHandler::BuildDigestAuthorization(const std::wstring& raw_headers,
                                                                const std::wstring& uri,
                                                                HttpVerb verb,
                                                                const Http_Request* request) {
    Http_Request empty;
    return Widen(BuildDigestAuthorizationText(
        Narrow(raw_headers), Narrow(uri), PlatformMethodName(verb),
        request != nullptr ? *request : empty, nonce_count_, DigestHeaderForm::kRequestHandler));
}

bool DigestHttpRequestHandler::SendHttpRequestUseDigest(HttpVerb verb, const std::wstring* url,
                                                        Http_Request* request) {
    if (url == nullptr) {
        return false;
    }
    return RunDigestExchange(kRequestHandlerPolicy, nonce_count_, verb, *url, request);
}

}  // namespace korb
