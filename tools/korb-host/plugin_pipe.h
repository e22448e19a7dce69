#pragma once
// The pipe the plug-in's debug lines come through, one definition per system
// (plugin_pipe_linux.cpp, plugin_pipe_win.cpp): POSIX descriptors on Linux,
// descriptors of the C run-time the module shares with korb-host on Windows.
#include <cstddef>
#include <string>

namespace korb::cli {

// Opens the pipe, neither end inherited by child processes; false with the
// reason.
bool OpenDebugPipe(int* read_fd, int* write_fd, std::string* error);
// KORB_DEBUG=1 and KORB_DEBUG_FD=write_fd for the module loaded next.
void NameDebugPipe(int write_fd);
// Bytes read (0 at the end, -1 on an error).
long ReadDebugPipe(int fd, char* buffer, size_t size);
bool WriteAllTo(int fd, const std::string& text);
void CloseDebugPipe(int fd);
// korb-host's standard error, byte for byte.
void WriteToStandardError(const std::string& text);

}  // namespace korb::cli
