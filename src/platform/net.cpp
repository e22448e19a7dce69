#include "platform/net.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net_system.h"

namespace korb {

bool ResolverTakes(const std::string& /*host*/, int* /*error*/) {
    return true;
}

int NoAddressError() {
    return EAI_NONAME;
}

TcpSocket::~TcpSocket() {
    Close();
}

bool TcpSocket::Open(int family) {
    Close();
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd_ >= 0;
}

bool TcpSocket::SetTimeouts(uint32_t ms) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
           ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

bool TcpSocket::Connect(const ResolvedAddress& address, uint32_t timeout_ms) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (address.raw.empty()) {
        errno = EINVAL;
        return false;
    }
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(address.raw.data());
    socklen_t len = static_cast<socklen_t>(address.raw.size());
    if (timeout_ms == 0) {
        int rc;
        do {
            rc = ::connect(fd_, sa, len);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    bool ok = false;
    if (::connect(fd_, sa, len) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        pollfd p{static_cast<int>(fd_), POLLOUT, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(timeout_ms));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            errno = ETIMEDOUT;
        } else if (rc > 0) {
            int soerr = 0;
            socklen_t soerr_len = sizeof(soerr);
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soerr, &soerr_len) == 0) {
                ok = soerr == 0;
                if (!ok) {
                    errno = soerr;
                }
            }
        }
    }
    int saved = errno;
    ::fcntl(fd_, F_SETFL, flags);
    errno = saved;
    return ok;
}

long TcpSocket::Send(const void* data, size_t length) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL: a peer that closed gives EPIPE, not a process-ending signal.
        ssize_t n = ::send(fd_, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long TcpSocket::Receive(void* buffer, size_t length) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, length, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(n);
    }
}

void TcpSocket::ShutdownBoth() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        int saved = errno;
        ::close(fd_);
        errno = saved;
        fd_ = -1;
    }
}

int LastSocketError() {
    return errno;
}

}  // namespace korb
