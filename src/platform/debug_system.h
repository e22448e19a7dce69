#pragma once
// Where the default debug sink writes, one definition per system
// (debug_output_linux.cpp, debug_output_win.cpp).
#include <string>

namespace korb {

// Whether fd is an open descriptor: a POSIX one on Linux, one of the C
// run-time on Windows (the module shares msvcrt.dll with its host).
bool DescriptorIsOpen(int fd);

// entry is UTF-8 and ends in a line break; enabled tells whether KORB_DEBUG
// asked for the lines, fd is the descriptor they go to instead of standard
// error (-1: standard error).
void WriteSystemDebugOutput(const std::string& entry, bool enabled, int fd);

}  // namespace korb
