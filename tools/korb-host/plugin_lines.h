#pragma once
// The plug-in's debug lines, read by korb-host itself: the module writes them
// to a pipe whose end KORB_DEBUG_FD names, a thread reads them, shows them on
// standard error when asked (--debug) and keeps those of a step (the login)
// for what went wrong in it.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korb::cli {

class PluginLines {
public:
    PluginLines() = default;
    ~PluginLines();
    PluginLines(const PluginLines&) = delete;
    PluginLines& operator=(const PluginLines&) = delete;

    // Opens the pipe and sets KORB_DEBUG=1 and KORB_DEBUG_FD; before the
    // module is loaded. echo shows every line on standard error.
    bool Start(bool echo, std::string* error);

    // Keeps the lines from now on (those kept before are forgotten).
    void BeginKeeping();
    // Waits until every line written before the call has been read (at most
    // timeout_ms), stops keeping and returns the lines kept.
    std::vector<std::string> EndKeeping(uint32_t timeout_ms = 5000);

    // Writes a marker into the pipe and waits until the reader saw it (and
    // so had shown every line before it on standard error, with echo).
    bool Sync(uint32_t timeout_ms);

    // Reads what is left and ends the reader; after the module is unloaded.
    void Stop();

private:
    void Read();
    void Take(const std::string& line);
    bool echo_ = false;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::thread reader_;

    std::mutex m_;
    std::condition_variable cv_;
    bool keeping_ = false;
    std::vector<std::string> kept_;
    uint64_t syncSent_ = 0;
    uint64_t syncSeen_ = 0;
    bool ended_ = false;
};

}  // namespace korb::cli
