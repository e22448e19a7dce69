#pragma once
// A TCP connection with a bound on every wait, for the RTSP sessions the
// library speaks itself (libavformat cannot send media to a server).
#include <cstddef>
#include <cstdint>
#include <string>

namespace korb::rtsp {

class TcpStream {
public:
    // What Receive answers besides a byte count.
    static constexpr int kClosed = 0;
    static constexpr int kError = -1;
    static constexpr int kTimedOut = -2;

    TcpStream() = default;
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // Connects to host:port (a name or an IPv4 or IPv6 address), trying each
    // address in turn; false when none answers within timeoutMs.
    bool Connect(const std::string& host, uint16_t port, int timeoutMs);

    // Sends every byte or fails. A send that cannot finish within timeoutMs
    // fails and leaves the stream unusable (part of the bytes may be gone).
    bool SendAll(const void* data, size_t length, int timeoutMs);

    // At most capacity bytes: their count, kClosed when the peer has closed,
    // kError, or kTimedOut when nothing came within timeoutMs.
    int Receive(void* buffer, size_t capacity, int timeoutMs);

    // Ends both directions; a Receive waiting on another thread returns.
    void Shutdown();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace korb::rtsp
