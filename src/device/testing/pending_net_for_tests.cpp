// TEMPORARY, unit tests only: the parts of the socket layer the connection
// test uses, until the real layer lands in korb_core. Weak, so the real
// definitions win wherever they are linked.
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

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
    return true;
}

KORB_PENDING TcpSocket::~TcpSocket() {
    Close();
}

KORB_PENDING bool TcpSocket::Open(int family) {
    Close();
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd_ >= 0;
}

KORB_PENDING bool TcpSocket::Connect(const ResolvedAddress& address, uint32_t) {
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(address.raw.data()),
                     static_cast<socklen_t>(address.raw.size())) == 0;
}

KORB_PENDING void TcpSocket::ShutdownBoth() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

KORB_PENDING void TcpSocket::Close() {
    if (fd_ >= 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
        fd_ = -1;
    }
}

KORB_PENDING int LastSocketError() {
    return errno;
}

}  // namespace korb
