#include "password_source.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace korb::cli {
namespace {

constexpr size_t kMaxPassword = 63;  // the login record's password field

bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

bool Check(const std::string& password, std::string* error) {
    if (password.empty()) {
        return Fail(error, "the password is empty");
    }
    if (password.size() > kMaxPassword) {
        return Fail(error, "the password has more than 63 characters");
    }
    return true;
}

bool ReadFirstLine(const std::string& path, std::string* line, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        return Fail(error, "cannot read the password file " + path + ": " + std::strerror(errno));
    }
    std::getline(in, *line);
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return true;
}

// Reads one line from the terminal with echo off; the terminal's settings
// are restored whatever happens.
bool Prompt(std::string* line, std::string* error) {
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
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    static const char kPrompt[] = "Recorder password: ";
    ssize_t ignored = write(fd, kPrompt, sizeof(kPrompt) - 1);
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
        if (text.size() <= kMaxPassword) {
            text.push_back(c);
        }
    }
    if (have_terminal) {
        tcsetattr(fd, TCSAFLUSH, &saved);
    }
    close(fd);
    if (!ended && text.empty()) {
        return Fail(error, "no password was typed");
    }
    *line = text;
    return true;
}

}  // namespace

bool ReadPassword(const std::string& password_file, std::string* password, std::string* error) {
    std::string text;
    if (!password_file.empty()) {
        if (!ReadFirstLine(password_file, &text, error)) {
            return false;
        }
    } else if (const char* env = std::getenv("KORB_PASSWORD"); env != nullptr && *env != '\0') {
        text = env;
    } else if (!Prompt(&text, error)) {
        return false;
    }
    if (!Check(text, error)) {
        return false;
    }
    *password = text;
    return true;
}

}  // namespace korb::cli
