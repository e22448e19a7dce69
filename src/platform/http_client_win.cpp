#include <windows.h>

#include <wininet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/http_client_rules.h"
#include "platform/text.h"
#include "platform/windows_error.h"

namespace korb {
namespace {

using http_client_rules::ContentLength;
using http_client_rules::HeaderName;
using http_client_rules::HeaderValue;
using http_client_rules::RequestTarget;
using http_client_rules::UsableServer;

// The session, connection and request handles of one request object.
struct WinInetHandles {
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    DWORD flags = 0;    // of the request handle
    bool sent = false;  // the request handle has been sent

    ~WinInetHandles() {
        if (request != nullptr) {
            InternetCloseHandle(request);
        }
        if (connection != nullptr) {
            InternetCloseHandle(connection);
        }
        if (session != nullptr) {
            InternetCloseHandle(session);
        }
    }
};

WinInetHandles* Handles(void* client) {
    return static_cast<WinInetHandles*>(client);
}

// Nothing from the cache, nothing into it; no cookies, no redirects, no
// answer to a challenge, no dialog; keep-alive, so that the Digest retry
// can go out on the same connection.
constexpr DWORD kRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI |
                                INTERNET_FLAG_KEEP_CONNECTION;

void SetTimeout(HINTERNET handle, DWORD option, uint32_t ms) {
    DWORD value = ms;
    InternetSetOptionW(handle, option, &value, sizeof(value));
}

// "Connection: close" in any spelling: the request asks the recorder to close.
bool AsksToClose(const std::string& line) {
    std::string value = HeaderValue(line);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return HeaderName(line) == "connection" && value == "close";
}

// Opens the request handle of h with the given flags; 0 or the system's error.
DWORD OpenRequestHandle(WinInetHandles* h, const std::string& method, const std::string& target,
                        const HttpClientOptions& options, DWORD flags) {
    // No accept types: WinINet then sends no Accept header of its own.
    h->request = HttpOpenRequestW(h->connection, Widen(method).c_str(), Widen(target).c_str(),
                                  nullptr, nullptr, nullptr, flags, 1);
    if (h->request == nullptr) {
        return GetLastError();
    }
    h->flags = flags;
    h->sent = false;
    // On the request itself too: not every WinINet hands the session's
    // time-outs down to its requests.
    SetTimeout(h->request, INTERNET_OPTION_CONNECT_TIMEOUT, options.connect_timeout_ms);
    SetTimeout(h->request, INTERNET_OPTION_SEND_TIMEOUT, options.exchange_timeout_ms);
    SetTimeout(h->request, INTERNET_OPTION_RECEIVE_TIMEOUT, options.exchange_timeout_ms);
    return 0;
}

// With INTERNET_FLAG_KEEP_CONNECTION WinINet writes "Connection: Keep-Alive"
// over whatever Connection header the request was given. A request that asks
// the recorder to close (the long poll) is opened again without the flag
// before it first goes out, with the headers it has so far; 0 or the
// system's error.
DWORD ReopenToClose(WinInetHandles* h, const std::string& method, const std::string& target,
                    const HttpClientOptions& options, const std::vector<std::string>& headers) {
    if ((h->flags & INTERNET_FLAG_KEEP_CONNECTION) == 0 || h->sent) {
        return 0;
    }
    InternetCloseHandle(h->request);
    h->request = nullptr;
    const DWORD flags = h->flags & ~static_cast<DWORD>(INTERNET_FLAG_KEEP_CONNECTION);
    if (const DWORD error = OpenRequestHandle(h, method, target, options, flags)) {
        return error;
    }
    for (const std::string& line : headers) {
        HttpAddRequestHeadersW(h->request, Widen(line).c_str(), static_cast<DWORD>(-1),
                               HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
    return 0;
}

}  // namespace

HttpClientRequest::HttpClientRequest() = default;

HttpClientRequest::~HttpClientRequest() {
    Close();
}

void HttpClientRequest::Close() {
    delete Handles(client_);
    client_ = nullptr;
    opened_ = false;
    exchange_started_ = false;
    headers_.clear();
}

// The WinINet error of the calling thread, with the text of wininet.dll's
// own message table.
void HttpClientRequest::SetError(int code) {
    error_number_ = code;
    error_text_ = WindowsErrorText(static_cast<unsigned long>(code), L"wininet.dll");
}

bool HttpClientRequest::Connect(const HttpClientOptions& options, const std::string& server,
                                int port) {
    Close();
    error_text_.clear();
    error_number_ = 0;
    if (!UsableServer(server) || port <= 0 || port > 65535) {
        SetError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    auto* h = new WinInetHandles;
    client_ = h;
    options_ = options;
    server_ = server;
    port_ = port;
    h->session = InternetOpenW(Widen(options.user_agent).c_str(), INTERNET_OPEN_TYPE_DIRECT,
                               nullptr, nullptr, 0);
    if (h->session == nullptr) {
        SetError(static_cast<int>(GetLastError()));
        Close();
        return false;
    }
    SetTimeout(h->session, INTERNET_OPTION_CONNECT_TIMEOUT, options.connect_timeout_ms);
    SetTimeout(h->session, INTERNET_OPTION_SEND_TIMEOUT, options.exchange_timeout_ms);
    SetTimeout(h->session, INTERNET_OPTION_RECEIVE_TIMEOUT, options.exchange_timeout_ms);
    // IPv6 literals stand in brackets in the Host header WinINet writes.
    const bool ipv6 = server.find(':') != std::string::npos;
    h->connection = InternetConnectW(h->session, Widen(ipv6 ? "[" + server + "]" : server).c_str(),
                                     static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 0);
    if (h->connection == nullptr) {
        SetError(static_cast<int>(GetLastError()));
        Close();
        return false;
    }
    return true;
}

bool HttpClientRequest::OpenRequest(const std::string& method, const std::string& object) {
    WinInetHandles* h = Handles(client_);
    if (h == nullptr || h->connection == nullptr || method.empty()) {
        return false;
    }
    for (unsigned char c : method) {
        if (!std::isalpha(c) && c != '-' && c != '_') {
            return false;
        }
    }
    if (h->request != nullptr) {
        InternetCloseHandle(h->request);
        h->request = nullptr;
    }
    method_ = method;
    target_ = RequestTarget(object);
    exchange_started_ = false;
    if (const DWORD error = OpenRequestHandle(h, method_, target_, options_, kRequestFlags)) {
        SetError(static_cast<int>(error));
        return false;
    }
    opened_ = true;
    return true;
}

void HttpClientRequest::AddHeaderIfAbsent(const std::string& headers) {
    WinInetHandles* h = Handles(client_);
    if (h == nullptr || h->request == nullptr) {
        return;
    }
    // One header at a time, each added only where the request does not carry
    // it yet (HTTP_ADDREQ_FLAG_ADD_IF_NEW answers the others with an error).
    http_client_rules::ForEachHeaderLine(headers, [this, h](const std::string& line) {
        if (AsksToClose(line) && !HasHeader("Connection")) {
            if (const DWORD error = ReopenToClose(h, method_, target_, options_, headers_)) {
                SetError(static_cast<int>(error));
                opened_ = false;
                return false;
            }
        }
        if (HttpAddRequestHeadersW(h->request, Widen(line).c_str(), static_cast<DWORD>(-1),
                                   HTTP_ADDREQ_FLAG_ADD_IF_NEW)) {
            headers_.push_back(line);
        }
        return true;
    });
}

void HttpClientRequest::ReplaceHeader(const std::string& header) {
    WinInetHandles* h = Handles(client_);
    if (h == nullptr || h->request == nullptr || header.find(':') == std::string::npos) {
        return;
    }
    const std::string name = HeaderName(header);
    headers_.erase(
        std::remove_if(headers_.begin(), headers_.end(),
                       [&name](const std::string& line) { return HeaderName(line) == name; }),
        headers_.end());
    if (HttpAddRequestHeadersW(h->request, Widen(header).c_str(), static_cast<DWORD>(-1),
                               HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE)) {
        headers_.push_back(header);
    }
}

size_t HttpClientRequest::OnHeader(const char*, size_t length) {
    return length;
}

size_t HttpClientRequest::OnBody(const char*, size_t length) {
    return length;
}

namespace {

// Content-Length of raw response headers; -1 when absent or not a number.
int64_t DeclaredLength(const std::string& raw) {
    size_t pos = 0;
    while (pos < raw.size()) {
        const size_t end = raw.find("\r\n", pos);
        const std::string line = raw.substr(pos, end == std::string::npos ? end : end - pos);
        if (HeaderName(line) == "content-length" && line.find(':') != std::string::npos) {
            return ContentLength(HeaderValue(line));
        }
        if (end == std::string::npos) {
            break;
        }
        pos = end + 2;
    }
    return -1;
}

// Milliseconds left until deadline.
DWORD MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left <= 0 ? 0 : static_cast<DWORD>(left);
}

// A failure once the exchange's time is up is its time-out, whatever WinINet
// calls it (Wine's reports a receive time-out as a broken connection).
DWORD FailureCode(DWORD code, std::chrono::steady_clock::time_point deadline) {
    constexpr DWORD kSlackMs = 100;
    return MillisecondsLeft(deadline) <= kSlackMs ? static_cast<DWORD>(ERROR_INTERNET_TIMEOUT)
                                                  : code;
}

}  // namespace

bool HttpClientRequest::Send(const char* body, size_t length, bool with_body) {
    error_text_.clear();
    error_number_ = 0;
    raw_headers_.clear();
    headers_complete_ = false;
    body_.clear();
    body_read_ = 0;
    body_capped_ = false;
    body_broken_ = false;
    body_error_text_.clear();
    body_error_number_ = 0;
    declared_length_ = -1;
    new_connections_ = -1;
    WinInetHandles* h = Handles(client_);
    if (h == nullptr || h->request == nullptr || !opened_) {
        SetError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return false;
    }
    // One bound for the whole exchange, counted from the first send: WinINet
    // bounds each operation, so every one gets what is left of it.
    if (!exchange_started_) {
        exchange_started_ = true;
        deadline_ = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(options_.exchange_timeout_ms);
    }
    DWORD left = MillisecondsLeft(deadline_);
    if (left == 0) {
        SetError(ERROR_INTERNET_TIMEOUT);
        return false;
    }
    SetTimeout(h->request, INTERNET_OPTION_CONNECT_TIMEOUT,
               std::min<DWORD>(left, options_.connect_timeout_ms));
    SetTimeout(h->request, INTERNET_OPTION_SEND_TIMEOUT, left);
    SetTimeout(h->request, INTERNET_OPTION_RECEIVE_TIMEOUT, left);

    static char kEmpty[] = "";
    void* data = nullptr;
    DWORD size = 0;
    if (with_body) {
        data = body != nullptr && length > 0 ? const_cast<char*>(body) : kEmpty;
        size = body != nullptr ? static_cast<DWORD>(length) : 0;
    }
    h->sent = true;
    if (!HttpSendRequestW(h->request, nullptr, 0, data, size)) {
        SetError(static_cast<int>(FailureCode(GetLastError(), deadline_)));
        return false;
    }
    DWORD bytes = 0;
    HttpQueryInfoW(h->request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &bytes, nullptr);
    std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (HttpQueryInfoW(h->request, HTTP_QUERY_RAW_HEADERS_CRLF, &raw[0], &bytes, nullptr)) {
        raw.resize(bytes / sizeof(wchar_t));
        raw_headers_ = Narrow(raw);
    }
    headers_complete_ = true;
    declared_length_ = DeclaredLength(raw_headers_);
    if (method_ == "HEAD") {
        return true;
    }
    if (declared_length_ >= 0 &&
        static_cast<uint64_t>(declared_length_) > options_.max_body_bytes) {
        // It says it is too long: nothing of it is read.
        body_capped_ = true;
        return true;
    }
    // The body up to the bound; one byte more tells whether it goes on.
    char buffer[16384];
    for (;;) {
        left = MillisecondsLeft(deadline_);
        if (left == 0) {
            body_broken_ = true;
            body_error_number_ = ERROR_INTERNET_TIMEOUT;
            body_error_text_ = WindowsErrorText(ERROR_INTERNET_TIMEOUT, L"wininet.dll");
            break;
        }
        SetTimeout(h->request, INTERNET_OPTION_RECEIVE_TIMEOUT, left);
        const size_t room = options_.max_body_bytes - body_.size();
        const DWORD want = static_cast<DWORD>(std::min(sizeof(buffer), room + 1));
        DWORD got = 0;
        if (!InternetReadFile(h->request, buffer, want, &got)) {
            const DWORD code = FailureCode(GetLastError(), deadline_);
            body_broken_ = true;
            body_error_number_ = static_cast<int>(code);
            body_error_text_ = WindowsErrorText(code, L"wininet.dll");
            break;
        }
        if (got == 0) {
            break;
        }
        if (got > room) {
            body_.append(buffer, room);
            body_capped_ = true;
            break;
        }
        body_.append(buffer, got);
    }
    return true;
}

bool HttpClientRequest::QueryStatusCode(uint32_t* status) const {
    WinInetHandles* h = Handles(client_);
    if (h == nullptr || h->request == nullptr || !headers_complete_) {
        return false;
    }
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!HttpQueryInfoW(h->request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size,
                        nullptr) ||
        code == 0) {
        return false;
    }
    if (status != nullptr) {
        *status = code;
    }
    return true;
}

bool HttpClientRequest::TimedOut() const {
    return error_number_ == ERROR_INTERNET_TIMEOUT || body_error_number_ == ERROR_INTERNET_TIMEOUT;
}

}  // namespace korb
