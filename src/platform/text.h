#pragma once
// Text rules shared by every layer: fixed fields are always terminated, and
// wide text (UTF-32 on Linux, UTF-16 on Windows) converts to and from UTF-8.
#include <cstddef>
#include <string>

namespace korb {

// Copies at most size - 1 bytes of src into dst and always terminates it.
// A null src gives an empty field. Returns the number of bytes copied.
size_t CopyTerminated(char* dst, size_t size, const char* src);

// As above with an extra limit on the characters taken (max_chars < size).
size_t CopyTerminatedMax(char* dst, size_t size, const char* src, size_t max_chars);

template <size_t N>
size_t CopyTerminated(char (&dst)[N], const char* src) {
    return CopyTerminated(dst, N, src);
}

// The text of a fixed field that need not be terminated: up to its first
// zero or its end. A null field gives an empty text.
std::string FieldText(const char* field, size_t size);

template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// Two lowercase hexadecimal characters a byte, high nibble first.
std::string LowercaseHex(const void* bytes, size_t size);

// UTF-8 <-> wide. Invalid UTF-8 bytes become U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace korb
