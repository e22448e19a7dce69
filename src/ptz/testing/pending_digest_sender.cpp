// TEMPORARY, PTZ tests only: the LAPI commands' per-call Digest sender until
// its definition lands in korb_core. Weak, so a real definition wins.
#include "http/digest_http_request_handler.h"
#include "lapi/commands/command_support.h"

namespace korb {

__attribute__((weak)) bool SendThroughDigestHandler(HttpVerb verb, const std::wstring* url,
                                                    Http_Request* request) {
    return CreateDigestHttpRequestHandler()->SendHttpRequestUseDigest(verb, url, request);
}

}  // namespace korb
