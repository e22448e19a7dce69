// Live media of the Windows build, driven from Linux: korb-host.exe with
// KORB.dll and DrexaRTSP_Client.dll under Wine, against the native recorder
// simulator and the GStreamer RTSP test server on 127.0.0.1. Built by the
// native preset and run by the win32 preset's tests, which name the Windows
// stage and Wine prefix in KORB_WIN32_STAGE and KORB_WINEPREFIX.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/rtsp_server_fixture.h"
#include "recorder_sim.h"
#include "testing/picture_probe.h"
#include "testing/program_run.h"
#include "testing/wav_file.h"

namespace korb {
namespace {

using cli::testing::DecodedPicture;
using cli::testing::EnvironmentChanges;
using cli::testing::MonoPcmWav;
using cli::testing::ProgramResult;
using cli::testing::RunProgram;
using cli::testing::ScratchFolder;

constexpr int kRunMs = 90000;

std::string FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string Describe(const ProgramResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// A Linux path as Wine's Z: drive shows it.
std::string WindowsPath(const std::string& path) {
    std::string out = "Z:" + path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Whether a TCP connection to or from the local port is established (the
// kernel's tables, IPv4 and IPv6).
bool Established(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const bool ours = local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0;
            if (ours && state == "01") {
                return true;
            }
        }
    }
    return false;
}

// The G.711 mu-law byte of one 16-bit sample (ITU-T G.711, with the bias of
// 0x84 and the clip at 32635), written here from the standard.
uint8_t MuLaw(int16_t sample) {
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0) {
        value = -value;
    }
    value = std::min(value, 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) {
        --exponent;
    }
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

class WindowsMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(FromEnvironment("KORB_WIN32_STAGE").empty())
            << "KORB_WIN32_STAGE names the win32 preset's stage (the win32 tests set it)";
        ASSERT_FALSE(FromEnvironment("KORB_WINEPREFIX").empty());
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }

    void StartRtsp(const korb::test::RtspServerOptions& options) {
        rtsp_ = std::make_unique<korb::test::RtspServer>(options);
        ASSERT_TRUE(rtsp_->Start()) << rtsp_->error();
        for (int channel = 1; channel <= 4; ++channel) {
            ASSERT_TRUE(sim_.SetLiveStreamUrl(channel, 0, rtsp_->Url()));
        }
    }

    // korb-host.exe of a stage (default: the win32 preset's) with the
    // simulator, its user and its password; CR LF line ends made LF.
    ProgramResult Host(const std::vector<std::string>& args, EnvironmentChanges env = {},
                       const std::string& stage = "") {
        const std::string dir = stage.empty() ? FromEnvironment("KORB_WIN32_STAGE") : stage;
        std::vector<std::string> argv = {std::string(KORB_SOURCE_DIR) + "/cmake/wine-run",
                                         FromEnvironment("KORB_WINEPREFIX"),
                                         dir + "/bin/korb-host.exe",
                                         "--recorder",
                                         "127.0.0.1:" + std::to_string(sim_.port()),
                                         "--user",
                                         sim_.user()};
        argv.insert(argv.end(), args.begin(), args.end());
        password_ = sim_.password();
        env.emplace("KORB_PASSWORD", password_.c_str());
        ProgramResult r = RunProgram(argv, env, kRunMs);
        for (std::string* text : {&r.out, &r.err}) {
            text->erase(std::remove(text->begin(), text->end(), '\r'), text->end());
        }
        return r;
    }

    Json::Value HostJson(const std::vector<std::string>& args, EnvironmentChanges env = {}) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramResult r = Host(all, std::move(env));
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        Json::CharReaderBuilder builder;
        Json::Value doc;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(r.out.data(), r.out.data() + r.out.size(), &doc, &errors)) {
            ADD_FAILURE() << "not one JSON document: " << errors << "\n" << Describe(r);
        }
        EXPECT_TRUE(doc["ok"].asBool()) << Describe(r);
        return doc;
    }

    void ExpectLiveVideo(const Json::Value& doc, int seconds) {
        const Json::Value& v = doc["video"];
        EXPECT_EQ(v["codec"].asString(), "H.264");
        EXPECT_EQ(v["width"].asInt(), 320);
        EXPECT_EQ(v["height"].asInt(), 240);
        // 25 frames a second, a key frame every 25; the first second may come in a burst.
        EXPECT_GE(v["frames"].asInt(), 25 * (seconds - 1)) << doc;
        EXPECT_GE(v["keyFrames"].asInt(), seconds - 1) << doc;
        EXPECT_NEAR(v["frameRate"].asDouble(), 25.0, 2.0) << doc;
        EXPECT_EQ(v["transport"].asString(), "TCP");
    }

    sim::RecorderSim sim_;
    std::unique_ptr<korb::test::RtspServer> rtsp_;
    std::string password_;
};

TEST_F(WindowsMediaTest, LiveCountsFramesAudioAndEvents) {
    ASSERT_NO_FATAL_FAILURE(StartRtsp({}));
    const Json::Value doc = HostJson({"live", "CH1_0", "--seconds", "3"});
    ExpectLiveVideo(doc, 3);
    EXPECT_TRUE(doc["audio"]["enabled"].asBool());
    EXPECT_GE(doc["audio"]["packets"].asInt(), 2 * 50) << doc;  // 20 ms G.711 packets
    EXPECT_GE(doc["events"]["recordStatus"].asInt(), 1) << doc;
    EXPECT_GE(doc["events"]["metadataDocuments"].asInt(), 3) << doc;
    EXPECT_GE(doc["events"]["motion"].asInt(), 1) << doc;
    EXPECT_FALSE(doc["interrupted"].asBool());
}

TEST_F(WindowsMediaTest, SnapshotIsTheTestPatternAsPng) {
    korb::test::RtspServerOptions options;
    options.extraArguments = {"--pattern", "smpte"};
    ASSERT_NO_FATAL_FAILURE(StartRtsp(options));
    ScratchFolder folder;
    const std::string path = folder.File("snapshot.png");
    const Json::Value doc = HostJson({"snapshot", "CH2_0", WindowsPath(path)});
    EXPECT_EQ(doc["width"].asInt(), 320);
    EXPECT_EQ(doc["height"].asInt(), 240);

    DecodedPicture picture;
    std::string error;
    ASSERT_TRUE(cli::testing::DecodeWithFfmpeg(path, &picture, &error)) << error;
    ASSERT_EQ(picture.width, 320);
    ASSERT_EQ(picture.height, 240);
    // The seven bars of the upper part, left to right.
    const int bars[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                            {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 7; ++i) {
        const uint8_t* p = picture.At((2 * i + 1) * picture.width / 14, picture.height / 4);
        for (int c = 0; c < 3; ++c) {
            if (bars[i][c] == 1) {
                EXPECT_GT(p[c], 150) << "bar " << i << " channel " << c;
            } else {
                EXPECT_LT(p[c], 60) << "bar " << i << " channel " << c;
            }
        }
    }
}

// The server is killed while live video runs and comes back on the same
// port: the stream opens again by itself and frames follow.
TEST_F(WindowsMediaTest, LiveComesBackAfterTheServerIsKilledAndRestarted) {
    korb::test::RtspServerOptions options;
    options.audio = false;
    options.metadata = false;
    ASSERT_NO_FATAL_FAILURE(StartRtsp(options));
    ProgramResult r;
    std::thread host([&] {
        r = Host({"--json", "--debug", "live", "CH1_0", "--seconds", "16"}, {{"KORB_DEBUG", "1"}});
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Established(rtsp_->port()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool connected = Established(rtsp_->port());
    if (connected) {
        // The connection comes before DESCRIBE, SETUP and PLAY: the stream
        // is open well within this, and the first frames are through.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        rtsp_->Kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_TRUE(rtsp_->Start()) << rtsp_->error();
    }
    host.join();
    ASSERT_TRUE(connected) << "korb-host.exe never reached the server\n" << Describe(r);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Openings count from 0.
    EXPECT_NE(r.err.find("open over TCP (opening 0)"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("reopening in "), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("open over TCP (opening 1)"), std::string::npos) << Describe(r);
    // Key frames of the second opening (one a second) after those of the first.
    const size_t json = r.out.find('{');
    ASSERT_NE(json, std::string::npos) << Describe(r);
    Json::Value doc;
    std::istringstream(r.out.substr(json)) >> doc;
    EXPECT_GE(doc["video"]["keyFrames"].asInt(), 4) << doc;
}

// Two-way audio: the server's backchannel sink receives exactly the mu-law
// of the file's samples.
TEST_F(WindowsMediaTest, TalkDeliversExactlyOurMuLaw) {
    ScratchFolder folder;
    korb::test::RtspServerOptions options;
    options.extraArguments = {"--backchannel", folder.File("backchannel.ulaw")};
    ASSERT_NO_FATAL_FAILURE(StartRtsp(options));

    // Four frames of 1024 samples (16-bit 8 kHz mono): a rising and falling tone.
    std::vector<int16_t> samples(4 * 1024);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(20000 * std::sin(i * 2 * M_PI * 440 / 8000) *
                                          (i < samples.size() / 2 ? 1.0 : 0.25));
    }
    const std::string file = folder.Write("tone.wav", MonoPcmWav(samples));
    std::string expected;
    for (int16_t s : samples) {
        expected.push_back(static_cast<char>(MuLaw(s)));
    }

    const ProgramResult r = Host({"--json", "talk", "CH1_0", WindowsPath(file)});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    Json::Value doc;
    std::istringstream(r.out) >> doc;
    EXPECT_EQ(doc["packets"].asInt(), 4);
    EXPECT_EQ(doc["accepted"].asInt(), 4);
    EXPECT_EQ(doc["backchannel"]["bytes"].asInt(), 4096) << doc;
    std::string received;
    for (int i = 0; i < 500 && received.size() < expected.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(folder.File("backchannel.ulaw"), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the sink's bytes differ from the mu-law of the file";
}

// A Digest-protected RTSP server: the library answers its challenge with the
// recorder's credentials, and frames flow.
TEST_F(WindowsMediaTest, LiveFromADigestProtectedServer) {
    korb::test::RtspServerOptions options;
    options.auth = "digest";
    options.user = sim_.user();
    options.password = sim_.password();
    options.metadata = false;
    ASSERT_NO_FATAL_FAILURE(StartRtsp(options));
    const Json::Value doc = HostJson({"live", "CH1_0", "--seconds", "3"});
    ExpectLiveVideo(doc, 3);
    EXPECT_GE(doc["audio"]["packets"].asInt(), 2 * 50) << doc;
}

// A server that offers RTP over UDP alone: the library sets the stream up
// again over UDP (Winsock datagram sockets inside FFmpeg) and frames flow.
TEST_F(WindowsMediaTest, LiveOverUdpFromAServerWithoutTcpTransport) {
    korb::test::RtspServerOptions options;
    options.udpOnly = true;
    options.metadata = false;
    ASSERT_NO_FATAL_FAILURE(StartRtsp(options));
    const Json::Value doc = HostJson({"live", "CH1_0", "--seconds", "3"});
    EXPECT_EQ(doc["video"]["transport"].asString(), "UDP") << doc;
    EXPECT_GE(doc["video"]["frames"].asInt(), 50) << doc;
    EXPECT_NEAR(doc["video"]["frameRate"].asDouble(), 25.0, 2.0) << doc;
    EXPECT_GE(doc["audio"]["packets"].asInt(), 2 * 50) << doc;
}

// What a camera that is gone or sends garbage gets: a failure the user
// reads, in bounded time, and no crash.
TEST_F(WindowsMediaTest, GoneOrGarbageCamerasFailCleanly) {
    struct Case {
        const char* name;
        bool garbage;
        std::vector<std::string> errors;  // any of them
    } cases[] = {
        {"nothing listens", false, {"the plug-in could not start live video of CH1_0"}},
        // The stream does not open (no stream information within the probe)
        // or opens and brings no frame.
        {"random video payloads",
         true,
         {"the plug-in could not start live video of CH1_0", "no video frame of CH1_0 arrived"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korb::test::RtspServerOptions options;
        options.garbageVideo = c.garbage;
        options.audio = false;
        options.metadata = false;
        ASSERT_NO_FATAL_FAILURE(StartRtsp(options));
        if (!c.garbage) {
            rtsp_->Stop();
        }
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = Host({"live", "CH1_0", "--seconds", "3"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(std::any_of(c.errors.begin(), c.errors.end(), [&](const std::string& e) {
            return r.err.find(e) != std::string::npos;
        })) << Describe(r);
    }
}

// The stage installed below a Windows path with a drive letter, backslashes,
// spaces and letters beyond ASCII: the plug-in finds its RTSP library in the
// DrexaCodecLib folder beside its own, and live video works.
TEST_F(WindowsMediaTest, LoaderFindsTheLibraryBelowAWindowsPathWithSpacesAndUmlauts) {
    ASSERT_NO_FATAL_FAILURE(StartRtsp({}));
    ScratchFolder folder;
    const std::string stage = folder.File("Programme (x86)/Überwachung Kamera ÄÖ");
    namespace fs = std::filesystem;
    fs::create_directories(stage);
    for (const char* part : {"bin", "plugins", "DrexaCodecLib"}) {
        fs::copy(FromEnvironment("KORB_WIN32_STAGE") + "/" + part, stage + "/" + part,
                 fs::copy_options::recursive);
    }
    const std::string plugin = WindowsPath(stage) + "\\plugins\\KORB.dll";
    // Wine reads Linux file names and arguments as UTF-8 in a UTF-8 locale.
    const ProgramResult r = Host({"--plugin", plugin, "--debug", "live", "CH1_0", "--seconds", "2"},
                                 {{"LC_ALL", "C.UTF-8"}}, stage);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string library = WindowsPath(stage) + "\\DrexaCodecLib\\DrexaRTSP_Client.dll";
    EXPECT_NE(r.err.find("load rtsp dir: " + library), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("load rtsp dll sucess"), std::string::npos) << Describe(r);
    EXPECT_NE(r.out.find("CH1_0: H.264 320x240, "), std::string::npos) << Describe(r);
}

}  // namespace
}  // namespace korb
