#pragma once
// The ANSI code page conversion: UTF-8 to the locale's character set (UTF-8
// copies as it is). Characters the target cannot hold become '?', and so does
// every byte of the input that is not part of well-formed UTF-8.
#include <string>

namespace korb {

// To the character set of the current locale (nl_langinfo(CODESET) on Linux,
// the ANSI code page on Windows).
std::string Utf8ToAnsi(const std::string& utf8);

// To a character set named as iconv knows it ("CP1252", "ISO-8859-1"). An
// unknown name keeps ASCII and turns every other character into '?'.
std::string Utf8ToCharset(const std::string& utf8, const char* charset);

}  // namespace korb
