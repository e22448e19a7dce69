// Standard error captured through the C run-time: descriptor 2 (and with it
// the process's standard-error handle) goes to a pipe that a thread drains.
#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include <cstdio>

#include "stderr_capture.h"

namespace korb::host {

StderrCapture::StderrCapture(bool echo) : echo_(echo) {
    int fds[2];
    if (_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) {
        return;
    }
    std::fflush(stderr);
    savedFd_ = _dup(2);
    // _dup2 onto descriptor 2 also sets the standard-error handle, which is
    // where the plug-in writes its lines.
    if (savedFd_ < 0 || _dup2(fds[1], 2) != 0) {
        _close(fds[0]);
        _close(fds[1]);
        if (savedFd_ >= 0) {
            _close(savedFd_);
            savedFd_ = -1;
        }
        return;
    }
    _close(fds[1]);
    readFd_ = fds[0];
    reader_ = std::thread([this] { Drain(readFd_); });
}

void StderrCapture::Drain(int fd) {
    char buffer[4096];
    for (;;) {
        const int n = _read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        Collect(buffer, static_cast<size_t>(n));
        if (ending_) {
            std::lock_guard<std::mutex> lock(m_);
            if (syncSeen_ >= syncSent_) {
                return;
            }
        }
    }
}

void StderrCapture::EchoToSaved(const std::string& text) {
    if (savedFd_ >= 0) {
        _write(savedFd_, text.data(), static_cast<unsigned>(text.size()));
    }
}

bool StderrCapture::WriteMarker(const std::string& text) {
    // Through descriptor 2, which is the pipe's write end, and the process's
    // standard-error handle pointed at it again: the module writes its lines
    // to that handle, and a process start under Wine can leave it pointing
    // elsewhere.
    HANDLE err = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    if (err == INVALID_HANDLE_VALUE) {
        return false;
    }
    SetStdHandle(STD_ERROR_HANDLE, err);
    DWORD written = 0;
    return WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

void StderrCapture::Stop() {
    if (!reader_.joinable()) {
        return;
    }
    // The pipe's end does not come when a process started meanwhile holds
    // its write end (Wine starts its desktop process the first time a module
    // asks for the desktop, as DirectSound does): the reader ends at the last
    // sync marker instead, after everything written before it.
    ending_ = true;
    Sync();
    std::fflush(stderr);
    _dup2(savedFd_, 2);  // closes our write end
    reader_.join();
    _close(readFd_);
    _close(savedFd_);
    readFd_ = -1;
    savedFd_ = -1;
    stopped_ = true;
}

}  // namespace korb::host
