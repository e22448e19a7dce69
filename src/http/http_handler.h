#pragma once
// The transport interface every LAPI command sends through.
#include <cstdint>
#include <string>

#include "http/http_request.h"

namespace korb {

enum HttpVerb : int32_t {
    HTTP_VERB_POST = 0,
    HTTP_VERB_GET = 1,
    HTTP_VERB_HEAD = 2,
    HTTP_VERB_PUT = 3,
    HTTP_VERB_LINK = 4,
    HTTP_VERB_DELETE = 5,
    HTTP_VERB_UNLINK = 6,
};

class HttpHandler {
public:
    virtual bool SendHttpRequestUseDigest(HttpVerb verb, std::wstring url,
                                          Http_Request* request) = 0;  // 0
    virtual bool SendHttpRequestUseDigestLongPolling(HttpVerb verb, std::wstring url,
                                                     Http_Request* request) = 0;  // 1

protected:
    ~HttpHandler() = default;
};

// The process-wide handler. Tests may install a fake; null restores it.
HttpHandler* GetHttpHandler();
HttpHandler* SetHttpHandler(HttpHandler* handler);

}  // namespace korb
