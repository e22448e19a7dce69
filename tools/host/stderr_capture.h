#pragma once
// Captures what the process writes to standard error (the staged module's
// debug lines with KORB_DEBUG=1): descriptor 2 goes to a pipe that a thread
// drains until Stop puts the old standard error back. One capture at a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korb::host {

class StderrCapture {
public:
    // Starts at once; echo also copies everything to the old standard error.
    explicit StderrCapture(bool echo = true);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // False when the pipe could not be set up (nothing is captured then).
    bool ok() const { return reader_.joinable() || stopped_; }
    // Restores standard error and collects what is left; safe to call twice.
    void Stop();

    // Waits until everything written to standard error before the call has
    // been collected. False when that took longer than the time-out.
    bool Sync(uint32_t timeout_ms = 5000);

    // Each of these first calls Sync while the capture runs.
    std::string Text();
    std::vector<std::string> Lines();
    // Number of lines that contain the text.
    size_t Count(const std::string& text);
    // True when at least count lines with the text arrived within the time-out.
    bool WaitFor(const std::string& text, size_t count, uint32_t timeout_ms) const;

private:
    // One definition per system (stderr_capture_linux.cpp, _win.cpp): the
    // constructor, Stop and these three.
    void Drain(int fd);
    void EchoToSaved(const std::string& text);
    bool WriteMarker(const std::string& text);
    void Collect(const char* data, size_t length);
    size_t CountLocked(const std::string& text) const;

    const bool echo_;
    int savedFd_ = -1;
    int readFd_ = -1;
    bool stopped_ = false;
    // Windows: set by Stop, whose last sync marker then ends the reader (a
    // process started meanwhile may hold the pipe's write end open).
    std::atomic<bool> ending_{false};
    std::thread reader_;
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::string text_;
    std::string pending_;  // a sync marker not yet complete
    uint64_t syncSent_ = 0;
    uint64_t syncSeen_ = 0;
};

}  // namespace korb::host
