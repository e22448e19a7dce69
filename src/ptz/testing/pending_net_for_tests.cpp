// TEMPORARY, PTZ unit tests only: the socket layer the CGI path uses, until
// the real layer lands in korb_core. Weak, so the real definitions win
// wherever they are linked.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/net.h"

#define KORB_PENDING __attribute__((weak))

namespace korb {

KORB_PENDING bool ResolveTcp(const std::string& host, const std::string& port, AddressFamily family,
                             std::vector<ResolvedAddress>* out, int* error) {
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::kIPv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (error != nullptr) {
        *error = rc;
    }
    if (rc != 0) {
        return false;
    }
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        ResolvedAddress r;
        r.family = a->ai_family;
        const auto* bytes = reinterpret_cast<const uint8_t*>(a->ai_addr);
        r.raw.assign(bytes, bytes + a->ai_addrlen);
        out->push_back(r);
    }
    freeaddrinfo(list);
    return !out->empty();
}

KORB_PENDING TcpSocket::~TcpSocket() {
    Close();
}

KORB_PENDING bool TcpSocket::Open(int family) {
    Close();
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd_ >= 0;
}

KORB_PENDING bool TcpSocket::SetTimeouts(uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
           ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

KORB_PENDING bool TcpSocket::Connect(const ResolvedAddress& address, uint32_t timeout_ms) {
    if (fd_ < 0) {
        return false;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(address.raw.data());
    const auto len = static_cast<socklen_t>(address.raw.size());
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    bool ok = ::connect(fd_, sa, len) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, timeout_ms == 0 ? -1 : static_cast<int>(timeout_ms)) == 1) {
            int err = 0;
            socklen_t err_len = sizeof(err);
            ok = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &err_len) == 0 && err == 0;
        }
    }
    ::fcntl(fd_, F_SETFL, flags);
    return ok;
}

KORB_PENDING long TcpSocket::Send(const void* data, size_t length) {
    return fd_ < 0 ? -1 : static_cast<long>(::send(fd_, data, length, MSG_NOSIGNAL));
}

KORB_PENDING long TcpSocket::Receive(void* buffer, size_t length) {
    return fd_ < 0 ? -1 : static_cast<long>(::recv(fd_, buffer, length, 0));
}

KORB_PENDING void TcpSocket::ShutdownBoth() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

KORB_PENDING void TcpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

KORB_PENDING int LastSocketError() {
    return errno;
}

}  // namespace korb
