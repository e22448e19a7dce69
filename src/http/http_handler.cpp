/*
 * Keeps the process-wide HTTP handler, the pointer to a handler installed in its place, and the
 * three time-outs. GetHttpHandler reads that pointer on each call and falls back to the built-in
 * handler when it is null; GetHttpHandlerImp ignores it. Both send operations run
 * RunDigestExchange and differ only in the policy row they pass. They share one nonce counter with
 * BuildDigestAuthorization, so a header built there uses up a count too.
 */
#include "http/http_handler.h"

#include <atomic>

#include "http/digest_auth.h"
#include "http/http_exchange.h"
#include "http/http_handler_imp.h"
#include "platform/text.h"

namespace korb {
namespace {

HttpHandler_Imp g_http_handler;
std::atomic<HttpHandler*> g_installed_handler{nullptr};

std::atomic<uint32_t> g_connect_ms{HttpTimeouts().connect_ms};
std::atomic<uint32_t> g_exchange_ms{HttpTimeouts().exchange_ms};
std::atomic<uint32_t> g_long_poll_ms{HttpTimeouts().long_poll_ms};

}  // namespace

// Three separate loads: a caller racing with SetHttpTimeouts can get a mix of old and new values.
HttpTimeouts GetHttpTimeouts() {
    HttpTimeouts t;
    t.connect_ms = g_connect_ms.load();
    t.exchange_ms = g_exchange_ms.load();
    t.long_poll_ms = g_long_poll_ms.load();
    return t;
}

void SetHttpTimeouts(const HttpTimeouts& timeouts) {
    g_connect_ms.store(timeouts.connect_ms);
    g_exchange_ms.store(timeouts.exchange_ms);
    g_long_poll_ms.store(timeouts.long_poll_ms);
}

HttpHandler* GetHttpHandler() {
    HttpHandler* installed = g_installed_handler.load();
    return installed != nullptr ? installed : &g_http_handler;
}

HttpHandler* SetHttpHandler(HttpHandler* handler) {
    // The swap is one atomic step. Storing null brings the built-in handler back, and a null
    // predecessor is returned as that handler.
    HttpHandler* old = g_installed_handler.exchange(handler);
    return old != nullptr ? old : &g_http_handler;
}

HttpHandler_Imp& GetHttpHandlerImp() {
    return g_http_handler;
}

std::wstring HttpHandler_Imp::BuildDigestAuthorization(const std::wstring& raw_headers,
                                                       const std::wstring& uri, HttpVerb verb,
                                                       const Http_Request* request) {
    // Stands in for a null request, because the builder takes the record by reference.
    Http_Request empty;
    return Widen(BuildDigestAuthorizationText(
        Narrow(raw_headers), Narrow(uri), HandlerMethodName(verb),
        request != nullptr ? *request : empty, nonce_count_, DigestHeaderForm::kHandler));
}

bool HttpHandler_Imp::SendHttpRequestUseDigest(HttpVerb verb, std::wstring url,
                                               Http_Request* request) {
    return RunDigestExchange(kHandlerPolicy, nonce_count_, verb, url, request);
}

bool HttpHandler_Imp::SendHttpRequestUseDigestLongPolling(HttpVerb verb, std::wstring url,
                                                          Http_Request* request) {
    return RunDigestExchange(kLongPollPolicy, nonce_count_, verb, url, request);
}

}  // namespace korb
