#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korb {
namespace {

bool ReadUrandom(uint8_t* out, size_t length) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == length;
}

}  // namespace

bool SystemRandomBytes(void* buffer, size_t length) {
    if (length == 0) {
        return true;
    }
    if (buffer == nullptr) {
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::getrandom(out + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kernels or sandboxes without getrandom still have the device.
            return ReadUrandom(out + done, length - done);
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace korb
