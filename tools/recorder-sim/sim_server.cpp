#include "sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace korb::sim {
namespace {

thread_local ConnectionContext* g_current = nullptr;

constexpr int kSliceMs = 20;  // how soon a wait notices a stop
constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;

// Waits up to timeout_ms for events on fd, in short slices so that a stop
// ends the wait. False on time-out, error or stop.
bool WaitFor(int fd, short events, int timeout_ms, const std::atomic<bool>* stopping) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!stopping->load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (r > 0) {
            return true;  // readable, writable, or closed: the next call tells
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t length = sizeof(addr);
    int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                 : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ip.clear();
    port = 0;
    if (r != 0) {
        return;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// A socket stream that records what httplib reads of each request and obeys
// the handler's wishes about the answer.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int fd, const std::atomic<bool>* stopping, ConnectionContext* ctx)
        : fd_(fd), stopping_(stopping), ctx_(ctx) {}

    bool is_readable() const override {
        return pos_ < buffer_.size() || WaitFor(fd_, POLLIN, kReadTimeoutMs, stopping_);
    }

    bool is_writable() const override {
        return !dead_ && WaitFor(fd_, POLLOUT, kWriteTimeoutMs, stopping_);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (dead_) {
            return -1;
        }
        if (pos_ >= buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
            if (!WaitFor(fd_, POLLIN, kReadTimeoutMs, stopping_)) {
                return -1;
            }
            char chunk[4096];
            ssize_t n = 0;
            do {
                n = ::recv(fd_, chunk, sizeof(chunk), 0);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                return n < 0 ? -1 : 0;
            }
            buffer_.assign(chunk, static_cast<size_t>(n));
        }
        const size_t n = std::min(size, buffer_.size() - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        ctx_->raw.append(ptr, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (dead_) {
            return -1;
        }
        if (ctx_->drop_answer) {
            Kill();
            return -1;
        }
        size_t allowed = size;
        if (ctx_->close_after >= 0) {
            const long long left = ctx_->close_after - written_;
            allowed = left <= 0 ? 0 : std::min<size_t>(size, static_cast<size_t>(left));
        }
        size_t sent = 0;
        while (sent < allowed) {
            if (!WaitFor(fd_, POLLOUT, kWriteTimeoutMs, stopping_)) {
                Kill();
                return -1;
            }
            const ssize_t n = ::send(fd_, ptr + sent, allowed - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                Kill();
                return -1;
            }
            sent += static_cast<size_t>(n);
        }
        written_ += static_cast<long long>(sent);
        if (allowed < size) {
            Kill();
            return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(fd_, true, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        AddressOf(fd_, false, ip, port);
    }

    socket_t socket() const override { return fd_; }

    void BeginRequest() {
        *ctx_ = ConnectionContext();
        written_ = 0;
    }

    bool HasBuffered() const { return pos_ < buffer_.size(); }
    bool dead() const { return dead_; }

private:
    // Ends the connection: an orderly close, or a reset when asked for.
    void Kill() {
        if (dead_) {
            return;
        }
        dead_ = true;
        if (ctx_->reset) {
            linger l{1, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        } else {
            ::shutdown(fd_, SHUT_RDWR);
        }
    }

    int fd_;
    const std::atomic<bool>* stopping_;
    ConnectionContext* ctx_;
    std::string buffer_;
    size_t pos_ = 0;
    long long written_ = 0;
    bool dead_ = false;
};

}  // namespace

ConnectionContext* CurrentConnection() {
    return g_current;
}

SimHttpServer::SimHttpServer(const std::atomic<bool>* stopping) : stopping_(stopping) {
    set_keep_alive_max_count(kKeepAliveMaxRequests);
    set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
}

bool SimHttpServer::process_and_close_socket(socket_t sock) {
    // The head and the body of an answer go out in two writes; without this
    // the body would wait for the client's delayed acknowledgement.
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    ConnectionContext ctx;
    ConnectionStream stream(sock, stopping_, &ctx);
    g_current = &ctx;
    bool ret = true;
    for (size_t served = 0; served < kKeepAliveMaxRequests && !stopping_->load(); ++served) {
        if (!stream.HasBuffered() &&
            !WaitFor(sock, POLLIN, kKeepAliveTimeoutSeconds * 1000, stopping_)) {
            break;
        }
        stream.BeginRequest();
        bool closed = false;
        ret = process_request(stream, served + 1 == kKeepAliveMaxRequests, closed,
                              [](httplib::Request& req) {
                                  // Recorders answer plain JSON: never compress.
                                  req.headers.erase("Accept-Encoding");
                              });
        if (!ret || closed || ctx.close_after_answer || ctx.close_when_done || stream.dead()) {
            break;
        }
    }
    g_current = nullptr;
    if (!stream.dead()) {
        ::shutdown(sock, SHUT_RDWR);
    }
    ::close(sock);
    return ret;
}

}  // namespace korb::sim
