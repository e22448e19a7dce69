// TEMPORARY, test target only: link-time stand-ins for the HTTP transport
// until it is part of the tree. Without an installed fake every exchange
// fails.
#include <atomic>

#include "http/http_handler.h"
#include "lapi/commands/command_support.h"

namespace korb {
namespace {

class NoTransport final : public HttpHandler {
public:
    bool SendHttpRequestUseDigest(HttpVerb, std::wstring, Http_Request*) override { return false; }
    bool SendHttpRequestUseDigestLongPolling(HttpVerb, std::wstring, Http_Request*) override {
        return false;
    }
};

NoTransport g_no_transport;
std::atomic<HttpHandler*> g_installed{nullptr};

}  // namespace

HttpHandler* GetHttpHandler() {
    HttpHandler* h = g_installed.load();
    return h != nullptr ? h : &g_no_transport;
}

HttpHandler* SetHttpHandler(HttpHandler* handler) {
    HttpHandler* old = g_installed.exchange(handler);
    return old != nullptr ? old : &g_no_transport;
}

bool SendThroughDigestHandler(HttpVerb, const std::wstring*, Http_Request*) {
    return false;
}

}  // namespace korb
