#pragma once
// Test support: a small HTTP/1.1 server on 127.0.0.1 that answers from a
// script and records every request exactly as it arrived.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korb {
namespace testing {

struct ReceivedRequest {
    int connection = 0;  // 1 for the first connection the server accepted, and so on
    std::string head;    // request line and header lines, up to and including the empty line
    std::string method;
    std::string target;
    std::string body;

    // Header lines in the order they came, without their CR LF.
    std::vector<std::string> HeaderLines() const;
    // Value of the first header of that name (case-insensitive), blanks trimmed.
    std::string Header(const std::string& name) const;
    int CountHeader(const std::string& name) const;
};

struct ScriptedAnswer {
    int status = 200;
    std::string reason;                // a standard one when empty
    std::vector<std::string> headers;  // extra header lines without CR LF
    std::string body;
    bool close = false;      // "Connection: close" and the connection ends after it (also
                             // when the request asked for that)
    uint32_t delay_ms = 0;   // wait before answering
    bool cut_body = false;   // send half the body, then close
    bool no_length = false;  // no Content-Length: the body ends with the connection
    bool drop = false;       // close without answering
};

class HttpTestServer {
public:
    using Responder = std::function<ScriptedAnswer(const ReceivedRequest&)>;

    explicit HttpTestServer(Responder responder);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Listens on 127.0.0.1 (or ::1) with a port the system picks.
    bool Start(bool ipv6 = false);
    void Stop();
    int port() const { return port_; }

    std::vector<ReceivedRequest> Requests() const;
    int Connections() const { return connections_.load(); }
    void ClearLog();

private:
    void AcceptLoop();
    void Serve(int fd, int connection);
    bool Wait(uint32_t ms);  // false when stopping

    Responder responder_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    std::vector<ReceivedRequest> log_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
};

// A listener on 127.0.0.1 that accepts nothing and whose queue is full, so
// that a further connect hangs until the client's bound ends it.
class FullQueueListener {
public:
    FullQueueListener() = default;
    ~FullQueueListener();
    FullQueueListener(const FullQueueListener&) = delete;
    FullQueueListener& operator=(const FullQueueListener&) = delete;
    bool Start();
    int port() const { return port_; }

private:
    int listen_fd_ = -1;
    int filler_fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, read and closed).
int UnusedLoopbackPort();

}  // namespace testing
}  // namespace korb
