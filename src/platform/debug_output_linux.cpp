/*
 * Answers whether a descriptor is open and writes finished debug entries to standard error or to a
 * given descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/debug_system.h"

namespace korb {

bool DescriptorIsOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

void WriteSystemDebugOutput(const std::string& entry, bool enabled, int fd) {
    if (!enabled) {
        return;
    }
    if (fd < 0) {
        std::fwrite(entry.data(), 1, entry.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // A host program reads the lines from its own descriptor.
    size_t done = 0;
    // write may take only part of the entry, so each pass resumes at done; EINTR retries, while
    // another error drops the rest.
    while (done < entry.size()) {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace korb
