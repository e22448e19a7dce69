/*
 * Checks the command-line parser by feeding it whole lines and comparing the resulting Options or
 * error text. Words splits a line into the argument list that ParseArguments takes, and kBase
 * supplies the required recorder and user where a test is about something else. Table-driven tests
 * cover the PTZ actions, the error messages and the recorder addresses, the last by calling
 * ParseRecorder directly.
 */
#include "cli_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host_view_records.h"

namespace korb::cli {
namespace {

// Splits at white space with no quoting, so these tests cannot express an empty argument or one
// that contains a blank.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// The trailing blank matters, because tests append the command directly to this text.
const char kBase[] = "--recorder 192.0.2.10:8080 --user admin ";

// One Options object serves several parses in a row. That works because a successful parse
// replaces it as a whole, so nothing carries over from the line before.
TEST(CliOptionsTest, GlobalOptionsAndCommandArguments) {
    Options o;
    std::string error;
    // Options stand before and after the command here, and the channel is in lower case to show
    // that it is rewritten.
    ASSERT_EQ(ParseArguments(Words(std::string(kBase) + "--json live ch3_1 --seconds 4 --debug"),
                             &o, &error),
              ParseOutcome::kRun)
        << error;
    EXPECT_EQ(o.host, "192.0.2.10");
    EXPECT_EQ(o.port, 8080);
    EXPECT_EQ(o.user, "admin");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.debug);
    EXPECT_EQ(o.command, Command::kLive);
    EXPECT_EQ(o.channel, "CH3_1");  // as the plug-in scans it
    EXPECT_EQ(o.channelNumber, 3);
    EXPECT_EQ(o.streamNumber, 1);
    EXPECT_EQ(o.seconds, 4);
    // No --timeout was given, and --seconds must not affect it.
    EXPECT_EQ(o.timeoutSeconds, 30);
    ASSERT_EQ(
        ParseArguments(Words(std::string(kBase) + "snapshot CH1_0 a.png --timeout 45"), &o, &error),
        ParseOutcome::kRun)
        << error;
    EXPECT_EQ(o.timeoutSeconds, 45);

    // Uses the --name=value form, while --set takes its two values as separate words.
    ASSERT_EQ(ParseArguments(Words("io CH1_0 --set 3 off --recorder=nvr.example --user=u "
                                   "--password-file=/run/pw --plugin=/opt/KORB.so"),
                             &o, &error),
              ParseOutcome::kRun)
        << error;
    EXPECT_EQ(o.host, "nvr.example");
    // The first parse left 8080 in o, so 80 shows that the default is restored.
    EXPECT_EQ(o.port, 80);
    EXPECT_TRUE(o.ioSet);
    EXPECT_EQ(o.ioOutput, 3);
    EXPECT_FALSE(o.ioOn);
    EXPECT_EQ(o.passwordFile, "/run/pw");
    EXPECT_EQ(o.plugin, "/opt/KORB.so");

    ASSERT_EQ(ParseArguments(Words(std::string(kBase) + "record CH2_0 on"), &o, &error),
              ParseOutcome::kRun);
    EXPECT_EQ(o.record, RecordSwitch::kOn);
    // No command is given: help must win over the "no command given" error.
    EXPECT_EQ(ParseArguments(Words(std::string(kBase) + "--help"), &o, &error),
              ParseOutcome::kHelp);
}

// With no camera named the list stays empty and seconds becomes doctor's own default instead of
// the general 10.
TEST(CliOptionsTest, DoctorTakesCamerasOnceEachAndAShortWindow) {
    Options o;
    std::string error;
    ASSERT_EQ(ParseArguments(Words(std::string(kBase) + "doctor"), &o, &error), ParseOutcome::kRun)
        << error;
    EXPECT_EQ(o.command, Command::kDoctor);
    EXPECT_TRUE(o.cameras.empty());
    EXPECT_EQ(o.seconds, kDoctorDefaultSeconds);
    ASSERT_EQ(ParseArguments(Words(std::string(kBase) + "doctor ch2_1 CH1_0 CH2_1 --seconds 5"), &o,
                             &error),
              ParseOutcome::kRun)
        << error;
    // ch2_1 and CH2_1 are the same camera, so three words leave two entries, in the order of first
    // mention.
    EXPECT_EQ(o.cameras, (std::vector<std::string>{"CH2_1", "CH1_0"}));
    EXPECT_EQ(o.seconds, 5);
}

// A ptz command's words after the channel, with the steps and number expected from them; number is
// 0 for verbs that take none.
struct PtzCase {
    const char* words;
    std::vector<PtzStep> steps;
    int32_t number;
};

TEST(CliOptionsTest, PtzWordsBecomeThePlugInsActions) {
    const PtzCase cases[] = {
        {"left", {{kPtzLeft, 1}}, 0},
        {"zoom-out", {{kPtzZoomOut, 1}}, 0},
        // A stop ends pan, tilt and zoom in (2305) and zoom out (771).
        {"stop", {{kPtzUp, 0}, {kPtzZoomOut, 0}}, 0},
        {"preset 4", {{kPtzPresetSet, 4}}, 4},
        {"goto 2", {{kPtzPresetGo, 2}}, 2},
        {"patrol 3", {{kPtzPatrolStart, 3}}, 3},
        {"patrol 3 stop", {{kPtzPatrolStop, 3}}, 3},
    };
    for (const PtzCase& c : cases) {
        Options o;
        std::string error;
        ASSERT_EQ(ParseArguments(Words(std::string(kBase) + "ptz CH1_0 " + c.words), &o, &error),
                  ParseOutcome::kRun)
            << c.words << ": " << error;
        // This has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(o.ptz.steps.size(), c.steps.size()) << c.words;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(o.ptz.steps[i].action, c.steps[i].action) << c.words;
            EXPECT_EQ(o.ptz.steps[i].value, c.steps[i].value) << c.words;
        }
        EXPECT_EQ(o.ptz.number, c.number) << c.words;
    }
}

// Only part of the message is compared, so its wording can change around that part.
struct ErrorCase {
    const char* line;
    const char* message;  // part of the error
};

TEST(CliOptionsTest, ArgumentErrorsSayWhatIsWrong) {
    // Several rows sit just past a limit: channel 0, 0 seconds, preset 256, a doctor window of 61
    // s and a 17th camera. "--set 1" and "--set 1 maybe" fail at different points, the first for a
    // missing word and the second when the state is read.
    const ErrorCase cases[] = {
        {"--recorder h --user u", "no command"},
        {"--recorder h --user u fly CH1_0", "unknown command 'fly'"},
        {"--recorder h --user u live", "needs a channel"},
        {"--recorder h --user u live CH0_0", "channels count from 1"},
        {"--recorder h --user u live 1_0", "not a channel"},
        {"--recorder h --user u live CH1_0 --seconds 0", "--seconds takes"},
        {"--recorder h --user u live CH1_0 --seconds", "--seconds needs a value"},
        {"--recorder h --user u login CH1_0 --seconds 3", "takes no --seconds"},
        {"--recorder h --user u login CH1_0 extra", "usage: korb-host [options] login"},
        {"--recorder h --user u snapshot CH1_0", "usage: korb-host [options] snapshot"},
        {"--recorder h --user u snapshot CH1_0 a.png --timeout 0", "--timeout takes"},
        {"--recorder h --user u live CH1_0 --timeout 5", "takes no --timeout"},
        {"--recorder h --user u ptz CH1_0 spin", "unknown PTZ action 'spin'"},
        {"--recorder h --user u ptz CH1_0 goto", "needs a number"},
        {"--recorder h --user u ptz CH1_0 goto 256", "needs a number"},
        {"--recorder h --user u ptz CH1_0 left 3", "takes no further argument"},
        {"--recorder h --user u ptz CH1_0 goto 1 stop", "unexpected argument"},
        {"--recorder h --user u io CH1_0 --set 1 maybe", "--set takes"},
        {"--recorder h --user u io CH1_0 --set 1", "--set needs"},
        {"--recorder h --user u record CH1_0 toggle", "record takes on or off"},
        {"--recorder h --user u doctor CH1_0 camera2", "'camera2' is not a channel"},
        {"--recorder h --user u doctor --seconds 61", "doctor gives a camera at most 60 s"},
        {"--recorder h --user u doctor CH1_0 CH2_0 CH3_0 CH4_0 CH5_0 CH6_0 CH7_0 CH8_0 CH9_0 "
         "CH10_0 CH11_0 CH12_0 CH13_0 CH14_0 CH15_0 CH16_0 CH17_0",
         "usage: korb-host [options] doctor"},
        {"--recorder h --user u --password secret login CH1_0", "unknown option --password"},
        {"--user u login CH1_0", "--recorder HOST[:PORT] is required"},
        {"--recorder h login CH1_0", "--user NAME is required"},
        {"--recorder h:99999 --user u login CH1_0", "not a recorder address"},
        {"--recorder h/x --user u login CH1_0", "not a recorder address"},
        {"--recorder ::1 --user u login CH1_0", "not a recorder address"},
        {"--recorder h --user u --json=yes login CH1_0", "takes no value"},
    };
    // Each line gets a fresh error string, so a message left by an earlier row cannot satisfy a
    // later one.
    for (const ErrorCase& c : cases) {
        Options o;
        std::string error;
        EXPECT_EQ(ParseArguments(Words(c.line), &o, &error), ParseOutcome::kError) << c.line;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
    }
}

// Expected hosts have no brackets, and a missing port gives 80.
TEST(CliOptionsTest, RecorderAddresses) {
    struct {
        const char* text;
        const char* host;
        int32_t port;
    } const cases[] = {
        {"192.0.2.1", "192.0.2.1", 80},
        {"nvr-1.example:8080", "nvr-1.example", 8080},
        {"[::1]:7070", "::1", 7070},
        {"[fe80::1]", "fe80::1", 80},
    };
    for (const auto& c : cases) {
        std::string host;
        // Starts at 0, which the parser never returns as a port, so an 80 must come from
        // ParseRecorder.
        int32_t port = 0;
        ASSERT_TRUE(ParseRecorder(c.text, &host, &port)) << c.text;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
    // In order: no host, no host before the port, an empty port, a port below 1, an unclosed
    // bracket, text after the bracket that is not a port, and a letter o among the port's digits.
    for (const char* bad : {"", ":80", "h:", "h:0", "[::1", "[::1]x", "h:8o"}) {
        std::string host;
        int32_t port = 0;
        EXPECT_FALSE(ParseRecorder(bad, &host, &port)) << bad;
    }
}

}  // namespace
}  // namespace korb::cli
