#include "bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace korb::bench {
namespace {

double Seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

std::string StatusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
            return line.substr(n + 1);
        }
    }
    return "";
}

std::vector<std::string> g_scratch_dirs;
std::mutex g_scratch_mutex;

void RemoveScratch() {
    std::lock_guard<std::mutex> lock(g_scratch_mutex);
    for (const std::string& d : g_scratch_dirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
}

}  // namespace

CpuTimes SelfCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    CpuTimes t;
    t.user_s = Seconds(ru.ru_utime);
    t.system_s = Seconds(ru.ru_stime);
    return t;
}

bool ProcessCpu(pid_t pid, CpuTimes* times) {
    // Nanoseconds on the CPU of every live thread (schedstat), when the
    // kernel keeps them; user and system time are not told apart there.
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double on_cpu_s = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (stat >> ns) {
            on_cpu_s += static_cast<double>(ns) / 1e9;
            any = true;
        }
    }
    if (any && !ec) {
        times->user_s = on_cpu_s;
        times->system_s = 0;
        return true;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks: fields count from the last ')'.
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // State is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) {
            utime = std::strtoull(f.c_str(), nullptr, 10);
        } else if (i == 15) {
            stime = std::strtoull(f.c_str(), nullptr, 10);
        }
    }
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    times->user_s = static_cast<double>(utime) / hz;
    times->system_s = static_cast<double>(stime) / hz;
    return true;
}

int SelfThreads() {
    return std::atoi(StatusField("Threads").c_str());
}

int64_t SelfRssKb() {
    return std::atoll(StatusField("VmRSS").c_str());
}

int64_t SelfVmSizeKb() {
    return std::atoll(StatusField("VmSize").c_str());
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

void SleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool StartChild(const std::vector<std::string>& argv, const std::string& stdin_path,
                const std::string& stdout_path, const std::string& stderr_path, Child* child,
                std::string* error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
    if (!stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (error != nullptr) {
            *error = argv[0] + ": " + std::strerror(rc);
        }
        return false;
    }
    child->pid = pid;
    child->started_s = WallSeconds();
    return true;
}

bool FinishChild(Child* child, int signal, double timeout_s, ChildResult* result) {
    if (child->pid <= 0) {
        return false;
    }
    if (signal != 0) {
        kill(child->pid, signal);
    }
    const double deadline = WallSeconds() + timeout_s;
    int status = 0;
    rusage ru{};
    for (;;) {
        pid_t done = wait4(child->pid, &status, WNOHANG, &ru);
        if (done == child->pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            child->pid = -1;
            return false;
        }
        if (WallSeconds() > deadline) {
            kill(child->pid, SIGKILL);
            wait4(child->pid, &status, 0, &ru);
            break;
        }
        SleepSeconds(0.005);
    }
    result->wall_s = WallSeconds() - child->started_s;
    result->cpu.user_s = Seconds(ru.ru_utime);
    result->cpu.system_s = Seconds(ru.ru_stime);
    result->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child->pid = -1;
    return true;
}

bool RunChild(const std::vector<std::string>& argv, const std::string& stdin_path,
              const std::string& stdout_path, double timeout_s, ChildResult* result,
              std::string* error) {
    Child child;
    if (!StartChild(argv, stdin_path, stdout_path, "/dev/null", &child, error)) {
        return false;
    }
    return FinishChild(&child, 0, timeout_s, result);
}

bool StartSimulatorPrograms(const std::vector<std::string>& addresses,
                            const std::string& state_file, std::vector<SimulatorProgram>* out,
                            std::string* error) {
    const std::string dir = ScratchDir();
    const std::string program = StageDir() + "/bin/korb-recorder-sim";
    const size_t first = out->size();
    for (size_t i = 0; i < addresses.size(); ++i) {
        SimulatorProgram p;
        p.address = addresses[i];
        std::vector<std::string> argv = {program, "--port", "0", "--bind", p.address};
        if (!state_file.empty()) {
            argv.insert(argv.end(), {"--state", state_file});
        }
        const std::string log = dir + "/sim" + std::to_string(first + i) + ".out";
        if (!StartChild(argv, "", log, "/dev/null", &p.child, error)) {
            return false;
        }
        out->push_back(p);
    }
    const double deadline = WallSeconds() + 15;
    for (size_t i = first; i < out->size(); ++i) {
        SimulatorProgram& p = (*out)[i];
        const std::string log = dir + "/sim" + std::to_string(i) + ".out";
        while (p.port == 0) {
            std::string line;
            ReadFile(log, &line);
            const size_t colon = line.rfind(':');
            if (line.find("listening on") != std::string::npos && colon != std::string::npos &&
                line.find('\n') != std::string::npos) {
                p.port = std::atoi(line.c_str() + colon + 1);
                break;
            }
            if (WallSeconds() > deadline) {
                *error = "simulator " + p.address + " did not start";
                return false;
            }
            SleepSeconds(0.01);
        }
    }
    return true;
}

void StopSimulatorPrograms(std::vector<SimulatorProgram>* programs) {
    for (SimulatorProgram& p : *programs) {
        ChildResult r;
        FinishChild(&p.child, SIGTERM, 5, &r);
    }
    programs->clear();
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

double EnvNumber(const char* name, double fallback) {
    const char* v = std::getenv(name);
    const double n = v != nullptr ? std::atof(v) : 0;
    return n > 0 ? n : fallback;
}

std::string StageDir() {
    return KORB_STAGE_DIR;
}

std::string ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/korb-bench-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        return "";
    }
    std::lock_guard<std::mutex> lock(g_scratch_mutex);
    if (g_scratch_dirs.empty()) {
        std::atexit(RemoveScratch);
    }
    g_scratch_dirs.emplace_back(buffer.data());
    return g_scratch_dirs.back();
}

bool WriteFile(const std::string& path, const void* data, size_t length) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
    return static_cast<bool>(out);
}

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace korb::bench
