/*
 * Offers blocking-style TCP calls with time limits on top of non-blocking sockets, a loopback
 * listener, and a probe for the local IPv4 address used towards a host. Connect, SendAll and
 * Receive turn their time-out into a deadline and wait in PollUntil, which also watches the
 * stream's cancel flag. Connect and Accept give a stream its descriptor; Shutdown ends the traffic
 * but keeps the descriptor, and Close releases it and readies the object for reuse.
 */
#include "tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace korb::rtsp {
namespace {

int64_t NowMs() {
    using namespace std::chrono;
    // Monotonic, so setting the system clock does not move a deadline.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kCancelCheckMs = 100;

// Waits for events on fd until the deadline: >0 ready, 0 timed out (or
// cancelled), <0 error.
int PollUntil(int fd, short events, int64_t deadlineMs, const std::atomic<bool>* cancel = nullptr) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) {
            return 0;
        }
        int64_t left = deadlineMs - NowMs();
        if (left < 0) {
            left = 0;
        }
        // With a cancel flag the wait is sliced: 250 ms left become polls of about 100, 100 and 50
        // ms, with the flag read before each. Without one, a single poll takes all that is left. A
        // deadline already past still gives one poll of 0 ms, so a ready descriptor is reported.
        const bool last = cancel == nullptr || left <= kCancelCheckMs;
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(last ? left : kCancelCheckMs));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 && !last) {
            continue;
        }
        return n;
    }
}

// Returns a connected socket, or -1 with nothing left open. Non-blocking mode is set before
// connect so that PollUntil can bound the handshake, and it stays on for SendAll.
int ConnectOne(const addrinfo* ai, int64_t deadlineMs, const std::atomic<bool>* cancel) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        if (PollUntil(fd, POLLOUT, deadlineMs, cancel) > 0) {
            int error = 0;
            socklen_t len = sizeof error;
            // Writable means the attempt is over, not that it succeeded; SO_ERROR holds the
            // outcome. After a time-out or cancel, rc keeps the -1 from connect.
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
    // One deadline shared by all addresses and taken before the name lookup, so a slow lookup
    // leaves less time to connect.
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
        fd_ = ConnectOne(ai, deadline, cancel_);
    }
    freeaddrinfo(list);
    return fd_ >= 0;
}

// Sends first and polls when the socket buffer is full. After false, part of the data may already
// have gone out.
bool TcpStream::SendAll(const void* data, size_t length, int timeoutMs) {
    if (fd_ < 0) {
        return false;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // Without MSG_NOSIGNAL, a connection the peer has closed could raise SIGPIPE, which by
        // default ends the process.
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
            if (PollUntil(fd_, POLLOUT, deadline, cancel_) > 0) {
                continue;
            }
        }
        return false;
    }
    return true;
}

// Returns what one recv delivers, possibly part of a message. kTimedOut also covers a cancelled
// wait and a wake-up with nothing to read.
int TcpStream::Receive(void* buffer, size_t capacity, int timeoutMs) {
    if (fd_ < 0) {
        return kError;
    }
    int ready = PollUntil(fd_, POLLIN, NowMs() + timeoutMs, cancel_);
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
    shut_ = true;
    // The descriptor stays open: a wait in progress on it wakes, and its number cannot go to
    // another socket before Close.
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
    }
}

void TcpStream::Close() {
    if (fd_ >= 0) {
        close(static_cast<int>(fd_));
        fd_ = kNoSocket;
    }
    shut_ = false;
}

void TcpStream::ShutdownSend() {
    if (fd_ >= 0) {
        // Half-close: the peer reads end of stream, while Receive still works here.
        shutdown(fd_, SHUT_WR);
    }
}

std::string TcpStream::PeerAddress() const {
    sockaddr_storage peer = {};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return std::string();
    }
    const void* address = nullptr;
    if (peer.ss_family == AF_INET) {
        address = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
    } else if (peer.ss_family == AF_INET6) {
        address = &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    }
    if (address == nullptr || inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr) {
        return std::string();
    }
    return text;
}

// Returns poll's result, or -1 when no stream is open. Closed streams are left out of fds, so
// index maps back: with stream 1 of 0 to 2 closed, fds[1] sets ready[2].
int WaitReadable(TcpStream* const* streams, int count, int timeoutMs, bool* ready) {
    std::vector<pollfd> fds;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        ready[i] = false;
        if (streams[i]->fd_ >= 0) {
            fds.push_back({static_cast<int>(streams[i]->fd_), POLLIN, 0});
            index.push_back(i);
        }
    }
    if (fds.empty()) {
        return -1;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        int64_t left = deadline - NowMs();
        int n = poll(fds.data(), static_cast<nfds_t>(fds.size()),
                     static_cast<int>(left < 0 ? 0 : left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            // Hang-up and error count as readable, so that the caller's next Receive reports them.
            ready[index[i]] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        }
        return n;
    }
}

TcpListener::~TcpListener() {
    Close();
}

bool TcpListener::ListenOnLoopback() {
    Close();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below writes it into address for port_.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    fd_ = fd;
    port_ = ntohs(address.sin_port);
    return true;
}

bool TcpListener::Accept(TcpStream* stream, int timeoutMs) {
    if (fd_ < 0 || PollUntil(fd_, POLLIN, NowMs() + timeoutMs) <= 0) {
        return false;
    }
    // The accepted socket does not inherit the listener's non-blocking mode on Linux, so it is
    // asked for here. The stream's earlier connection is closed once a new one is in hand.
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    stream->Close();
    stream->fd_ = fd;
    return true;
}

void TcpListener::Shutdown() {
    shut_ = true;
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);
    }
}

void TcpListener::Close() {
    if (fd_ >= 0) {
        close(static_cast<int>(fd_));
        fd_ = TcpStream::kNoSocket;
    }
    port_ = 0;
    shut_ = false;
}

bool ProbeLocalAddress(const std::string& host, uint16_t port, uint32_t* address) {
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    bool ok = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in local = {};
        socklen_t length = sizeof local;
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET) {
            memcpy(address, &local.sin_addr.s_addr, sizeof *address);
            ok = true;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

}  // namespace korb::rtsp
