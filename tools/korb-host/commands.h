#pragma once
// The subcommands of korb-host. Each is a thin driver of the plug-in's own
// interfaces: it calls the slots a host calls, in the host's order, and
// reports what the plug-in answered. Each returns false with one sentence in
// *error when the plug-in or the recorder did not do what was asked.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli_options.h"
#include "host_session.h"
#include "output.h"
#include "stderr_capture.h"

namespace korb::cli {

struct CommandContext {
    const Options& options;
    const std::string& password;
    HostSession& session;  // logged in, except for profiles
    Output& out;
    const std::atomic<bool>& stop;  // set by SIGINT and SIGTERM
    // The module's debug lines, for the commands that read them (talk):
    // only they say whether the camera has a backchannel and what went out.
    host::StderrCapture* moduleLines = nullptr;
    // Set by a command whose exit status is more than success or failure
    // (doctor: 3 for warnings only); -1 otherwise.
    int exitStatus = -1;
};

using CommandFunction = bool (*)(CommandContext& ctx, std::string* error);

bool RunProfiles(CommandContext& ctx, std::string* error);
bool RunLogin(CommandContext& ctx, std::string* error);
bool RunLive(CommandContext& ctx, std::string* error);
bool RunSnapshot(CommandContext& ctx, std::string* error);
bool RunPtz(CommandContext& ctx, std::string* error);
bool RunIo(CommandContext& ctx, std::string* error);
bool RunRecord(CommandContext& ctx, std::string* error);
bool RunSettings(CommandContext& ctx, std::string* error);
bool RunTalk(CommandContext& ctx, std::string* error);
bool RunEvents(CommandContext& ctx, std::string* error);
// Logs in by itself (per camera, as the host does) and reaches the recorder
// itself: the first steps are what it checks.
bool RunDoctor(CommandContext& ctx, std::string* error);

// False with a sentence when the logged-in recorder has no such channel.
bool CheckChannelKnown(CommandContext& ctx, std::string* error);

// Shared by the commands (device_commands.cpp, stream_commands.cpp).
struct HostCamList;
// The camera list of connection Extend 384, owned by the plug-in until
// ReleaseCameraList; null when the plug-in gave none.
const HostCamList* CameraList(CommandContext& ctx);
void ReleaseCameraList(CommandContext& ctx);
std::string Mac(const uint8_t (&mac)[6]);
bool AllZero(const uint8_t* bytes, size_t n);
// "1.0, 2021-11-03" from the plug-in's firmware version code.
std::string FirmwareText(uint32_t code);
const char* VideoCodecName(uint32_t codec);
// "TCP", "UDP", or empty when not told.
const char* TransportName(uint32_t transport);
// Switches the record-status report of connection Extend 376.
bool SwitchEvents(CommandContext& ctx, bool on);
// The module's debug lines so far (empty without a capture).
std::vector<std::string> ModuleLines(CommandContext& ctx);
// The first line from `from` on that holds the text, or empty.
std::string FindLine(const std::vector<std::string>& lines, size_t from, const char* text);

struct TwoWayStart {
    bool backchannel = true;
    bool microphone = true;
    std::string reason;  // why there is no backchannel
};
// What switching two-way audio of the camera of channel on did, from the
// lines it wrote from line `from` on.
TwoWayStart ReadTwoWayStart(CommandContext& ctx, const std::string& channel, size_t from,
                            bool switchedOn);

// Sleeps up to ms, in short steps, returning early once stop is set.
void SleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop);

}  // namespace korb::cli
