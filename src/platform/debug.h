#pragma once
// Debug output: one process-wide sink. Every call writes one entry, formatted
// from a wide printf pattern with the meaning Windows gives it: in a wide
// pattern %S takes narrow text (UTF-8) and %s (or %ws) wide text; %x is
// lowercase hex; %ld, %lu and %lx take 32-bit values, as long is on Windows;
// %lld and %I64d take 64-bit ones; %p shows the address in upper-case hex.
#include <cstdarg>
#include <string>

namespace korb {

class DebugSink {
public:
    // One entry, UTF-8, exactly the formatted text (no line end is added).
    virtual void Write(const std::string& entry) = 0;

protected:
    ~DebugSink() = default;
};

// Formats a wide pattern with Windows semantics. Shared by DebugPrint and
// anyone who builds wide text from such a pattern (URLs, headers).
std::wstring FormatWide(const wchar_t* pattern, ...);
std::wstring FormatWideV(const wchar_t* pattern, va_list args);

// Writes one formatted entry to the current sink.
void DebugPrint(const wchar_t* pattern, ...);
// Narrow pattern: %s takes narrow text and %S wide text, the numbers as above.
void DebugPrintA(const char* pattern, ...);

// The default sink writes each entry to standard error when KORB_DEBUG is set
// and not "0", ending it with a line break when it has none; otherwise it drops
// it. A host program that reads the lines itself names an open descriptor in
// KORB_DEBUG_FD, and the entries go there instead. Both are read once. Tests install their own;
// null restores the default. Returns the old one.
DebugSink* SetDebugSink(DebugSink* sink);

}  // namespace korb
