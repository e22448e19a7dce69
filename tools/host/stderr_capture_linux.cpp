#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "stderr_capture.h"

namespace korb::host {

StderrCapture::StderrCapture(bool echo) : echo_(echo) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    std::fflush(stderr);
    savedFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedFd_ < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
        close(fds[0]);
        close(fds[1]);
        if (savedFd_ >= 0) {
            close(savedFd_);
            savedFd_ = -1;
        }
        return;
    }
    close(fds[1]);  // fd 2 is now the only writer
    readFd_ = fds[0];
    reader_ = std::thread([this] { Drain(readFd_); });
}

void StderrCapture::Drain(int fd) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        Collect(buffer, static_cast<size_t>(n));
    }
}

void StderrCapture::EchoToSaved(const std::string& text) {
    if (savedFd_ >= 0) {
        ssize_t ignored = write(savedFd_, text.data(), text.size());
        (void)ignored;
    }
}

bool StderrCapture::WriteMarker(const std::string& text) {
    return write(STDERR_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void StderrCapture::Stop() {
    if (!reader_.joinable()) {
        return;
    }
    std::fflush(stderr);
    dup2(savedFd_, STDERR_FILENO);  // closes the pipe's last writer: the reader sees its end
    reader_.join();
    close(readFd_);
    close(savedFd_);
    readFd_ = -1;
    savedFd_ = -1;
    stopped_ = true;
}

}  // namespace korb::host
