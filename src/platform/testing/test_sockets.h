#pragma once
// Sockets for the test peers of both systems: the POSIX calls on Linux and
// Winsock behind the same few names on Windows (and the error numbers that
// platform/net.h reports). Test support only; the
// plug-in's own sockets are platform/net.h.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace korb {
namespace testing {

#ifdef _WIN32
using SocketLength = int;
constexpr int kConnectionRefused = WSAECONNREFUSED;
constexpr int kTimedOut = WSAETIMEDOUT;
constexpr int kSendFlags = 0;
constexpr int kShutdownBoth = SD_BOTH;

inline bool TestSocketsReady() {
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
// A SOCKET fits an int on 32-bit Windows; INVALID_SOCKET becomes -1.
inline int OpenSocket(int family) {
    return TestSocketsReady() ? static_cast<int>(::socket(family, SOCK_STREAM, IPPROTO_TCP)) : -1;
}
inline int AcceptSocket(int fd) {
    return static_cast<int>(::accept(static_cast<SOCKET>(fd), nullptr, nullptr));
}
inline void CloseSocket(int fd) {
    ::closesocket(static_cast<SOCKET>(fd));
}
inline int WaitReadable(int fd, int timeout_ms) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms);
}
inline void ReuseAddress(int fd) {
    BOOL one = TRUE;
    ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_REUSEADDR,
                 reinterpret_cast<const char*>(&one), sizeof(one));
}
inline bool Interrupted() {
    return false;
}
#else
using SocketLength = socklen_t;
constexpr int kConnectionRefused = ECONNREFUSED;
constexpr int kTimedOut = ETIMEDOUT;
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer gives EPIPE, not a signal
constexpr int kShutdownBoth = SHUT_RDWR;

inline bool TestSocketsReady() {
    return true;
}
inline int OpenSocket(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
inline int AcceptSocket(int fd) {
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}
inline void CloseSocket(int fd) {
    ::close(fd);
}
inline int WaitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}
inline void ReuseAddress(int fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
}
inline bool Interrupted() {
    return errno == EINTR;
}
#endif

}  // namespace testing
}  // namespace korb
