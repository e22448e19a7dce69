// The library's sockets on Winsock: the same operations and bounds as the
// POSIX version in tcp_stream.cpp. Waits use select, which also reports a
// failed non-blocking connect (in its exception set), and run in short slices
// so that a cancel flag or Shutdown ends them: Winsock's shutdown wakes no
// select on the same socket, and on a listening socket it fails.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "tcp_stream.h"

namespace korb::rtsp {
namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kSliceMs = 100;

// Winsock is started once per process and stays started: FFmpeg's network
// code counts its own WSAStartup beside ours.
bool StartWinsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

SOCKET Handle(TcpStream::Socket s) {
    return static_cast<SOCKET>(s);
}

bool Stopped(const std::atomic<bool>* cancel, const std::atomic<bool>* shut) {
    return (cancel != nullptr && cancel->load()) || (shut != nullptr && shut->load());
}

// Waits until one of the sockets is ready (readable, or writable/failed when
// write is set) or the deadline passes: >0 ready, 0 timed out, stopped by a
// flag or shut down, <0 error. ready[i] tells which.
int SelectUntil(const SOCKET* sockets, int count, bool write, int64_t deadlineMs,
                const std::atomic<bool>* cancel, const std::atomic<bool>* shut, bool* ready) {
    for (;;) {
        if (Stopped(cancel, shut)) {
            return 0;
        }
        int64_t left = deadlineMs - NowMs();
        if (left < 0) {
            left = 0;
        }
        const int64_t wait = left < kSliceMs ? left : kSliceMs;
        fd_set main_set;
        fd_set failed_set;
        FD_ZERO(&main_set);
        FD_ZERO(&failed_set);
        for (int i = 0; i < count; ++i) {
            FD_SET(sockets[i], &main_set);
            FD_SET(sockets[i], &failed_set);
        }
        timeval tv;
        tv.tv_sec = static_cast<long>(wait / 1000);
        tv.tv_usec = static_cast<long>((wait % 1000) * 1000);
        const int n =
            select(0, write ? nullptr : &main_set, write ? &main_set : nullptr, &failed_set, &tv);
        if (n == SOCKET_ERROR) {
            return WSAGetLastError() == WSAEINTR ? 0 : -1;
        }
        if (n > 0) {
            for (int i = 0; i < count; ++i) {
                ready[i] = FD_ISSET(sockets[i], &main_set) || FD_ISSET(sockets[i], &failed_set);
            }
            return n;
        }
        if (wait == left) {
            return 0;
        }
    }
}

int WaitOne(SOCKET s, bool write, int64_t deadlineMs, const std::atomic<bool>* cancel,
            const std::atomic<bool>* shut) {
    bool ready = false;
    return SelectUntil(&s, 1, write, deadlineMs, cancel, shut, &ready);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

void SetNoDelay(SOCKET s) {
    // Small RTSP requests and audio packets go out at once.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

SOCKET ConnectOne(const addrinfo* ai, int64_t deadlineMs, const std::atomic<bool>* cancel) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    SetNonBlocking(s);
    int rc = connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
        if (WaitOne(s, true, deadlineMs, cancel, nullptr) > 0) {
            int error = 0;
            int len = sizeof error;
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
            rc = error == 0 ? 0 : -1;
        }
    }
    if (rc != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    SetNoDelay(s);
    return s;
}

}  // namespace

TcpStream::~TcpStream() {
    Close();
}

bool TcpStream::Connect(const std::string& host, uint16_t port, int timeoutMs) {
    Close();
    if (!StartWinsock()) {
        return false;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        return false;
    }
    for (const addrinfo* ai = list; ai != nullptr && fd_ == kNoSocket && NowMs() < deadline;
         ai = ai->ai_next) {
        const SOCKET s = ConnectOne(ai, deadline, cancel_);
        if (s != INVALID_SOCKET) {
            fd_ = static_cast<Socket>(s);
        }
    }
    freeaddrinfo(list);
    return fd_ != kNoSocket;
}

bool TcpStream::SendAll(const void* data, size_t length, int timeoutMs) {
    if (fd_ == kNoSocket) {
        return false;
    }
    const int64_t deadline = NowMs() + timeoutMs;
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const int chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
        const int n = send(Handle(fd_), p, chunk, 0);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK &&
            WaitOne(Handle(fd_), true, deadline, cancel_, &shut_) > 0) {
            continue;
        }
        return false;
    }
    return true;
}

int TcpStream::Receive(void* buffer, size_t capacity, int timeoutMs) {
    if (fd_ == kNoSocket) {
        return kError;
    }
    const int ready = WaitOne(Handle(fd_), false, NowMs() + timeoutMs, cancel_, &shut_);
    if (ready == 0) {
        return shut_ ? kClosed : kTimedOut;
    }
    if (ready < 0) {
        return kError;
    }
    const int wanted = capacity > (1u << 30) ? (1 << 30) : static_cast<int>(capacity);
    const int n = recv(Handle(fd_), static_cast<char*>(buffer), wanted, 0);
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        return kClosed;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? kTimedOut : kError;
}

void TcpStream::Shutdown() {
    shut_ = true;
    if (fd_ != kNoSocket) {
        shutdown(Handle(fd_), SD_BOTH);
    }
}

void TcpStream::Close() {
    if (fd_ != kNoSocket) {
        closesocket(Handle(fd_));
        fd_ = kNoSocket;
    }
    shut_ = false;
}

void TcpStream::ShutdownSend() {
    if (fd_ != kNoSocket) {
        shutdown(Handle(fd_), SD_SEND);
    }
}

std::string TcpStream::PeerAddress() const {
    sockaddr_storage peer = {};
    int length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (fd_ == kNoSocket ||
        getpeername(Handle(fd_), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return std::string();
    }
    void* address = nullptr;
    if (peer.ss_family == AF_INET) {
        address = &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr;
    } else if (peer.ss_family == AF_INET6) {
        address = &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
    }
    if (address == nullptr || inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr) {
        return std::string();
    }
    return text;
}

int WaitReadable(TcpStream* const* streams, int count, int timeoutMs, bool* ready) {
    std::vector<SOCKET> sockets;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        ready[i] = false;
        if (streams[i]->fd_ != TcpStream::kNoSocket) {
            sockets.push_back(Handle(streams[i]->fd_));
            index.push_back(i);
        }
    }
    if (sockets.empty()) {
        return -1;
    }
    std::unique_ptr<bool[]> flags(new bool[sockets.size()]());
    const int n = SelectUntil(sockets.data(), static_cast<int>(sockets.size()), false,
                              NowMs() + timeoutMs, nullptr, nullptr, flags.get());
    for (size_t i = 0; n > 0 && i < sockets.size(); ++i) {
        ready[index[i]] = flags[i];
    }
    return n;
}

TcpListener::~TcpListener() {
    Close();
}

bool TcpListener::ListenOnLoopback() {
    Close();
    if (!StartWinsock()) {
        return false;
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return false;
    }
    // No other program may take over the port while it is ours.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return false;
    }
    SetNonBlocking(s);
    fd_ = static_cast<TcpStream::Socket>(s);
    port_ = ntohs(address.sin_port);
    return true;
}

bool TcpListener::Accept(TcpStream* stream, int timeoutMs) {
    if (fd_ == TcpStream::kNoSocket ||
        WaitOne(Handle(fd_), false, NowMs() + timeoutMs, nullptr, &shut_) <= 0) {
        return false;
    }
    SOCKET s = accept(Handle(fd_), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        return false;
    }
    // An accepted socket inherits the listener's non-blocking mode.
    SetNonBlocking(s);
    SetNoDelay(s);
    stream->Close();
    stream->fd_ = static_cast<TcpStream::Socket>(s);
    return true;
}

void TcpListener::Shutdown() {
    shut_ = true;
}

void TcpListener::Close() {
    if (fd_ != TcpStream::kNoSocket) {
        closesocket(Handle(fd_));
        fd_ = TcpStream::kNoSocket;
    }
    port_ = 0;
    shut_ = false;
}

bool ProbeLocalAddress(const std::string& host, uint16_t port, uint32_t* address) {
    if (!StartWinsock()) {
        return false;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    bool ok = false;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) {
        sockaddr_in local = {};
        int length = sizeof local;
        if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET) {
            memcpy(address, &local.sin_addr.s_addr, sizeof *address);
            ok = true;
        }
        closesocket(s);
    }
    freeaddrinfo(found);
    return ok;
}

}  // namespace korb::rtsp
