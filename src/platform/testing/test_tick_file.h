#pragma once
// The tick a module (or another process) reads through KORB_TEST_CLOCK: a
// file of one 64-bit number in the machine's byte order, which the reader
// maps once and this writer changes in place.
#include <cstdint>
#include <string>

namespace korb::testing {

class TestTickFile {
public:
    // A new file in the temporary folder holding start_ms.
    explicit TestTickFile(uint64_t start_ms = 1000000);
    // Removes the file (what mapped it keeps the last tick).
    ~TestTickFile();
    TestTickFile(const TestTickFile&) = delete;
    TestTickFile& operator=(const TestTickFile&) = delete;

    // Sets KORB_TEST_CLOCK to this file for what is loaded or started next.
    void Export() const;
    // The same on both systems: the mapped word itself, changed atomically.
    void Set(uint64_t ms) {
        if (tick_ != nullptr) {
            __atomic_store_n(tick_, ms, __ATOMIC_RELEASE);
        }
    }
    void Advance(uint64_t ms) {
        if (tick_ != nullptr) {
            __atomic_fetch_add(tick_, ms, __ATOMIC_ACQ_REL);
        }
    }
    uint64_t Now() const { return tick_ != nullptr ? __atomic_load_n(tick_, __ATOMIC_ACQUIRE) : 0; }
    const std::string& path() const { return path_; }
    bool ok() const { return tick_ != nullptr; }

private:
    std::string path_;
    uint64_t* tick_ = nullptr;  // the file, mapped
};

}  // namespace korb::testing
