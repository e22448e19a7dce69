#include "platform/debug.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <mutex>
#include <type_traits>

#include "platform/debug_system.h"
#include "platform/text.h"

namespace korb {
namespace {

// The descriptor KORB_DEBUG_FD names when it is an open one, else -1.
int DebugDescriptor(const char* text) {
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    if (*end != '\0' || fd < 0 || fd > std::numeric_limits<int>::max() ||
        !DescriptorIsOpen(static_cast<int>(fd))) {
        return -1;
    }
    return static_cast<int>(fd);
}

class StderrSink final : public DebugSink {
public:
    StderrSink() {
        const char* v = std::getenv("KORB_DEBUG");
        enabled_ = v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
        fd_ = enabled_ ? DebugDescriptor(std::getenv("KORB_DEBUG_FD")) : -1;
    }
    void Write(const std::string& entry) override {
        std::string text = entry;
        if (text.empty() || text.back() != '\n') {
            text.push_back('\n');
        }
        WriteSystemDebugOutput(text, enabled_, fd_);
    }

private:
    bool enabled_ = false;
    int fd_ = -1;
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

// One conversion of a pattern, as the Windows run-time reads it.
struct Conversion {
    std::string flags;  // of "-+ #0"
    int width = -1;
    int precision = -1;
    enum Size { kDefault, kChar, kShort, kLong, kLongLong, kPointerSized, kMax, kLongDouble };
    Size size = kDefault;
    // h or l on a text or character conversion: narrow or wide regardless of
    // the pattern's own width.
    enum Text { kPatternText, kNarrowText, kWideText };
    Text text = kPatternText;
    wchar_t conversion = L'\0';
};

bool IsFlag(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0';
}

int ReadNumber(const wchar_t** p) {
    long n = 0;
    while (**p >= L'0' && **p <= L'9') {
        if (n < 1000000) {
            n = n * 10 + (**p - L'0');
        }
        ++*p;
    }
    return static_cast<int>(n);
}

// Reads flags, width, precision and size from *p (just past the '%'); the
// '*' values come from args. Leaves *p on the conversion character.
void ReadConversion(const wchar_t** p, va_list* args, Conversion* c) {
    while (IsFlag(**p)) {
        c->flags.push_back(static_cast<char>(**p));
        ++*p;
    }
    if (**p == L'*') {
        int w = va_arg(*args, int);
        if (w < 0) {
            c->flags.push_back('-');
            w = w == std::numeric_limits<int>::min() ? 0 : -w;
        }
        c->width = w;
        ++*p;
    } else if (**p >= L'0' && **p <= L'9') {
        c->width = ReadNumber(p);
    }
    if (**p == L'.') {
        ++*p;
        if (**p == L'*') {
            int prec = va_arg(*args, int);
            c->precision = prec < 0 ? -1 : prec;
            ++*p;
        } else {
            c->precision = ReadNumber(p);
        }
    }
    const wchar_t* q = *p;
    if (q[0] == L'h' && q[1] == L'h') {
        c->size = Conversion::kChar;
        *p += 2;
    } else if (q[0] == L'h') {
        c->size = Conversion::kShort;
        c->text = Conversion::kNarrowText;
        *p += 1;
    } else if (q[0] == L'l' && q[1] == L'l') {
        c->size = Conversion::kLongLong;
        *p += 2;
    } else if (q[0] == L'l' || q[0] == L'w') {
        // long is 32 bits on Windows
        c->size = Conversion::kLong;
        c->text = Conversion::kWideText;
        *p += 1;
    } else if (q[0] == L'I' && q[1] == L'6' && q[2] == L'4') {
        c->size = Conversion::kLongLong;
        *p += 3;
    } else if (q[0] == L'I' && q[1] == L'3' && q[2] == L'2') {
        c->size = Conversion::kLong;
        *p += 3;
    } else if (q[0] == L'I' || q[0] == L'z' || q[0] == L't') {
        c->size = Conversion::kPointerSized;
        *p += 1;
    } else if (q[0] == L'j') {
        c->size = Conversion::kMax;
        *p += 1;
    } else if (q[0] == L'q') {
        c->size = Conversion::kLongLong;
        *p += 1;
    } else if (q[0] == L'L') {
        c->size = Conversion::kLongDouble;
        *p += 1;
    }
    c->conversion = **p;
}

long long SignedArgument(va_list* args, Conversion::Size size) {
    switch (size) {
        case Conversion::kChar:
            return static_cast<signed char>(va_arg(*args, int));
        case Conversion::kShort:
            return static_cast<short>(va_arg(*args, int));
        case Conversion::kLongLong:
        case Conversion::kLongDouble:
            return va_arg(*args, long long);
        // One type with the one before and after on x86_64, not on i386.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        case Conversion::kPointerSized:
            return va_arg(*args, ptrdiff_t);
        case Conversion::kMax:
            return va_arg(*args, intmax_t);
        default:
            return va_arg(*args, int);
    }
}

unsigned long long UnsignedArgument(va_list* args, Conversion::Size size) {
    switch (size) {
        case Conversion::kChar:
            return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Conversion::kShort:
            return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Conversion::kLongLong:
        case Conversion::kLongDouble:
            return va_arg(*args, unsigned long long);
        // One type with the one before and after on x86_64, not on i386.
        // NOLINTNEXTLINE(bugprone-branch-clone)
        case Conversion::kPointerSized:
            return va_arg(*args, size_t);
        case Conversion::kMax:
            return va_arg(*args, uintmax_t);
        default:
            return va_arg(*args, unsigned int);
    }
}

// The C library's own formatting of one number; its output is ASCII.
template <typename T>
void AppendNumber(std::wstring* out, const Conversion& c, const char* size, T value) {
    std::string spec = "%" + c.flags;
    if (c.width >= 0) {
        spec += std::to_string(c.width);
    }
    if (c.precision >= 0) {
        spec += "." + std::to_string(c.precision);
    }
    spec += size;
    spec.push_back(static_cast<char>(c.conversion));
    char small[64];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) {
        return;
    }
    std::string text;
    if (static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else {
        text.resize(static_cast<size_t>(n) + 1);
        std::snprintf(&text[0], text.size(), spec.c_str(), value);
        text.resize(static_cast<size_t>(n));
    }
    out->append(text.begin(), text.end());
}

void AppendPadded(std::wstring* out, const Conversion& c, const std::wstring& text) {
    size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    size_t pad = text.size() < width ? width - text.size() : 0;
    bool left = c.flags.find('-') != std::string::npos;
    if (!left) {
        out->append(pad, L' ');
    }
    *out += text;
    if (left) {
        out->append(pad, L' ');
    }
}

// Narrow text is UTF-8. With a precision at most that many bytes are read
// (the text need not be terminated then), never cutting a character.
std::wstring NarrowText(const char* s, int precision) {
    if (s == nullptr) {
        return L"(null)";
    }
    if (precision < 0) {
        return Widen(s);
    }
    size_t n = 0;
    while (n < static_cast<size_t>(precision) && s[n] != '\0') {
        ++n;
    }
    // Drop a last sequence that the limit cut short.
    size_t lead = n;
    while (lead > 0 && n - lead < 4 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead > 0) {
        unsigned char c = static_cast<unsigned char>(s[lead - 1]);
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n - (lead - 1) < need) {
            n = lead - 1;
        }
    }
    std::wstring w = Widen(std::string(s, n));
    if (w.size() > static_cast<size_t>(precision)) {
        w.resize(static_cast<size_t>(precision));
    }
    return w;
}

std::wstring WideText(const wchar_t* s, int precision) {
    if (s == nullptr) {
        return L"(null)";
    }
    size_t n = 0;
    while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != L'\0') {
        ++n;
    }
    return std::wstring(s, n);
}

// The Windows printf family: in a wide pattern %s and %c take wide text and
// %S and %C narrow text; in a narrow one the other way round. %ld and %lu are
// 32 bits wide as long is on Windows, %p is the address in upper-case hex of
// pointer width, and %n writes nothing.
std::wstring FormatWindows(const wchar_t* pattern, bool wide_pattern, va_list args) {
    std::wstring out;
    va_list ap;
    va_copy(ap, args);
    for (const wchar_t* p = pattern; *p != L'\0'; ++p) {
        if (*p != L'%') {
            out.push_back(*p);
            continue;
        }
        const wchar_t* start = p;
        ++p;
        Conversion c;
        ReadConversion(&p, &ap, &c);
        const wchar_t conv = c.conversion;
        // Which text a conversion takes: the pattern's own width for s and c,
        // the other one for S and C, unless h or l/w says which.
        bool wide_text = c.text == Conversion::kWideText ||
                         (c.text == Conversion::kPatternText &&
                          ((conv == L's' || conv == L'c') ? wide_pattern : !wide_pattern));
        switch (conv) {
            case L'%':
                out.push_back(L'%');
                break;
            case L'd':
            case L'i':
                AppendNumber(&out, c, "ll", SignedArgument(&ap, c.size));
                break;
            case L'u':
            case L'o':
            case L'x':
            case L'X':
                AppendNumber(&out, c, "ll", UnsignedArgument(&ap, c.size));
                break;
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                if (c.size == Conversion::kLongDouble) {
                    AppendNumber(&out, c, "L", va_arg(ap, long double));
                } else {
                    AppendNumber(&out, c, "", va_arg(ap, double));
                }
                break;
            case L'p': {
                Conversion hex = c;
                hex.conversion = L'X';
                hex.flags = "0";
                hex.width = static_cast<int>(2 * sizeof(void*));
                hex.precision = -1;
                std::wstring digits;
                AppendNumber(&digits, hex, "ll",
                             static_cast<unsigned long long>(
                                 reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
                AppendPadded(&out, c, digits);
                break;
            }
            case L's':
            case L'S':
                if (wide_text) {
                    AppendPadded(&out, c, WideText(va_arg(ap, const wchar_t*), c.precision));
                } else {
                    AppendPadded(&out, c, NarrowText(va_arg(ap, const char*), c.precision));
                }
                break;
            case L'c':
            case L'C': {
                wchar_t ch = L'\0';
                if (wide_text) {
                    // wint_t may be narrower than int, and then arrives as int.
                    using WideCharArgument =
                        std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;
                    ch = static_cast<wchar_t>(va_arg(ap, WideCharArgument));
                } else {
                    unsigned char b = static_cast<unsigned char>(va_arg(ap, int));
                    ch = b < 0x80 ? static_cast<wchar_t>(b) : static_cast<wchar_t>(0xFFFD);
                }
                AppendPadded(&out, c, std::wstring(1, ch));
                break;
            }
            case L'n':
                // Disabled in the Windows run-time as well: nothing is stored.
                (void)va_arg(ap, void*);
                break;
            default:
                // Not a conversion: shown as written. A pattern that ends
                // inside one ends here.
                if (conv == L'\0') {
                    out.append(start, p);
                    va_end(ap);
                    return out;
                }
                out.append(start, p + 1);
                break;
        }
    }
    va_end(ap);
    return out;
}

}  // namespace

std::wstring FormatWideV(const wchar_t* pattern, va_list args) {
    if (pattern == nullptr) {
        return std::wstring();
    }
    return FormatWindows(pattern, true, args);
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
    std::wstring wide_pattern = Widen(pattern);
    va_list args;
    va_start(args, pattern);
    std::wstring s = FormatWindows(wide_pattern.c_str(), false, args);
    va_end(args);
    Emit(Narrow(s));
}

DebugSink* SetDebugSink(DebugSink* sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    DebugSink* old = CurrentSink();
    CurrentSink() = sink;
    return old;
}

}  // namespace korb
