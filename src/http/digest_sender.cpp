// The sender the subscription command uses: a Digest handler of its own for
// each call. Alone in its file, so that test targets that link a stand-in
// for the sender do not pull this definition in beside it.
#include "http/digest_http_request_handler.h"
#include "lapi/commands/command_support.h"

namespace korb {

bool SendThroughDigestHandler(HttpVerb verb, const std::wstring* url, Http_Request* request) {
    std::shared_ptr<HttpRequestHandler> handler = CreateDigestHttpRequestHandler();
    return handler != nullptr && handler->SendHttpRequestUseDigest(verb, url, request);
}

}  // namespace korb
