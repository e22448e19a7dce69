/*
 * Turns the argument words of korb-host into an Options value, or into one sentence saying what is
 * wrong. ParseArguments walks the words once, storing option values and setting the other words
 * aside, because options may stand before or after the command. It then finds the command's row in
 * kCommands, which decides the options, channel and argument count it accepts, and hands the
 * remaining words to ParseCommandArguments. Results gather in a local Options that reaches the
 * caller only on success, so a failed parse leaves the caller's value as it was.
 */
#include "cli_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "host_view_records.h"

namespace korb::cli {
namespace {

// The upper bound for both --seconds and --timeout, one day. Their error messages spell out 86400
// as text and have to follow a change here.
constexpr int32_t kMaxSeconds = 86400;
// The error message in ParsePtz has 255 as literal text and has to follow this value.
constexpr int32_t kMaxPresetOrPatrol = 255;
constexpr size_t kMaxHostLength = 255;  // the login record's address field

// Which options a subcommand takes beyond the global ones.
enum CommandOption : unsigned {
    // One bit per option, so that a row of kCommands can accept several by or-ing them.
    kOptionNone = 0,
    kOptionSeconds = 1u << 0,
    kOptionSet = 1u << 1,
    kOptionTimeout = 1u << 2,
};

// ParseArguments checks a row in order: options, channel, then argument count.
// ParseCommandArguments relies on that count when it indexes its words.
struct CommandSpec {
    const char* name;
    Command command;
    // That argument is parsed and removed before the rest are counted. doctor has false here
    // although its words are channels, because it takes a list that may be empty.
    bool channel;         // the first argument is a channel designation
    size_t minArguments;  // after the channel
    size_t maxArguments;
    unsigned options;
    const char* usage;
    const char* summary;
};

// Every subcommand is one row.
constexpr CommandSpec kCommands[] = {
    {"profiles", Command::kProfiles, false, 0, 0, kOptionNone, "profiles",
     "list the recorder's cameras (profile query, no login)"},
    {"login", Command::kLogin, true, 0, 0, kOptionNone, "login CHANNEL",
     "log in; show the camera information and the recorder's camera list"},
    {"live", Command::kLive, true, 0, 0, kOptionSeconds, "live CHANNEL [--seconds N]",
     "live video with a status line (default 10 s)"},
    {"snapshot", Command::kSnapshot, true, 1, 1, kOptionTimeout,
     "snapshot CHANNEL FILE.png [--timeout SECONDS]",
     "write the first decoded picture as PNG (waits for a key frame, default 30 s)"},
    {"ptz", Command::kPtz, true, 1, 3, kOptionNone,
     "ptz CHANNEL left|right|up|down|zoom-in|zoom-out|stop|preset N|goto N|patrol N [stop]",
     "move, stop, set or go to a preset, start or stop a patrol"},
    {"io", Command::kIo, true, 0, 0, kOptionSet, "io CHANNEL [--set OUTPUT on|off]",
     "alarm inputs and outputs; switch one output"},
    {"record", Command::kRecord, true, 0, 1, kOptionNone, "record CHANNEL [on|off]",
     "read or switch the channel's recording schedule"},
    {"settings", Command::kSettings, true, 0, 0, kOptionNone, "settings CHANNEL",
     "stream settings and picture attributes"},
    {"talk", Command::kTalk, true, 1, 1, kOptionNone, "talk CHANNEL FILE.wav",
     "send a 16-bit 8 kHz mono WAV file as two-way audio"},
    {"events", Command::kEvents, true, 0, 0, kOptionSeconds, "events CHANNEL [--seconds N]",
     "print record-status events (default 10 s)"},
    {"doctor", Command::kDoctor, false, 0, kDoctorMaxCameras, kOptionSeconds,
     "doctor [CHANNEL ...] [--seconds N]",
     "check every step from the recorder's port to each camera's stream, read-only (default: "
     "every online channel's main stream, 3 s each); exit 0 all ok, 1 a failure, 3 warnings"},
};

// The match is exact, including case. The result points into the static table, so it stays valid;
// null means there is no such command.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& spec : kCommands) {
        if (name == spec.name) {
            return &spec;
        }
    }
    // The caller turns this into the "unknown command" message.
    return nullptr;
}

// Accepts decimal digits only, with a value from low to high inclusive. *out is written only on
// success, so a default stored there survives a failure.
bool ParseInt(const std::string& text, int32_t low, int32_t high, int32_t* out) {
    // Ten digits hold any non-negative int32_t. Leading zeros count towards the limit: 0000000007
    // passes as 7, and one more zero is refused.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    // strtol by itself would take leading blanks, a sign and trailing text, reading 8o as 8. The
    // cast is needed because isdigit is undefined for negative char values other than EOF.
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    // Where long has 32 bits, 9999999999 comes back as LONG_MAX, which is still above the bounds
    // passed in this program, so the range check refuses it.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < low || value > high) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

// Returns false in every case, so a bool parser can report and leave in one statement.
// ParseArguments ignores the result and returns kError itself. A null error drops the message.
bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

// A PTZ move or stop by word.
struct PtzVerb {
    const char* word;
    // Room for the two actions of a stop. stepCount says how many are filled, and ParsePtz copies
    // only those.
    PtzStep steps[2];
    size_t stepCount;
    bool numbered;  // takes a preset or patrol number
};

// Moves run until a stop; the plug-in moves at its own fixed speed, any
// value above 0 asks for a move. A stop is the pan/tilt stop (which also
// ends a zoom in) and the zoom-out stop.
constexpr PtzVerb kPtzVerbs[] = {
    {"left", {{kPtzLeft, 1}}, 1, false},
    {"right", {{kPtzRight, 1}}, 1, false},
    {"up", {{kPtzUp, 1}}, 1, false},
    {"down", {{kPtzDown, 1}}, 1, false},
    {"zoom-in", {{kPtzZoomIn, 1}}, 1, false},
    {"zoom-out", {{kPtzZoomOut, 1}}, 1, false},
    {"stop", {{kPtzUp, 0}, {kPtzZoomOut, 0}}, 2, false},
    {"preset", {{kPtzPresetSet, 0}}, 1, true},
    {"goto", {{kPtzPresetGo, 0}}, 1, true},
    {"patrol", {{kPtzPatrolStart, 0}}, 1, true},
};

// Needs one to three words, which the limits in the ptz row ensure. The verb's steps are copied
// from the table and then adjusted for a number or a patrol stop. On failure the request may be
// half filled.
bool ParsePtz(const std::vector<std::string>& words, PtzRequest* request, std::string* error) {
    const PtzVerb* verb = nullptr;
    for (const PtzVerb& v : kPtzVerbs) {
        if (words[0] == v.word) {
            verb = &v;
        }
    }
    if (verb == nullptr) {
        return Fail(error, "unknown PTZ action '" + words[0] + "'");
    }
    request->verb = verb->word;
    request->steps.assign(verb->steps, verb->steps + verb->stepCount);
    if (!verb->numbered) {
        if (words.size() > 1) {
            return Fail(error, "ptz " + words[0] + " takes no further argument");
        }
        return true;
    }
    // The size test comes first, so that words[1] is read only when it exists.
    if (words.size() < 2 || !ParseInt(words[1], 1, kMaxPresetOrPatrol, &request->number)) {
        return Fail(error, "ptz " + words[0] + " needs a number from 1 to 255");
    }
    // The typed number replaces the 0 from the table: goto 2 becomes {kPtzPresetGo, 2}.
    for (PtzStep& step : request->steps) {
        step.value = request->number;
    }
    const bool patrol = request->steps[0].action == kPtzPatrolStart;
    // A third word has one valid form, patrol N stop; goto 1 stop is refused here.
    if (words.size() == 3) {
        if (!patrol || words[2] != "stop") {
            return Fail(error, "unexpected argument '" + words[2] + "' after ptz " + words[0]);
        }
        // Only the action changes. The value set above stays, so patrol 3 stop ends as
        // {kPtzPatrolStop, 3}.
        request->verb = "patrol-stop";
        request->steps[0].action = kPtzPatrolStop;
    }
    // True for preset alone; goto uses the same kind of number but leaves this false.
    request->presetName = request->steps[0].action == kPtzPresetSet;
    return true;
}

// Lower case only. For any other word *on keeps its value and the caller words the error.
bool ParseOnOff(const std::string& word, bool* on) {
    if (word == "on") {
        *on = true;
        return true;
    }
    if (word == "off") {
        *on = false;
        return true;
    }
    return false;
}

// Reads the words left after the command and channel. args[0] may be used unchecked for snapshot,
// talk and ptz because their rows demand at least one argument.
bool ParseCommandArguments(const CommandSpec& spec, const std::vector<std::string>& args,
                           Options* options, std::string* error) {
    switch (spec.command) {
        case Command::kSnapshot:
        case Command::kTalk:
            options->file = args[0];
            // The count check cannot catch this: an empty quoted argument still counts as one
            // word.
            if (options->file.empty()) {
                return Fail(error, std::string(spec.name) + " needs a file name");
            }
            return true;
        case Command::kPtz:
            return ParsePtz(args, &options->ptz, error);
        case Command::kDoctor:
            for (const std::string& arg : args) {
                int32_t channel = 0, stream = 0;
                if (!ParseChannel(arg, &channel, &stream)) {
                    return Fail(error, "'" + arg +
                                           "' is not a channel such as CH1_0 (channels count "
                                           "from 1)");
                }
                // Rebuilding the name from its numbers makes different spellings compare equal:
                // ch2_1 and CH02_1 both become CH2_1.
                const std::string name =
                    "CH" + std::to_string(channel) + "_" + std::to_string(stream);
                // Repeats are dropped and the order of first mention is kept. The limit of
                // kDoctorMaxCameras was applied to the words before this, so repeats count towards
                // it.
                bool seen = false;
                for (const std::string& c : options->cameras) {
                    seen = seen || c == name;
                }
                if (!seen) {
                    options->cameras.push_back(name);
                }
            }
            return true;
        case Command::kRecord: {
            // Without a word the schedule is only read; switching it takes an explicit on or off.
            if (args.empty()) {
                options->record = RecordSwitch::kRead;
                return true;
            }
            bool on = false;
            if (!ParseOnOff(args[0], &on)) {
                return Fail(error, "record takes on or off, not '" + args[0] + "'");
            }
            options->record = on ? RecordSwitch::kOn : RecordSwitch::kOff;
            return true;
        }
        // The remaining commands allow no words here, their maxArguments being 0. A new command
        // that takes some needs its own case, or they would be ignored.
        default:
            return true;
    }
}

// Splits "--name=value"; false when there is no '='.
bool SplitInline(const std::string& arg, std::string* name, std::string* value) {
    // The split is at the first '=', so a value may contain more of them: --plugin=/a=b gives
    // /a=b. An empty value, as in --user=, still counts as a split.
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    *name = arg.substr(0, eq);
    *value = arg.substr(eq + 1);
    return true;
}

}  // namespace

bool ParseChannel(const std::string& text, int32_t* channel, int32_t* stream) {
    // Five characters is the shortest form, CH1_0. The size test also has to precede the reads of
    // the first two characters.
    if (text.size() < 5 || std::toupper(static_cast<unsigned char>(text[0])) != 'C' ||
        std::toupper(static_cast<unsigned char>(text[1])) != 'H') {
        return false;
    }
    // The first underscore divides the numbers. CH_10 then fails on an empty channel number, and
    // CH1_0_1 because 0_1 is not all digits.
    const size_t underscore = text.find('_', 2);
    if (underscore == std::string::npos) {
        return false;
    }
    // Both numbers go to locals first, so a good channel with a bad stream changes neither output.
    int32_t c = 0, s = 0;
    if (!ParseInt(text.substr(2, underscore - 2), 1, 9999, &c) ||
        !ParseInt(text.substr(underscore + 1), 0, 99, &s)) {
        return false;
    }
    *channel = c;
    *stream = s;
    return true;
}

// Splits off the port, then checks port and host together for both spellings. The host is returned
// without brackets, and the outputs are written only when everything passed.
bool ParseRecorder(const std::string& text, std::string* host, int32_t* port) {
    std::string h = text;
    int32_t p = 80;
    std::string port_text;
    if (!h.empty() && h[0] == '[') {
        const size_t close = h.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // For [::1]:7070 the bracket closes at index 4, the colon is at 5 and the port starts at
        // 6. With nothing after the bracket the port stays at its default.
        if (close + 1 < h.size()) {
            if (h[close + 1] != ':') {
                return false;
            }
            port_text = h.substr(close + 2);
            if (port_text.empty()) {
                return false;
            }
        }
        h = h.substr(1, close - 1);
    } else {
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
            if (h.find(':', colon + 1) != std::string::npos) {
                return false;  // an IPv6 address needs brackets
            }
            port_text = h.substr(colon + 1);
            h = h.substr(0, colon);
            if (port_text.empty()) {
                return false;
            }
        }
    }
    // An empty port_text means that no colon was typed, since "h:" was already refused, and p
    // keeps 80.
    if (!port_text.empty() && !ParseInt(port_text, 1, 65535, &p)) {
        return false;
    }
    // Inputs such as ":80" and "[]" get this far with an empty host.
    if (h.empty() || h.size() > kMaxHostLength) {
        return false;
    }
    // A colon can come only from the bracketed form, as the other branch has cut the text at its
    // single colon. h/x fails on the slash.
    for (char c : h) {
        // Host names and address literals only: nothing that could change a URL.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
            c != '_') {
            return false;
        }
    }
    *host = h;
    *port = p;
    return true;
}

// Checks run from the command line's form to its content, and the first problem found is the one
// reported. When an option is repeated, the last value wins.
ParseOutcome ParseArguments(const std::vector<std::string>& args, Options* options,
                            std::string* error) {
    Options o;
    std::vector<std::string> positionals;
    std::string recorder;
    bool have_recorder = false;
    bool have_seconds = false;
    bool have_timeout = false;
    std::string set_output, set_value;
    bool have_set = false;

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the parse at once, so the command and recorder may be missing. A mistake in an
        // earlier word is still reported first.
        if (arg == "--help" || arg == "-h") {
            return ParseOutcome::kHelp;
        }
        // Words with a single dash, and "--" itself, are positionals, so a file may be called
        // -x.png.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
            positionals.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        const bool inline_value = SplitInline(arg, &name, &value);
        // Takes the text after '=' if there was one, otherwise the next word. i is captured by
        // reference, so the loop skips the word used here, even one that looks like an option.
        auto take_value = [&](std::string* out) {
            if (inline_value) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            *out = args[++i];
            return true;
        };
        if (name == "--json" || name == "--debug") {
            if (inline_value) {
                Fail(error, name + " takes no value");
                return ParseOutcome::kError;
            }
            (name == "--json" ? o.json : o.debug) = true;
            continue;
        }
        // Text values go straight into o, while numbers pass through a string so that they can be
        // checked after the value is taken.
        std::string* target = nullptr;
        std::string seconds_text;
        std::string timeout_text;
        if (name == "--plugin") {
            target = &o.plugin;
        } else if (name == "--recorder") {
            target = &recorder;
            have_recorder = true;
        } else if (name == "--user") {
            target = &o.user;
        } else if (name == "--password-file") {
            target = &o.passwordFile;
        } else if (name == "--seconds") {
            target = &seconds_text;
        } else if (name == "--timeout") {
            target = &timeout_text;
        } else if (name == "--set") {
            target = &set_output;
        } else {
            Fail(error, "unknown option " + name);
            return ParseOutcome::kError;
        }
        if (!take_value(target)) {
            Fail(error, name + " needs a value");
            return ParseOutcome::kError;
        }
        if (name == "--seconds") {
            if (!ParseInt(seconds_text, 1, kMaxSeconds, &o.seconds)) {
                Fail(error, "--seconds takes a whole number from 1 to 86400");
                return ParseOutcome::kError;
            }
            have_seconds = true;
        } else if (name == "--timeout") {
            if (!ParseInt(timeout_text, 1, kMaxSeconds, &o.timeoutSeconds)) {
                Fail(error, "--timeout takes a whole number of seconds from 1 to 86400");
                return ParseOutcome::kError;
            }
            have_timeout = true;
        } else if (name == "--set") {
            // --set OUTPUT on|off: the state is the next word.
            if (i + 1 >= args.size()) {
                Fail(error, "--set needs an output number and on or off");
                return ParseOutcome::kError;
            }
            // Stored unchecked: whether the command accepts --set is not known until the command
            // is found.
            set_value = args[++i];
            have_set = true;
        }
    }

    if (positionals.empty()) {
        Fail(error, "no command given");
        return ParseOutcome::kError;
    }
    const CommandSpec* spec = FindCommand(positionals[0]);
    if (spec == nullptr) {
        Fail(error, "unknown command '" + positionals[0] + "'");
        return ParseOutcome::kError;
    }
    o.command = spec->command;
    o.commandName = spec->name;
    // These checks wait until here because an option may precede its command. The have_ flags are
    // needed since a default in o looks the same as a typed value.
    if (have_seconds && (spec->options & kOptionSeconds) == 0) {
        Fail(error, std::string(spec->name) + " takes no --seconds");
        return ParseOutcome::kError;
    }
    if (have_timeout && (spec->options & kOptionTimeout) == 0) {
        Fail(error, std::string(spec->name) + " takes no --timeout");
        return ParseOutcome::kError;
    }
    if (have_set && (spec->options & kOptionSet) == 0) {
        Fail(error, std::string(spec->name) + " takes no --set");
        return ParseOutcome::kError;
    }

    std::vector<std::string> rest(positionals.begin() + 1, positionals.end());
    if (spec->channel) {
        if (rest.empty()) {
            Fail(error, std::string(spec->name) + " needs a channel such as CH1_0");
            return ParseOutcome::kError;
        }
        if (!ParseChannel(rest[0], &o.channelNumber, &o.streamNumber)) {
            Fail(error, "'" + rest[0] + "' is not a channel such as CH1_0 (channels count from 1)");
            return ParseOutcome::kError;
        }
        // The plug-in gets one spelling whatever was typed: ch03_1 becomes CH3_1.
        o.channel = "CH" + std::to_string(o.channelNumber) + "_" + std::to_string(o.streamNumber);
        rest.erase(rest.begin());
    }
    // The channel is gone from rest by now, matching how the table counts.
    if (rest.size() < spec->minArguments || rest.size() > spec->maxArguments) {
        Fail(error, std::string("usage: korb-host [options] ") + spec->usage);
        return ParseOutcome::kError;
    }
    if (!ParseCommandArguments(*spec, rest, &o, error)) {
        return ParseOutcome::kError;
    }
    // Options starts seconds at 10 for live and events, so doctor has to put in its own default. A
    // typed 61 passes the general range above and is refused here.
    if (spec->command == Command::kDoctor) {
        if (!have_seconds) {
            o.seconds = kDoctorDefaultSeconds;
        } else if (o.seconds > kDoctorMaxSeconds) {
            // The run stays bounded: a camera's window is short.
            Fail(error, "doctor gives a camera at most " + std::to_string(kDoctorMaxSeconds) +
                            " s (--seconds 1 to " + std::to_string(kDoctorMaxSeconds) + ")");
            return ParseOutcome::kError;
        }
    }
    if (have_set) {
        if (!ParseInt(set_output, 1, 64, &o.ioOutput) || !ParseOnOff(set_value, &o.ioOn)) {
            Fail(error, "--set takes an output number from 1 and on or off, as in --set 1 on");
            return ParseOutcome::kError;
        }
        o.ioSet = true;
    }

    // The recorder and user are asked for last, so a mistake in the command is reported before a
    // missing address.
    if (!have_recorder) {
        Fail(error, "--recorder HOST[:PORT] is required");
        return ParseOutcome::kError;
    }
    if (!ParseRecorder(recorder, &o.host, &o.port)) {
        Fail(error, "'" + recorder + "' is not a recorder address such as 192.0.2.10 or host:8080");
        return ParseOutcome::kError;
    }
    // Catches both a missing --user and an empty one, as in --user=.
    if (o.user.empty()) {
        Fail(error, "--user NAME is required");
        return ParseOutcome::kError;
    }
    if (o.user.size() > 63) {
        Fail(error, "the user name has more than 63 characters");
        return ParseOutcome::kError;
    }
    *options = o;
    return ParseOutcome::kRun;
}

std::string UsageLine() {
    return "usage: korb-host [--plugin PATH] --recorder HOST[:PORT] --user NAME "
           "[--password-file FILE] [--json] [--debug] COMMAND [ARGS]  (korb-host --help)";
}

std::string UsageText() {
    std::string text =
        "usage: korb-host [options] COMMAND [ARGS]\n"
        "\n"
        "Loads the KORB plug-in and drives it as the video-management host does.\n"
        "\n"
        "options:\n"
        "  --recorder HOST[:PORT]  the recorder (port 80 when not given)\n"
        "  --user NAME             login user name\n"
        "  --password-file FILE    password: the first line of FILE; otherwise the\n"
        "                          environment variable KORB_PASSWORD, otherwise a prompt\n"
        "  --plugin PATH           plug-in module (default: ../plugins/KORB.so beside\n"
        "                          this program)\n"
        "  --json                  print one JSON document instead of text\n"
        "  --debug                 show the plug-in's debug lines on standard error\n"
        "\n"
        "commands (CHANNEL is CH<channel>_<stream>, channels from 1: CH1_0):\n";
    // The command list comes from the table, so a new row shows up in the help without a change
    // here.
    for (const CommandSpec& spec : kCommands) {
        std::string line = std::string("  ") + spec.usage;
        text += line + "\n      " + spec.summary + "\n";
    }
    text +=
        "\n"
        "Exit status: 0 success, 1 failure (one sentence on standard error), 2 bad arguments\n"
        "(doctor: 0 every check ok, 1 a check failed, 3 only warnings).\n";
    return text;
}

}  // namespace korb::cli
