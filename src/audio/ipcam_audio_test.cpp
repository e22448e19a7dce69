#include "audio/ipcam_audio.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_compressor.h"
#include "device/device_record.h"
#include "host_api/defaults/login_defaults.h"
#include "platform/capture/test_capture_source.h"
#include "platform/testing/capturing_sink.h"
#include "stream/testing/fake_rtsp_client.h"

namespace korb {
namespace {

using namespace std::chrono_literals;

using ControlCall = testing::FakeRtspClient::ControlCall;
using FakeLibrary = testing::FakeRtspClient;

// PCM that differs from sample to sample, as bytes.
std::vector<uint8_t> Pcm(size_t bytes, int seed) {
    std::vector<uint8_t> pcm(bytes);
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (uint8_t& b : pcm) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return pcm;
}

// G.711 mu-law of little-endian 16-bit PCM, sample by sample.
std::vector<uint8_t> MuLaw(const uint8_t* pcm, size_t bytes) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        int16_t sample = 0;
        memcpy(&sample, pcm + i, sizeof sample);
        out.push_back(MuLawEncode(sample));
    }
    return out;
}

HostAudioData Record(const std::vector<uint8_t>& data, const HostAudioExtra* extra,
                     uint32_t kind = kHostAudioExtraData1) {
    return HostAudioData{data.data(), static_cast<uint32_t>(data.size()), kind, extra};
}

class IPCamAudioTest : public ::testing::Test {
protected:
    IPCamAudioTest() {
        InitLoginInfo(&login);
        record.channel = 1;
    }

    // No caches: the capability refresh before two-way audio is left out.
    std::unique_ptr<IPCamAudio> MakeAudio(IRTSP_Client* lib) {
        CameraContext camera;
        camera.index = 0;
        camera.login = &login;
        camera.library = lib;
        camera.record = &record;
        return std::make_unique<IPCamAudio>(camera);
    }

    testing::CapturingSink sink;
    LoginInfo login;
    DeviceRecord record;
    FakeLibrary library;
    const HostAudioExtra pcm{kHostAudioPcm};
    const HostAudioExtra g711{kHostAudioG711};
};

TEST_F(IPCamAudioTest, ReceivedAudioAndCommands) {
    auto audio = MakeAudio(&library);
    EXPECT_TRUE(audio->GetStream(0, 0, 0));
    EXPECT_TRUE(audio->GetRawData(true, 0, 0));
    library.enableAudioResult = false;
    EXPECT_FALSE(audio->GetRawData(false, 0, 0)) << "the library's answer reaches the host";
    EXPECT_EQ(library.AudioSwitches(), (std::vector<bool>{true, false}));
    EXPECT_EQ(sink.Count("[DX-KORB] Audio GetStream\n"), 1u);
    EXPECT_EQ(sink.Count("[DX-KORB] Audio GetRawData\n"), 2u);

    EXPECT_TRUE(audio->AudioCommand(3, 0, 0));
    EXPECT_TRUE(library.Controls().empty()) << "other command types do nothing";

    auto without = MakeAudio(nullptr);
    EXPECT_FALSE(without->GetStream(0, 0, 0));
    EXPECT_FALSE(without->GetRawData(true, 0, 0));
    EXPECT_FALSE(without->StartAudioSending(true, 0, 0));
    HostAudioData g = Record(Pcm(100, 1), &g711);
    EXPECT_TRUE(without->SendAudioData(&g, 0)) << "nothing to send to, not an error of the data";
}

// Host PCM goes out in whole frames of 2048 bytes (1024 encoded), at most four
// per call; what is left waits for the next call; a block that does not fit
// the FIFO any more is dropped.
TEST_F(IPCamAudioTest, HostPcmGoesOutInWholeFrames) {
    struct Step {
        size_t bytes;
        bool accepted;
        size_t sent;  // encoded bytes of this call, 0: no send
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"part of a frame waits", {{1000, true, 0}, {1048, true, 1024}}},
        {"four frames at most, 1808 bytes kept", {{10000, true, 4096}, {240, true, 1024}}},
        {"frames left over go with the next call", {{16384, true, 4096}, {0, true, 4096}}},
        {"a full FIFO drops the block", {{48000, true, 4096}, {9000, false, 0}, {1, true, 4096}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibrary lib;
        auto audio = MakeAudio(&lib);
        std::vector<uint8_t> accepted;  // what the FIFO took, in order
        size_t encodedSoFar = 0;
        size_t expectedSends = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::vector<uint8_t> data = Pcm(step.bytes, static_cast<int>(i));
            HostAudioData r = Record(data, &pcm);
            EXPECT_EQ(audio->Convert2WayAudioData(&r), step.accepted) << "step " << i;
            if (step.accepted) {
                accepted.insert(accepted.end(), data.begin(), data.end());
            }
            expectedSends += step.sent > 0 ? 1 : 0;
            std::vector<ControlCall> sends = lib.Sends();
            ASSERT_EQ(sends.size(), expectedSends) << "step " << i;
            if (step.sent > 0) {
                const std::vector<uint8_t>& got = sends.back().data;
                ASSERT_EQ(got.size(), step.sent) << "step " << i;
                EXPECT_EQ(got, MuLaw(accepted.data() + encodedSoFar * 2, step.sent * 2))
                    << "step " << i;
                encodedSoFar += step.sent;
            }
        }
    }
}

// One frame of host PCM goes out as one packet of half its size, and the
// line says so.
TEST_F(IPCamAudioTest, HostPcmFrameGoesOutAsOnePacket) {
    auto audio = MakeAudio(&library);
    std::vector<uint8_t> data = Pcm(2048, 7);
    HostAudioData r = Record(data, &pcm);
    ASSERT_TRUE(audio->SendAudioData(&r, 0));
    const std::vector<ControlCall> sends = library.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].data, MuLaw(data.data(), data.size()));
    EXPECT_EQ(sink.CountLine("[DX-KORB] Af Input2WayAudioData  Codec(7) InputSize(2048) "
                             "EncodSize(1024) \n"),
              1u);
}

// G.711 from the host goes out as it came, in one call, and does not wait
// for the lock that a PCM block holds while the library sends it.
TEST_F(IPCamAudioTest, HostG711PassesThroughWithoutTheLock) {
    auto audio = MakeAudio(&library);
    library.HoldSends(true);
    std::vector<uint8_t> block = Pcm(2048, 3);
    HostAudioData pcmRecord = Record(block, &pcm);
    std::thread pcmSender([&] { audio->Convert2WayAudioData(&pcmRecord); });
    ASSERT_TRUE(library.WaitInSend()) << "the PCM block is inside Control 6";

    std::vector<uint8_t> coded = Pcm(333, 4);
    HostAudioData g = Record(coded, &g711);
    std::thread g711Sender([&] { EXPECT_TRUE(audio->SendAudioData(&g, 0)); });
    ASSERT_TRUE(library.WaitSends(2)) << "G.711 waited for the PCM path's lock";
    library.HoldSends(false);
    pcmSender.join();
    g711Sender.join();

    std::vector<ControlCall> sends = library.Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[1].packet, coded.data()) << "the host's own buffer, not a copy";
    EXPECT_EQ(sends[1].data, coded);
    EXPECT_EQ(sink.Count("[DX-KORB] Convert2WayAudioData codec is G711\n"), 1u);
}

TEST_F(IPCamAudioTest, HostRecordsThatAreNotSent) {
    auto audio = MakeAudio(&library);
    EXPECT_FALSE(audio->SendAudioData(nullptr, 0));
    std::vector<uint8_t> data = Pcm(4096, 5);
    HostAudioData noExtra = Record(data, &pcm, 0);
    EXPECT_FALSE(audio->Convert2WayAudioData(&noExtra));
    EXPECT_TRUE(audio->SendAudioData(&noExtra, 0)) << "true whatever the conversion answered";
    EXPECT_EQ(sink.Count("[DX-KORB] Convert2WayAudioData NO AUD_EXTRA_DATA1\n"), 2u);
    HostAudioData nullExtra = Record(data, nullptr);
    EXPECT_FALSE(audio->Convert2WayAudioData(&nullExtra));
    const HostAudioExtra other{5};
    HostAudioData unknown = Record(data, &other);
    EXPECT_TRUE(audio->Convert2WayAudioData(&unknown));
    EXPECT_EQ(sink.Count("[DX-KORB] Convert2WayAudio NO support audio format\n"), 1u);
    EXPECT_TRUE(library.Controls().empty());
}

TEST_F(IPCamAudioTest, ChannelZeroRefusesTwoWayAudio) {
    TestCaptureSource source;
    record.channel = 0;
    auto audio = MakeAudio(&library);
    EXPECT_FALSE(audio->StartAudioSending(true, 0, 0));
    EXPECT_FALSE(audio->AudioCommand(1, 0, 0));
    EXPECT_FALSE(audio->StartAudioSending(false, 0, 0));
    EXPECT_TRUE(library.Controls().empty());
    EXPECT_EQ(source.DevicesCreated(), 0);
}

// Switching on twice makes one capture and one thread; off ends both.
TEST_F(IPCamAudioTest, MicrophoneSwitchedOnTwiceIsOneCapture) {
    TestCaptureSource source;
    auto audio = MakeAudio(&library);
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));
    ASSERT_TRUE(audio->AudioCommand(1, 0, 0));
    EXPECT_EQ(source.DevicesCreated(), 1);
    EXPECT_TRUE(source.Started());
    EXPECT_EQ(source.LastFormat().samples_per_sec, 8000u);
    EXPECT_EQ(source.LastFormat().bits_per_sample, 16);
    EXPECT_EQ(source.LastBufferBytes(), 4096u);
    EXPECT_EQ(library.Count(kRtspControlTwoWayAudioOn), 2);

    ASSERT_TRUE(audio->AudioCommand(2, 0, 0));
    EXPECT_EQ(library.Count(kRtspControlTwoWayAudioOff), 1);
    EXPECT_FALSE(source.Started());
    EXPECT_EQ(sink.Count("[DX-KORB] Start AudCalProc\n"), 1u);
    EXPECT_EQ(sink.Count("[DX-KORB] Stop AudCalProc\n"), 1u);
    EXPECT_EQ(sink.Count("[DX-KORB] Aud2WayEnable Enable\n"), 2u);
    EXPECT_EQ(sink.Count("[DX-KORB] Aud2WayEnable Disable\n"), 1u);

    // On again after off: a new capture.
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));
    EXPECT_EQ(source.DevicesCreated(), 2);
}

// The microphone pipeline never falls more than four frames behind: of six
// frames waiting, four are sent and two dropped.
TEST_F(IPCamAudioTest, MicrophoneSendsFourOfSixFramesAndDropsTwo) {
    TestCaptureSource source;
    auto audio = MakeAudio(&library);
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(Pcm(IPCamAudio::kFrameBytes, 100 + i));
    }

    // Hold the audio thread inside the send of frame 0 while six more arrive.
    library.HoldSends(true);
    source.Feed(frames[0].data(), frames[0].size());
    ASSERT_TRUE(library.WaitInSend());
    for (int i = 1; i <= 6; ++i) {
        source.Feed(frames[i].data(), frames[i].size());
    }
    ASSERT_TRUE(source.WaitHalvesTaken(7, 5000)) << "all six are in the FIFO";
    library.HoldSends(false);
    ASSERT_TRUE(library.WaitSends(2));
    // The leftover frames are dropped after the send returns and its line is
    // written; frame 7 must not arrive before that, or it would be dropped too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (
        (sink.Count("[DX-KORB] SendAudDataFromMic, res=1\n") < 2 || audio->MicFifoBytes() != 0) &&
        std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(audio->MicFifoBytes(), 0u) << "frames 5 and 6 are dropped";
    // Frame 7 shows what happened to frames 5 and 6.
    source.Feed(frames[7].data(), frames[7].size());
    ASSERT_TRUE(library.WaitSends(3));
    ASSERT_TRUE(audio->StartAudioSending(false, 0, 0));

    std::vector<ControlCall> sends = library.Sends();
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].data, MuLaw(frames[0].data(), frames[0].size()));
    std::vector<uint8_t> four;
    for (int i = 1; i <= 4; ++i) {
        std::vector<uint8_t> coded = MuLaw(frames[i].data(), frames[i].size());
        four.insert(four.end(), coded.begin(), coded.end());
    }
    EXPECT_EQ(sends[1].data, four);
    EXPECT_EQ(sends[2].data, MuLaw(frames[7].data(), frames[7].size()))
        << "frames 5 and 6 were dropped";
    EXPECT_NE(sends[0].thread, std::this_thread::get_id()) << "sent by the audio thread";
    EXPECT_EQ(sink.Count("[DX-KORB] SendAudDataFromMic, res=1\n"), 3u);
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// With less than a frame waiting the audio thread sleeps between looks
// instead of spinning on the FIFO.
TEST_F(IPCamAudioTest, AudioThreadIdlesWithoutSpinning) {
    TestCaptureSource source;
    auto audio = MakeAudio(&library);
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));
    std::vector<uint8_t> part = Pcm(1000, 9);
    source.Feed(part.data(), part.size());  // less than a half: never a frame
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(600ms);
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu, wall * 0.25) << "the idle audio thread keeps a core busy";
    EXPECT_TRUE(library.Sends().empty());
    ASSERT_TRUE(audio->StartAudioSending(false, 0, 0));
}

// Switching on fails, and leaves nothing running, when the camera takes no
// backchannel, the microphone cannot be opened, or there is no library.
TEST_F(IPCamAudioTest, SwitchingOnFails) {
    struct Case {
        const char* name;
        bool openAnswer;
        int micOpenResult;
        const char* line;
    } cases[] = {
        {"no backchannel", false, 0, "[DX-KORB] Aud2WayEnable: the camera opened no backchannel\n"},
        {"no microphone", true, -19, "[DX-KORB] Mic Open Fail\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::CapturingSink lines;
        TestCaptureSource source;
        source.SetOpenResult(c.micOpenResult);
        FakeLibrary lib;
        lib.twoWayOnResult = c.openAnswer;
        auto audio = MakeAudio(&lib);
        EXPECT_FALSE(audio->StartAudioSending(true, 0, 0));
        EXPECT_EQ(lines.Count(c.line), 1u);
        EXPECT_EQ(lines.Count("[DX-KORB] Start AudCalProc\n"), 0u);
        EXPECT_FALSE(source.Started());

        // Once the cause is gone, switching on works.
        source.SetOpenResult(0);
        lib.twoWayOnResult = true;
        EXPECT_TRUE(audio->StartAudioSending(true, 0, 0));
        EXPECT_TRUE(source.Started());
    }
}

// The part's end ends two-way audio: thread, capture and backchannel.
TEST_F(IPCamAudioTest, DestructionEndsTwoWayAudio) {
    TestCaptureSource source;
    auto audio = MakeAudio(&library);
    ASSERT_TRUE(audio->StartAudioSending(true, 0, 0));
    std::vector<uint8_t> data = Pcm(3000, 2);
    HostAudioData r = Record(data, &pcm);
    audio->SendAudioData(&r, 0);
    audio.reset();
    EXPECT_EQ(library.Count(kRtspControlTwoWayAudioOff), 1);
    EXPECT_FALSE(source.Started());
    EXPECT_EQ(sink.Count("[DX-KORB] Stop AudCalProc\n"), 1u);
}

}  // namespace
}  // namespace korb
