#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/net.h"
#include "platform/net_system.h"

namespace korb {
namespace {

// Winsock is started once, by the first socket call of the process. Starting
// it from the module's own initialisation would run inside the loader lock,
// where Winsock must not be started (it loads its provider modules).
bool WinsockReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        WSADATA data{};
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

SOCKET AsSocket(intptr_t fd) {
    return static_cast<SOCKET>(fd);
}

// Waits until the socket is readable (or writable) for at most timeout_ms;
// 0 waits without bound. False with WSAETIMEDOUT when the time ran out.
// Not every Winsock honours SO_RCVTIMEO on a blocking call, so the bound is
// kept here as well.
bool WaitReady(SOCKET s, bool for_write, uint32_t timeout_ms) {
    if (timeout_ms == 0) {
        return true;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout_ms / 1000);
    tv.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
    const int rc = for_write ? ::select(0, nullptr, &set, nullptr, &tv)
                             : ::select(0, &set, nullptr, nullptr, &tv);
    if (rc == 0) {
        WSASetLastError(WSAETIMEDOUT);
        return false;
    }
    return rc > 0;
}

}  // namespace

bool ResolverTakes(const std::string& host, int* error) {
    if (!WinsockReady()) {
        if (error != nullptr) {
            *error = WSANOTINITIALISED;
        }
        return false;
    }
    // Winsock answers an empty name with this machine's own addresses; an
    // empty recorder address names no recorder, as on Linux.
    if (host.empty()) {
        if (error != nullptr) {
            *error = WSAHOST_NOT_FOUND;
        }
        return false;
    }
    return true;
}

int NoAddressError() {
    return WSAHOST_NOT_FOUND;
}

TcpSocket::~TcpSocket() {
    Close();
}

bool TcpSocket::Open(int family) {
    Close();
    if (!WinsockReady()) {
        WSASetLastError(WSANOTINITIALISED);
        return false;
    }
    // Not inherited by programs the process starts.
    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        return false;
    }
    fd_ = static_cast<intptr_t>(s);
    return true;
}

bool TcpSocket::SetTimeouts(uint32_t ms) {
    if (fd_ < 0) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    timeout_ms_ = ms;
    DWORD value = ms;
    const char* p = reinterpret_cast<const char*>(&value);
    return ::setsockopt(AsSocket(fd_), SOL_SOCKET, SO_RCVTIMEO, p, sizeof(value)) == 0 &&
           ::setsockopt(AsSocket(fd_), SOL_SOCKET, SO_SNDTIMEO, p, sizeof(value)) == 0;
}

bool TcpSocket::Connect(const ResolvedAddress& address, uint32_t timeout_ms) {
    if (fd_ < 0) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (address.raw.empty()) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const SOCKET s = AsSocket(fd_);
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(address.raw.data());
    const int len = static_cast<int>(address.raw.size());
    if (timeout_ms == 0) {
        return ::connect(s, sa, len) == 0;
    }
    u_long on = 1;
    if (::ioctlsocket(s, FIONBIO, &on) != 0) {
        return false;
    }
    bool ok = false;
    if (::connect(s, sa, len) == 0) {
        ok = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        timeval tv{};
        tv.tv_sec = static_cast<long>(timeout_ms / 1000);
        tv.tv_usec = static_cast<long>((timeout_ms % 1000) * 1000);
        const int rc = ::select(0, nullptr, &writable, &failed, &tv);
        if (rc == 0) {
            WSASetLastError(WSAETIMEDOUT);
        } else if (rc > 0) {
            int soerr = 0;
            int soerr_len = sizeof(soerr);
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr),
                             &soerr_len) == 0) {
                ok = soerr == 0 && FD_ISSET(s, &writable);
                if (!ok) {
                    WSASetLastError(soerr != 0 ? soerr : WSAECONNREFUSED);
                }
            }
        }
    }
    const int saved = WSAGetLastError();
    u_long off = 0;
    ::ioctlsocket(s, FIONBIO, &off);
    WSASetLastError(saved);
    return ok;
}

long TcpSocket::Send(const void* data, size_t length) {
    if (fd_ < 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const size_t left = length - done;
        const int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
        if (!WaitReady(AsSocket(fd_), true, timeout_ms_)) {
            return -1;
        }
        const int n = ::send(AsSocket(fd_), p + done, chunk, 0);
        if (n == SOCKET_ERROR) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long TcpSocket::Receive(void* buffer, size_t length) {
    if (fd_ < 0) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    const int chunk = length > 0x40000000u ? 0x40000000 : static_cast<int>(length);
    if (!WaitReady(AsSocket(fd_), false, timeout_ms_)) {
        return -1;
    }
    const int n = ::recv(AsSocket(fd_), static_cast<char*>(buffer), chunk, 0);
    return n == SOCKET_ERROR ? -1 : static_cast<long>(n);
}

void TcpSocket::ShutdownBoth() {
    if (fd_ >= 0) {
        ::shutdown(AsSocket(fd_), SD_BOTH);
    }
}

void TcpSocket::Close() {
    if (fd_ >= 0) {
        const int saved = WSAGetLastError();
        ::closesocket(AsSocket(fd_));
        WSASetLastError(saved);
        fd_ = -1;
        timeout_ms_ = 0;
    }
}

int LastSocketError() {
    return WSAGetLastError();
}

}  // namespace korb
