// The staged library against a real RTSP server on 127.0.0.1, loaded the way
// the plug-in loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/rtsp_server_fixture.h"
#include "fixtures/staged_rtsp_library.h"
#include "host_api/durer_interfaces.h"
#include "stderr_capture.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

using namespace std::chrono_literals;
using test::RtspServer;
using test::RtspServerOptions;

constexpr auto kWait = 10s;  // bound of every wait for something the stream must bring

const test::StagedRtspLibrary& TheLibrary() {
    return test::TheStagedRtspLibrary(KORB_STAGE_DIR);
}

// NAL unit types of an Annex B buffer.
std::vector<int> NalTypes(const uint8_t* data, size_t size, bool h265) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            uint8_t head = data[i + 3];
            types.push_back(h265 ? (head >> 1) & 0x3f : head & 0x1f);
            i += 2;
        }
    }
    return types;
}

bool Has(const std::vector<int>& types, int type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

struct FrameSeen {
    RtspVideoFrame record;
    std::vector<int> nalTypes;
    bool startsWithStartCode;
    std::vector<uint8_t> data;  // key frames only, when the test keeps them
};

struct PictureSeen {
    RtspPicture record;
    bool varied;                // not one flat value: something was decoded
    std::vector<uint8_t> data;  // the first picture of a key frame, when the test keeps it
};

struct AudioSeen {
    RtspAudioFrame record;
    int peak;  // largest PCM sample magnitude (PCM records)
};

struct DocumentSeen {
    int32_t type;
    uint32_t kind;
    std::string text;
    bool terminated;
};

// Records every call of the library, as a host would receive them.
class RecordingCallback final : public CDURerIObjectCallback {
public:
    std::function<void(const RtspVideoFrame&)> onFrame;  // runs inside VideoRawCallback
    bool keepData = false;  // keep key frames and the first picture of a key frame
    bool keptPicture = false;

    void VideoRawCallback(void* record, uint32_t) override {
        Enter();
        const auto* frame = static_cast<const RtspVideoFrame*>(record);
        FrameSeen seen{*frame,
                       NalTypes(frame->data, frame->length, frame->codec == kRtspVideoH265),
                       frame->length >= 4 && frame->data[0] == 0 && frame->data[1] == 0 &&
                           (frame->data[2] == 1 || (frame->data[2] == 0 && frame->data[3] == 1)),
                       {}};
        seen.record.data = nullptr;
        if (keepData && frame->keyFrame != 0) {
            seen.data.assign(frame->data, frame->data + frame->length);
        }
        Record([&] { frames.push_back(std::move(seen)); });
        if (onFrame) {
            onFrame(*frame);
        }
        Leave();
    }
    void VideoBmpCallback(void* record, uint32_t) override {
        Enter();
        const auto* picture = static_cast<const RtspPicture*>(record);
        bool varied = false;
        for (uint32_t i = 1; i < picture->length && !varied; i += 97) {
            varied = picture->data[i] != picture->data[0];
        }
        PictureSeen seen{*picture, varied, {}};
        seen.record.data = nullptr;
        Record([&] {
            // The first picture of a key frame (its frame came before it).
            if (keepData && !keptPicture) {
                for (const FrameSeen& f : frames) {
                    if (f.record.keyFrame != 0 && f.record.timestampUs == picture->timestampUs) {
                        seen.data.assign(picture->data, picture->data + picture->length);
                        keptPicture = true;
                    }
                }
            }
            pictures.push_back(std::move(seen));
        });
        Leave();
    }
    void GetVideoInfoCallback(void* record, uint32_t) override {
        Enter();
        RtspVideoInfo info = *static_cast<const RtspVideoInfo*>(record);
        Record([&] {
            infos.push_back(info);
            infoAfterFrames.push_back(frames.size());
        });
        Leave();
    }
    void AudioRawCallback(void* record, uint32_t) override {
        Enter();
        const auto* a = static_cast<const RtspAudioFrame*>(record);
        AudioSeen seen{*a, 0};
        if (a->bitsPerSample == 16) {
            for (uint32_t i = 0; i + 1 < a->length; i += 2) {
                int16_t v;
                memcpy(&v, a->data + i, 2);
                seen.peak = std::max(seen.peak, std::abs(static_cast<int>(v)));
            }
        }
        Record([&] { audio.push_back(seen); });
        Leave();
    }
    void Extend(int32_t type, void* data, uint32_t) override {
        Enter();
        const auto* extend = static_cast<const RtspExtendData*>(data);
        DocumentSeen seen{
            type, extend->kind,
            std::string(reinterpret_cast<const char*>(extend->payload), extend->length),
            extend->payload[extend->length] == 0};
        Record([&] { documents.push_back(seen); });
        Leave();
    }
    void CameraInfoCallback(void*, uint32_t) override { Unexpected(); }
    void AccessPermissionCallback(void*, uint32_t) override { Unexpected(); }
    void AudioStreamCallback(void*, uint32_t) override { Unexpected(); }
    void GetAudioInfoCallback(void*, uint32_t) override { Unexpected(); }
    void EventCallback(HostEventRecord*, uint32_t) override { Unexpected(); }

    // Waits until `done` holds (checked under the lock) or the bound passes.
    template <typename Pred>
    bool WaitFor(Pred done, std::chrono::milliseconds bound = kWait) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [&] { return done(); });
    }

    // From now on every call counts as late.
    void MarkStopped() { stopped = true; }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FrameSeen> frames;
    std::vector<PictureSeen> pictures;
    std::vector<RtspVideoInfo> infos;
    std::vector<size_t> infoAfterFrames;
    std::vector<AudioSeen> audio;
    std::vector<DocumentSeen> documents;
    std::atomic<int> lateCalls{0};
    std::atomic<int> overlappingCalls{0};
    std::atomic<int> unexpectedCalls{0};
    std::atomic<int> callsOnTestThread{0};
    std::thread::id testThread = std::this_thread::get_id();

private:
    template <typename F>
    void Record(F f) {
        std::lock_guard<std::mutex> lock(mutex);
        f();
        changed.notify_all();
    }
    void Enter() {
        if (stopped) {
            ++lateCalls;
        }
        if (++inCall > 1) {
            ++overlappingCalls;
        }
        if (std::this_thread::get_id() == testThread) {
            ++callsOnTestThread;
        }
    }
    void Leave() { --inCall; }
    void Unexpected() { ++unexpectedCalls; }

    std::atomic<bool> stopped{false};
    std::atomic<int> inCall{0};
};

class RtspClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        const test::StagedRtspLibrary& lib = TheLibrary();
        ASSERT_NE(lib.handle, nullptr) << lib.error;
        ASSERT_NE(lib.create, nullptr);
        ASSERT_NE(lib.release, nullptr);
        client = lib.create();
        ASSERT_NE(client, nullptr);
    }

    void TearDown() override {
        if (client != nullptr) {
            TheLibrary().release(client);
        }
        EXPECT_EQ(callback.overlappingCalls, 0) << "calls of one stream must not overlap";
        EXPECT_EQ(callback.unexpectedCalls, 0);
        EXPECT_EQ(callback.callsOnTestThread, 0) << "callbacks come from the library's thread";
    }

    void StartServer(const RtspServerOptions& options) {
        server = std::make_unique<RtspServer>(options);
        ASSERT_TRUE(server->Start()) << server->error();
    }

    bool StartClient(const std::string& user = "", const std::string& password = "",
                     uint32_t decodeFlags = 0) {
        return client->Start(server->Url().c_str(), user.c_str(), password.c_str(), 1, decodeFlags,
                             false, &callback, 15);
    }

    // Stop must return promptly and nothing may be delivered afterwards.
    void StopAndCheckFinal() {
        auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(client->Stop());
        callback.MarkStopped();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s) << "Stop hangs";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(callback.lateCalls, 0) << "a callback ran after Stop returned";
    }

    size_t Frames() {
        std::lock_guard<std::mutex> lock(callback.mutex);
        return callback.frames.size();
    }

    IRTSP_Client* client = nullptr;
    RecordingCallback callback;
    std::unique_ptr<RtspServer> server;
};

struct VideoCase {
    const char* name;
    const char* codec;
    bool inbandParameterSets;
    int width;
    int height;
};

void PrintTo(const VideoCase& c, std::ostream* os) {
    *os << c.name;
}

class RtspVideoTest : public RtspClientTest, public ::testing::WithParamInterface<VideoCase> {};

// Frames in order with growing timestamps; key frames carry their parameter
// sets (also when the server announces them only in the SDP) and decode.
TEST_P(RtspVideoTest, FramesArriveInOrderAndKeyFramesDecode) {
    const VideoCase& c = GetParam();
    RtspServerOptions options;
    options.codec = c.codec;
    options.inbandParameterSets = c.inbandParameterSets;
    options.width = c.width;
    options.height = c.height;
    StartServer(options);
    ASSERT_TRUE(StartClient());
    const bool h265 = std::string(c.codec) == "h265";
    const uint32_t codec = h265 ? kRtspVideoH265 : kRtspVideoH264;

    // The fixture sends a key frame every second: 40 frames hold at least one.
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 40; }));
    ASSERT_TRUE(client->EnableDecode());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.pictures.size() >= 5; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    ASSERT_EQ(callback.infos.size(), 1u);
    EXPECT_EQ(callback.infoAfterFrames[0], 0u) << "video information comes first";
    const RtspVideoInfo& info = callback.infos[0];
    EXPECT_EQ(info.size, sizeof(RtspVideoInfo));
    EXPECT_EQ(info.codec, codec);
    EXPECT_EQ(info.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(info.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(info.frameRateNum / std::max(info.frameRateDen, 1u), 25u);
    EXPECT_EQ(info.hasAudio, 1u);
    EXPECT_EQ(info.audioChannels, 1u);
    EXPECT_EQ(info.audioCodec, kRtspAudioG711Mulaw);
    EXPECT_EQ(info.audioSampleRate, 8000u);
    EXPECT_EQ(info.hasMetadata, 1u);
    EXPECT_EQ(info.generation, 0u);
    EXPECT_NE(info.parameterSets, nullptr);

    int keyFrames = 0;
    for (size_t i = 0; i < callback.frames.size(); ++i) {
        const FrameSeen& f = callback.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.record.size, sizeof(RtspVideoFrame));
        EXPECT_EQ(f.record.codec, codec);
        EXPECT_EQ(f.record.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(f.record.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(f.record.sequence, i);
        EXPECT_TRUE(f.startsWithStartCode);
        // The fields the bridge stamps are left to it.
        EXPECT_EQ(f.record.cameraNumber, 0u);
        EXPECT_EQ(f.record.hostFlag, 0u);
        EXPECT_EQ(f.record.extension, nullptr);
        if (i > 0) {
            EXPECT_GT(f.record.timestampUs, callback.frames[i - 1].record.timestampUs);
        }
        if (f.record.keyFrame != 0) {
            ++keyFrames;
            if (h265) {
                EXPECT_TRUE(Has(f.nalTypes, 32) && Has(f.nalTypes, 33) && Has(f.nalTypes, 34));
            } else {
                EXPECT_TRUE(Has(f.nalTypes, 7) && Has(f.nalTypes, 8));
            }
        }
    }
    EXPECT_GE(keyFrames, 1);
    for (const PictureSeen& p : callback.pictures) {
        EXPECT_EQ(p.record.pixelFormat, kRtspPixelRgb24);
        EXPECT_EQ(p.record.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(p.record.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(p.record.stride, static_cast<uint32_t>(c.width * 3));
        EXPECT_EQ(p.record.length, static_cast<uint32_t>(c.width * c.height * 3));
        EXPECT_TRUE(p.varied);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, RtspVideoTest,
    ::testing::Values(VideoCase{"H264", "h264", true, 320, 240},
                      VideoCase{"H264ParameterSetsOnlyInSdp", "h264", false, 320, 240},
                      VideoCase{"H265", "h265", true, 352, 288},
                      VideoCase{"H265ParameterSetsOnlyInSdp", "h265", false, 352, 288}),
    [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

// ffmpeg's own RGB picture of one coded key frame, or empty when it fails.
std::vector<uint8_t> FfmpegRgb(const std::vector<uint8_t>& keyFrame, bool h265, size_t bytes) {
    char dir[] = "/tmp/korb-colour-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return {};
    }
    const std::string in = std::string(dir) + "/key." + (h265 ? "h265" : "h264");
    const std::string out = std::string(dir) + "/picture.rgb";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(keyFrame.data()),
               static_cast<std::streamsize>(keyFrame.size()));
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f " +
                                std::string(h265 ? "hevc" : "h264") + " -i " + in +
                                " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + out;
    std::vector<uint8_t> rgb;
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(out, std::ios::binary);
        rgb.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
    if (rgb.size() != bytes) {
        rgb.clear();
    }
    return rgb;
}

struct ColourCase {
    const char* name;
    int width;
    int height;
    const char* colorimetry;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class RtspColourTest : public RtspClientTest, public ::testing::WithParamInterface<ColourCase> {};

// The picture converter uses the matrix and range the stream declares: SMPTE
// bars come out as ffmpeg's own conversion of the same coded picture.
TEST_P(RtspColourTest, BarsMatchFfmpegsConversion) {
    const ColourCase& c = GetParam();
    RtspServerOptions options;
    options.width = c.width;
    options.height = c.height;
    options.colorimetry = c.colorimetry;
    options.audio = false;
    options.metadata = false;
    options.extraArguments = {"--pattern", "smpte"};
    StartServer(options);
    callback.keepData = true;
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(client->EnableDecode());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.keptPicture; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    const PictureSeen* kept = nullptr;
    for (const PictureSeen& p : callback.pictures) {
        kept = kept == nullptr && !p.data.empty() ? &p : kept;
    }
    ASSERT_NE(kept, nullptr);
    const PictureSeen& picture = *kept;
    ASSERT_EQ(picture.record.width, static_cast<uint32_t>(c.width));
    ASSERT_EQ(picture.record.height, static_cast<uint32_t>(c.height));
    const FrameSeen* key = nullptr;
    for (const FrameSeen& f : callback.frames) {
        if (f.record.keyFrame != 0 && f.record.timestampUs == picture.record.timestampUs) {
            key = &f;
        }
    }
    ASSERT_NE(key, nullptr) << "the key frame the first picture came from";
    std::vector<uint8_t> reference = FfmpegRgb(key->data, false, picture.data.size());
    ASSERT_FALSE(reference.empty()) << "ffmpeg did not convert the key frame";
    int worst = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        worst = std::max(worst, std::abs(int{picture.data[i]} - int{reference[i]}));
    }
    RecordProperty("max_level_difference", worst);
    std::printf("%s: largest difference to ffmpeg's RGB: %d levels\n", c.name, worst);
    EXPECT_LE(worst, 3);
}

INSTANTIATE_TEST_SUITE_P(Matrices, RtspColourTest,
                         ::testing::Values(ColourCase{"Hd1080pBt709", 1920, 1080, "bt709"},
                                           ColourCase{"Sd640x480Bt601", 640, 480, "bt601"}),
                         [](const ::testing::TestParamInfo<ColourCase>& info) {
                             return info.param.name;
                         });

struct AudioCase {
    const char* name;
    const char* codec;
    int channels;
    uint32_t rate;
};

void PrintTo(const AudioCase& c, std::ostream* os) {
    *os << c.name;
}

class RtspAudioCodecTest : public RtspClientTest,
                           public ::testing::WithParamInterface<AudioCase> {};

// Audio other than G.711 reaches the host decoded: 16-bit PCM, mono, at the
// track's rate, with time running forward.
TEST_P(RtspAudioCodecTest, DecodedToMonoPcm) {
    const AudioCase& c = GetParam();
    RtspServerOptions options;
    options.audioCodec = c.codec;
    options.audioChannels = c.channels;
    options.metadata = false;
    StartServer(options);
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(client->EnableAudio(true));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.audio.size() >= 20; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    ASSERT_FALSE(callback.infos.empty());
    const RtspVideoInfo& info = callback.infos[0];
    EXPECT_EQ(info.hasAudio, 1u);
    EXPECT_EQ(info.audioCodec, kRtspAudioPcm16);
    EXPECT_EQ(info.audioSampleRate, c.rate);
    EXPECT_EQ(info.audioChannels, 1u);
    uint64_t samples = 0;
    for (size_t i = 0; i < callback.audio.size(); ++i) {
        const AudioSeen& a = callback.audio[i];
        SCOPED_TRACE("audio record " + std::to_string(i));
        EXPECT_EQ(a.record.codec, kRtspAudioPcm16);
        EXPECT_EQ(a.record.sampleRate, c.rate);
        EXPECT_EQ(a.record.channels, 1u);
        EXPECT_EQ(a.record.bitsPerSample, 16u);
        EXPECT_EQ(a.record.length % 2, 0u);
        EXPECT_EQ(a.record.sequence, i);
        samples += a.record.length / 2;
        if (i > 0) {
            EXPECT_GT(a.record.timestampUs, callback.audio[i - 1].record.timestampUs);
        }
    }
    // The test tone is a sine at 0.8 of full scale: decoded, not silence.
    EXPECT_GT(callback.audio.back().peak, 8000);
    const double seconds = static_cast<double>(callback.audio.back().record.timestampUs -
                                               callback.audio.front().record.timestampUs) /
                           1e6;
    EXPECT_NEAR(static_cast<double>(samples) / c.rate, seconds, 0.5)
        << "as many samples as the time they span";
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtspAudioCodecTest,
                         ::testing::Values(AudioCase{"Aac16kMono", "aac", 1, 16000},
                                           AudioCase{"Aac16kStereoMixedDown", "aac", 2, 16000},
                                           AudioCase{"G726At32kbit", "g726", 1, 8000}),
                         [](const ::testing::TestParamInfo<AudioCase>& info) {
                             return info.param.name;
                         });

// Frames in decode order (B-frames) and a key frame only every few seconds:
// every frame reaches the host with its size, and the first picture comes
// from the first key frame, nothing garbled before it.
TEST_F(RtspClientTest, BFramesAndALongGopArriveWholeAndDecode) {
    RtspServerOptions options;
    options.bFrames = 2;
    options.keyIntervalSeconds = 3;
    options.audio = false;
    options.metadata = false;
    StartServer(options);
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(client->EnableDecode());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.pictures.size() >= 10; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    ASSERT_EQ(callback.infos.size(), 1u);
    EXPECT_EQ(callback.infos[0].width, 320u);
    EXPECT_EQ(callback.infos[0].height, 240u);
    int backwards = 0;
    int keyFrames = 0;
    for (size_t i = 0; i < callback.frames.size(); ++i) {
        const RtspVideoFrame& f = callback.frames[i].record;
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        keyFrames += f.keyFrame != 0 ? 1 : 0;
        if (i > 0 && f.timestampUs < callback.frames[i - 1].record.timestampUs) {
            ++backwards;
        }
    }
    EXPECT_GT(backwards, 0) << "B-frames come in decode order";
    EXPECT_EQ(keyFrames, 1) << "about three seconds of stream";
    const int64_t keyTime = [&] {
        for (const FrameSeen& f : callback.frames) {
            if (f.record.keyFrame != 0) {
                return f.record.timestampUs;
            }
        }
        return int64_t{-1};
    }();
    EXPECT_EQ(callback.pictures.front().record.timestampUs, keyTime);
    for (const PictureSeen& p : callback.pictures) {
        EXPECT_TRUE(p.varied);
        EXPECT_GE(p.record.timestampUs, keyTime) << "nothing from before the first key frame";
    }
}

// Eight streams opening at once, each with its own encoder on the server:
// every one reports its picture size, whatever the probe found in time.
TEST_F(RtspClientTest, EightStreamsOpeningAtOnceAllReportTheirSize) {
    RtspServerOptions options;
    options.width = 640;
    options.height = 360;
    StartServer(options);
    constexpr int kStreams = 8;
    std::vector<IRTSP_Client*> clients;
    std::vector<std::unique_ptr<RecordingCallback>> callbacks;
    for (int i = 0; i < kStreams; ++i) {
        clients.push_back(TheLibrary().create());
        ASSERT_NE(clients.back(), nullptr);
        callbacks.push_back(std::make_unique<RecordingCallback>());
    }
    std::vector<std::thread> starts;
    std::atomic<int> started{0};
    const std::string url = server->Url();
    for (int i = 0; i < kStreams; ++i) {
        starts.emplace_back([&, i] {
            if (clients[i]->Start(url.c_str(), "", "", 1, 0, false, callbacks[i].get(), 15)) {
                ++started;
            }
        });
    }
    for (std::thread& t : starts) {
        t.join();
    }
    EXPECT_EQ(started, kStreams);
    for (int i = 0; i < kStreams; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        RecordingCallback& cb = *callbacks[i];
        EXPECT_TRUE(cb.WaitFor([&] { return cb.frames.size() >= 10; }, 20s));
        clients[i]->Stop();
        TheLibrary().release(clients[i]);
        std::lock_guard<std::mutex> lock(cb.mutex);
        ASSERT_FALSE(cb.infos.empty());
        EXPECT_EQ(cb.infoAfterFrames[0], 0u);
        EXPECT_EQ(cb.infos[0].width, 640u);
        EXPECT_EQ(cb.infos[0].height, 360u);
        for (const FrameSeen& f : cb.frames) {
            EXPECT_EQ(f.record.width, 640u);
            EXPECT_EQ(f.record.height, 360u);
        }
    }
}

// Start asks for YUV; Control 14 switches the running stream to RGB.
TEST_F(RtspClientTest, DecodeFlagsSelectYuvOrRgbWhileRunning) {
    RtspServerOptions options;
    options.width = 320;
    options.height = 180;
    StartServer(options);
    ASSERT_TRUE(StartClient("", "", kRtspDecodeYuv));
    ASSERT_TRUE(client->EnableDecode());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.pictures.size() >= 3; }));
    uint32_t rgb = 0;
    ASSERT_TRUE(client->Control(kRtspControlDecodeFlags, &rgb));
    ASSERT_TRUE(callback.WaitFor(
        [&] { return callback.pictures.back().record.pixelFormat == kRtspPixelRgb24; }));
    size_t switchedAt = 0;
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        switchedAt = callback.pictures.size() - 1;
    }
    ASSERT_TRUE(callback.WaitFor([&] { return callback.pictures.size() >= switchedAt + 3; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    const PictureSeen& yuv = callback.pictures.front();
    EXPECT_EQ(yuv.record.pixelFormat, kRtspPixelYuv420p);
    EXPECT_EQ(yuv.record.width, 320u);
    EXPECT_EQ(yuv.record.height, 180u);
    EXPECT_EQ(yuv.record.stride, 320u);
    EXPECT_EQ(yuv.record.chromaStride, 160u);
    EXPECT_EQ(yuv.record.length, 320u * 180u * 3 / 2);
    EXPECT_TRUE(yuv.varied);
    for (size_t i = switchedAt; i < callback.pictures.size(); ++i) {
        const PictureSeen& p = callback.pictures[i];
        EXPECT_EQ(p.record.pixelFormat, kRtspPixelRgb24);
        EXPECT_EQ(p.record.length, 320u * 180u * 3);
    }
}

TEST_F(RtspClientTest, AudioArrivesOnlyWhileEnabled) {
    StartServer({});
    ASSERT_TRUE(StartClient());
    // A second of streaming without audio enabled: frames, no audio.
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 25; }));
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        EXPECT_TRUE(callback.audio.empty());
    }
    ASSERT_TRUE(client->EnableAudio(true));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.audio.size() >= 15; }));
    ASSERT_TRUE(client->EnableAudio(false));
    std::this_thread::sleep_for(200ms);  // a packet in delivery may still land
    size_t whenDisabled = 0;
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        whenDisabled = callback.audio.size();
    }
    size_t framesThen = Frames();
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= framesThen + 25; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    EXPECT_EQ(callback.audio.size(), whenDisabled);
    for (size_t i = 0; i < callback.audio.size(); ++i) {
        const RtspAudioFrame& a = callback.audio[i].record;
        EXPECT_EQ(a.size, sizeof(RtspAudioFrame));
        EXPECT_EQ(a.codec, kRtspAudioG711Mulaw);
        EXPECT_EQ(a.sampleRate, 8000u);
        EXPECT_EQ(a.channels, 1u);
        EXPECT_EQ(a.bitsPerSample, 8u);
        EXPECT_EQ(a.length, 160u);  // 20 ms
        if (i > 0) {
            EXPECT_GT(a.timestampUs, callback.audio[i - 1].record.timestampUs);
        }
    }
}

class RtspMetadataTest : public RtspClientTest, public ::testing::WithParamInterface<bool> {};

// Each document reaches the host whole, also when the server splits it over
// two RTP packets.
TEST_P(RtspMetadataTest, DocumentsArriveWhole) {
    RtspServerOptions options;
    options.splitMetadata = GetParam();
    options.metadataIntervalMs = 250;
    StartServer(options);
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.documents.size() >= 4; }));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    const std::string root = "<tt:MetadataStream";
    int motionChanges = 0;
    for (size_t i = 0; i < callback.documents.size(); ++i) {
        const DocumentSeen& d = callback.documents[i];
        SCOPED_TRACE("document " + std::to_string(i) + ": " + d.text);
        EXPECT_EQ(d.type, kRtspExtendMetadata);
        EXPECT_EQ(d.kind, kRtspPayloadKindRaw);
        EXPECT_TRUE(d.terminated);
        EXPECT_EQ(d.text.rfind("<?xml", 0), 0u);
        EXPECT_EQ(d.text.find(root), d.text.rfind(root)) << "two documents in one";
        const std::string end = "</tt:MetadataStream>";
        ASSERT_GE(d.text.size(), end.size());
        EXPECT_EQ(d.text.substr(d.text.size() - end.size()), end);
        EXPECT_NE(d.text.find("<tt:Message UtcTime=\""), std::string::npos);
        if (i > 0) {
            bool motion = d.text.find("Value=\"true\"") != std::string::npos;
            bool before =
                callback.documents[i - 1].text.find("Value=\"true\"") != std::string::npos;
            motionChanges += motion != before ? 1 : 0;
        }
    }
    EXPECT_EQ(motionChanges, static_cast<int>(callback.documents.size()) - 1)
        << "IsMotion alternates: no document lost or doubled";
}

INSTANTIATE_TEST_SUITE_P(Packets, RtspMetadataTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SplitOverTwoPackets" : "OnePacket";
                         });

class RtspAuthTest : public RtspClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RtspAuthTest, RightPasswordStreamsWrongPasswordFailsStart) {
    RtspServerOptions options;
    options.auth = GetParam();
    options.user = "viewer";
    options.password = "p@ss:w/rd%";  // every character that needs encoding in a URL
    StartServer(options);

    EXPECT_FALSE(StartClient("viewer", "wrong"));
    EXPECT_FALSE(StartClient("", ""));
    EXPECT_FALSE(StartClient("nobody", options.password));
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        EXPECT_TRUE(callback.frames.empty() && callback.infos.empty());
    }
    ASSERT_TRUE(StartClient(options.user, options.password));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 5; }));
    StopAndCheckFinal();
}

INSTANTIATE_TEST_SUITE_P(Schemes, RtspAuthTest, ::testing::Values("basic", "digest"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST_F(RtspClientTest, StartFailsWithoutServerOrWithBadArguments) {
    StartServer({});
    const std::string url = server->Url();
    server->Stop();  // nothing listens on that port any more
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Start(url.c_str(), "", "", 1, 0, false, &callback, 15));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 12s);

    EXPECT_FALSE(client->Start(nullptr, "", "", 1, 0, false, &callback, 15));
    EXPECT_FALSE(client->Start("", "", "", 1, 0, false, &callback, 15));
    EXPECT_FALSE(client->Start("http://127.0.0.1:1/x", "", "", 1, 0, false, &callback, 15));
    EXPECT_FALSE(client->Start(url.c_str(), "", "", 1, 0, false, nullptr, 15));
    EXPECT_FALSE(client->Stop()) << "nothing was running";
    std::lock_guard<std::mutex> lock(callback.mutex);
    EXPECT_TRUE(callback.infos.empty());
}

// One object serves one stream at a time and can be started again after Stop.
TEST_F(RtspClientTest, StartWhileRunningFailsAndStopAllowsANewStart) {
    StartServer({});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 3; }));
    EXPECT_FALSE(StartClient()) << "second Start on a running object";
    EXPECT_TRUE(client->Stop());
    EXPECT_FALSE(client->Stop());
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.infos.size() == 2; }));
    size_t framesNow = Frames();
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= framesNow + 3; }));
    StopAndCheckFinal();
}

// The bridge asks for the local address from inside the first frame's
// callback, and a host may stop the stream from inside a callback.
TEST_F(RtspClientTest, ControlsAndStopFromInsideACallback) {
    uint32_t address = 0;
    EXPECT_FALSE(client->Control(kRtspControlLocalAddress, &address)) << "before any stream";
    uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_TRUE(client->Control(kRtspControlMac, mac));
    EXPECT_FALSE(client->Control(kRtspControlMac, nullptr));
    uint8_t one = 1;
    EXPECT_TRUE(client->Control(kRtspControlOption11, &one));
    uint32_t scratch = 0;
    EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOn, &scratch));
    EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOff, nullptr));
    uint8_t sample[4] = {};
    RtspAudioPacket packet = {sample, sizeof sample};
    EXPECT_FALSE(client->Control(kRtspControlSendAudio, &packet));
    EXPECT_FALSE(client->Control(99, &scratch));

    StartServer({});
    std::atomic<bool> addressAnswered{false};
    std::atomic<uint32_t> seenAddress{0};
    std::atomic<int> stopAnswer{-1};
    callback.onFrame = [&](const RtspVideoFrame& frame) {
        if (frame.sequence == 0) {
            uint32_t value = 0;
            addressAnswered = client->Control(kRtspControlLocalAddress, &value);
            seenAddress = value;
        }
        if (frame.sequence == 5) {
            stopAnswer = client->Stop() ? 1 : 0;
            callback.MarkStopped();
        }
    };
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 6; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(addressAnswered);
    uint8_t bytes[4];
    uint32_t value = seenAddress;
    memcpy(bytes, &value, sizeof bytes);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(stopAnswer, 1);
    EXPECT_EQ(callback.lateCalls, 0) << "delivery goes on after Stop from a callback";
    EXPECT_EQ(Frames(), 6u);
    EXPECT_FALSE(client->Stop()) << "already stopped";
    callback.onFrame = nullptr;
}

enum class Break { kServerKilledAndRestarted, kConnectionsDropped, kServerHangs };

const char* BreakName(Break b) {
    switch (b) {
        case Break::kServerKilledAndRestarted:
            return "ServerKilledAndRestarted";
        case Break::kConnectionsDropped:
            return "ConnectionsDropped";
        case Break::kServerHangs:
            return "ServerHangs";
    }
    return "?";
}

void PrintTo(Break b, std::ostream* os) {
    *os << BreakName(b);
}

class RtspReconnectTest : public RtspClientTest, public ::testing::WithParamInterface<Break> {};

// A broken stream comes back by itself: the host sees a new video
// information record and frames of the next opening, not a dead camera.
TEST_P(RtspReconnectTest, StreamComesBackAfterABreak) {
    StartServer({});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 10; }));
    switch (GetParam()) {
        case Break::kServerKilledAndRestarted:
            server->Kill();
            std::this_thread::sleep_for(700ms);
            ASSERT_TRUE(server->Start()) << server->error();
            break;
        case Break::kConnectionsDropped:
            ASSERT_TRUE(server->DropClients());
            break;
        case Break::kServerHangs:
            // Silent past the library's no-data bound, then alive again. The
            // bound counts from the last packet the library read: under load
            // it may still read what the socket held for a while after the
            // freeze, so the freeze lasts two seconds past the bound.
            ASSERT_TRUE(server->Freeze());
            std::this_thread::sleep_for(7s);
            ASSERT_TRUE(server->Thaw());
            break;
    }
    ASSERT_TRUE(callback.WaitFor(
        [&] {
            return callback.infos.size() >= 2 && callback.frames.back().record.generation >= 1 &&
                   callback.frames.size() >= callback.infoAfterFrames[1] + 10;
        },
        20s));
    StopAndCheckFinal();

    std::lock_guard<std::mutex> lock(callback.mutex);
    EXPECT_EQ(callback.infos[1].generation, 1u);
    size_t reopened = callback.infoAfterFrames[1];
    for (size_t i = 0; i < callback.frames.size(); ++i) {
        const RtspVideoFrame& f = callback.frames[i].record;
        EXPECT_EQ(f.sequence, i) << "the frame counter runs on over a reopen";
        EXPECT_EQ(f.generation, i < reopened ? 0u : 1u);
        if (i > reopened) {
            EXPECT_GT(f.timestampUs, callback.frames[i - 1].record.timestampUs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Breaks, RtspReconnectTest,
                         ::testing::Values(Break::kServerKilledAndRestarted,
                                           Break::kConnectionsDropped, Break::kServerHangs),
                         [](const ::testing::TestParamInfo<Break>& info) {
                             return std::string(BreakName(info.param));
                         });

class RtspGarbageTest : public RtspClientTest, public ::testing::WithParamInterface<bool> {};

// A server that drops every session after 3 s: real video for longer than a
// healthy session lasts starts the reconnect delays anew each time, random
// payloads on the video track do not count as video (hardly any reaches the
// host as a frame) and back off like a stream that does not open.
TEST_P(RtspGarbageTest, OnlyRealVideoResetsTheReconnectDelay) {
    const bool garbage = GetParam();
    RtspServerOptions options;
    options.garbageVideo = garbage;
    options.audio = false;
    options.metadata = false;
    options.dropAfterSeconds = 3;
    StartServer(options);
    setenv("KORB_DEBUG", "1", 1);
    host::StderrCapture log(false);
    ASSERT_TRUE(StartClient());
    const bool twoReopens = log.WaitFor("reopening in", 2, 15000);
    StopAndCheckFinal();
    unsetenv("KORB_DEBUG");
    log.Stop();
    ASSERT_TRUE(twoReopens) << log.Text();

    std::vector<std::string> delays;
    for (const std::string& line : log.Lines()) {
        const size_t at = line.find("reopening in ");
        if (at != std::string::npos) {
            delays.push_back(line.substr(at + 13));
        }
    }
    ASSERT_GE(delays.size(), 2u);
    EXPECT_EQ(delays[0], "250 ms");
    EXPECT_EQ(delays[1], garbage ? "500 ms" : "250 ms") << log.Text();
    std::lock_guard<std::mutex> lock(callback.mutex);
    if (garbage) {
        EXPECT_LT(callback.frames.size(), 5u) << "random bytes are not frames";
    } else {
        EXPECT_GT(callback.frames.size(), 40u);
    }
}

INSTANTIATE_TEST_SUITE_P(Payloads, RtspGarbageTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RandomBytes" : "RealVideo";
                         });

// Stop interrupts a read that blocks on a server that sends nothing.
TEST_F(RtspClientTest, StopIsPromptWhileTheServerHangs) {
    StartServer({});
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames.size() >= 3; }));
    ASSERT_TRUE(server->Freeze());
    std::this_thread::sleep_for(500ms);  // the worker now waits in its read
    StopAndCheckFinal();
    server->Thaw();
}

}  // namespace
}  // namespace korb
