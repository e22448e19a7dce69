#pragma once
// What every benchmark program shares: CPU time of this process and of child
// processes, running peer programs (ffmpeg, curl) as children, and where the
// staged tree is.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korb::bench {

struct CpuTimes {
    double user_s = 0;
    double system_s = 0;
    double total() const { return user_s + system_s; }
};

// This whole process (every thread), from getrusage.
CpuTimes SelfCpu();
// A running process: the time on the CPU of its live threads from
// /proc/<pid>/task/*/schedstat (nanoseconds, reported as user time), else
// /proc/<pid>/stat (clock ticks).
bool ProcessCpu(pid_t pid, CpuTimes* times);
// Threads of this process and its resident set, from /proc/self/status.
int SelfThreads();
int64_t SelfRssKb();
int64_t SelfVmSizeKb();  // address space

double WallSeconds();  // monotonic
// The calling thread's own time on the CPU.
double ThreadCpuSeconds();
void SleepSeconds(double seconds);

// Median and range of repeated measurements (all 0 when there are none).
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};
Spread SpreadOf(std::vector<double> values);

// A child process started with its standard output (and error) sent to files
// ("" keeps ours; "/dev/null" drops it) and standard input from a file or
// /dev/null.
struct Child {
    pid_t pid = -1;
    double started_s = 0;
};

struct ChildResult {
    int exit_code = -1;  // 128 + signal when killed by one
    CpuTimes cpu;        // of the child and of what it waited for
    double wall_s = 0;
};

bool StartChild(const std::vector<std::string>& argv, const std::string& stdin_path,
                const std::string& stdout_path, const std::string& stderr_path, Child* child,
                std::string* error);
// Sends signal (0: none) and waits for the child's end, at most timeout_s
// before it is killed.
bool FinishChild(Child* child, int signal, double timeout_s, ChildResult* result);
// Start, wait (bounded), collect.
bool RunChild(const std::vector<std::string>& argv, const std::string& stdin_path,
              const std::string& stdout_path, double timeout_s, ChildResult* result,
              std::string* error);

// The recorder simulator program (the staged korb-recorder-sim) as a child,
// each on its own loopback address and a port the system picks.
struct SimulatorProgram {
    Child child;
    std::string address;
    int port = 0;
    std::string BaseUrl() const { return "http://" + address + ":" + std::to_string(port); }
};
// state_file: the recorder state as JSON ("": the built-in recorder). Waits
// (bounded) until every one listens.
bool StartSimulatorPrograms(const std::vector<std::string>& addresses,
                            const std::string& state_file, std::vector<SimulatorProgram>* out,
                            std::string* error);
void StopSimulatorPrograms(std::vector<SimulatorProgram>* programs);

// The program's full path on PATH, or "".
std::string FindProgram(const std::string& name);

// The environment variable's number when it is set and above zero, else the
// fallback.
double EnvNumber(const char* name, double fallback);

// The staged tree of the preset this program was built in.
std::string StageDir();
// A fresh private directory below TMPDIR (or /tmp), removed at exit.
std::string ScratchDir();

bool WriteFile(const std::string& path, const void* data, size_t length);
bool ReadFile(const std::string& path, std::string* text);

}  // namespace korb::bench
