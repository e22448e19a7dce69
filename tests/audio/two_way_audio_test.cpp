// Two-way audio end to end: the audio part with the staged RTSP client
// library (loaded as the plug-in loads it) against GStreamer's ONVIF RTSP
// server on 127.0.0.1, whose backchannel sink writes the mu-law it receives to
// a file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_compressor.h"
#include "audio/ipcam_audio.h"
#include "device/device_record.h"
#include "fixtures/rtsp_server_fixture.h"
#include "fixtures/staged_rtsp_library.h"
#include "host_api/durer_interfaces.h"
#include "platform/capture/test_capture_source.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

using namespace std::chrono_literals;
using test::RtspServer;
using test::RtspServerOptions;

const test::StagedRtspLibrary& TheLibrary() {
    return test::TheStagedRtspLibrary(KORB_STAGE_DIR);
}

// The stream's own deliveries do not matter here.
class QuietCallback final : public CDURerIObjectCallback {
public:
    void CameraInfoCallback(void*, uint32_t) override {}
    void AccessPermissionCallback(void*, uint32_t) override {}
    void VideoRawCallback(void*, uint32_t) override {}
    void VideoBmpCallback(void*, uint32_t) override {}
    void GetVideoInfoCallback(void*, uint32_t) override {}
    void AudioRawCallback(void*, uint32_t) override {}
    void AudioStreamCallback(void*, uint32_t) override {}
    void GetAudioInfoCallback(void*, uint32_t) override {}
    void EventCallback(HostEventRecord*, uint32_t) override {}
    void Extend(int32_t, void*, uint32_t) override {}
};

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A sine tone as 16-bit little-endian PCM at 8000 Hz.
std::vector<uint8_t> Tone(size_t bytes) {
    std::vector<uint8_t> pcm(bytes);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const size_t n = i / 2;
        const int16_t s = static_cast<int16_t>(12000 * ((n % 20) < 10 ? 1 : -1) * (n % 10) / 10 +
                                               static_cast<int>(n * 7 % 300));
        pcm[i] = static_cast<uint8_t>(s & 0xff);
        pcm[i + 1] = static_cast<uint8_t>((s >> 8) & 0xff);
    }
    return pcm;
}

// What the audio part must produce for that PCM: the compressor's own output.
std::vector<uint8_t> Encoded(const std::vector<uint8_t>& pcm) {
    CAudioCompressor compressor;
    EXPECT_TRUE(compressor.SetCompressType(8));
    std::vector<int16_t> samples(pcm.size() / 2);
    memcpy(samples.data(), pcm.data(), samples.size() * 2);
    std::vector<uint8_t> out(samples.size() + 8);
    out.resize(static_cast<size_t>(
        compressor.StreamEncode(samples.data(), static_cast<int>(samples.size()), out.data())));
    return out;
}

class TwoWayAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        const test::StagedRtspLibrary& lib = TheLibrary();
        ASSERT_NE(lib.handle, nullptr) << lib.error;
        ASSERT_NE(lib.create, nullptr);
        ASSERT_NE(lib.release, nullptr);
        char dir[] = "/tmp/korb_backchannel_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory_ = dir;
        sinkFile = directory_ + "/received.ulaw";
        InitLoginInfo(&login);
        record.channel = 1;
    }

    void TearDown() override {
        audio.reset();
        if (client != nullptr) {
            client->Stop();
            TheLibrary().release(client);
        }
        server.reset();
        std::remove(sinkFile.c_str());
        rmdir(directory_.c_str());
    }

    // A server with (or without) a backchannel and a started stream from it.
    void StartStream(bool backchannel, const std::string& auth = "none") {
        RtspServerOptions options;
        options.auth = auth;
        if (auth != "none") {
            options.user = "operator";
            options.password = "t@lk back";
        }
        if (backchannel) {
            options.extraArguments = {"--backchannel", sinkFile};
        }
        server = std::make_unique<RtspServer>(options);
        ASSERT_TRUE(server->Start()) << server->error();
        client = TheLibrary().create();
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(client->Start(server->Url().c_str(), options.user.c_str(),
                                  options.password.c_str(), 1, 0, false, &callback, 15));
        CameraContext camera;
        camera.index = 0;
        camera.login = &login;
        camera.library = client;
        camera.record = &record;
        audio = std::make_unique<IPCamAudio>(camera);
    }

    // Waits until the sink holds at least that many bytes; returns them.
    std::vector<uint8_t> WaitForSink(size_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<uint8_t> got = ReadFile(sinkFile);
        while (got.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            got = ReadFile(sinkFile);
        }
        return got;
    }

    bool Send(const std::vector<uint8_t>& coded) {
        RtspAudioPacket packet = {coded.data(), static_cast<uint32_t>(coded.size())};
        return client->Control(kRtspControlSendAudio, &packet);
    }

    std::string directory_;
    std::string sinkFile;
    LoginInfo login;
    DeviceRecord record;
    QuietCallback callback;
    TestCaptureSource microphone;  // every capture of the audio part records from here
    std::unique_ptr<RtspServer> server;
    IRTSP_Client* client = nullptr;
    std::unique_ptr<IPCamAudio> audio;
};

struct PathCase {
    const char* name;
    const char* auth;
    bool fromMicrophone;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoWayAudioPathTest : public TwoWayAudioTest,
                            public ::testing::WithParamInterface<PathCase> {};

// What goes in as PCM, from the host or the microphone, reaches the camera's
// backchannel sink as exactly the mu-law of our encoding.
TEST_P(TwoWayAudioPathTest, CameraReceivesExactlyOurMuLaw) {
    const PathCase& c = GetParam();
    StartStream(true, c.auth);
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));

    std::vector<uint8_t> pcm;
    if (c.fromMicrophone) {
        pcm = Tone(3 * IPCamAudio::kFrameBytes);
        microphone.Feed(pcm.data(), pcm.size());
    } else {
        // Ten host blocks of 1000 bytes: four whole frames go out, 1808 bytes wait.
        const std::vector<uint8_t> all = Tone(10000);
        const HostAudioExtra extra{kHostAudioPcm};
        for (size_t offset = 0; offset < all.size(); offset += 1000) {
            HostAudioData block = {all.data() + offset, 1000, kHostAudioExtraData1, &extra};
            ASSERT_TRUE(audio->SendAudioData(&block, 0));
        }
        pcm.assign(all.begin(), all.begin() + 4 * IPCamAudio::kFrameBytes);
    }
    const std::vector<uint8_t> expected = Encoded(pcm);
    ASSERT_EQ(expected.size(), pcm.size() / 2);
    std::vector<uint8_t> received = WaitForSink(expected.size());
    EXPECT_EQ(received, expected);

    ASSERT_TRUE(audio->StartAudioSending(false, 0, 0));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ReadFile(sinkFile).size(), expected.size()) << "nothing more after switching off";
}

INSTANTIATE_TEST_SUITE_P(Paths, TwoWayAudioPathTest,
                         ::testing::Values(PathCase{"HostPcm", "none", false},
                                           PathCase{"HostPcmBasic", "basic", false},
                                           PathCase{"HostPcmDigest", "digest", false},
                                           PathCase{"MicrophoneDigest", "digest", true}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// A server without a backchannel answers 551: option 4 fails, and so does
// switching two-way audio on.
TEST_F(TwoWayAudioTest, ServerWithoutBackchannelRefuses) {
    StartStream(false);
    uint32_t scratch = 0;
    EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOn, &scratch));
    EXPECT_FALSE(Send(std::vector<uint8_t>(160, 0xff)));
    EXPECT_FALSE(audio->StartAudioSending(true, 0, 0));
    EXPECT_EQ(microphone.DevicesCreated(), 0) << "no capture without a backchannel";
}

// G.711 from the host goes out as it came; option 5 closes the backchannel
// and a second close has nothing to close.
TEST_F(TwoWayAudioTest, HostG711PassesThroughAndCloseEndsTheSession) {
    StartStream(true);
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));
    std::vector<uint8_t> coded(1234);
    for (size_t i = 0; i < coded.size(); ++i) {
        coded[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const HostAudioExtra extra{kHostAudioG711};
    HostAudioData block = {coded.data(), static_cast<uint32_t>(coded.size()), kHostAudioExtraData1,
                           &extra};
    ASSERT_TRUE(audio->SendAudioData(&block, 0));
    EXPECT_EQ(WaitForSink(coded.size()), coded);

    ASSERT_TRUE(audio->StartAudioSending(false, 0, 0));
    EXPECT_FALSE(Send(coded)) << "closed";
    EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOff, nullptr)) << "nothing left to close";
}

// When the camera drops the connection the backchannel fails; switching on
// again opens a new one.
TEST_F(TwoWayAudioTest, BrokenBackchannelOpensAgain) {
    StartStream(true);
    uint32_t scratch = 0;
    ASSERT_TRUE(client->Control(kRtspControlTwoWayAudioOn, &scratch));
    const std::vector<uint8_t> first(800, 0x55);
    ASSERT_TRUE(Send(first));
    ASSERT_EQ(WaitForSink(first.size()).size(), first.size());

    ASSERT_TRUE(server->DropClients());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool failed = false;
    while (!failed && std::chrono::steady_clock::now() < deadline) {
        failed = !Send(std::vector<uint8_t>(160, 0x66));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(failed) << "sending on a dropped connection keeps succeeding";

    // The server may still be tearing the old session down: a host asks again.
    bool reopened = false;
    const auto reopen_deadline = std::chrono::steady_clock::now() + 10s;
    while (!reopened && std::chrono::steady_clock::now() < reopen_deadline) {
        reopened = client->Control(kRtspControlTwoWayAudioOn, &scratch);
        if (!reopened) {
            std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_TRUE(reopened);
    const std::vector<uint8_t> second(480, 0x77);
    ASSERT_TRUE(Send(second));
    std::vector<uint8_t> received = WaitForSink(first.size() + second.size());
    ASSERT_GE(received.size(), first.size() + second.size());
    EXPECT_EQ(std::vector<uint8_t>(received.end() - second.size(), received.end()), second);
    EXPECT_TRUE(client->Control(kRtspControlTwoWayAudioOff, nullptr));
}

// A camera that accepts the connection and never answers cannot hold option 4
// longer than one answer's bound.
TEST_F(TwoWayAudioTest, HungServerFailsWithinTheBound) {
    StartStream(true);
    ASSERT_TRUE(server->Freeze());
    uint32_t scratch = 0;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOn, &scratch));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8s);
    ASSERT_TRUE(server->Thaw());
}

// Option 4 needs the URL of a started stream.
TEST_F(TwoWayAudioTest, BackchannelNeedsAStartedStream) {
    StartStream(true);
    ASSERT_TRUE(client->Stop());
    uint32_t scratch = 0;
    EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOn, &scratch));
}

}  // namespace
}  // namespace korb
