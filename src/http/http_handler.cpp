#include "http/http_handler.h"

#include <atomic>
#include <exception>

#include "http/digest_auth.h"
#include "http/exchange_budget.h"
#include "http/http_exchange.h"
#include "http/http_handler_imp.h"
#include "http/http_url.h"
#include "platform/debug.h"
#include "platform/http_client.h"
#include "platform/text.h"

namespace korb {
namespace {

// Recorders answer these as a browser's request.
constexpr const char* kKeepAliveHeaders =
    "Connection: keep-alive\r\nCache-Control: no-cache\r\nAccept: text/html, "
    "application/xhtml+xml\r\nAccept-Encoding: gzip, deflate\r\n";

// The long poll asks the recorder to close after its answer.
constexpr const char* kLongPollHeaders[] = {
    "Connection:close",
    "Cache-Control: no-cache\r\n",
    "Accept: text/html, application/xhtml+xml\r\n",
    "Accept-Encoding: gzip, deflate\r\n",
};

HttpHandler_Imp g_http_handler;
std::atomic<HttpHandler*> g_installed_handler{nullptr};

std::atomic<uint32_t> g_connect_ms{HttpTimeouts().connect_ms};
std::atomic<uint32_t> g_exchange_ms{HttpTimeouts().exchange_ms};
std::atomic<uint32_t> g_long_poll_ms{HttpTimeouts().long_poll_ms};

bool IsSuccessStatus(uint32_t status) {
    return status == 200 || status == 599;
}

void AddLongPollHeaders(HttpClientRequest& client) {
    for (const char* header : kLongPollHeaders) {
        client.AddHeaderIfAbsent(header);
    }
}

}  // namespace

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
    HttpHandler* old = g_installed_handler.exchange(handler);
    return old != nullptr ? old : &g_http_handler;
}

HttpHandler_Imp& GetHttpHandlerImp() {
    return g_http_handler;
}

std::wstring HttpHandler_Imp::BuildDigestAuthorization(const std::wstring& raw_headers,
                                                       const std::wstring& uri, HttpVerb verb,
                                                       const Http_Request* request) {
    Http_Request empty;
    return Widen(BuildDigestAuthorizationText(
        Narrow(raw_headers), Narrow(uri), HandlerMethodName(verb),
        request != nullptr ? *request : empty, nonce_count_, DigestHeaderForm::kHandler));
}

bool HttpHandler_Imp::SendHttpRequestUseDigest(HttpVerb verb, std::wstring url,
                                               Http_Request* request) {
    if (request == nullptr) {
        DebugPrint(L"Invalid Http_Request pointer\n");
        return false;
    }
    if (url.empty()) {
        DebugPrint(L"Request URL is empty\n");
        return false;
    }
    const std::wstring resolved = ResolveUrl(url, *request);
    if (resolved.empty()) {
        DebugPrint(L"Failed to get IP from DNS\n");
        return false;
    }
    SplitUrl split;
    if (!SplitHttpUrl(resolved, request->Port, &split)) {
        DebugPrint(L"Failed to parse URL\n");
        return false;
    }
    // Within a login, its bound; after one time-out, nothing more to that recorder.
    uint32_t timeout_ms = GetHttpTimeouts().exchange_ms;
    if (!ExchangeMayGo(*request, &timeout_ms)) {
        return false;
    }
    try {
        bool timed_out = false;
        const bool ok = Exchange(verb, split, request, timeout_ms, &timed_out);
        if (timed_out) {
            ExchangeTimedOut(*request);
        }
        return ok;
    } catch (const std::exception& e) {
        DebugPrint(L"[DX-KORB] Exception occurred: %S\n", e.what());
    } catch (...) {
        DebugPrint(L"[DX-KORB] Unknown exception occurred\n");
    }
    return false;
}

bool HttpHandler_Imp::Exchange(HttpVerb verb, const SplitUrl& url, Http_Request* request,
                               uint32_t timeout_ms, bool* timed_out) {
    HttpClientRequest client;
    // Whichever way the exchange ends, whether it ran out of time.
    struct TimeOutNote {
        const HttpClientRequest& client;
        bool* timed_out;
        ~TimeOutNote() { *timed_out = client.TimedOut(); }
    } note{client, timed_out};
    if (!client.Connect(MakeClientOptions(timeout_ms), url.server, url.port)) {
        DebugPrint(L"[DX-KORB] Failed to establish HTTP connection\n");
        return false;
    }
    const char* method = HandlerMethodName(verb);
    if (!client.OpenRequest(method, url.object)) {
        DebugPrint(L"[DX-KORB] Failed to open HTTP request\n");
        return false;
    }
    client.AddHeaderIfAbsent(kKeepAliveHeaders);
    NewResponseHeap(request);

    const bool with_body = VerbCarriesBody(verb);
    if (with_body && (request->Body == nullptr || request->BodyLength == 0)) {
        DebugPrint(L"[DX-UKORB] No PUT Data\n");
    }
    if (!SendWithRecordBody(client, request, with_body)) {
        LogPlatformError(client);
        return false;
    }
    uint32_t status = 0;
    if (!client.QueryStatusCode(&status)) {
        DebugPrint(L"[DX-KORB] Failed to query HTTP status code\n");
        return false;
    }
    bool after_auth = false;
    if (status == 401) {
        std::string raw;
        if (!client.QueryRawHeaders(&raw)) {
            DebugPrint(L"[DX-KORB] Failed to get response headers for authentication\n");
            return false;
        }
        const std::string authorization = BuildDigestAuthorizationText(
            raw, url.object, method, *request, nonce_count_, DigestHeaderForm::kHandler);
        if (authorization.empty()) {
            return false;  // a challenge the plug-in does not answer; its line said so
        }
        client.AddHeaderIfAbsent(authorization);
        if (!SendWithRecordBody(client, request, with_body)) {
            LogPlatformError(client);
            return false;
        }
        if (!client.QueryStatusCode(&status)) {
            DebugPrint(L"[DX-KORB] Failed to query HTTP status code after authentication\n");
            return false;
        }
        if (!AnswerStaleNonce(client, url.object, method, *request, nonce_count_,
                              DigestHeaderForm::kHandler, with_body, &status)) {
            LogPlatformError(client);
            return false;
        }
        after_auth = true;
    }
    if (!IsSuccessStatus(status)) {
        if (after_auth) {
            DebugPrint(L"[DX-KORB] HTTP request failed with status code %lu after authentication\n",
                       static_cast<unsigned long>(status));
        } else {
            DebugPrint(L"[DX-KORB] HTTP request failed with status code %lu\n",
                       static_cast<unsigned long>(status));
        }
        return false;
    }
    size_t delivered = 0;
    const BodyRead read = ReadResponseBody(client, request, &delivered);
    if (read != BodyRead::kComplete) {
        if (read == BodyRead::kBrokenOff) {
            LogPlatformError(client);
        }
        return false;
    }
    if (delivered == 0) {
        DebugPrint(L"[DX-KORB] Failed to read response data\n");
        return false;
    }
    return true;
}

bool HttpHandler_Imp::SendHttpRequestUseDigestLongPolling(HttpVerb verb, std::wstring url,
                                                          Http_Request* request) {
    if (request == nullptr || url.empty()) {
        return false;
    }
    const std::wstring resolved = ResolveUrl(url, *request);
    SplitUrl split;
    if (resolved.empty() || !SplitHttpUrl(resolved, request->Port, &split)) {
        return false;
    }
    int error_number = 0;
    bool raised = false;
    bool ok = false;
    try {
        ok = LongPollExchange(verb, split, request, &error_number);
    } catch (...) {
        raised = true;
        ok = false;
    }
    if (raised || error_number != 0) {
        DebugPrint(L"[DX-KORB] SendHttpRequestUseDigestLongPolling failed: %d\n", error_number);
    }
    return ok;
}

bool HttpHandler_Imp::LongPollExchange(HttpVerb verb, const SplitUrl& url, Http_Request* request,
                                       int* error_number) {
    HttpClientRequest client;
    const char* method = PlatformMethodName(verb);
    if (!client.Connect(MakeClientOptions(GetHttpTimeouts().long_poll_ms), url.server, url.port) ||
        !client.OpenRequest(method, url.object)) {
        *error_number = client.ErrorNumber() != 0 ? client.ErrorNumber() : -1;
        return false;
    }
    NewResponseHeap(request);
    AddLongPollHeaders(client);
    const bool with_body = VerbCarriesBody(verb);
    if (!SendWithRecordBody(client, request, with_body)) {
        *error_number = client.ErrorNumber();
        return false;
    }
    uint32_t status = 0;
    if (!client.QueryStatusCode(&status)) {
        status = 0;
    }
    size_t delivered = 0;
    if (status == 401) {
        std::string raw;
        client.QueryRawHeaders(&raw);
        AddLongPollHeaders(client);
        const std::string authorization = BuildDigestAuthorizationText(
            raw, url.object, method, *request, nonce_count_, DigestHeaderForm::kHandler);
        if (authorization.empty()) {
            return false;
        }
        client.AddHeaderIfAbsent(authorization);
        if (!SendWithRecordBody(client, request, with_body)) {
            *error_number = client.ErrorNumber();
            return false;
        }
        if (!client.QueryStatusCode(&status)) {
            return false;
        }
        if (!AnswerStaleNonce(client, url.object, method, *request, nonce_count_,
                              DigestHeaderForm::kHandler, with_body, &status)) {
            *error_number = client.ErrorNumber();
            return false;
        }
        if (IsSuccessStatus(status)) {
            const BodyRead read = ReadResponseBody(client, request, &delivered);
            if (read != BodyRead::kComplete) {
                *error_number = read == BodyRead::kBrokenOff ? client.ErrorNumber() : 0;
                return false;
            }
        }
        return status == 200;
    }
    if (status == 200) {
        const BodyRead read = ReadResponseBody(client, request, &delivered);
        if (read != BodyRead::kComplete) {
            *error_number = read == BodyRead::kBrokenOff ? client.ErrorNumber() : 0;
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace korb
