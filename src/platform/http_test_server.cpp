#include "platform/http_test_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "platform/testing/test_sockets.h"

namespace korb {
namespace testing {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 599:
            return "Network Connect Timeout Error";
        default:
            return "Status";
    }
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const int n =
            ::send(fd, data.data() + done, static_cast<int>(data.size() - done), kSendFlags);
        if (n < 0 && Interrupted()) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<std::string> ReceivedRequest::HeaderLines() const {
    std::vector<std::string> lines;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        pos += 2;
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos) {
            break;
        }
        lines.push_back(head.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

std::string ReceivedRequest::Header(const std::string& name) const {
    for (const std::string& line : HeaderLines()) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == Lower(name)) {
            return Trim(line.substr(colon + 1));
        }
    }
    return std::string();
}

int ReceivedRequest::CountHeader(const std::string& name) const {
    int n = 0;
    for (const std::string& line : HeaderLines()) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == Lower(name)) {
            ++n;
        }
    }
    return n;
}

HttpTestServer::HttpTestServer(Responder responder) : responder_(std::move(responder)) {}

HttpTestServer::~HttpTestServer() {
    Stop();
}

bool HttpTestServer::Start(bool ipv6) {
    listen_fd_ = OpenSocket(ipv6 ? AF_INET6 : AF_INET);
    if (listen_fd_ < 0) {
        return false;
    }
    ReuseAddress(listen_fd_);
    sockaddr_storage storage{};
    SocketLength len = 0;
    if (ipv6) {
        sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof(*a);
    } else {
        sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(*a);
    }
    sockaddr* sa = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(listen_fd_, sa, len) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, sa, &len) != 0) {
        CloseSocket(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void HttpTestServer::Stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_fds_) {
            ::shutdown(fd, kShutdownBoth);
        }
    }
    stop_cv_.notify_all();
    if (listen_fd_ >= 0) {
        ::shutdown(listen_fd_, kShutdownBoth);
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    if (listen_fd_ >= 0) {
        CloseSocket(listen_fd_);
        listen_fd_ = -1;
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) {
        t.join();
    }
}

std::vector<ReceivedRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void HttpTestServer::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

bool HttpTestServer::Wait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return stopping_.load(); });
}

void HttpTestServer::AcceptLoop() {
    while (!stopping_) {
        int rc = WaitReadable(listen_fd_, 100);
        if (rc <= 0) {
            continue;
        }
        int fd = AcceptSocket(listen_fd_);
        if (fd < 0) {
            continue;
        }
        int connection = ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            CloseSocket(fd);
            break;
        }
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, connection] { Serve(fd, connection); });
    }
}

void HttpTestServer::Serve(int fd, int connection) {
    std::string buffer;
    char chunk[16384];
    bool open = true;
    while (open && !stopping_) {
        size_t head_end = buffer.find("\r\n\r\n");
        while (head_end == std::string::npos) {
            int rc = WaitReadable(fd, 100);
            if (stopping_) {
                open = false;
                break;
            }
            if (rc <= 0) {
                continue;
            }
            const int n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                open = false;
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            head_end = buffer.find("\r\n\r\n");
        }
        if (!open) {
            break;
        }
        ReceivedRequest request;
        request.connection = connection;
        request.head = buffer.substr(0, head_end + 4);
        buffer.erase(0, head_end + 4);
        size_t sp1 = request.head.find(' ');
        size_t sp2 = request.head.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos) {
            request.method = request.head.substr(0, sp1);
            request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        }
        size_t length = 0;
        std::string cl = request.Header("Content-Length");
        if (!cl.empty()) {
            length = static_cast<size_t>(std::stoul(cl));
        }
        while (buffer.size() < length && !stopping_) {
            const int n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                open = false;
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        if (!open) {
            break;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(request);
        }
        ScriptedAnswer answer = responder_(request);
        if (answer.delay_ms > 0 && !Wait(answer.delay_ms)) {
            break;
        }
        if (answer.drop) {
            break;
        }
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                          (answer.reason.empty() ? Reason(answer.status) : answer.reason) + "\r\n";
        for (const std::string& h : answer.headers) {
            out += h + "\r\n";
        }
        const bool close = answer.close || answer.no_length || answer.cut_body ||
                           Lower(request.Header("Connection")) == "close";
        if (!answer.no_length) {
            out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        }
        out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        out += "\r\n";
        out += answer.cut_body ? answer.body.substr(0, answer.body.size() / 2) : answer.body;
        if (!SendAll(fd, out) || close) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::shutdown(fd, kShutdownBoth);
    CloseSocket(fd);
}

FullQueueListener::~FullQueueListener() {
    if (filler_fd_ >= 0) {
        CloseSocket(filler_fd_);
    }
    if (listen_fd_ >= 0) {
        CloseSocket(listen_fd_);
    }
}

bool FullQueueListener::Start() {
    listen_fd_ = OpenSocket(AF_INET);
    if (listen_fd_ < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketLength len = sizeof(addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, 0) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    port_ = ntohs(addr.sin_port);
    // One connection fills a queue of length 0.
    filler_fd_ = OpenSocket(AF_INET);
    return filler_fd_ >= 0 &&
           ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
}

int UnusedLoopbackPort() {
    int fd = OpenSocket(AF_INET);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    SocketLength len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    CloseSocket(fd);
    return port;
}

}  // namespace testing
}  // namespace korb
