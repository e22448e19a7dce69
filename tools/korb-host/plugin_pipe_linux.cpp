#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plugin_pipe.h"

namespace korb::cli {

bool OpenDebugPipe(int* read_fd, int* write_fd, std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot open a pipe for the plug-in's debug lines: ") +
                 std::strerror(errno);
        return false;
    }
    *read_fd = fds[0];
    *write_fd = fds[1];
    return true;
}

void NameDebugPipe(int write_fd) {
    setenv("KORB_DEBUG", "1", 1);
    setenv("KORB_DEBUG_FD", std::to_string(write_fd).c_str(), 1);
}

long ReadDebugPipe(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return static_cast<long>(n);
    }
}

bool WriteAllTo(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void CloseDebugPipe(int fd) {
    ::close(fd);
}

void WriteToStandardError(const std::string& text) {
    WriteAllTo(STDERR_FILENO, text);
}

}  // namespace korb::cli
