#pragma once
// Collects the debug lines written while it is installed (the one sink every
// test uses).
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug.h"

namespace korb::testing {

class CapturingSink final : public DebugSink {
public:
    CapturingSink() { previous_ = SetDebugSink(this); }
    ~CapturingSink() { SetDebugSink(previous_); }
    CapturingSink(const CapturingSink&) = delete;
    CapturingSink& operator=(const CapturingSink&) = delete;

    void Write(const std::string& entry) override {
        std::lock_guard<std::mutex> lock(m_);
        entries_.push_back(entry);
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> lock(m_);
        return entries_;
    }
    // Number of entries that contain the text.
    size_t Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const std::string& e : entries_) {
            n += e.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Number of entries that are exactly the line.
    size_t CountLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_);
        size_t n = 0;
        for (const std::string& e : entries_) {
            n += e == line ? 1 : 0;
        }
        return n;
    }
    bool HasLine(const std::string& line) { return CountLine(line) != 0; }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_);
        entries_.clear();
    }

private:
    std::mutex m_;
    DebugSink* previous_ = nullptr;
    std::vector<std::string> entries_;
};

}  // namespace korb::testing
