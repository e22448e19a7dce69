#include "platform/testing/test_tick_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace korb::testing {

TestTickFile::TestTickFile(uint64_t start_ms) {
    char name[] = "/tmp/korb_tick_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        return;
    }
    path_ = name;
    void* map = MAP_FAILED;
    if (ftruncate(fd, sizeof(uint64_t)) == 0) {
        map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map != MAP_FAILED) {
        tick_ = static_cast<uint64_t*>(map);
        Set(start_ms);
    }
}

TestTickFile::~TestTickFile() {
    if (tick_ != nullptr) {
        munmap(tick_, sizeof(uint64_t));
    }
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

void TestTickFile::Export() const {
    setenv("KORB_TEST_CLOCK", path_.c_str(), 1);
}

}  // namespace korb::testing
