#include <windows.h>

#include <io.h>

#include <cstdio>

#include "platform/debug_system.h"
#include "platform/text.h"

namespace korb {
namespace {

// Writes all of text to a handle; false when the handle takes no more.
bool WriteAll(HANDLE handle, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

bool DescriptorIsOpen(int fd) {
    return _get_osfhandle(fd) != -1;
}

// The system's debug output always (a debugger or DebugView shows it), and
// the descriptor or standard error as on Linux when asked for: the bytes as
// they are, past the C run-time's text mode (which would make each line end
// in CR LF), and nothing where the host has no standard error.
void WriteSystemDebugOutput(const std::string& entry, bool enabled, int fd) {
    ::OutputDebugStringW(Widen(entry).c_str());
    if (!enabled) {
        return;
    }
    HANDLE out = INVALID_HANDLE_VALUE;
    if (fd >= 0) {
        out = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    } else {
        std::fflush(stderr);
        out = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return;
    }
    WriteAll(out, entry);
}

}  // namespace korb
