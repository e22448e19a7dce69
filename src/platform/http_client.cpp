/*
 * Sends plain HTTP/1.1 requests through one libcurl easy handle and collects the answer in memory.
 * Connect creates the handle, OpenRequest sets target and options on it, the header methods fill a
 * list, and Send runs the transfer; each step needs the one before, except that headers are
 * optional. During Send, libcurl calls back into OnHeader and OnBody on the same object, which
 * gather the headers and a body of bounded size. Several sends may follow one OpenRequest, and
 * they share one deadline.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http_client_rules.h"

namespace korb {
namespace {

using http_client_rules::HeaderName;
using http_client_rules::RequestTarget;
using http_client_rules::UsableServer;

// libcurl is given only a pointer for its error text and may write up to CURL_ERROR_SIZE bytes
// there.
static_assert(CURL_ERROR_SIZE <= 256, "error buffer too small");

// The outcome of the single initialization is kept, so a failure is reported to later callers too
// and not tried again.
bool GlobalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// user is the request that OpenRequest passed as CURLOPT_HEADERDATA. A return value other than
// size * count makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<HttpClientRequest*>(user)->OnHeader(data, size * count);
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<HttpClientRequest*>(user)->OnBody(data, size * count);
}

}  // namespace

HttpClientRequest::HttpClientRequest() = default;

HttpClientRequest::~HttpClientRequest() {
    Close();
}

// Can be called repeatedly. It drops the handle and the request headers but leaves the last error
// as it is.
void HttpClientRequest::Close() {
    if (client_ != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(client_));
        client_ = nullptr;
    }
    opened_ = false;
    exchange_started_ = false;
    headers_.clear();
}

// libcurl's own message is more specific than the generic text for the code, so it wins when
// present. Send empties the buffer first, which keeps an older message from being reported.
void HttpClientRequest::SetError(int code) {
    error_number_ = code;
    error_text_ = error_buffer_[0] != '\0' ? std::string(error_buffer_)
                                           : std::string(curl_easy_strerror(CURLcode(code)));
}

// Makes no network connection yet; that happens in Send. Headers added before this call are lost,
// because Close clears them.
bool HttpClientRequest::Connect(const HttpClientOptions& options, const std::string& server,
                                int port) {
    Close();
    error_text_.clear();
    error_number_ = 0;
    if (!UsableServer(server) || port <= 0 || port > 65535) {
        error_number_ = CURLE_URL_MALFORMAT;
        error_text_ = curl_easy_strerror(CURLE_URL_MALFORMAT);
        return false;
    }
    if (!GlobalInit()) {
        error_number_ = CURLE_FAILED_INIT;
        error_text_ = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    client_ = curl_easy_init();
    if (client_ == nullptr) {
        error_number_ = CURLE_FAILED_INIT;
        error_text_ = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    options_ = options;
    server_ = server;
    port_ = port;
    return true;
}

bool HttpClientRequest::OpenRequest(const std::string& method, const std::string& object) {
    if (client_ == nullptr || method.empty()) {
        return false;
    }
    for (unsigned char c : method) {
        if (!std::isalpha(c) && c != '-' && c != '_') {
            return false;
        }
    }
    CURL* c = static_cast<CURL*>(client_);
    const bool ipv6 = server_.find(':') != std::string::npos;
    std::string url =
        "http://" + (ipv6 ? "[" + server_ + "]" : server_) + ":" + std::to_string(port_) + "/";
    method_ = method;
    target_ = RequestTarget(object);
    // The next Send starts a new deadline.
    exchange_started_ = false;

    bool ok = true;
    // One failed option makes the whole call fail; the later ones are still set, but cannot turn
    // ok back to true.
    auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target_.c_str()));
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str()));
    // Direct access: no proxy, whatever the environment says.
    set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(c, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_));
    set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HeaderCallback));
    set(curl_easy_setopt(c, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteCallback));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, this));
    if (!ok) {
        return false;
    }
    opened_ = true;
    return true;
}

// The first line with a given name wins, also among the lines of one call, since each is checked
// against those already added.
void HttpClientRequest::AddHeaderIfAbsent(const std::string& headers) {
    http_client_rules::ForEachHeaderLine(headers, [this](const std::string& line) {
        const std::string name = HeaderName(line);
        if (!name.empty() && !HasHeader(name)) {
            headers_.push_back(line);
        }
        return true;
    });
}

// The old lines have to go first, otherwise AddHeaderIfAbsent would find the name and skip the new
// one.
void HttpClientRequest::ReplaceHeader(const std::string& header) {
    const std::string name = HeaderName(header);
    headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                  [&name](const std::string& h) { return HeaderName(h) == name; }),
                   headers_.end());
    AddHeaderIfAbsent(header);
}

// libcurl calls this once per header line, the status line and the closing empty line included.
// Line ends are stripped and written back as CR LF, and the empty line marks the headers as
// complete.
size_t HttpClientRequest::OnHeader(const char* data, size_t length) {
    std::string line(data, length);
    // A new status line starts the headers of the next answer (interim
    // answers such as 100 Continue come first).
    if (line.compare(0, 5, "HTTP/") == 0) {
        raw_headers_.clear();
        headers_complete_ = false;
        body_.clear();
        body_capped_ = false;
        declared_length_ = -1;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (HeaderName(line) == "content-length") {
        declared_length_ = http_client_rules::ContentLength(http_client_rules::HeaderValue(line));
    }
    raw_headers_ += line;
    raw_headers_ += "\r\n";
    if (line.empty()) {
        headers_complete_ = true;
    }
    return length;
}

size_t HttpClientRequest::OnBody(const char* data, size_t length) {
    if (declared_length_ >= 0 &&
        static_cast<uint64_t>(declared_length_) > options_.max_body_bytes) {
        // It says it is too long: nothing of it is read.
        body_capped_ = true;
        return 0;
    }
    // With a limit of 10 bytes and 8 held, a piece of 5 leaves room for 2: two are kept and 2 is
    // returned. A body that fits the limit exactly is not marked as capped.
    size_t room =
        options_.max_body_bytes > body_.size() ? options_.max_body_bytes - body_.size() : 0;
    size_t take = std::min(room, length);
    body_.append(data, take);
    if (take < length) {
        // The rest is not read: returning short ends the transfer.
        body_capped_ = true;
        return take;
    }
    return length;
}

// True means that there is an answer to look at, even if its body was capped or broke off; false
// leaves the reason in error_number_ and error_text_.
bool HttpClientRequest::Send(const char* body, size_t length, bool with_body) {
    error_text_.clear();
    error_number_ = 0;
    if (client_ == nullptr || !opened_) {
        error_number_ = CURLE_FAILED_INIT;
        error_text_ = curl_easy_strerror(CURLE_FAILED_INIT);
        return false;
    }
    CURL* c = static_cast<CURL*>(client_);
    raw_headers_.clear();
    headers_complete_ = false;
    body_.clear();
    body_read_ = 0;
    body_capped_ = false;
    body_broken_ = false;
    body_error_text_.clear();
    body_error_number_ = 0;
    new_connections_ = 0;
    declared_length_ = -1;
    error_buffer_[0] = '\0';

    // One bound for the whole exchange: what an earlier send used of it is
    // gone for this one.
    const auto now = std::chrono::steady_clock::now();
    // With a bound of 30000 ms, a second send that starts 20000 ms after the first has 10000 ms
    // left.
    if (!exchange_started_) {
        exchange_started_ = true;
        deadline_ = now + std::chrono::milliseconds(options_.exchange_timeout_ms);
    }
    const long left_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count());
    // This must be caught here, because libcurl reads a timeout of 0 as no limit at all.
    if (left_ms <= 0) {
        error_number_ = CURLE_OPERATION_TIMEDOUT;
        error_text_ = "Operation timed out after " + std::to_string(options_.exchange_timeout_ms) +
                      " milliseconds before the request went out again";
        return false;
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left_ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     std::min(left_ms, static_cast<long>(options_.connect_timeout_ms)));

    curl_slist* list = nullptr;
    bool list_ok = true;
    // curl_slist_append copies the string. On failure it returns null and leaves the old list
    // intact, so list is kept for the caller to free.
    auto append = [&list, &list_ok](const std::string& h) {
        curl_slist* next = curl_slist_append(list, h.c_str());
        if (next == nullptr) {
            list_ok = false;
        } else {
            list = next;
        }
    };
    for (const std::string& h : headers_) {
        append(h);
    }
    // An empty value removes the header libcurl would add by itself.
    if (!HasHeader("accept")) {
        append("Accept:");
    }
    if (!HasHeader("expect")) {
        append("Expect:");
    }
    // Needed only with a body, for which libcurl would otherwise add a form content type.
    if (with_body && !HasHeader("content-type")) {
        append("Content-Type:");
    }
    if (!list_ok) {
        curl_slist_free_all(list);
        error_number_ = CURLE_OUT_OF_MEMORY;
        error_text_ = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return false;
    }

    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);  // clears any body of an earlier send
    if (with_body) {
        static const char kEmpty[] = "";
        // libcurl does not copy these bytes, so body must stay valid until curl_easy_perform
        // returns. The pointer is never null, as libcurl would then ask a read callback for the
        // data; the explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body != nullptr && length > 0 ? body : kEmpty);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body != nullptr ? length : 0));
    }
    // CURLOPT_CUSTOMREQUEST changes only the method word. HEAD needs CURLOPT_NOBODY as well, or
    // libcurl would wait for a body that does not come.
    curl_easy_setopt(c, CURLOPT_NOBODY, method_ == "HEAD" ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(c);
    // The handle outlives this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);

    long connects = 0;
    if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
        new_connections_ = connects;
    }
    // A write error caused by the size limit counts as success: the part that fit stays in body_.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body_capped_)) {
        return true;
    }
    SetError(rc);
    if (headers_complete_) {
        // The answer came; its body broke off. Read reports it.
        body_broken_ = true;
        // The error moves to the body fields, so that the send itself shows none.
        body_error_text_ = error_text_;
        body_error_number_ = error_number_;
        error_text_.clear();
        error_number_ = 0;
        return true;
    }
    return false;
}

// status may be null when the caller only wants to know whether an answer is there.
bool HttpClientRequest::QueryStatusCode(uint32_t* status) const {
    if (client_ == nullptr || !headers_complete_) {
        return false;
    }
    long code = 0;
    if (curl_easy_getinfo(static_cast<CURL*>(client_), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
        code <= 0) {
        return false;
    }
    if (status != nullptr) {
        *status = static_cast<uint32_t>(code);
    }
    return true;
}

// Both codes count, because Send moves a timeout that strikes after the headers to the body error.
bool HttpClientRequest::TimedOut() const {
    return error_number_ == CURLE_OPERATION_TIMEDOUT ||
           body_error_number_ == CURLE_OPERATION_TIMEDOUT;
}

}  // namespace korb
