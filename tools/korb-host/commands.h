#pragma once
// The subcommands of korb-host. Each is a thin driver of the plug-in's own
// interfaces: it calls the slots a host calls, in the host's order, and
// reports what the plug-in answered. Each returns false with one sentence in
// *error when the plug-in or the recorder did not do what was asked.
#include <atomic>
#include <string>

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

// False with a sentence when the logged-in recorder has no such channel.
bool CheckChannelKnown(CommandContext& ctx, std::string* error);

// Sleeps up to ms, in short steps, returning early once stop is set.
void SleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop);

}  // namespace korb::cli
