#pragma once
// A child process for tests of behaviour fixed at process start (settings
// read from the environment once): its standard input, output and error are
// pipes (C run-time descriptors on both systems), its environment is ours
// with the given changes.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace korb {
namespace testing {

class ChildProcess {
public:
    // Value null: the variable is removed.
    using Environment = std::map<std::string, const char*>;

    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const Environment& changes);
    bool WriteLine(const std::string& line);
    // One line of standard output without its line break; false at the end
    // of output or after timeout_ms.
    bool ReadLine(std::string* line, int timeout_ms = 5000);
    // Closes standard input, collects the rest of standard error and the
    // exit code (-1 when the child did not end normally within timeout_ms).
    int Finish(std::string* error_output, int timeout_ms = 5000);

private:
    pid_t pid_ = -1;
    [[maybe_unused]] void* process_ = nullptr;  // the process handle on Windows
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
};

}  // namespace testing
}  // namespace korb
