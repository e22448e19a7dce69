// The terminal and the stop signals on Linux.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console.h"

namespace korb::cli {
namespace {

bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

void (*g_on_stop)() = nullptr;

// Runs in signal context, so the callback may do no more than async-signal-safe work, such as
// setting a lock-free atomic flag.
void OnStopSignal(int) {
    if (g_on_stop != nullptr) {
        g_on_stop();
    }
}

}  // namespace

// Reads one line from the terminal with echo off; the terminal's settings
// are restored whatever happens.
bool PromptWithoutEcho(const char* prompt, size_t max_length, std::string* line,
                       std::string* error) {
    // /dev/tty is the controlling terminal even when stdin and stdout are redirected, so the
    // prompt works inside a pipeline.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return Fail(error,
                    "no password: give --password-file FILE or set KORB_PASSWORD (there is no "
                    "terminal to ask on)");
    }
    termios saved{};
    const bool have_terminal = tcgetattr(fd, &saved) == 0;
    if (have_terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the Enter, so the next output starts on a new line.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH throws away what was typed before the prompt.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    ssize_t ignored = write(fd, prompt, std::strlen(prompt));
    (void)ignored;
    std::string text;
    char c = 0;
    bool ended = false;
    while (true) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        // With max_length 8 a ninth character is still kept, and the tenth is dropped.
        if (text.size() <= max_length) {
            text.push_back(c);
        }
    }
    if (have_terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    close(fd);
    // Enter alone gives an empty line and success; end of input with nothing typed fails.
    if (!ended && text.empty()) {
        return Fail(error, "no password was typed");
    }
    *line = text;
    return true;
}

void InstallStopHandler(void (*on_stop)()) {
    g_on_stop = on_stop;
    // The zeroed sa_flags leave out SA_RESTART, so a signal breaks a blocked read with EINTR.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace korb::cli
