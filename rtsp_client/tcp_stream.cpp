#include "tcp_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace korb::rtsp {
namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for events on fd until the deadline: >0 ready, 0 timed out, <0 error.
int PollUntil(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        int64_t left = deadlineMs - NowMs();
        if (left < 0) {
            left = 0;
        }
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

int ConnectOne(const addrinfo* ai, int64_t deadlineMs) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        if (PollUntil(fd, POLLOUT, deadlineMs) > 0) {
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            rc = error == 0 ? 0 : -1;
        }
    }
    if (rc != 0) {
        close(fd);
        return -1;
    }
    // Small RTSP requests and audio packets go out at once.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

TcpStream::~TcpStream() {
    Close();
}

bool TcpStream::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    const int64_t deadline = NowMs() + timeoutMs;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return false;
    }
    for (const addrinfo* ai = list; ai != nullptr && fd_ < 0 && NowMs() < deadline;
         ai = ai->ai_next) {
        fd_ = ConnectOne(ai, deadline);
    }
    freeaddrinfo(list);
    return fd_ >= 0;
}

bool TcpStream::SendAll(const void* data, size_t length, int timeoutMs) {
    if (fd_ < 0) {
        return false;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t n = send(fd_, p, length, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (PollUntil(fd_, POLLOUT, deadline) > 0) {
                continue;
            }
        }
        return false;
    }
    return true;
}

int TcpStream::Receive(void* buffer, size_t capacity, int timeoutMs) {
    if (fd_ < 0) {
        return kError;
    }
    int ready = PollUntil(fd_, POLLIN, NowMs() + timeoutMs);
    if (ready == 0) {
        return kTimedOut;
    }
    if (ready < 0) {
        return kError;
    }
    for (;;) {
        ssize_t n = recv(fd_, buffer, capacity, 0);
        if (n > 0) {
            return static_cast<int>(n);
        }
        if (n == 0) {
            return kClosed;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? kTimedOut : kError;
    }
}

void TcpStream::Shutdown() {
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
    }
}

void TcpStream::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace korb::rtsp
