#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace korb {
namespace testing {
namespace {

long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseFd(int* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// Reads what is there within the time left; false at the end or time-out.
bool ReadSome(int fd, std::string* into, long long deadline) {
    long long left = deadline - NowMs();
    if (left < 0) {
        left = 0;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r <= 0) {
        return false;
    }
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        return false;
    }
    into->append(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseFd(&in_);
    CloseFd(&out_);
    CloseFd(&err_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Environment& changes) {
    if (argv.empty() || pid_ > 0) {
        return false;
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (changes.count(name) == 0) {
            env_text.push_back(entry);
        }
    }
    for (const auto& change : changes) {
        if (change.second != nullptr) {
            env_text.push_back(change.first + "=" + change.second);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(&a[0]);
    }
    argp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::WriteLine(const std::string& line) {
    std::string text = line + "\n";
    return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
    long long deadline = NowMs() + timeout_ms;
    for (;;) {
        size_t nl = out_buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = out_buffer_.substr(0, nl);
            out_buffer_.erase(0, nl + 1);
            return true;
        }
        if (out_ < 0 || !ReadSome(out_, &out_buffer_, deadline)) {
            return false;
        }
    }
}

int ChildProcess::Finish(std::string* error_output, int timeout_ms) {
    CloseFd(&in_);
    long long deadline = NowMs() + timeout_ms;
    std::string err;
    while (err_ >= 0 && ReadSome(err_, &err, deadline)) {
    }
    if (error_output != nullptr) {
        *error_output = err;
    }
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || NowMs() > deadline) {
            return -1;  // the destructor kills it
        }
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace testing
}  // namespace korb
