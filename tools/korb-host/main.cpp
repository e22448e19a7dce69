// korb-host: a command-line host for the KORB plug-in.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_options.h"
#include "commands.h"
#include "console.h"
#include "host_session.h"
#include "output.h"
#include "password_source.h"

namespace {

constexpr uint32_t kReachTimeoutMs = 5000;

std::atomic<bool> g_stop{false};

void OnStop() {
    g_stop.store(true);
}

struct CommandEntry {
    korb::cli::Command command;
    korb::cli::CommandFunction run;
    bool needsLogin;
    bool readsModuleLines = false;    // the module's lines and the RTSP library's
    bool checksReachability = false;  // it tries the recorder's port itself
};

constexpr CommandEntry kCommandTable[] = {
    {korb::cli::Command::kProfiles, korb::cli::RunProfiles, false},
    {korb::cli::Command::kLogin, korb::cli::RunLogin, true},
    {korb::cli::Command::kLive, korb::cli::RunLive, true},
    {korb::cli::Command::kSnapshot, korb::cli::RunSnapshot, true},
    {korb::cli::Command::kPtz, korb::cli::RunPtz, true},
    {korb::cli::Command::kIo, korb::cli::RunIo, true},
    {korb::cli::Command::kRecord, korb::cli::RunRecord, true},
    {korb::cli::Command::kSettings, korb::cli::RunSettings, true},
    {korb::cli::Command::kTalk, korb::cli::RunTalk, true, true},
    {korb::cli::Command::kEvents, korb::cli::RunEvents, true},
    {korb::cli::Command::kDoctor, korb::cli::RunDoctor, false, true, true},
};

int Run(const korb::cli::Options& options) {
    using namespace korb::cli;
    Output out(options.json);
    out.doc()["command"] = options.commandName;
    out.doc()["recorder"] = options.host + ":" + std::to_string(options.port);
    if (!options.channel.empty()) {
        out.doc()["channel"] = options.channel;
    }
    std::string error;
    const CommandEntry* entry = nullptr;
    for (const CommandEntry& e : kCommandTable) {
        if (e.command == options.command) {
            entry = &e;
        }
    }
    // talk and doctor read the module's debug lines (shown only with --debug).
    std::unique_ptr<korb::host::StderrCapture> moduleLines;
    if (entry != nullptr && entry->readsModuleLines) {
        moduleLines = std::make_unique<korb::host::StderrCapture>(options.debug);
    }
    auto finish = [&](bool ok, const std::string& sentence) {
        if (moduleLines) {
            moduleLines->Stop();
        }
        out.Finish(ok, sentence);
    };
    auto fail = [&](const std::string& sentence) {
        finish(false, sentence);
        return 1;
    };

    if (entry == nullptr) {
        return fail("no such command");
    }

    std::string password;
    if (!ReadPassword(options.passwordFile, &password, &error)) {
        return fail(error);
    }
    HostSession session;
    const std::string plugin = options.plugin.empty() ? DefaultPluginPath() : options.plugin;
    if (!session.Load(plugin, options.debug || moduleLines != nullptr, &error)) {
        return fail(error);
    }
    const std::string where = options.host + ":" + std::to_string(options.port);
    if (!entry->checksReachability &&
        !CheckReachable(options.host, options.port, kReachTimeoutMs, &error)) {
        return fail("cannot reach the recorder at " + where + ": " + error);
    }
    CommandContext ctx{options, password, session, out, g_stop, moduleLines.get()};
    if (entry->needsLogin) {
        if (!session.Login(options.host, options.port, options.user, password, options.channel,
                           &error)) {
            return fail(error);
        }
        if (!CheckChannelKnown(ctx, &error)) {
            return fail(error);
        }
    }
    const bool ok = entry->run(ctx, &error);
    session.Logout();
    finish(ok, error);
    if (g_stop.load()) {
        return 130;
    }
    if (ctx.exitStatus >= 0) {
        return ctx.exitStatus;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = korb::cli::ProgramArguments(argc, argv);
    korb::cli::Options options;
    std::string error;
    switch (korb::cli::ParseArguments(args, &options, &error)) {
        case korb::cli::ParseOutcome::kHelp:
            std::fputs(korb::cli::UsageText().c_str(), stdout);
            return 0;
        case korb::cli::ParseOutcome::kError:
            std::fprintf(stderr, "korb-host: %s\n%s\n", error.c_str(),
                         korb::cli::UsageLine().c_str());
            return 2;
        case korb::cli::ParseOutcome::kRun:
            break;
    }
    korb::cli::InstallStopHandler(&OnStop);
    return Run(options);
}
