// The main of every Windows test program. GoogleTest on Windows starts a
// watcher thread for each thread that uses its thread-local values
// (SCOPED_TRACE, a failure report); the watcher ends when the watched thread
// does. Under Wine, a process that ends while such a thread is still starting
// dies now and then with SIGSEGV after every test passed. So the tests run on
// a thread of their own, and the process ends once the threads started during
// the run that end with it have ended. Threads that stay (the system's own
// services, idle) are left to the exit as usual.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// A thread that ends with the run ends at once; one that has not ended after
// this is waiting for something else.
constexpr DWORD kQuietMs = 100;
constexpr DWORD kThreadsEndMs = 2000;

std::vector<DWORD> OtherThreads() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
            ids.push_back(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}

// Waits while threads that are not in before keep ending.
void WaitForNewThreads(const std::vector<DWORD>& before) {
    std::vector<HANDLE> handles;
    for (DWORD id : OtherThreads()) {
        if (std::find(before.begin(), before.end(), id) != before.end() ||
            handles.size() == MAXIMUM_WAIT_OBJECTS) {
            continue;
        }
        if (HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id)) {
            handles.push_back(h);
        }
    }
    const ULONGLONG deadline = GetTickCount64() + kThreadsEndMs;
    while (!handles.empty() && GetTickCount64() < deadline) {
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                               FALSE, kQuietMs);
        if (r >= WAIT_OBJECT_0 + handles.size()) {
            break;
        }
        CloseHandle(handles[r - WAIT_OBJECT_0]);
        handles.erase(handles.begin() + (r - WAIT_OBJECT_0));
    }
    for (HANDLE h : handles) {
        CloseHandle(h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const std::vector<DWORD> before = OtherThreads();
    int result = 1;
    std::thread run([&result] { result = RUN_ALL_TESTS(); });
    run.join();
    WaitForNewThreads(before);
    return result;
}
