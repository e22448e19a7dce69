#include <stdlib.h>
#include <windows.h>

#include "platform/testing/test_tick_file.h"

namespace korb::testing {
namespace {

// The file's mapping object, kept for the view (one writer per process).
HANDLE g_mapping = nullptr;

}  // namespace

TestTickFile::TestTickFile(uint64_t start_ms) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (::GetTempPathA(MAX_PATH, folder) == 0 || ::GetTempFileNameA(folder, "ktk", 0, name) == 0) {
        return;
    }
    path_ = name;
    HANDLE file = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    HANDLE mapping =
        ::CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, sizeof(uint64_t), nullptr);
    ::CloseHandle(file);
    if (mapping == nullptr) {
        return;
    }
    void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(uint64_t));
    if (view == nullptr) {
        ::CloseHandle(mapping);
        return;
    }
    g_mapping = mapping;
    tick_ = static_cast<uint64_t*>(view);
    Set(start_ms);
}

TestTickFile::~TestTickFile() {
    if (tick_ != nullptr) {
        ::UnmapViewOfFile(tick_);
        ::CloseHandle(g_mapping);
        g_mapping = nullptr;
    }
    if (!path_.empty()) {
        ::DeleteFileA(path_.c_str());  // a reader's view keeps it until that reader ends
    }
}

void TestTickFile::Export() const {
    _putenv_s("KORB_TEST_CLOCK", path_.c_str());
}

}  // namespace korb::testing
