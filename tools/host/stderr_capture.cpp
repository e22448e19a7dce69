#include "stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

namespace korb::host {

StderrCapture::StderrCapture(bool echo) : echo_(echo) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::fflush(stderr);
    savedFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedFd_ < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (savedFd_ >= 0) {
            close(savedFd_);
            savedFd_ = -1;
        }
        return;
    }
    close(fds[1]);  // fd 2 is now the only writer
    readFd_ = fds[0];
    reader_ = std::thread([this] { Drain(readFd_); });
}

StderrCapture::~StderrCapture() {
    Stop();
}

void StderrCapture::Drain(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        Collect(buffer, static_cast<size_t>(n));
    }
}

namespace {
// Sync markers: kMarkStart, the sequence number, kMarkEnd, a line break.
constexpr char kMarkStart = '\x02';
constexpr char kMarkEnd = '\x03';
}  // namespace

void StderrCapture::Collect(const char* data, size_t length) {
    std::string fresh;
    {
        std::lock_guard<std::mutex> lock(m_);
        pending_.append(data, length);
        for (;;) {
            size_t start = pending_.find(kMarkStart);
            fresh.append(pending_, 0, start == std::string::npos ? pending_.size() : start);
            if (start == std::string::npos) {
                pending_.clear();
                break;
            }
            size_t end = pending_.find(kMarkEnd, start);
            if (end == std::string::npos || end + 1 >= pending_.size()) {
                pending_.erase(0, start);  // the rest of the marker is still to come
                break;
            }
            syncSeen_ = std::stoull(pending_.substr(start + 1, end - start - 1));
            pending_.erase(0, end + 2);
        }
        text_ += fresh;
    }
    if (echo_ && savedFd_ >= 0 && !fresh.empty()) {
        ssize_t ignored = write(savedFd_, fresh.data(), fresh.size());
        (void)ignored;
    }
    cv_.notify_all();
}

bool StderrCapture::Sync(uint32_t timeout_ms) {
    if (!reader_.joinable()) {
        return true;
    }
    std::fflush(stderr);
    uint64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        mark = ++syncSent_;
    }
    const std::string text = kMarkStart + std::to_string(mark) + kMarkEnd + "\n";
    if (write(STDERR_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return syncSeen_ >= mark; });
}

void StderrCapture::Stop() {
    if (!reader_.joinable()) {
        return;
    }
    std::fflush(stderr);
    dup2(savedFd_, STDERR_FILENO);  // closes the pipe's last writer: the reader sees its end
    reader_.join();
    close(readFd_);
    close(savedFd_);
    readFd_ = -1;
    savedFd_ = -1;
    stopped_ = true;
}

std::string StderrCapture::Text() {
    Sync();
    std::lock_guard<std::mutex> lock(m_);
    return text_;
}

std::vector<std::string> StderrCapture::Lines() {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

size_t StderrCapture::CountLocked(const std::string& text) const {
    size_t n = 0;
    size_t start = 0;
    while (start < text_.size()) {
        size_t end = text_.find('\n', start);
        if (end == std::string::npos) {
            end = text_.size();
        }
        if (text_.substr(start, end - start).find(text) != std::string::npos) {
            ++n;
        }
        start = end + 1;
    }
    return n;
}

size_t StderrCapture::Count(const std::string& text) {
    Sync();
    std::lock_guard<std::mutex> lock(m_);
    return CountLocked(text);
}

bool StderrCapture::WaitFor(const std::string& text, size_t count, uint32_t timeout_ms) const {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return CountLocked(text) >= count; });
}

}  // namespace korb::host
