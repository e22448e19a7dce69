#pragma once
// UTF-8 rules shared by the code-page conversions of every system.
#include <cstddef>
#include <string>

namespace korb {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(const std::string& s, size_t i);

bool IsUtf8Name(const char* charset);

// Keeps well-formed sequences, replaces every other byte with '?'. With
// ascii_only, characters past ASCII become one '?' each as well.
std::string Sanitise(const std::string& utf8, bool ascii_only);

}  // namespace korb
