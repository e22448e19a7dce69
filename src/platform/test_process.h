#pragma once
// Test support: a peer server program started in the foreground by a test,
// and the temporary folder it runs from.
#include <cstdint>
#include <string>
#include <vector>

namespace korb {
namespace testing {

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts argv[0] (searched in PATH) with standard output and error
    // appended to log_path.
    bool Start(const std::vector<std::string>& argv, const std::string& log_path);
    // True while the program runs; reaps it once it has ended.
    bool Running();
    // Asks the program to end (SIGTERM), waits up to grace_ms, then kills it.
    void Stop(uint32_t grace_ms = 3000);

private:
    int pid_ = -1;
};

// True once something accepts connections on 127.0.0.1:port, within timeout_ms,
// while process (when given) still runs.
bool WaitForLoopbackPort(int port, uint32_t timeout_ms, ServerProcess* process = nullptr);

// The full path of a program in PATH or the system folders; empty when absent.
std::string FindProgram(const std::string& name);

// A temporary folder that everybody may read (servers started as root drop
// to another user), removed with everything in it when destroyed.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // Writes a file below the folder with the given mode; the full path.
    std::string Write(const std::string& name, const std::string& text, int mode = 0644);
    std::string Read(const std::string& name) const;
    void Remove(const std::string& name);

private:
    std::string path_;
};

}  // namespace testing
}  // namespace korb
