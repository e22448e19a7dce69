#pragma once
// Where the default debug sink writes, one definition per system
// (debug_output_linux.cpp, debug_output_win.cpp).
#include <string>

namespace korb {

// entry is UTF-8 and ends in a line break; to_stderr tells whether KORB_DEBUG
// asked for the lines on standard error.
void WriteSystemDebugOutput(const std::string& entry, bool to_stderr);

}  // namespace korb
