#include "http/http_exchange.h"

#include <exception>
#include <string>

#include "http/exchange_budget.h"
#include "http/http_url.h"
#include "platform/debug.h"

namespace korb {

// One row per handler: what its exchange does differently.
const DigestExchangePolicy kHandlerPolicy = {
    &HttpTimeouts::exchange_ms,
    /*withinLoginBound=*/true,
    HandlerMethodName,
    "Connection: keep-alive\r\n",
    /*headersAsOneBlock=*/true,
    /*offerHeadersAgain=*/false,
    DigestHeaderForm::kHandler,
    DigestSuccessRule::kOkOr599WithBody,
    /*mustHaveRawHeaders=*/true,
    PlatformErrorLine::kOwnText,
    nullptr,
    L"[DX-KORB] Exception occurred: %S\n",
    L"[DX-KORB] Unknown exception occurred\n",
    {
        L"Invalid Http_Request pointer\n",
        L"Request URL is empty\n",
        L"Failed to get IP from DNS\n",
        L"Failed to parse URL\n",
        L"[DX-KORB] Failed to establish HTTP connection\n",
        L"[DX-KORB] Failed to open HTTP request\n",
        L"[DX-UKORB] No PUT Data\n",
        L"[DX-KORB] Failed to query HTTP status code\n",
        L"[DX-KORB] Failed to get response headers for authentication\n",
        L"[DX-KORB] Failed to query HTTP status code after authentication\n",
        L"[DX-KORB] HTTP request failed with status code %lu\n",
        L"[DX-KORB] HTTP request failed with status code %lu after authentication\n",
        L"[DX-KORB] Failed to read response data\n",
    },
};

// The long poll asks the recorder to close after its answer.
const DigestExchangePolicy kLongPollPolicy = {
    &HttpTimeouts::long_poll_ms,
    /*withinLoginBound=*/false,
    PlatformMethodName,
    "Connection:close",
    /*headersAsOneBlock=*/false,
    /*offerHeadersAgain=*/true,
    DigestHeaderForm::kHandler,
    DigestSuccessRule::kLongPoll,
    /*mustHaveRawHeaders=*/false,
    PlatformErrorLine::kErrorNumber,
    L"[DX-KORB] SendHttpRequestUseDigestLongPolling failed: %d\n",
    nullptr,
    nullptr,
    {},
};

const DigestExchangePolicy kRequestHandlerPolicy = {
    &HttpTimeouts::exchange_ms,
    /*withinLoginBound=*/false,
    PlatformMethodName,
    "Connection:keep-alive",
    /*headersAsOneBlock=*/false,
    /*offerHeadersAgain=*/true,
    DigestHeaderForm::kRequestHandler,
    DigestSuccessRule::kOkOnly,
    /*mustHaveRawHeaders=*/true,
    PlatformErrorLine::kAfterPrefix,
    L"SendHttpRequestUseDigest failed: %S",
    L"SendHttpRequestUseDigest failed: %S",
    L"SendHttpRequestUseDigest failed: unknown error",
    {},
};

namespace {

// Recorders answer these as a browser's request (after the Connection header).
constexpr const char* kBrowserHeaders[] = {
    "Cache-Control: no-cache\r\n",
    "Accept: text/html, application/xhtml+xml\r\n",
    "Accept-Encoding: gzip, deflate\r\n",
};

// Writes the line when the policy has one; false either way.
bool Line(const wchar_t* line) {
    if (line != nullptr) {
        DebugPrint(line);
    }
    return false;
}

bool IsOkOr599(uint32_t status) {
    return status == 200 || status == 599;
}

class DigestExchange {
public:
    DigestExchange(const DigestExchangePolicy& policy, DigestNonceCount& counter, HttpVerb verb,
                   Http_Request* request)
        : policy_(policy), counter_(counter), verb_(verb), request_(request) {}

    // timeout_ms bounds the whole exchange, the 401 and the answers to it
    // together.
    bool Run(const SplitUrl& url, uint32_t timeout_ms);
    // What an error raised during Run leaves in the output.
    void ReportRaised(const char* description) const;
    // Whichever way Run ended, whether the exchange ran out of time.
    bool TimedOut() const { return client_.TimedOut(); }

private:
    enum class BodyRead {
        kComplete,
        kBrokenOff,  // the platform's error says why
        kOverBound,  // the body is longer than kMaxResponseBytes; a line said so
    };

    void AddRequestHeaders();
    bool Send();
    // After the answer to a Digest header: when it is a 401 whose challenge
    // says the nonce went stale (it expired between the challenge and the
    // answer), answers the new nonce once more on the same request; a second
    // stale nonce is a failure (*status stays 401). False when a send or its
    // status failed (the platform's error says why).
    bool AnswerStaleNonce(const std::string& object, const char* method, uint32_t* status);
    // Reads the answer's body into ResponseHeap, which grows to the body's
    // size (and its terminator) when the standard buffer is too small. A body
    // past the bound is not read: its line names the size.
    BodyRead ReadBody(size_t* delivered);
    // The step's own line, or else what the platform reported.
    bool StepFailed(const wchar_t* own_line, bool always_a_number = false);
    bool PlatformFailed(bool always_a_number = false);

    const DigestExchangePolicy& policy_;
    DigestNonceCount& counter_;
    const HttpVerb verb_;
    Http_Request* const request_;
    HttpClientRequest client_;
    int errorNumber_ = 0;  // the last one reported, for a raised error
};

void DigestExchange::AddRequestHeaders() {
    if (policy_.headersAsOneBlock) {
        std::string block = policy_.connectionHeader;
        for (const char* header : kBrowserHeaders) {
            block += header;
        }
        client_.AddHeaderIfAbsent(block);
        return;
    }
    client_.AddHeaderIfAbsent(policy_.connectionHeader);
    for (const char* header : kBrowserHeaders) {
        client_.AddHeaderIfAbsent(header);
    }
}

// Sends (again) with the record's body when the verb carries one.
bool DigestExchange::Send() {
    if (!VerbCarriesBody(verb_)) {
        return client_.Send(nullptr, 0, false);
    }
    const Http_Request& r = *request_;
    return client_.Send(r.Body, r.Body != nullptr ? r.BodyLength : 0, true);
}

bool DigestExchange::AnswerStaleNonce(const std::string& object, const char* method,
                                      uint32_t* status) {
    std::string raw;
    if (*status != 401 || !client_.QueryRawHeaders(&raw) || !DigestChallengeIsStale(raw)) {
        return true;
    }
    const std::string header =
        BuildDigestAuthorizationText(raw, object, method, *request_, counter_, policy_.digestForm);
    if (header.empty()) {
        return true;
    }
    DebugPrint(L"[DX-KORB] The recorder's nonce went stale; answering its new one\n");
    client_.ReplaceHeader(header);
    if (!Send() || !client_.QueryStatusCode(status)) {
        return false;
    }
    if (*status == 401 && client_.QueryRawHeaders(&raw) && DigestChallengeIsStale(raw)) {
        DebugPrint(L"[DX-KORB] The recorder called its new nonce stale too\n");
    }
    return true;
}

DigestExchange::BodyRead DigestExchange::ReadBody(size_t* delivered) {
    *delivered = 0;
    int64_t declared = -1;
    if (client_.BodyOverBound(&declared)) {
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
    const size_t length = client_.BodyLength();
    if (request_->ResponseHeap == nullptr || length >= request_->ResponseHeapSize) {
        request_->SetResponseHeap(new char[length + 1](), length + 1);
    }
    return client_.Read(request_->ResponseHeap, length, delivered) ? BodyRead::kComplete
                                                                   : BodyRead::kBrokenOff;
}

bool DigestExchange::StepFailed(const wchar_t* own_line, bool always_a_number) {
    if (own_line != nullptr) {
        return Line(own_line);
    }
    return PlatformFailed(always_a_number);
}

bool DigestExchange::PlatformFailed(bool always_a_number) {
    switch (policy_.platformErrors) {
        case PlatformErrorLine::kOwnText: {
            // At most 1024 characters of the platform's own text.
            std::string text = client_.ErrorText().substr(0, 1023);
            if (text.empty() || text.back() != '\n') {
                text.push_back('\n');
            }
            DebugPrintA("%s", text.c_str());
            break;
        }
        case PlatformErrorLine::kErrorNumber:
            errorNumber_ = client_.ErrorNumber();
            if (errorNumber_ == 0 && always_a_number) {
                errorNumber_ = -1;
            }
            if (errorNumber_ != 0) {
                DebugPrint(policy_.platformErrorPattern, errorNumber_);
            }
            break;
        case PlatformErrorLine::kAfterPrefix: {
            const std::string text = client_.ErrorText().substr(0, 1023);
            DebugPrint(policy_.platformErrorPattern, text.empty() ? "unknown error" : text.c_str());
            break;
        }
    }
    return false;
}

void DigestExchange::ReportRaised(const char* description) const {
    if (policy_.platformErrors == PlatformErrorLine::kErrorNumber) {
        DebugPrint(policy_.platformErrorPattern, errorNumber_);
    } else if (description != nullptr && policy_.raised != nullptr) {
        DebugPrint(policy_.raised, description);
    } else {
        Line(policy_.raisedUnknown);
    }
}

bool DigestExchange::Run(const SplitUrl& url, uint32_t timeout_ms) {
    if (!client_.Connect(MakeClientOptions(timeout_ms), url.server, url.port)) {
        return StepFailed(policy_.lines.noConnection, true);
    }
    const char* method = policy_.methodName(verb_);
    if (!client_.OpenRequest(method, url.object)) {
        return StepFailed(policy_.lines.noRequest, true);
    }
    AddRequestHeaders();
    NewResponseHeap(request_);
    if (VerbCarriesBody(verb_) && (request_->Body == nullptr || request_->BodyLength == 0)) {
        Line(policy_.lines.emptyBody);  // sent all the same
    }
    if (!Send()) {
        return PlatformFailed();
    }
    uint32_t status = 0;
    if (!client_.QueryStatusCode(&status)) {
        return StepFailed(policy_.lines.noStatus);
    }

    // Recorders answer the first request of a session with 401: one Digest
    // answer on the same request.
    bool authenticated = false;
    if (status == 401) {
        std::string raw;
        if (!client_.QueryRawHeaders(&raw) && policy_.mustHaveRawHeaders) {
            return StepFailed(policy_.lines.noRawHeaders);
        }
        if (policy_.offerHeadersAgain) {
            AddRequestHeaders();  // present already: nothing changes
        }
        const std::string authorization = BuildDigestAuthorizationText(
            raw, url.object, method, *request_, counter_, policy_.digestForm);
        if (authorization.empty()) {
            return false;  // a challenge the plug-in does not answer; its line said so
        }
        client_.AddHeaderIfAbsent(authorization);
        if (!Send()) {
            return PlatformFailed();
        }
        if (!client_.QueryStatusCode(&status)) {
            return StepFailed(policy_.lines.noStatusAfterAuth);
        }
        if (!AnswerStaleNonce(url.object, method, &status)) {
            return PlatformFailed();
        }
        authenticated = true;
    }

    bool read = false;
    switch (policy_.success) {
        case DigestSuccessRule::kOkOr599WithBody:
            read = IsOkOr599(status);
            break;
        case DigestSuccessRule::kOkOnly:
            read = status == 200;
            break;
        case DigestSuccessRule::kLongPoll:
            read = status == 200 || (authenticated && status == 599);
            break;
    }
    if (!read) {
        if (policy_.lines.refused != nullptr) {
            DebugPrint(authenticated ? policy_.lines.refusedAfterAuth : policy_.lines.refused,
                       static_cast<unsigned long>(status));
        }
        return false;
    }
    size_t delivered = 0;
    switch (ReadBody(&delivered)) {
        case BodyRead::kComplete:
            break;
        case BodyRead::kBrokenOff:
            return PlatformFailed();
        case BodyRead::kOverBound:
            return false;
    }
    if (policy_.success == DigestSuccessRule::kOkOr599WithBody && delivered == 0) {
        return Line(policy_.lines.nothingRead);
    }
    return status == 200 || policy_.success == DigestSuccessRule::kOkOr599WithBody;
}

}  // namespace

bool RunDigestExchange(const DigestExchangePolicy& policy, DigestNonceCount& counter, HttpVerb verb,
                       const std::wstring& url, Http_Request* request) {
    if (request == nullptr) {
        return Line(policy.lines.noRecord);
    }
    if (url.empty()) {
        return Line(policy.lines.noUrl);
    }
    const std::wstring resolved = ResolveUrl(url, *request);
    if (resolved.empty()) {
        return Line(policy.lines.noAddress);
    }
    SplitUrl split;
    if (!SplitHttpUrl(resolved, request->Port, &split)) {
        return Line(policy.lines.badUrl);
    }
    uint32_t timeout_ms = GetHttpTimeouts().*policy.timeout;
    if (policy.withinLoginBound && !ExchangeMayGo(*request, &timeout_ms)) {
        return false;  // its line said why
    }
    // Every object opened below is closed on every way out, also when the
    // platform raises an error.
    DigestExchange exchange(policy, counter, verb, request);
    bool ok = false;
    try {
        ok = exchange.Run(split, timeout_ms);
    } catch (const std::exception& e) {
        exchange.ReportRaised(e.what());
    } catch (...) {
        exchange.ReportRaised(nullptr);
    }
    if (policy.withinLoginBound && exchange.TimedOut()) {
        ExchangeTimedOut(*request);
    }
    return ok;
}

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

}  // namespace korb
