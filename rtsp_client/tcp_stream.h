#pragma once
// The library's sockets, each operation with a bound on its wait: TCP
// connections for the RTSP sessions it speaks itself (libavformat cannot send
// media to a server), the loopback listener of its relay, and the probe of the
// local address. Every socket call of the library is in tcp_stream.cpp (POSIX
// sockets) and tcp_stream_win.cpp (Winsock).
#include <atomic>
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

    // Every later wait of this stream (connect, send, receive) also ends, as a
    // failure, soon after *flag becomes true. Null: no such flag.
    void SetCancel(const std::atomic<bool>* flag) { cancel_ = flag; }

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
    // Ends the sending direction only: the peer reads an end, we may read on.
    void ShutdownSend();
    void Close();
    bool IsOpen() const { return fd_ != kNoSocket; }

    // The peer's address as digits (IPv4 dotted, IPv6 without brackets), or
    // empty.
    std::string PeerAddress() const;

    // The system's socket handle: a file descriptor, or a Winsock SOCKET
    // (an unsigned handle whose "none" is ~0).
    using Socket = intptr_t;
    static constexpr Socket kNoSocket = -1;

private:
    friend class TcpListener;
    friend int WaitReadable(TcpStream* const* streams, int count, int timeoutMs, bool* ready);
    Socket fd_ = kNoSocket;
    const std::atomic<bool>* cancel_ = nullptr;
    // Set by Shutdown: Winsock's shutdown does not wake a waiting select, so
    // its waits look at this between short slices.
    std::atomic<bool> shut_{false};
};

// Waits until one of the open streams has something to read (or has been
// closed by its peer): ready[i] tells which. >0 when one is ready, 0 when the
// time ran out, <0 on an error.
int WaitReadable(TcpStream* const* streams, int count, int timeoutMs, bool* ready);

// A listening socket on 127.0.0.1 with a port the system picks.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool ListenOnLoopback();
    uint16_t port() const { return port_; }
    // One connection within timeoutMs into *stream; false when none came, or
    // the listener was shut down.
    bool Accept(TcpStream* stream, int timeoutMs);
    // A waiting Accept returns.
    void Shutdown();
    void Close();

private:
    TcpStream::Socket fd_ = TcpStream::kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> shut_{false};  // as TcpStream's
};

// The local IPv4 address the system would use to reach host:port (a UDP
// socket connected there, nothing sent). False when there is none.
bool ProbeLocalAddress(const std::string& host, uint16_t port, uint32_t* address);

}  // namespace korb::rtsp
