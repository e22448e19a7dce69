#include <cstdio>

#include "platform/debug_system.h"

namespace korb {

void WriteSystemDebugOutput(const std::string& entry, bool to_stderr) {
    if (!to_stderr) {
        return;
    }
    std::fwrite(entry.data(), 1, entry.size(), stderr);
    std::fflush(stderr);
}

}  // namespace korb
