#pragma once
// Table rows print as their description, which then names the test case in
// ctest. Characters that CMake lists or ctest patterns treat specially are
// replaced.
#include <cctype>
#include <ostream>
#include <string>

namespace korb {
namespace testing {

inline void PrintCaseName(const std::string& what, std::ostream* os) {
    for (char c : what) {
        bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                     std::string(" -_.,:=%'+<>").find(c) != std::string::npos;
        *os << (plain ? c : '_');
    }
}

}  // namespace testing
}  // namespace korb
