#pragma once
// Runs a program to its end for a test: standard output and error collected
// in full (both pipes drained together, so neither can fill and stall the
// child), an environment of ours with changes, no controlling terminal, and
// a bound after which the child is killed.
#include <map>
#include <string>
#include <vector>

namespace korb::cli::testing {

struct ProgramResult {
    int exitCode = -1;  // -1: killed at the time-out or ended by a signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Value null: the variable is removed.
using EnvironmentChanges = std::map<std::string, const char*>;

ProgramResult RunProgram(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                         int timeout_ms);

// A folder below /tmp, removed with its files when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const;

private:
    std::string path_;
};

}  // namespace korb::cli::testing
