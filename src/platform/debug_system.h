#pragma once
// Where the default debug sink writes, one definition per system
// (debug_output_linux.cpp, debug_output_win.cpp).
#include <string>

namespace korb {

// The descriptor that the text of KORB_DEBUG_FD names (a POSIX descriptor on
// Linux, a C run-time descriptor on Windows) when it is an open one, else -1.
int DebugDescriptor(const char* text);

// entry is UTF-8 and ends in a line break; enabled tells whether KORB_DEBUG
// asked for the lines, fd is the descriptor they go to instead of standard
// error (-1: standard error).
void WriteSystemDebugOutput(const std::string& entry, bool enabled, int fd);

}  // namespace korb
