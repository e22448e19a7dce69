#pragma once
// The ANSI code page conversion: UTF-8 to the locale's character set (UTF-8
// copies as it is). Characters the target cannot hold become '?'.
#include <string>

namespace korb {

std::string Utf8ToAnsi(const std::string& utf8);

}  // namespace korb
