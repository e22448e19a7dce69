#pragma once
// What korb-host needs of the console, one definition per system
// (console_linux.cpp: the terminal and signals; console_win.cpp:
// SetConsoleMode and SetConsoleCtrlHandler).
#include <cstddef>
#include <string>
#include <vector>

namespace korb::cli {

// Asks on the terminal (the console) and reads one line with echo off; the
// terminal's settings are restored whatever happens. Characters past
// max_length + 1 are dropped (the caller refuses the overlong password).
bool PromptWithoutEcho(const char* prompt, size_t max_length, std::string* line,
                       std::string* error);

// The arguments after the program's name, UTF-8: on Windows from the wide
// command line (main's argv is in the ANSI code page, which cannot hold
// every path), elsewhere main's own.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Ctrl-C (and SIGTERM, or closing the console) calls on_stop once per event;
// a broken pipe is an error of the write, not the end of the program.
void InstallStopHandler(void (*on_stop)());

}  // namespace korb::cli
