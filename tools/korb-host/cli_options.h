#pragma once
// The command line of korb-host: global options, one subcommand and its
// arguments. Parsing never touches the network or the plug-in.
#include <cstdint>
#include <string>
#include <vector>

namespace korb::cli {

enum class Command {
    kProfiles,
    kLogin,
    kLive,
    kSnapshot,
    kPtz,
    kIo,
    kRecord,
    kSettings,
    kTalk,
    kEvents,
    kDoctor,
};

// One PTZ request: up to two actions of the plug-in's PTZ part (a stop is a
// pan/tilt stop and a zoom stop).
struct PtzStep {
    int32_t action = 0;
    int32_t value = 0;
};

struct PtzRequest {
    std::string verb;    // as typed: left, stop, preset, ...
    int32_t number = 0;  // preset or patrol number for preset, goto, patrol
    std::vector<PtzStep> steps;
    bool presetName = false;  // the first step carries a preset name
};

enum class RecordSwitch { kRead, kOn, kOff };

struct Options {
    std::string plugin;  // empty: ../plugins/KORB.so beside the program
    std::string host;
    int32_t port = 80;
    std::string user;
    std::string passwordFile;
    bool json = false;
    bool debug = false;

    Command command = Command::kLogin;
    std::string commandName;
    std::string channel;          // "CH<n>_<s>" as the plug-in reads it
    int32_t channelNumber = 0;    // n, from 1
    int32_t streamNumber = 0;     // s
    int32_t seconds = 10;         // live, events
    int32_t timeoutSeconds = 30;  // snapshot: the wait for a picture
    std::string file;             // snapshot (written), talk (read)
    PtzRequest ptz;
    bool ioSet = false;
    int32_t ioOutput = 0;  // 1-based output number
    bool ioOn = false;
    RecordSwitch record = RecordSwitch::kRead;
    // doctor: the cameras to check ("CH<n>_<s>"), empty for every online
    // channel's main stream; seconds is then the time each camera gets.
    std::vector<std::string> cameras;
};

// doctor: at most this many cameras, and this long for each by default.
constexpr size_t kDoctorMaxCameras = 16;
constexpr int32_t kDoctorDefaultSeconds = 3;
constexpr int32_t kDoctorMaxSeconds = 60;

enum class ParseOutcome {
    kRun,    // *options is complete
    kHelp,   // --help: print UsageText() and exit 0
    kError,  // *error says what is wrong: exit 2 with the usage line
};

ParseOutcome ParseArguments(const std::vector<std::string>& args, Options* options,
                            std::string* error);

// "CH<n>_<s>" (also "ch<n>_<s>"): channel from 1, stream from 0.
bool ParseChannel(const std::string& text, int32_t* channel, int32_t* stream);

// HOST, HOST:PORT or [IPv6]:PORT; the port defaults to 80.
bool ParseRecorder(const std::string& text, std::string* host, int32_t* port);

// The one-line usage and the full help text.
std::string UsageLine();
std::string UsageText();

}  // namespace korb::cli
