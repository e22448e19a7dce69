#pragma once
// The HTTP/1.1 server under the simulator: cpp-httplib's request parsing and
// routing, with our own connection loop so that the simulator sees each
// request's bytes as they arrived (header order and spelling), can cut an
// answer after some bytes or drop it, and lets every wait end when it stops.
#include <httplib.h>

#include <atomic>
#include <string>

namespace korb::sim {

// What a request handler learns about, and tells, the connection it runs on.
struct ConnectionContext {
    std::string raw;                  // bytes of the current request, as read
    long long close_after = -1;       // answer bytes to send before closing; -1: all
    bool drop_answer = false;         // send nothing and close
    bool reset = false;               // a cut answer ends with a reset, not an orderly close
    bool close_after_answer = false;  // the client asked to close once this answer is out
    bool close_when_done = false;     // close once this answer is out, without saying so
};

// The context of the connection served by the calling thread; null outside
// a request handler.
ConnectionContext* CurrentConnection();

// Connection limits of the loop, also announced in the Keep-Alive header.
constexpr int kKeepAliveTimeoutSeconds = 5;
constexpr size_t kKeepAliveMaxRequests = 100;

class SimHttpServer : public httplib::Server {
public:
    // stopping is watched by every wait of the connection loop.
    explicit SimHttpServer(const std::atomic<bool>* stopping);

private:
    bool process_and_close_socket(socket_t sock) override;

    const std::atomic<bool>* stopping_;
};

}  // namespace korb::sim
