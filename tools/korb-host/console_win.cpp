// The console on Windows: the prompt without echo through SetConsoleMode,
// Ctrl-C through SetConsoleCtrlHandler.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "console.h"
#include "platform/text.h"

namespace korb::cli {
namespace {

bool Fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

void (*g_on_stop)() = nullptr;

// Windows runs the handler on a thread of its own, so on_stop works concurrently with the command
// and should touch nothing but state made for that, such as an atomic.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (g_on_stop != nullptr) {
            g_on_stop();
        }
        return TRUE;  // the program ends in its own time
    }
    return FALSE;
}

}  // namespace

bool PromptWithoutEcho(const char* prompt, size_t max_length, std::string* line,
                       std::string* error) {
    // CONIN$ and CONOUT$ reach the console itself even when the standard handles are redirected.
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    // The order matters: GetConsoleMode runs once both handles are known to be valid, and its
    // success fills saved, which is put back below.
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
        if (in != INVALID_HANDLE_VALUE) {
            CloseHandle(in);
        }
        if (out != INVALID_HANDLE_VALUE) {
            CloseHandle(out);
        }
        return Fail(error,
                    "no password: give --password-file FILE or set KORB_PASSWORD (there is no "
                    "console to ask on)");
    }
    // Line input lets the console handle Backspace, so the loop reads a finished line.
    SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    DWORD n = 0;
    WriteConsoleA(out, prompt, static_cast<DWORD>(strlen(prompt)), &n, nullptr);
    std::string text;
    bool ended = false;
    char c = 0;
    while (ReadConsoleA(in, &c, 1, &n, nullptr) && n == 1) {
        if (c == '\r' || c == '\n') {
            ended = true;
            break;
        }
        // With max_length 8, nine characters are kept and the tenth is dropped.
        if (text.size() <= max_length) {
            text.push_back(c);
        }
    }
    // Enter is not echoed either, so the line break is written here.
    WriteConsoleA(out, "\r\n", 2, &n, nullptr);
    SetConsoleMode(in, saved);
    CloseHandle(in);
    CloseHandle(out);
    if (!ended && text.empty()) {
        return Fail(error, "no password was typed");
    }
    *line = text;
    return true;
}

void InstallStopHandler(void (*on_stop)()) {
    g_on_stop = on_stop;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // With argc 0 the range is empty instead of starting past its end.
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(Narrow(wide[i]));
    }
    // One block holds the pointers and the strings, so it is freed after the arguments are
    // converted.
    LocalFree(wide);
    return args;
}

}  // namespace korb::cli
