#pragma once
// The HTTP client layer: one request object in the shape the transport uses
// the platform's internet session, connection and request objects, on libcurl
// (Linux) or WinINet itself (Windows).
//
// Each object is one session, one connection and one request. Sending again
// on the same object goes out on the same connection when the server kept it
// open and on a new one when it closed it (some servers close after a 401 to
// a request with a body). The layer never hands credentials to the client
// library, asks for no content decoding, sends no Expect: header, no default
// Accept: or Content-Type:, and uses no proxy (the proxy environment or the
// system's proxy setting is ignored). On WinINet the cache, cookies,
// redirects, automatic authentication and any dialog are off as well.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korb {

struct HttpClientOptions {
    std::string user_agent;
    uint32_t connect_timeout_ms = 5000;
    // Bound on one whole exchange, counted from the first Send of the
    // request object: connect, every send (a 401 and the answer to it
    // together) and every answer.
    uint32_t exchange_timeout_ms = 20000;
    // The bound on an answer's body: a body that says it is longer (its
    // Content-Length) is not read at all, any other is read up to the bound
    // and no further; BodyOverBound tells.
    size_t max_body_bytes = 0;
};

class HttpClientRequest {
public:
    HttpClientRequest();
    ~HttpClientRequest();
    HttpClientRequest(const HttpClientRequest&) = delete;
    HttpClientRequest& operator=(const HttpClientRequest&) = delete;

    // Opens the session and the connection object for server (a host name or
    // a numeric address, IPv6 without brackets) and port. Nothing goes on
    // the wire yet. False when no client can be made or the target is unusable.
    bool Connect(const HttpClientOptions& options, const std::string& server, int port);
    // Opens the request: method name and object (path with any query).
    bool OpenRequest(const std::string& method, const std::string& object);
    // Takes header text of one or more lines ("Name: value", CR LF between
    // and after lines optional) and adds each header whose name the request
    // does not carry yet. Headers go out with the next Send.
    void AddHeaderIfAbsent(const std::string& headers);
    // Adds one header ("Name: value"), in place of any the request carries
    // under that name (a Digest answer to a new nonce).
    void ReplaceHeader(const std::string& header);
    // Sends the request (again). with_body sends length bytes of body (none
    // when body is null or length is 0, still with a Content-Length).
    // True when an answer's status line and headers arrived; false on a
    // platform error (ErrorText, ErrorNumber).
    bool Send(const char* body, size_t length, bool with_body);
    // Status of the last answer; false when there is none.
    bool QueryStatusCode(uint32_t* status) const;
    // Status line and header lines of the last answer as received, each
    // ended by CR LF, with the closing empty line.
    bool QueryRawHeaders(std::string* raw) const;
    // Body bytes of the last answer that a Read can deliver (at most
    // max_body_bytes).
    size_t BodyLength() const { return body_.size() - body_read_; }
    // True when the last answer's body is longer than max_body_bytes (what
    // lies beyond the bound was not read); *declared is its Content-Length,
    // or -1 when it gave none.
    bool BodyOverBound(int64_t* declared = nullptr) const;
    // One read of at most max body bytes of the last answer (never more than
    // max_body_bytes). False when the body broke off before its end; the
    // bytes that had arrived are still delivered.
    bool Read(char* buffer, size_t max, size_t* delivered);
    // True when the last failure (of Send, or of the body a Read reports)
    // was the end of the exchange's or the connection's time-out.
    bool TimedOut() const;

    // The platform's error text and number (a CURLcode, a WinINet or system
    // error code) of the last failure.
    const std::string& ErrorText() const { return error_text_; }
    int ErrorNumber() const { return error_number_; }

    // New connections the last Send had to open (0 when it reused one); -1
    // where the client library does not tell.
    long NewConnectionsOfLastSend() const { return new_connections_; }

    void Close();

    // Callbacks of libcurl; not for callers.
    size_t OnHeader(const char* data, size_t length);
    size_t OnBody(const char* data, size_t length);

private:
    void SetError(int code);
    bool HasHeader(const std::string& name) const;

    void* client_ = nullptr;  // the client library's objects
    HttpClientOptions options_;
    std::string server_;
    int port_ = 0;
    std::string method_;
    std::string target_;
    bool opened_ = false;
    std::vector<std::string> headers_;  // "Name: value" as the plug-in added them

    std::string raw_headers_;
    bool headers_complete_ = false;
    std::string body_;
    size_t body_read_ = 0;
    bool body_capped_ = false;
    int64_t declared_length_ = -1;  // Content-Length of the last answer
    bool exchange_started_ = false;
    std::chrono::steady_clock::time_point deadline_;  // of the whole exchange
    bool body_broken_ = false;
    std::string body_error_text_;
    int body_error_number_ = 0;
    long new_connections_ = 0;

    std::string error_text_;
    int error_number_ = 0;
    char error_buffer_[256] = {};
};

}  // namespace korb
