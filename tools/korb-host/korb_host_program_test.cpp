// The staged korb-host against the recorder simulator over HTTP on 127.0.0.1
// and, for video, a real RTSP server: the tour the demo takes, step by step,
// read back from the program's JSON, and the failures a user meets.
#include <gtest/gtest.h>
#include <json/json.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/rtsp_server_fixture.h"
#include "local_ports.h"
#include "recorder_sim.h"
#include "testing/picture_probe.h"
#include "testing/program_run.h"
#include "testing/wav_file.h"

namespace korb::cli {
namespace {

using testing::DecodedPicture;
using testing::EnvironmentChanges;
using testing::MonoPcmWav;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchFolder;

constexpr int kRunTimeoutMs = 40000;

const std::string kProgram = std::string(KORB_STAGE_DIR) + "/bin/korb-host";

// korb-host with the environment of a test run.
ProgramResult RunHost(const std::vector<std::string>& argv, const EnvironmentChanges& env) {
    return RunProgram(argv, env, kRunTimeoutMs);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = line.find(' ', at);
        const std::string word = line.substr(at, end == std::string::npos ? end : end - at);
        if (!word.empty()) {
            words.push_back(word);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return words;
}

std::string Describe(const ProgramResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

Json::Value ParseJson(const ProgramResult& r) {
    Json::CharReaderBuilder builder;
    Json::Value doc;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(r.out.data(), r.out.data() + r.out.size(), &doc, &errors)) {
        ADD_FAILURE() << "not one JSON document: " << errors << "\n" << Describe(r);
    }
    return doc;
}

class KorbHostProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }

    std::string Recorder() const { return "127.0.0.1:" + std::to_string(sim_.port()); }

    // korb-host with the simulator, its user and its password in the environment.
    ProgramResult Host(const std::string& args, EnvironmentChanges env = {}) {
        std::vector<std::string> argv = {kProgram, "--recorder", Recorder(), "--user", sim_.user()};
        for (const std::string& w : Words(args)) {
            argv.push_back(w);
        }
        password_ = sim_.password();
        env.emplace("KORB_PASSWORD", password_.c_str());
        env.emplace("KORB_DEBUG", nullptr);
        return RunHost(argv, env);
    }

    // A --json run that must succeed; its document.
    Json::Value HostJson(const std::string& args) {
        const ProgramResult r = Host("--json " + args);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        Json::Value doc = ParseJson(r);
        EXPECT_TRUE(doc["ok"].asBool()) << Describe(r);
        return doc;
    }

    sim::RecorderSim sim_;
    std::string password_;
};

TEST_F(KorbHostProgramTest, LoginShowsTheCameraInformationAndTheCameraList) {
    const Json::Value doc = HostJson("login CH2_0");
    EXPECT_EQ(doc["command"].asString(), "login");
    EXPECT_EQ(doc["channel"].asString(), "CH2_0");
    EXPECT_EQ(doc["index"].asInt(), 0);
    EXPECT_TRUE(doc["online"].asBool());
    const Json::Value& cam = doc["camInfo"];
    EXPECT_EQ(cam["model"].asString(), sim_.State()["DeviceInfo"]["DeviceName"].asString());
    EXPECT_EQ(cam["brand"].asString(), "Drexa_2");
    EXPECT_EQ(cam["cameraCount"].asInt(), 16);
    ASSERT_EQ(cam["cameras"].size(), 16u);
    EXPECT_EQ(cam["cameras"][1]["name"].asString(), "Camera 02");
    EXPECT_EQ(cam["inputs"].size(), 8u);
    EXPECT_EQ(cam["outputs"].size(), 4u);
    ASSERT_EQ(cam["macs"].size(), 2u);
    EXPECT_EQ(cam["macs"][0].asString(), "48:ea:63:10:20:01");

    const Json::Value& list = doc["camList"];
    ASSERT_EQ(list.size(), 16u);
    for (const Json::Value& item : list) {
        const int channel = item["channel"].asInt();
        const bool offline = channel == 4 || channel == 9 || channel == 13;
        EXPECT_EQ(item["online"].asBool(), !offline) << channel;
    }
    EXPECT_EQ(list[0]["name"].asString(), "Camera 01");
}

TEST_F(KorbHostProgramTest, TextOutputReadsAsTheReadmeShowsIt) {
    const ProgramResult r = Host("login CH4_0");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Logged in to " + Recorder() + " as admin: camera CH4_0, index 0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Camera list (16 channels):"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel 4 is offline"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(KorbHostProgramTest, DebugShowsThePlugInsLinesOnStandardError) {
    ProgramResult r = Host("--debug --json login CH1_0");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.err.find("[DX-KORB] Login OK. IP=127.0.0.1, Index=0"), std::string::npos) << r.err;
    EXPECT_TRUE(ParseJson(r)["ok"].asBool());  // standard output stays one document
    EXPECT_EQ(r.err.find(sim_.password()), std::string::npos) << "the password in a debug line";

    r = Host("login CH1_0");
    EXPECT_EQ(r.err.find("[DX-KORB]"), std::string::npos) << r.err;
}

TEST_F(KorbHostProgramTest, OutputSwitchedOnAndOffReachesTheRecorder) {
    auto output_status = [&](int id) {
        const Json::Value state = sim_.State();
        for (const Json::Value& o : state["AlarmOutputs"]) {
            if (o["ID"].asInt() == id) {
                return o["Status"].asInt();
            }
        }
        return -1;
    };
    Json::Value doc = HostJson("io CH1_0 --set 2 on");
    EXPECT_EQ(doc["set"]["output"].asInt(), 2);
    EXPECT_EQ(output_status(2), 1);

    // A new run reads the recorder afresh: output 2 active, inputs 2 and 5 as built in.
    doc = HostJson("io CH1_0");
    ASSERT_EQ(doc["outputs"].size(), 4u);
    EXPECT_TRUE(doc["outputs"][1]["active"].asBool());
    EXPECT_FALSE(doc["outputs"][0]["active"].asBool());
    ASSERT_EQ(doc["inputs"].size(), 8u);
    EXPECT_TRUE(doc["inputs"][1]["active"].asBool());
    EXPECT_TRUE(doc["inputs"][4]["active"].asBool());
    EXPECT_FALSE(doc["inputs"][0]["active"].asBool());

    HostJson("io CH1_0 --set 2 off");
    EXPECT_EQ(output_status(2), 0);
}

TEST_F(KorbHostProgramTest, RecordingScheduleSwitchesAndReadsBack) {
    // Channel 5's schedule is off in the built-in recorder.
    EXPECT_FALSE(HostJson("record CH5_0")["recording"].asBool());
    EXPECT_TRUE(HostJson("record CH5_0 on")["recording"].asBool());
    EXPECT_EQ(sim_.Channel(5)["RecordSchedule"]["Enabled"].asInt(), 1);
    EXPECT_FALSE(HostJson("record CH5_0 off")["recording"].asBool());
    EXPECT_EQ(sim_.Channel(5)["RecordSchedule"]["Enabled"].asInt(), 0);
}

TEST_F(KorbHostProgramTest, RecordStatusEventsNameTheRecordingChannels) {
    sim_.SetRecordStatus(3, 0);
    const Json::Value doc = HostJson("events CH3_0 --seconds 1");
    ASSERT_GE(doc["events"].size(), 1u) << doc;
    const Json::Value& e = doc["events"][0];
    EXPECT_EQ(e["kind"].asString(), "record-status");
    EXPECT_EQ(e["type"].asInt(), 33009);
    EXPECT_EQ(e["channelIndex"].asInt(), 2);
    EXPECT_FALSE(e["recording"].asBool());
    std::vector<int> recording;
    for (const Json::Value& c : e["recordingChannels"]) {
        recording.push_back(c.asInt());
    }
    // Online channels record while their schedule is on: all but 3, the
    // offline 4, 9, 13, and 5 (schedule off).
    EXPECT_EQ(recording, (std::vector<int>{1, 2, 6, 7, 8, 10, 11, 12, 14, 15, 16}));
}

TEST_F(KorbHostProgramTest, PtzMoveAndStopReachTheRecorder) {
    ProgramResult r = Host("--json ptz CH1_0 left");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["LastCommand"]["PTZCmd"].asInt(), 1284);
    HostJson("ptz CH1_0 stop");
    // The stop ends with the zoom-out stop code, after the pan/tilt stop.
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["LastCommand"]["PTZCmd"].asInt(), 771);
    HostJson("ptz CH1_0 goto 2");
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["CurrentPreset"].asInt(), 2);
    HostJson("ptz CH1_0 preset 7");
    bool found = false;
    const Json::Value presets = sim_.Channel(1)["PTZ"]["Presets"];
    for (const Json::Value& p : presets) {
        if (p["ID"].asInt() == 7) {
            found = true;
            EXPECT_EQ(p["Name"].asString(), "Preset 7");
        }
    }
    EXPECT_TRUE(found) << presets;

    r = Host("ptz CH5_0 left");  // no PTZ on channel 5
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("did not carry out PTZ left on CH5_0"), std::string::npos) << r.err;
}

TEST_F(KorbHostProgramTest, ProfilesListTheRecordersCameras) {
    const ProgramResult r = Host("--json profiles");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const Json::Value doc = ParseJson(r);
    // 13 online channels, main and sub stream each.
    ASSERT_EQ(doc["profiles"].size(), 26u) << doc;
    EXPECT_EQ(doc["profiles"][0].asString(), "CH1_0");
    EXPECT_EQ(doc["profiles"][1].asString(), "CH1_1");
    EXPECT_EQ(doc["profiles"][6].asString(), "CH5_0");  // channel 4 is offline
}

TEST_F(KorbHostProgramTest, SettingsShowStreamsAndPictureAttributes) {
    const ProgramResult r = Host("--json settings CH1_0");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const Json::Value doc = ParseJson(r);
    ASSERT_EQ(doc["streams"].size(), 2u) << doc;
    EXPECT_EQ(doc["streams"][0]["width"].asInt(), 2560);
    EXPECT_EQ(doc["streams"][0]["height"].asInt(), 1440);
    EXPECT_EQ(doc["streams"][1]["width"].asInt(), 704);
    const Json::Value enhance = sim_.Channel(1)["ImageEnhance"];
    EXPECT_EQ(doc["pictureAttributes"]["brightness"]["value"].asInt(),
              enhance["Brightness"].asInt());
    EXPECT_EQ(doc["pictureAttributes"]["contrast"]["value"].asInt(), enhance["Contrast"].asInt());
}

struct FailureCase {
    const char* name;
    const char* args;
    int exitCode;
    const char* message;  // part of standard error
};

// What a user gets wrong, and what the program says about it.
const FailureCase kFailures[] = {
    {"UnknownChannel", "login CH99_0", 1, "has no channel 99 (CH99_0)"},
    {"UnknownCommand", "watch CH1_0", 2, "unknown command 'watch'"},
    {"ChannelMissing", "live", 2, "live needs a channel such as CH1_0"},
    {"BadSeconds", "live CH1_0 --seconds -1", 2, "--seconds"},
    {"PasswordOnTheCommandLine", "--password admin123 login CH1_0", 2, "unknown option --password"},
    {"MissingPlugin", "--plugin /nonexistent/KORB.so login CH1_0", 1,
     "the plug-in module /nonexistent/KORB.so does not exist"},
    {"WavMissing", "talk CH1_0 /nonexistent.wav", 1, "cannot read /nonexistent.wav"},
};

class KorbHostFailureTest : public KorbHostProgramTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(KorbHostFailureTest, ExitStatusAndOneSentence) {
    const FailureCase& c = GetParam();
    const ProgramResult r = Host(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
    if (c.exitCode == 2) {
        EXPECT_NE(r.err.find("usage: korb-host"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, KorbHostFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KorbHostProgramTest, UnreachableRecorderIsSaidSoWithJsonToo) {
    const int32_t closed = host::ClosedLocalPort();
    ASSERT_NE(closed, 0);
    const ProgramResult r = RunHost({kProgram, "--recorder", "127.0.0.1:" + std::to_string(closed),
                                     "--user", "admin", "--json", "login", "CH1_0"},
                                    {{"KORB_PASSWORD", "x"}});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("korb-host: cannot reach the recorder at 127.0.0.1:" +
                         std::to_string(closed) + ": Connection refused"),
              std::string::npos)
        << Describe(r);
    const Json::Value doc = ParseJson(r);
    EXPECT_FALSE(doc["ok"].asBool());
    EXPECT_NE(doc["error"].asString().find("cannot reach the recorder"), std::string::npos);
}

TEST_F(KorbHostProgramTest, RefusedAndFailedLoginsAreTold) {
    sim_.AddFault(
        sim::Fault::Refusal("/LAPI/V1.0/Channels/System/ChannelDetailInfos", 1, 50808, "locked")
            .Times(1));
    ProgramResult r = Host("login CH1_0");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(
        r.err.find(
            "refused the login of user admin (recorder status code 50808: the user is locked"),
        std::string::npos)
        << Describe(r);

    r = Host("login CH1_0", {{"KORB_PASSWORD", "not-the-password"}});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("korb-host: the recorder at " + Recorder() +
                         " refused the credentials of user admin (it answered the Digest login "
                         "with 401 again"),
              std::string::npos)
        << Describe(r);
}

// What the plug-in's lines say of a failed login reaches the user: an answer
// that is not LAPI (also for the profile query), one too big, a Digest form
// the plug-in does not speak.
TEST_F(KorbHostProgramTest, FailedLoginsSayWhatWentWrong) {
    const std::string list = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
    sim_.AddFault(sim::Fault::RawBody(list, "<html><body>Welcome</body></html>").Times(2));
    ProgramResult r = Host("--json login CH1_0");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(ParseJson(r)["error"].asString().find("the recorder at " + Recorder() +
                                                    " did not answer in LAPI (is it a KORB "
                                                    "recorder, and " +
                                                    Recorder() +
                                                    " its web port?): LAPI Command 407: the answer "
                                                    "is not a JSON envelope"),
              std::string::npos)
        << Describe(r);
    r = Host("profiles");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("did not answer in LAPI"), std::string::npos) << Describe(r);

    sim_.AddFault(sim::Fault::Oversized(list, 9u * 1024u * 1024u).Times(2));
    r = Host("login CH1_0");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("sent an answer too big for the plug-in: The recorder's answer of "),
              std::string::npos)
        << Describe(r);
    EXPECT_NE(r.err.find(" bytes exceeds the limit of 8388608"), std::string::npos) << r.err;

    sim_.SetChallengeVariant(sim::ChallengeVariant::kMd5Sess);
    r = Host("login CH1_0");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("asks for a Digest login the plug-in does not speak: The recorder's "
                         "Digest challenge is not supported (algorithm=MD5-sess, qop=auth)"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.err.find("[DX-KORB]"), std::string::npos) << "debug lines only with --debug";
}

// Recorder texts are bytes in the recorder's code page; what korb-host
// prints is UTF-8 all the same, for people and for JSON readers.
TEST_F(KorbHostProgramTest, OutputIsValidUtf8WhateverTheRecorderNames) {
    sim_.UpdateState([](Json::Value& s) {
        s["Channels"][0]["Name"] =
            "Cam\xE9ra \xFF"
            "1";
    });
    for (const char* args : {"--json login CH1_0", "login CH1_0"}) {
        const ProgramResult r = Host(args);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        ASSERT_NE(utf8, nullptr);
        const locale_t previous = uselocale(utf8);
        std::mbstate_t state{};
        size_t at = 0;
        bool valid = true;
        while (valid && at < r.out.size()) {
            const size_t n = std::mbrtowc(nullptr, r.out.data() + at, r.out.size() - at, &state);
            valid = n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2);
            at += n == 0 ? 1 : n;
        }
        uselocale(previous);
        freelocale(utf8);
        EXPECT_TRUE(valid) << args << ": not UTF-8 at byte " << at << "\n" << r.out;
        EXPECT_NE(r.out.find("Cam\xEF\xBF\xBDra \xEF\xBF\xBD"
                             "1"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(KorbHostProgramTest, PasswordComesFromTheFileBeforeTheEnvironment) {
    ScratchFolder folder;
    const std::string file = folder.Write("password", sim_.password() + "\n");
    ProgramResult r =
        Host("--password-file " + file + " login CH1_0", {{"KORB_PASSWORD", "not-the-password"}});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);

    // No file, no variable and no terminal to ask on.
    r = Host("login CH1_0", {{"KORB_PASSWORD", nullptr}});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("no password: give --password-file FILE or set KORB_PASSWORD"),
              std::string::npos)
        << Describe(r);
}

// With a real RTSP server behind every channel's live URL; its ONVIF
// backchannel writes the mu-law it receives to a file.
class KorbHostStreamTest : public KorbHostProgramTest {
protected:
    void SetUp() override {
        KorbHostProgramTest::SetUp();
        korb::test::RtspServerOptions options;
        options.extraArguments = {"--pattern", "smpte", "--backchannel", BackchannelFile()};
        rtsp_ = std::make_unique<korb::test::RtspServer>(options);
        ASSERT_TRUE(rtsp_->Start()) << rtsp_->error();
        for (int channel = 1; channel <= 16; ++channel) {
            sim_.SetLiveStreamUrl(channel, 0, rtsp_->Url());
            sim_.SetLiveStreamUrl(channel, 1, rtsp_->Url());
        }
    }

    std::string BackchannelFile() const { return folder_.File("backchannel.ulaw"); }

    // The backchannel's bytes once at least `bytes` arrived, or after 10 s.
    std::string WaitForBackchannel(size_t bytes) const {
        std::string got;
        for (int i = 0; i < 500 && got.size() < bytes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(BackchannelFile(), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return got;
    }

    ScratchFolder folder_;
    std::unique_ptr<korb::test::RtspServer> rtsp_;
};

TEST_F(KorbHostStreamTest, LiveCountsFramesAudioAndEvents) {
    const Json::Value doc = HostJson("live CH1_0 --seconds 2");
    const Json::Value& v = doc["video"];
    EXPECT_EQ(v["codec"].asString(), "H.264");
    EXPECT_EQ(v["width"].asInt(), 320);
    EXPECT_EQ(v["height"].asInt(), 240);
    // 25 frames a second, a key frame every 25; the first second may come in a burst.
    EXPECT_GE(v["frames"].asInt(), 25) << doc;
    EXPECT_GE(v["keyFrames"].asInt(), 1) << doc;
    EXPECT_GT(v["bytes"].asInt(), 0);
    // By the stream's own clock, whatever burst the start brought.
    EXPECT_NEAR(v["frameRate"].asDouble(), 25.0, 2.0) << doc;
    EXPECT_TRUE(doc["audio"]["enabled"].asBool());
    EXPECT_GE(doc["audio"]["packets"].asInt(), 25) << doc;  // 20 ms packets
    EXPECT_GE(doc["events"]["recordStatus"].asInt(), 1) << doc;
    EXPECT_GE(doc["events"]["metadataDocuments"].asInt(), 1) << doc;
    EXPECT_FALSE(doc["interrupted"].asBool());
    EXPECT_EQ(v["transport"].asString(), "TCP");
}

// The summary says how the media travelled: over UDP from a server that
// offers nothing else.
TEST_F(KorbHostStreamTest, LiveSaysTheTransport) {
    korb::test::RtspServerOptions options;
    options.udpOnly = true;
    korb::test::RtspServer udp(options);
    ASSERT_TRUE(udp.Start()) << udp.error();
    sim_.SetLiveStreamUrl(4, 0, udp.Url());
    const ProgramResult r = Host("live CH4_0 --seconds 1");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("; RTP over UDP"), std::string::npos) << r.out;
}

TEST_F(KorbHostStreamTest, LiveWithoutATerminalPrintsPlainStatusLines) {
    const ProgramResult r = Host("live CH1_0 --seconds 1");
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CH1_0   1.0 s  frames "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CH1_0: H.264 320x240, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; RTP over TCP"), std::string::npos) << r.out;
}

TEST_F(KorbHostStreamTest, SnapshotIsTheTestPatternAsPng) {
    ScratchFolder folder;
    const std::string path = folder.File("snapshot.png");
    const Json::Value doc = HostJson("snapshot CH2_0 " + path);
    EXPECT_EQ(doc["file"].asString(), path);
    EXPECT_EQ(doc["width"].asInt(), 320);
    EXPECT_EQ(doc["height"].asInt(), 240);

    DecodedPicture picture;
    std::string error;
    ASSERT_TRUE(testing::DecodeWithFfmpeg(path, &picture, &error)) << error;
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    // The seven bars of the upper part, left to right; each colour channel is
    // either high or low, whatever the encoder did to the exact values.
    const int bars[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                            {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 7; ++i) {
        const int x = (2 * i + 1) * picture.width / 14;
        const uint8_t* p = picture.At(x, picture.height / 4);
        for (int c = 0; c < 3; ++c) {
            if (bars[i][c] == 1) {
                EXPECT_GT(p[c], 150) << "bar " << i << " channel " << c;
            } else {
                EXPECT_LT(p[c], 60) << "bar " << i << " channel " << c;
            }
        }
    }
}

// A server of its own per test, set up as the case needs.
class KorbHostServerCaseTest : public KorbHostProgramTest {
protected:
    void StartRtsp(const korb::test::RtspServerOptions& options) {
        rtsp_ = std::make_unique<korb::test::RtspServer>(options);
        ASSERT_TRUE(rtsp_->Start()) << rtsp_->error();
        sim_.SetLiveStreamUrl(1, 0, rtsp_->Url());
    }

    std::unique_ptr<korb::test::RtspServer> rtsp_;
};

// With B-frames the frames come in decode order; the rates count every one.
TEST_F(KorbHostServerCaseTest, LiveRatesCountEveryFrameOfABFrameStream) {
    korb::test::RtspServerOptions options;
    options.bFrames = 2;
    options.metadata = false;
    StartRtsp(options);
    const Json::Value doc = HostJson("live CH1_0 --seconds 3");
    const Json::Value& v = doc["video"];
    EXPECT_EQ(v["width"].asInt(), 320);
    EXPECT_NEAR(v["frameRate"].asDouble(), 25.0, 2.0) << doc;
    // As many bits as the frames hold, over the time they span.
    const double seconds = v["frames"].asDouble() / 25.0;
    EXPECT_NEAR(v["bitRateKbps"].asDouble(), v["bytes"].asDouble() * 8 / 1000 / seconds,
                0.2 * v["bitRateKbps"].asDouble())
        << doc;
}

// Joining in the middle of a long GOP: the snapshot says it waits for the
// key frame and waits for it up to --timeout.
TEST_F(KorbHostServerCaseTest, SnapshotWaitsForTheFirstKeyFrame) {
    korb::test::RtspServerOptions options;
    options.keyIntervalSeconds = 4;
    options.joinMidGopSeconds = 3;
    options.audio = false;
    options.metadata = false;
    StartRtsp(options);
    ScratchFolder folder;
    const std::string path = folder.File("snapshot.png");

    ProgramResult r = Host("snapshot CH1_0 " + path + " --timeout 1");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.out.find("Waiting for a key frame of CH1_0 (up to 1 s)"), std::string::npos)
        << Describe(r);
    EXPECT_NE(r.err.find("within 1 s"), std::string::npos) << Describe(r);

    r = Host("snapshot CH1_0 " + path);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Waiting for a key frame of CH1_0 (up to 30 s)"), std::string::npos)
        << Describe(r);
    DecodedPicture picture;
    std::string error;
    ASSERT_TRUE(testing::DecodeWithFfmpeg(path, &picture, &error)) << error;
    EXPECT_EQ(picture.width, 320);
}

TEST_F(KorbHostStreamTest, TalkSendsTheFileInFrames) {
    ScratchFolder folder;
    // Half a second of 16-bit 8 kHz mono: 8000 bytes, four frames of 2048 bytes.
    const std::string wav = MonoPcmWav(std::vector<int16_t>(4000, 0));
    const std::string file = folder.Write("tone.wav", wav);

    const Json::Value doc = HostJson("talk CH1_0 " + file);
    EXPECT_EQ(doc["packets"].asInt(), 4);
    EXPECT_EQ(doc["accepted"].asInt(), 4);
    EXPECT_EQ(doc["bytes"].asInt(), 8000);
    EXPECT_DOUBLE_EQ(doc["seconds"].asDouble(), 0.5);
    // What went out: four blocks of 1024 mu-law bytes, 20 ms (160 bytes) an RTP packet.
    EXPECT_EQ(doc["backchannel"]["bytes"].asInt(), 4096) << doc;
    EXPECT_EQ(doc["backchannel"]["rtpPackets"].asInt(), 4 * 7) << doc;
    // The last part frame is padded: four frames of 1024 mu-law bytes, and
    // silence (PCM 0) is mu-law 0xFF.
    const std::string received = WaitForBackchannel(4096);
    EXPECT_EQ(received, std::string(4096, '\xFF'));

    // A file of another format is refused before anything is sent.
    std::string stereo = wav;
    stereo[22] = 2;
    const ProgramResult r = Host("talk CH1_0 " + folder.Write("stereo.wav", stereo));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.err.find("two-way audio takes 16-bit 8000 Hz mono PCM"), std::string::npos)
        << r.err;

    // A camera without a backchannel is a failure, said as such.
    korb::test::RtspServer plain;
    ASSERT_TRUE(plain.Start()) << plain.error();
    sim_.SetLiveStreamUrl(3, 0, plain.Url());
    const ProgramResult none = Host("talk CH3_0 " + file);
    EXPECT_EQ(none.exitCode, 1) << Describe(none);
    EXPECT_NE(none.err.find("korb-host: the camera of CH3_0 offers no backchannel (it answers 551"),
              std::string::npos)
        << Describe(none);
    EXPECT_EQ(none.out.find("Talk to"), std::string::npos) << "nothing was sent";
}

// doctor: the whole path, read back from its lines, its JSON and its exit
// status, against the simulator and real RTSP servers.
class KorbHostDoctorTest : public KorbHostProgramTest {
protected:
    // Every channel's streams at one server; with a backchannel unless told.
    void StartRtsp(korb::test::RtspServerOptions options = {}, bool backchannel = true) {
        if (backchannel) {
            options.extraArguments.push_back("--backchannel");
            options.extraArguments.push_back(folder_.File("backchannel.ulaw"));
        }
        rtsp_ = std::make_unique<korb::test::RtspServer>(options);
        ASSERT_TRUE(rtsp_->Start()) << rtsp_->error();
        for (int channel = 1; channel <= 16; ++channel) {
            sim_.SetLiveStreamUrl(channel, 0, rtsp_->Url());
            sim_.SetLiveStreamUrl(channel, 1, rtsp_->Url());
        }
    }

    // Every channel online.
    void AllOnline() {
        for (int channel : {4, 9, 13}) {
            ASSERT_TRUE(sim_.SetChannelStatus(channel, 1));
        }
    }

    // The printed line of a check: "<status> <label> <figure...>" at the
    // start of a line (after the camera's indent).
    static bool HasCheck(const std::string& out, const std::string& status,
                         const std::string& label, const std::string& figure) {
        std::string pad_status = status, pad_label = label;
        pad_status.resize(std::max<size_t>(status.size(), 6), ' ');
        pad_label.resize(std::max<size_t>(label.size(), 13), ' ');
        return out.find(pad_status + pad_label + figure) != std::string::npos;
    }

    // No trace of the password in anything the run printed.
    void ExpectNoPassword(const ProgramResult& r) {
        EXPECT_EQ(r.out.find(password_), std::string::npos) << "password in the output";
        EXPECT_EQ(r.err.find(password_), std::string::npos) << "password on standard error";
    }

    ScratchFolder folder_;
    std::unique_ptr<korb::test::RtspServer> rtsp_;
};

// A healthy recorder: every online channel's main stream, all ok, exit 0,
// within the run's bound; text and JSON without the password.
TEST_F(KorbHostDoctorTest, HealthyRecorderIsAllOkWithinTheBound) {
    AllOnline();
    StartRtsp();
    const auto start = std::chrono::steady_clock::now();
    ProgramResult r = Host("doctor --seconds 3");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_LT(seconds, 60.0) << "a 16-channel recorder within about a minute";
    EXPECT_TRUE(HasCheck(r.out, "ok", "connect", Recorder() + " accepts TCP in ")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "challenge", "Digest realm \"")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "login", "accepted for admin in ")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "channels", "16 channels, 16 online; channel list "))
        << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "device", "model ")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "live URL", rtsp_->Url())) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "RTSP", "opened over TCP in ")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "video", "H.264 320x240 ")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "audio", "pcm_mulaw 8000 Hz; the host gets it as G.711"))
        << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "metadata", "ONVIF metadata track; a motion document after"))
        << r.out;
    EXPECT_TRUE(HasCheck(r.out, "ok", "backchannel", "offered")) << r.out;
    EXPECT_EQ(r.out.find("warn "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("fail "), std::string::npos) << r.out;
    for (int channel = 1; channel <= 16; ++channel) {
        const std::string row = "\nCH" + std::to_string(channel) + "_0 ";
        const size_t at = r.out.rfind(row);  // the summary comes last
        ASSERT_NE(at, std::string::npos) << "summary row of channel " << channel << "\n" << r.out;
        const size_t result = r.out.find_first_not_of(' ', at + row.size());
        EXPECT_EQ(r.out.compare(result, 3, "ok "), 0) << r.out.substr(at, 100);
    }
    EXPECT_NE(r.out.find("(exit status 0)"), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
    ExpectNoPassword(r);

    r = Host("--json doctor CH1_0 CH2_0 --seconds 2");
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    ExpectNoPassword(r);
    const Json::Value doc = ParseJson(r);
    EXPECT_TRUE(doc["ok"].asBool());
    EXPECT_EQ(doc["exitStatus"].asInt(), 0);
    ASSERT_EQ(doc["steps"].size(), 5u) << doc;
    EXPECT_EQ(doc["steps"][1]["algorithm"].asString(), "MD5");
    EXPECT_EQ(doc["steps"][3]["count"].asInt(), 16);
    EXPECT_GT(doc["steps"][3]["bytes"].asInt(), 0);
    ASSERT_EQ(doc["cameras"].size(), 2u);
    const Json::Value& cam = doc["cameras"][0];
    EXPECT_EQ(cam["camera"].asString(), "CH1_0");
    EXPECT_EQ(cam["status"].asString(), "ok");
    EXPECT_EQ(cam["summary"]["transport"].asString(), "TCP");
    EXPECT_EQ(cam["summary"]["PTZ"].asString(), "yes");  // PTZ on channels 1 and 2
    bool saw_video = false;
    for (const Json::Value& c : cam["checks"]) {
        if (c["step"].asString() == "video") {
            saw_video = true;
            EXPECT_EQ(c["width"].asInt(), 320);
            EXPECT_NEAR(c["frameRate"].asDouble(), 25.0, 3.0) << c;
            EXPECT_GE(c["firstKeyFrameSeconds"].asDouble(), 0.0);
        }
    }
    EXPECT_TRUE(saw_video) << cam;
}

// A printed check: "{recorder}" in its figure stands for the simulator's
// address and port.
struct DoctorLine {
    const char* status;
    const char* label;
    const char* figure;  // the start of the check's figure
};

struct DoctorCase {
    const char* name;
    std::function<void(sim::RecorderSim& sim, korb::test::RtspServerOptions* rtsp,
                       bool* backchannel, EnvironmentChanges* env)>
        setUp;
    const char* args;
    int exitCode;
    const char* status;
    const char* label;
    const char* figure;     // the start of the check's figure
    bool allOnline = true;  // false: the built-in recorder, channels 4, 9 and 13 offline
    std::vector<DoctorLine> moreLines = {};  // further checks the run prints
    // When set, the same run with --json, and what its document holds.
    std::function<void(const Json::Value& doc)> json = nullptr;
};

// The check of the JSON document with this step name; null when none.
const Json::Value* JsonStep(const Json::Value& doc, const char* step) {
    for (const Json::Value& s : doc["steps"]) {
        if (s["step"].asString() == step) {
            return &s;
        }
    }
    return nullptr;
}

void PrintTo(const DoctorCase& c, std::ostream* os) {
    *os << c.name;
}

class KorbHostDoctorCaseTest : public KorbHostDoctorTest,
                               public ::testing::WithParamInterface<DoctorCase> {
protected:
    std::string Filled(std::string figure) const {
        const std::string mark = "{recorder}";
        const size_t at = figure.find(mark);
        return at == std::string::npos ? figure : figure.replace(at, mark.size(), Recorder());
    }
};

const DoctorCase kDoctorCases[] = {
    {"WrongPassword",
     [](sim::RecorderSim&, korb::test::RtspServerOptions*, bool*, EnvironmentChanges* env) {
         (*env)["KORB_PASSWORD"] = "not-the-password";
     },
     "doctor CH1_0", 1, "fail", "login", "the recorder at "},
    {"BasicOnlyCamera",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions* o, bool*, EnvironmentChanges*) {
         o->auth = "basic";
         o->user = sim.user();
         o->password = sim.password();
     },
     "doctor CH1_0", 3, "warn", "auth", "Basic"},
    {"UdpOnlyCamera",
     [](sim::RecorderSim&, korb::test::RtspServerOptions* o, bool*, EnvironmentChanges*) {
         o->udpOnly = true;
     },
     "doctor CH1_0", 3, "warn", "RTSP", "opened over UDP in "},
    {"NoBackchannel",
     [](sim::RecorderSim&, korb::test::RtspServerOptions*, bool* backchannel, EnvironmentChanges*) {
         *backchannel = false;
     },
     "doctor CH1_0", 3, "warn", "backchannel", "not offered (551)"},
    {"NoMetadata",
     [](sim::RecorderSim&, korb::test::RtspServerOptions* o, bool*, EnvironmentChanges*) {
         o->metadata = false;
     },
     "doctor CH1_0", 3, "warn", "metadata", "no ONVIF metadata track"},
    {"DigestCamera",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions* o, bool*, EnvironmentChanges*) {
         o->auth = "digest";
         o->user = sim.user();
         o->password = sim.password();
     },
     "doctor CH1_0", 0, "ok", "auth", "Digest"},
    {"OfflineChannelChosen", nullptr, "doctor CH4_0", 1, "fail", "channel", "channel 4 is offline",
     false},
    {"OfflineChannelsOfTheList", nullptr, "doctor CH1_0", 3, "warn", "channels",
     "16 channels, 13 online, offline: 4, 9, 13", false},
    {"OversizeChannelList",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.AddFault(sim::Fault::Oversized("/LAPI/V1.0/Channels/System/ChannelDetailInfos",
                                            9u * 1024u * 1024u));
     },
     "doctor CH1_0", 1, "fail", "login", "the recorder at "},
    {"DigestFormNotSpoken",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.SetChallengeVariant(sim::ChallengeVariant::kMd5Sess);
     },
     "doctor CH1_0", 1, "warn", "challenge", "Digest realm \""},
    {"ChallengeInOtherLetterCase",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.SetChallengeVariant(sim::ChallengeVariant::kOtherCase);
     },
     "doctor CH1_0", 0, "ok", "challenge", "Digest realm \"KORB-NVR\", algorithm MD5"},
    {"BasicOnlyRecorder",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.SetChallengeVariant(sim::ChallengeVariant::kBasicOnly);
     },
     "doctor CH1_0",
     1,
     "fail",
     "challenge",
     "401 with Basic only in ",
     true,
     {{"", "",
       "The plug-in logs in with HTTP Digest only and never answers Basic, which "
       "carries the password in clear text"},
      {"fail", "login",
       "the recorder at {recorder} offers no login the plug-in answers: The recorder offers no "
       "Digest challenge, only Basic; the plug-in answers Digest alone and never sends the "
       "password in clear text"},
      {"", "", "Set the recorder's web authentication to Digest (MD5 or SHA-256)"}},
     [](const Json::Value& doc) {
         const Json::Value* challenge = JsonStep(doc, "challenge");
         ASSERT_NE(challenge, nullptr) << doc;
         EXPECT_EQ((*challenge)["status"].asString(), "fail");
         ASSERT_EQ((*challenge)["schemes"].size(), 1u) << *challenge;
         EXPECT_EQ((*challenge)["schemes"][0].asString(), "Basic");
         const Json::Value* login = JsonStep(doc, "login");
         ASSERT_NE(login, nullptr) << doc;
         EXPECT_EQ((*login)["status"].asString(), "fail");
         EXPECT_NE((*login)["advice"].asString().find("never answers Basic"), std::string::npos);
         EXPECT_EQ(doc["cameras"].size(), 0u) << "no camera step after a failed login";
     }},
    {"NonceLifetimeTold",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.SetNonceLifetime(std::chrono::seconds(60));
         sim.SetTellNonceLifetime(true);
     },
     "doctor CH1_0",
     0,
     "ok",
     "challenge",
     "Digest realm \"KORB-NVR\", algorithm MD5 (not named), qop auth, no opaque, stale not "
     "said, nonce lifetime 60 s; 401 in ",
     true,
     {},
     [](const Json::Value& doc) {
         const Json::Value* challenge = JsonStep(doc, "challenge");
         ASSERT_NE(challenge, nullptr) << doc;
         EXPECT_EQ((*challenge)["nonceLifetimeSeconds"].asInt(), 60) << *challenge;
     }},
    {"EveryNonceStale",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.SetNonceLifetime(std::chrono::seconds(5));
         sim.SetTellNonceLifetime(true);
         sim.SetStaleEvery(1);
     },
     "doctor CH1_0",
     1,
     "fail",
     "login",
     "the recorder at {recorder} took two nonces in a row for stale (is its clock or its nonce "
     "lifetime wrong?): The recorder called its new nonce stale too",
     true,
     {{"ok", "challenge",
       "Digest realm \"KORB-NVR\", algorithm MD5 (not named), qop auth, "
       "no opaque, stale not said, nonce lifetime 5 s; 401 in "},
      {"", "", "Set the recorder's clock (NTP) and check its nonce lifetime"}}},
    {"HungRecorder",
     [](sim::RecorderSim& sim, korb::test::RtspServerOptions*, bool*, EnvironmentChanges*) {
         sim.AddFault(sim::Fault::Hang("/").Prefix().BeforeAuth());
     },
     "doctor CH1_0", 1, "fail", "challenge", ""},
};

TEST_P(KorbHostDoctorCaseTest, LineAndExitStatus) {
    const DoctorCase& c = GetParam();
    korb::test::RtspServerOptions options;
    bool backchannel = true;
    EnvironmentChanges env;
    if (c.allOnline) {
        AllOnline();
    }
    if (c.setUp) {
        c.setUp(sim_, &options, &backchannel, &env);
    }
    StartRtsp(options, backchannel);
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = Host(std::string(c.args) + " --seconds 2", env);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_TRUE(HasCheck(r.out, c.status, c.label, Filled(c.figure))) << Describe(r);
    for (const DoctorLine& line : c.moreLines) {
        // An empty label: a line of advice below a check.
        EXPECT_TRUE(*line.label == '\0'
                        ? r.out.find(std::string(19, ' ') + line.figure) != std::string::npos
                        : HasCheck(r.out, line.status, line.label, Filled(line.figure)))
            << line.figure << "\n"
            << Describe(r);
    }
    EXPECT_LT(seconds, 30.0) << Describe(r);
    ExpectNoPassword(r);
    if (c.exitCode == 1) {
        EXPECT_NE(r.err.find("korb-host: "), std::string::npos) << r.err;
    }
    if (c.json) {
        const ProgramResult j = Host("--json " + std::string(c.args) + " --seconds 2", env);
        EXPECT_EQ(j.exitCode, c.exitCode) << Describe(j);
        ExpectNoPassword(j);
        const Json::Value doc = ParseJson(j);
        EXPECT_EQ(doc["exitStatus"].asInt(), c.exitCode) << doc;
        c.json(doc);
    }
    // doctor is read-only and the plug-in speaks Digest alone: no password
    // ever went to the recorder in Basic (nor anything else in clear text).
    for (const sim::LoggedRequest& request : sim_.Log()) {
        const std::string authorization = request.Header("Authorization");
        EXPECT_TRUE(authorization.empty() || authorization.rfind("Digest ", 0) == 0)
            << request.target << ": " << authorization;
        EXPECT_EQ(request.raw_head.find(password_), std::string::npos) << request.raw_head;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KorbHostDoctorCaseTest, ::testing::ValuesIn(kDoctorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the failed steps say beyond their figure: the cause and remedy.
TEST_F(KorbHostDoctorTest, FailuresSayCauseAndRemedy) {
    StartRtsp();
    ProgramResult r = Host("doctor CH1_0 --seconds 1", {{"KORB_PASSWORD", "not-the-password"}});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.out.find("refused the credentials of user admin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Check the user name admin and the password"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not-the-password"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nCH1_0"), std::string::npos) << "no camera step after a failed login";
    r = Host("--json doctor CH1_0 --seconds 1", {{"KORB_PASSWORD", "not-the-password"}});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.out.find("not-the-password"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("not-the-password"), std::string::npos) << r.err;
    EXPECT_EQ(ParseJson(r)["steps"][2]["status"].asString(), "fail") << r.out;

    sim_.AddFault(
        sim::Fault::Refusal("/LAPI/V1.0/Channels/System/ChannelDetailInfos", 1, 50808, "locked")
            .Times(1));
    r = Host("--json doctor CH1_0 --seconds 1");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const Json::Value doc = ParseJson(r);
    EXPECT_FALSE(doc["ok"].asBool());
    EXPECT_EQ(doc["exitStatus"].asInt(), 1);
    const Json::Value& login = doc["steps"][2];
    EXPECT_EQ(login["step"].asString(), "login");
    EXPECT_EQ(login["status"].asString(), "fail");
    EXPECT_EQ(login["statusCode"].asInt(), 50808);
    EXPECT_NE(login["advice"].asString().find("The account is locked"), std::string::npos) << doc;

    const int32_t closed = host::ClosedLocalPort();
    ASSERT_NE(closed, 0);
    r = RunHost({kProgram, "--recorder", "127.0.0.1:" + std::to_string(closed), "--user", "admin",
                 "doctor"},
                {{"KORB_PASSWORD", "x"}});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(HasCheck(r.out, "fail", "connect",
                         "127.0.0.1:" + std::to_string(closed) + ": Connection refused"))
        << r.out;
    EXPECT_NE(r.out.find("give its web (HTTP) port"), std::string::npos) << r.out;
}

// A recorder that stops answering after its channel list: the login's bound,
// the device step says what is missing, and no camera costs another bound.
TEST_F(KorbHostDoctorTest, RecorderThatHangsAfterItsChannelListEndsInOneBound) {
    StartRtsp();
    sim_.SetHangAfterChannelList(true);
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = Host("doctor --seconds 1");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_TRUE(HasCheck(r.out, "warn", "login", "accepted for admin in ")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "warn", "device", "model (none)")) << r.out;
    EXPECT_TRUE(HasCheck(r.out, "warn", "not checked", "the recorder stopped answering")) << r.out;
    EXPECT_LT(seconds, 40.0) << "one login's bound, not one per camera";
    ExpectNoPassword(r);
}

// A plug-in without the RTSP client library beside it: the cameras' step
// says what is missing and where the plug-in looks for it.
TEST_F(KorbHostDoctorTest, MissingRtspLibraryIsNamed) {
    StartRtsp();
    ScratchFolder stage;
    ASSERT_EQ(mkdir(stage.File("plugins").c_str(), 0700), 0);
    const std::string plugin = stage.File("plugins/KORB.so");
    ASSERT_EQ(symlink((std::string(KORB_STAGE_DIR) + "/plugins/KORB.so").c_str(), plugin.c_str()),
              0);
    const ProgramResult r = Host("--plugin " + plugin + " doctor CH1_0 --seconds 1");
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(HasCheck(r.out, "fail", "RTSP",
                         "the RTSP client library " + stage.path() +
                             "/DrexaCodecLib/DrexaRTSP_Client.so is missing"))
        << Describe(r);
}

}  // namespace
}  // namespace korb::cli
