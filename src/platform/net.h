#pragma once
// Sockets and name resolution in the shape the plug-in uses Winsock (POSIX
// sockets on Linux, Winsock itself on Windows).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korb {

enum class AddressFamily { kAny, kIPv4 };

struct ResolvedAddress {
    int family = 0;            // AF_INET or AF_INET6 of the system
    std::string numeric;       // numeric text without brackets
    std::vector<uint8_t> raw;  // the sockaddr bytes
};

// getaddrinfo with stream sockets and TCP; the port is decimal text. False
// when resolution fails; *error gets the resolver's code.
bool ResolveTcp(const std::string& host, const std::string& port, AddressFamily family,
                std::vector<ResolvedAddress>* out, int* error = nullptr);

// A TCP socket; closed when destroyed.
class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    bool Open(int family);
    bool IsOpen() const { return fd_ >= 0; }
    // Receive and send time-outs in milliseconds (0 = none).
    bool SetTimeouts(uint32_t ms);
    // Connect with a bound on the connect itself (0 = the system's default).
    bool Connect(const ResolvedAddress& address, uint32_t timeout_ms = 0);
    // Bytes sent, or -1.
    long Send(const void* data, size_t length);
    // Bytes received, 0 when the peer closed, -1 on error or time-out.
    long Receive(void* buffer, size_t length);
    void ShutdownBoth();
    void Close();

private:
    intptr_t fd_ = -1;                          // a descriptor, or a SOCKET on Windows
    [[maybe_unused]] uint32_t timeout_ms_ = 0;  // of SetTimeouts, where the system needs it kept
};

// The last socket error of the calling thread (errno, WSAGetLastError).
int LastSocketError();

}  // namespace korb
