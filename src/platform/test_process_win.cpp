#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/test_process.h"
#include "platform/testing/test_sockets.h"
#include "platform/text.h"

namespace korb {
namespace testing {

// Peer servers are Linux programs that a Windows program under Wine cannot
// start and stop; the Windows tests that need one get it from the native
// runner around them (tests/wine/with_peers.py) instead.
bool ServerProcess::Start(const std::vector<std::string>&, const std::string&) {
    return false;
}

bool ServerProcess::Running() {
    return false;
}

void ServerProcess::Stop(uint32_t) {}

bool WaitForLoopbackPort(int port, uint32_t timeout_ms, ServerProcess* process) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process != nullptr && !process->Running()) {
            return false;
        }
        int fd = OpenSocket(AF_INET);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (fd >= 0) {
            CloseSocket(fd);
        }
        if (ok) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

std::string FindProgram(const std::string& name) {
    wchar_t found[MAX_PATH];
    DWORD n = SearchPathW(nullptr, Widen(name).c_str(), L".exe", MAX_PATH, found, nullptr);
    return n > 0 && n < MAX_PATH ? Narrow(found) : std::string();
}

TempFolder::TempFolder(const std::string& prefix) {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    if (n == 0 || n > MAX_PATH) {
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring dir =
            std::wstring(base) + Widen(prefix) + L"." + std::to_wstring(GetCurrentProcessId()) +
            L"-" + std::to_wstring(GetTickCount64() % 100000) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(dir.c_str(), nullptr)) {
            path_ = Narrow(dir);
            return;
        }
    }
}

namespace {

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring full = dir + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

}  // namespace

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        RemoveTree(Widen(path_));
    }
}

std::string TempFolder::Write(const std::string& name, const std::string& text, int) {
    std::string full = path_ + "\\";
    for (char c : name) {
        if (c == '/' || c == '\\') {
            CreateDirectoryW(Widen(full).c_str(), nullptr);  // each folder of the name
            c = '\\';
        }
        full.push_back(c);
    }
    std::ofstream out(Widen(full).c_str(), std::ios::binary | std::ios::trunc);
    out << text;
    return full;
}

std::string TempFolder::Read(const std::string& name) const {
    std::ifstream in(Widen(path_ + "\\" + name).c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void TempFolder::Remove(const std::string& name) {
    DeleteFileW(Widen(path_ + "\\" + name).c_str());
}

}  // namespace testing
}  // namespace korb
