#include <memory>

#include "http/digest_http_request_handler.h"
#include "lapi/commands/command_support.h"

namespace korb {

bool SendThroughDigestHandler(HttpVerb verb, const std::wstring* url, Http_Request* request) {
    // A handler of its own for this one request, so its Digest count starts at 0.
    std::shared_ptr<HttpRequestHandler> handler = CreateDigestHttpRequestHandler();
    return handler != nullptr && handler->SendHttpRequestUseDigest(verb, url, request);
}

}  // namespace korb
