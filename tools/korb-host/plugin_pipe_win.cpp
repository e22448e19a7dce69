#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "plugin_pipe.h"

namespace korb::cli {

bool OpenDebugPipe(int* read_fd, int* write_fd, std::string* error) {
    int fds[2];
    if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) {
        *error = std::string("cannot open a pipe for the plug-in's debug lines: ") +
                 std::strerror(errno);
        return false;
    }
    *read_fd = fds[0];
    *write_fd = fds[1];
    return true;
}

void NameDebugPipe(int write_fd) {
    _putenv_s("KORB_DEBUG", "1");
    _putenv_s("KORB_DEBUG_FD", std::to_string(write_fd).c_str());
}

long ReadDebugPipe(int fd, char* buffer, size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

bool WriteAllTo(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const int n = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void CloseDebugPipe(int fd) {
    _close(fd);
}

// Past the C run-time's text mode, as the module writes its own lines.
void WriteToStandardError(const std::string& text) {
    std::fflush(stderr);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    size_t done = 0;
    while (err != nullptr && err != INVALID_HANDLE_VALUE && done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(err, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

}  // namespace korb::cli
