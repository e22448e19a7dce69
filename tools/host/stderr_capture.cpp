#include "stderr_capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

namespace korb::host {

StderrCapture::~StderrCapture() {
    Stop();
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
    if (echo_ && !fresh.empty()) {
        EchoToSaved(fresh);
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
    if (!WriteMarker(text)) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return syncSeen_ >= mark; });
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
