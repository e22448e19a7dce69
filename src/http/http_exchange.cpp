#include "http/http_exchange.h"

#include <cstring>
#include <string>

#include "http/http_handler_imp.h"
#include "platform/debug.h"

namespace korb {

HttpClientOptions MakeClientOptions(uint32_t exchange_timeout_ms) {
    HttpClientOptions options;
    options.user_agent = kHttpUserAgent;
    options.connect_timeout_ms = GetHttpTimeouts().connect_ms;
    options.exchange_timeout_ms = exchange_timeout_ms;
    options.max_body_bytes = kMaxResponseBytes;
    return options;
}

void NewResponseHeap(Http_Request* request) {
    request->SetResponseHeap(nullptr);
    request->SetResponseHeap(new char[kResponseHeapSize]());
}

BodyRead ReadResponseBody(HttpClientRequest& client, Http_Request* request, size_t* delivered) {
    *delivered = 0;
    int64_t declared = -1;
    if (client.BodyOverBound(&declared)) {
        const unsigned long long limit = kMaxResponseBytes;
        if (declared >= 0) {
            DebugPrint(L"[DX-KORB] The recorder's answer of %llu bytes exceeds the limit of %llu\n",
                       static_cast<unsigned long long>(declared), limit);
        } else {
            DebugPrint(
                L"[DX-KORB] The recorder's answer of more than %llu bytes exceeds the limit of "
                L"%llu\n",
                limit, limit);
        }
        return BodyRead::kOverBound;
    }
    const size_t length = client.BodyLength();
    if (request->ResponseHeap == nullptr || length >= request->ResponseHeapSize) {
        request->SetResponseHeap(new char[length + 1](), length + 1);
    }
    return client.Read(request->ResponseHeap, length, delivered) ? BodyRead::kComplete
                                                                 : BodyRead::kBrokenOff;
}

bool SendWithRecordBody(HttpClientRequest& client, const Http_Request* request, bool with_body) {
    if (!with_body) {
        return client.Send(nullptr, 0, false);
    }
    return client.Send(request->Body, request->Body != nullptr ? request->BodyLength : 0, true);
}

bool AnswerStaleNonce(HttpClientRequest& client, const std::string& object, const char* method,
                      const Http_Request& request, DigestNonceCount& counter, DigestHeaderForm form,
                      bool with_body, uint32_t* status) {
    std::string raw;
    if (*status != 401 || !client.QueryRawHeaders(&raw) || !DigestChallengeIsStale(raw)) {
        return true;
    }
    const std::string header =
        BuildDigestAuthorizationText(raw, object, method, request, counter, form);
    if (header.empty()) {
        return true;
    }
    DebugPrint(L"[DX-KORB] The recorder's nonce went stale; answering its new one\n");
    client.ReplaceHeader(header);
    if (!SendWithRecordBody(client, &request, with_body) || !client.QueryStatusCode(status)) {
        return false;
    }
    if (*status == 401 && client.QueryRawHeaders(&raw) && DigestChallengeIsStale(raw)) {
        DebugPrint(L"[DX-KORB] The recorder called its new nonce stale too\n");
    }
    return true;
}

void LogPlatformError(const HttpClientRequest& client) {
    // At most 1024 characters of the platform's own text.
    std::string text = client.ErrorText().substr(0, 1023);
    if (text.empty() || text.back() != '\n') {
        text.push_back('\n');
    }
    DebugPrintA("%s", text.c_str());
}

}  // namespace korb
