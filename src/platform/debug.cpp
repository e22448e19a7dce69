#include "platform/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/text.h"

namespace korb {
namespace {

class StderrSink final : public DebugSink {
public:
    StderrSink() {
        const char* v = std::getenv("KORB_DEBUG");
        enabled_ = v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }
    void Write(const std::string& entry) override {
        if (!enabled_) {
            return;
        }
        std::string text = entry;
        if (text.empty() || text.back() != '\n') {
            text.push_back('\n');
        }
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_ = false;
};

std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

StderrSink& DefaultSink() {
    static StderrSink sink;
    return sink;
}

DebugSink*& CurrentSink() {
    static DebugSink* sink = nullptr;
    return sink;
}

void Emit(const std::string& entry) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    DebugSink* sink = CurrentSink();
    (sink != nullptr ? *sink : static_cast<DebugSink&>(DefaultSink())).Write(entry);
}

// Rewrites a Windows wide pattern into the glibc one: there %s in a wide
// pattern takes narrow text and %ls wide text, the opposite of Windows.
std::wstring TranslatePattern(const wchar_t* pattern) {
    std::wstring out;
    for (const wchar_t* p = pattern; *p != L'\0'; ++p) {
        out.push_back(*p);
        if (*p != L'%') {
            continue;
        }
        ++p;
        if (*p == L'%') {
            out.push_back(L'%');
            continue;
        }
        // flags, width, precision
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*", *p) != nullptr) {
            out.push_back(*p++);
        }
        if (*p == L'\0') {
            break;
        }
        if (*p == L'S') {
            out.push_back(L's');  // narrow text
        } else if (*p == L's') {
            out += L"ls";  // wide text
        } else if (*p == L'w' && p[1] == L's') {
            out += L"ls";
            ++p;
        } else if (*p == L'h' && p[1] == L's') {
            out.push_back(L's');
            ++p;
        } else if (*p == L'c') {
            out += L"lc";
        } else if (*p == L'C') {
            out.push_back(L'c');
        } else {
            // length modifiers and the conversion itself pass unchanged
            while (*p != L'\0' && std::wcschr(L"hlLqjzt", *p) != nullptr) {
                out.push_back(*p++);
            }
            if (*p == L'\0') {
                break;
            }
            out.push_back(*p);
        }
    }
    return out;
}

}  // namespace

std::wstring FormatWideV(const wchar_t* pattern, va_list args) {
    if (pattern == nullptr) {
        return std::wstring();
    }
    std::wstring translated = TranslatePattern(pattern);
    std::vector<wchar_t> buf(512);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), translated.c_str(), copy);
        va_end(copy);
        if (n >= 0) {
            return std::wstring(buf.data(), static_cast<size_t>(n));
        }
        // vswprintf gives no size hint; a failure with a big buffer is an
        // encoding error, not a short buffer.
        if (buf.size() >= (1u << 20)) {
            return std::wstring(L"<unformattable debug text>");
        }
        buf.resize(buf.size() * 4);
    }
}

std::wstring FormatWide(const wchar_t* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::wstring s = FormatWideV(pattern, args);
    va_end(args);
    return s;
}

void DebugPrint(const wchar_t* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::wstring s = FormatWideV(pattern, args);
    va_end(args);
    Emit(Narrow(s));
}

void DebugPrintA(const char* pattern, ...) {
    if (pattern == nullptr) {
        return;
    }
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&s[0], s.size(), pattern, args);
        s.resize(static_cast<size_t>(n));
    }
    va_end(args);
    Emit(s);
}

DebugSink* SetDebugSink(DebugSink* sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    DebugSink* old = CurrentSink();
    CurrentSink() = sink;
    return old;
}

}  // namespace korb
