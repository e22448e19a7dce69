#pragma once
// A camera's CGI service for tests on 127.0.0.1: reads each request head,
// answers with fixed bytes and then closes, or keeps the connection open
// until the client closes it or the peer is destroyed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_sockets.h"

namespace korb::testing {

class ScriptedCgiPeer {
public:
    ScriptedCgiPeer(std::string answer, bool close_after_answer)
        : answer_(std::move(answer)), close_(close_after_answer) {
        fd_ = korb::testing::OpenSocket(AF_INET);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        korb::testing::SocketLength len = sizeof(addr);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedCgiPeer() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            korb::testing::CloseSocket(fd_);
        }
    }
    ScriptedCgiPeer(const ScriptedCgiPeer&) = delete;
    ScriptedCgiPeer& operator=(const ScriptedCgiPeer&) = delete;

    int port() const { return port_; }
    // The request heads received so far.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_);
        return requests_;
    }
    int Accepted() const { return accepted_.load(); }

private:
    // Waits up to 50 ms for fd to be readable; false when it is not (yet).
    static bool Readable(int fd) { return korb::testing::WaitReadable(fd, 50) == 1; }

    void Serve() {
        while (!stopping_) {
            if (!Readable(fd_)) {
                continue;
            }
            const int client = korb::testing::AcceptSocket(fd_);
            if (client < 0) {
                continue;
            }
            ++accepted_;
            ServeOne(client);
            korb::testing::CloseSocket(client);
        }
    }

    void ServeOne(int client) {
        std::string head;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (head.find("\r\n\r\n") == std::string::npos && !stopping_ &&
               std::chrono::steady_clock::now() < deadline) {
            if (!Readable(client)) {
                continue;
            }
            char buf[512];
            const int n = ::recv(client, buf, sizeof(buf), 0);
            if (n <= 0) {
                return;
            }
            head.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            requests_.push_back(head);
        }
        if (!answer_.empty()) {
            ::send(client, answer_.data(), static_cast<int>(answer_.size()),
                   korb::testing::kSendFlags);
        }
        // Held open until the client goes or the peer stops.
        while (!close_ && !stopping_) {
            if (Readable(client)) {
                char buf[64];
                if (::recv(client, buf, sizeof(buf), 0) <= 0) {
                    return;
                }
            }
        }
    }

    const std::string answer_;
    const bool close_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex m_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace korb::testing
