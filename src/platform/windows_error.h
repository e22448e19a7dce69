#pragma once
// The system's own text of a Windows error code (FormatMessage), UTF-8,
// without the line break the system ends it with.
#include <string>

namespace korb {

// module: a module whose message table holds the code (L"wininet.dll"), or
// null for the system's table. A code without a text gives "error N".
std::string WindowsErrorText(unsigned long code, const wchar_t* module = nullptr);

}  // namespace korb
