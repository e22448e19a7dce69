#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cwctype>

#include "platform/testing/child_process.h"
#include "platform/text.h"

namespace korb {
namespace testing {
namespace {

HANDLE HandleOf(int fd) {
    return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

void CloseFd(int* fd) {
    if (*fd >= 0) {
        _close(*fd);
        *fd = -1;
    }
}

// Reads what is there within the time left; false at the end or time-out.
bool ReadSome(int fd, std::string* into, ULONGLONG deadline) {
    HANDLE h = HandleOf(fd);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
            return false;  // the writer has gone
        }
        if (available > 0) {
            char buf[4096];
            DWORD n = 0;
            if (!ReadFile(h, buf, available < sizeof buf ? available : sizeof buf, &n, nullptr) ||
                n == 0) {
                return false;
            }
            into->append(buf, n);
            return true;
        }
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(2);
    }
}

std::wstring Quoted(const std::string& arg) {
    std::wstring w = Widen(arg);
    if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos) {
        return w;
    }
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : w) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(2 * slashes, L'\\');
    out.push_back(L'"');
    return out;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) {
            return false;
        }
    }
    return true;
}

// Our environment with the changes, as a block for CreateProcessW.
std::wstring EnvironmentBlock(const ChildProcess::Environment& changes) {
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* e = env; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
        std::wstring entry = e;
        // Entries such as "=C:=C:\" have names that start with '='.
        std::wstring name = entry.substr(0, entry.find(L'=', 1));
        bool changed = false;
        for (const auto& change : changes) {
            changed = changed || SameName(name, Widen(change.first));
        }
        if (!changed) {
            block += entry;
            block.push_back(L'\0');
        }
    }
    FreeEnvironmentStringsW(env);
    for (const auto& change : changes) {
        if (change.second != nullptr) {
            block += Widen(change.first) + L"=" + Widen(change.second);
            block.push_back(L'\0');
        }
    }
    block.push_back(L'\0');
    return block;
}

// A pipe whose one end the child inherits; the other end as a descriptor.
bool MakePipe(bool child_reads, HANDLE* child_end, int* our_fd) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
        return false;
    }
    HANDLE ours = child_reads ? write_end : read_end;
    *child_end = child_reads ? read_end : write_end;
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    *our_fd = _open_osfhandle(reinterpret_cast<intptr_t>(ours), child_reads ? 0 : _O_RDONLY);
    return *our_fd >= 0;
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseFd(&in_);
    CloseFd(&out_);
    CloseFd(&err_);
    if (process_ != nullptr) {
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 5000);
        }
        CloseHandle(process_);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const Environment& changes) {
    if (argv.empty() || process_ != nullptr) {
        return false;
    }
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    HANDLE child_err = nullptr;
    if (!MakePipe(true, &child_in, &in_) || !MakePipe(false, &child_out, &out_) ||
        !MakePipe(false, &child_err, &err_)) {
        return false;
    }
    std::wstring command;
    for (const std::string& a : argv) {
        command += (command.empty() ? L"" : L" ") + Quoted(a);
    }
    std::wstring env = EnvironmentBlock(changes);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = child_err;
    PROCESS_INFORMATION pi{};
    BOOL ok =
        CreateProcessW(Widen(argv[0]).c_str(), &command[0], nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &env[0], nullptr, &si, &pi);
    CloseHandle(child_in);
    CloseHandle(child_out);
    CloseHandle(child_err);
    if (!ok) {
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = static_cast<pid_t>(pi.dwProcessId);
    return true;
}

bool ChildProcess::WriteLine(const std::string& line) {
    std::string text = line + "\n";
    DWORD n = 0;
    return in_ >= 0 &&
           WriteFile(HandleOf(in_), text.data(), static_cast<DWORD>(text.size()), &n, nullptr) &&
           n == text.size();
}

bool ChildProcess::ReadLine(std::string* line, int timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    for (;;) {
        size_t nl = out_buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = out_buffer_.substr(0, nl);
            out_buffer_.erase(0, nl + 1);
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
            return true;
        }
        if (out_ < 0 || !ReadSome(out_, &out_buffer_, deadline)) {
            return false;
        }
    }
}

int ChildProcess::Finish(std::string* error_output, int timeout_ms) {
    CloseFd(&in_);
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
    std::string err;
    while (err_ >= 0 && ReadSome(err_, &err, deadline)) {
    }
    if (error_output != nullptr) {
        *error_output = err;
    }
    if (process_ == nullptr) {
        return -1;
    }
    const ULONGLONG now = GetTickCount64();
    if (WaitForSingleObject(process_, now < deadline ? static_cast<DWORD>(deadline - now) : 0) !=
        WAIT_OBJECT_0) {
        return -1;  // the destructor ends it
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    pid_ = -1;
    return static_cast<int>(code);
}

}  // namespace testing
}  // namespace korb
