#include <windows.h>

#include <cstdio>

#include "platform/debug_system.h"
#include "platform/text.h"

namespace korb {

// The system's debug output always (a debugger or DebugView shows it), and
// standard error as on Linux when asked for.
void WriteSystemDebugOutput(const std::string& entry, bool to_stderr) {
    ::OutputDebugStringW(Widen(entry).c_str());
    if (to_stderr) {
        std::fwrite(entry.data(), 1, entry.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace korb
