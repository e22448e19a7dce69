#include "http/digest_http_request_handler.h"

#include <exception>

#include "http/http_exchange.h"
#include "http/http_handler_imp.h"
#include "http/http_url.h"
#include "platform/debug.h"
#include "platform/http_client.h"
#include "platform/text.h"

namespace korb {
namespace {

constexpr const char* kRequestHeaders[] = {
    "Connection:keep-alive",
    "Cache-Control: no-cache\r\n",
    "Accept: text/html, application/xhtml+xml\r\n",
    "Accept-Encoding: gzip, deflate\r\n",
};

void AddRequestHeaders(HttpClientRequest& client) {
    for (const char* header : kRequestHeaders) {
        client.AddHeaderIfAbsent(header);
    }
}

// Thrown inside the exchange when the platform reports an error, caught at
// its end like any other error the platform raises.
struct PlatformError {};

}  // namespace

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
    if (request == nullptr || url == nullptr || url->empty()) {
        return false;
    }
    try {
        return Exchange(verb, *url, request);
    } catch (const std::exception& e) {
        // Both lines go out without a line end.
        DebugPrintA("SendHttpRequestUseDigest failed: %s", e.what());
    } catch (...) {
        DebugPrint(L"SendHttpRequestUseDigest failed: unknown error");
    }
    return false;
}

bool DigestHttpRequestHandler::Exchange(HttpVerb verb, const std::wstring& url,
                                        Http_Request* request) {
    const std::wstring resolved = ResolveUrl(url, *request);
    SplitUrl split;
    if (resolved.empty() || !SplitHttpUrl(resolved, request->Port, &split)) {
        return false;
    }
    HttpClientRequest client;
    const char* method = PlatformMethodName(verb);
    if (!client.Connect(MakeClientOptions(GetHttpTimeouts().exchange_ms), split.server,
                        split.port) ||
        !client.OpenRequest(method, split.object)) {
        throw PlatformError();
    }
    AddRequestHeaders(client);
    NewResponseHeap(request);
    const bool with_body = VerbCarriesBody(verb);
    if (!SendWithRecordBody(client, request, with_body)) {
        throw PlatformError();
    }
    uint32_t status = 0;
    if (!client.QueryStatusCode(&status)) {
        throw PlatformError();
    }
    if (status == 401) {
        std::string raw;
        if (!client.QueryRawHeaders(&raw)) {
            throw PlatformError();
        }
        AddRequestHeaders(client);
        const std::string authorization = BuildDigestAuthorizationText(
            raw, split.object, method, *request, nonce_count_, DigestHeaderForm::kRequestHandler);
        if (authorization.empty()) {
            return false;
        }
        client.AddHeaderIfAbsent(authorization);
        if (!SendWithRecordBody(client, request, with_body)) {
            throw PlatformError();
        }
        if (!client.QueryStatusCode(&status)) {
            throw PlatformError();
        }
        if (!AnswerStaleNonce(client, split.object, method, *request, nonce_count_,
                              DigestHeaderForm::kRequestHandler, with_body, &status)) {
            throw PlatformError();
        }
    }
    if (status != 200) {
        return false;
    }
    size_t delivered = 0;
    const BodyRead read = ReadResponseBody(client, request, &delivered);
    if (read == BodyRead::kBrokenOff) {
        throw PlatformError();
    }
    return read == BodyRead::kComplete;
}

}  // namespace korb
