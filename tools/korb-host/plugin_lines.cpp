#include "plugin_lines.h"

#include <chrono>

#include "plugin_pipe.h"

namespace korb::cli {
namespace {

// A line no debug output starts with: the start of korb-host's own markers.
constexpr char kMarker[] = "\x01korb-host ";
constexpr char kEndMarker[] = "\x01korb-host end";

}  // namespace

PluginLines::~PluginLines() {
    Stop();
}

bool PluginLines::Start(bool echo, std::string* error) {
    if (!OpenDebugPipe(&readFd_, &writeFd_, error)) {
        return false;
    }
    echo_ = echo;
    NameDebugPipe(writeFd_);
    reader_ = std::thread([this] { Read(); });
    return true;
}

void PluginLines::Read() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const long n = ReadDebugPipe(readFd_, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        bool finished = false;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            if (line.compare(0, sizeof(kEndMarker) - 1, kEndMarker) == 0) {
                finished = true;
                break;
            }
            Take(line);
        }
        if (finished) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    cv_.notify_all();
}

void PluginLines::Take(const std::string& line) {
    if (line.compare(0, sizeof(kMarker) - 1, kMarker) == 0) {
        std::lock_guard<std::mutex> lock(m_);
        ++syncSeen_;
        cv_.notify_all();
        return;
    }
    if (echo_) {
        WriteToStandardError(line);
    }
    std::lock_guard<std::mutex> lock(m_);
    if (keeping_) {
        kept_.push_back(line);
    }
}

bool PluginLines::Sync(uint32_t timeout_ms) {
    uint64_t wanted;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (writeFd_ < 0 || ended_) {
            return false;
        }
        wanted = ++syncSent_;
    }
    if (!WriteAllTo(writeFd_, std::string(kMarker) + "sync\n")) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return syncSeen_ >= wanted || ended_; });
}

void PluginLines::BeginKeeping() {
    std::lock_guard<std::mutex> lock(m_);
    kept_.clear();
    keeping_ = true;
}

std::vector<std::string> PluginLines::EndKeeping(uint32_t timeout_ms) {
    Sync(timeout_ms);
    std::lock_guard<std::mutex> lock(m_);
    keeping_ = false;
    std::vector<std::string> lines;
    lines.swap(kept_);
    return lines;
}

void PluginLines::Stop() {
    if (!reader_.joinable()) {
        return;
    }
    // The write end stays open until the process ends: a module that stays
    // mapped keeps writing to its number, which must never name another file.
    WriteAllTo(writeFd_, std::string(kEndMarker) + "\n");
    reader_.join();
    CloseDebugPipe(readFd_);
    readFd_ = -1;
}

}  // namespace korb::cli
