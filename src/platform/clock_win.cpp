#include <windows.h>

#include "platform/clock_system.h"

namespace korb {

uint64_t SystemTickMs() {
    return ::GetTickCount64();
}

const uint64_t* MapTickFile(const char* path) {
    // The writer keeps the file open and changes it in place.
    HANDLE file =
        ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    LARGE_INTEGER size{};
    HANDLE mapping = nullptr;
    if (::GetFileSizeEx(file, &size) && size.QuadPart >= static_cast<LONGLONG>(sizeof(uint64_t))) {
        mapping = ::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    }
    ::CloseHandle(file);
    if (mapping == nullptr) {
        return nullptr;
    }
    // The view keeps the mapping alive.
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(uint64_t));
    ::CloseHandle(mapping);
    return static_cast<const uint64_t*>(view);
}

}  // namespace korb
