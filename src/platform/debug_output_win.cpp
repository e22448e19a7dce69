#include <windows.h>

#include <cstdio>

#include "platform/debug_system.h"
#include "platform/text.h"

namespace korb {

// The system's debug output always (a debugger or DebugView shows it), and
// standard error as on Linux when asked for: the bytes as they are, past the
// C run-time's text mode (which would make each line end in CR LF), and
// nothing where the host has no standard error.
void WriteSystemDebugOutput(const std::string& entry, bool to_stderr) {
    ::OutputDebugStringW(Widen(entry).c_str());
    if (!to_stderr) {
        return;
    }
    std::fflush(stderr);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(err, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
}

}  // namespace korb
