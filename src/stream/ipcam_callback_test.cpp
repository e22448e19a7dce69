#include "stream/ipcam_callback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_api/defaults/login_defaults.h"
#include "platform/debug.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/testing/capturing_sink.h"
#include "stream/meta_event.h"
#include "stream/testing/fake_rtsp_client.h"

namespace korb {
namespace {

using ::testing::ElementsAre;

// One call that reached the host, with copies of what is valid only during it.
struct HostCall {
    int slot = -1;
    void* record = nullptr;
    uint32_t value = 0;
    int32_t type = 0;
    HostEventRecord event{};
    std::vector<uint8_t> eventData;
    RtspVideoFrame frame{};
    VideoExtraInfo extra{};
};

class RecordingHost final : public CDURerIObjectCallback {
public:
    void CameraInfoCallback(void* r, uint32_t v) override { Add(0, r, v); }
    void AccessPermissionCallback(void* r, uint32_t v) override { Add(1, r, v); }
    void VideoRawCallback(void* r, uint32_t v) override {
        HostCall& c = Add(2, r, v);
        c.frame = *static_cast<RtspVideoFrame*>(r);
        if (c.frame.extension != nullptr) {
            c.extra = *static_cast<VideoExtraInfo*>(c.frame.extension);
        }
        if (throw_in_video) {
            throw std::runtime_error("host fault");
        }
    }
    void VideoBmpCallback(void* r, uint32_t v) override { Add(3, r, v); }
    void GetVideoInfoCallback(void* r, uint32_t v) override { Add(4, r, v); }
    void AudioRawCallback(void* r, uint32_t v) override { Add(5, r, v); }
    void AudioStreamCallback(void* r, uint32_t v) override { Add(6, r, v); }
    void GetAudioInfoCallback(void* r, uint32_t v) override { Add(7, r, v); }
    void EventCallback(HostEventRecord* e, uint32_t v) override {
        HostCall& c = Add(8, e, v);
        c.event = *e;
        if (e->data != nullptr) {
            const auto* p = static_cast<const uint8_t*>(e->data);
            c.eventData.assign(p, p + e->dataLength);
        }
    }
    void Extend(int32_t type, void* data, uint32_t v) override { Add(9, data, v).type = type; }

    std::vector<int> Slots() const {
        std::vector<int> s;
        for (const HostCall& c : calls) {
            s.push_back(c.slot);
        }
        return s;
    }

    std::vector<HostCall> calls;
    bool throw_in_video = false;

private:
    HostCall& Add(int slot, void* record, uint32_t value) {
        calls.emplace_back();
        HostCall& c = calls.back();
        c.slot = slot;
        c.record = record;
        c.value = value;
        return c;
    }
};

uint32_t DataWord(const HostCall& call, size_t offset) {
    uint32_t w = 0;
    std::memcpy(&w, call.eventData.data() + offset, 4);
    return w;
}

const char kMotionDocument[] =
    "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:Event>"
    "<wsnt:NotificationMessage><wsnt:Message>"
    "<tt:Message UtcTime=\"2024-05-01T12:34:56Z\" PropertyOperation=\"Changed\">"
    "<tt:Source><tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"V1\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"true\"/></tt:Data>"
    "</tt:Message></wsnt:Message></wsnt:NotificationMessage></tt:Event></tt:MetadataStream>";

class IPCamCallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitLoginInfo(&login_);
        SetChannelName("CH3_1");
        std::strcpy(login_.address, "10.1.2.3");
        login_.iCamNum = 42;
        for (int i = 0; i < 6; ++i) {
            camInfo_.mac[0][i] = static_cast<uint8_t>(0x10 + i);
            camInfo_.mac[1][i] = static_cast<uint8_t>(0x20 + i);
        }
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("korb_bridge_") + info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ini_ = (dir_ / "ANR_INFO.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The camera's channel-name text, as its login copy holds it.
    void SetChannelName(const std::string& text) {
        channelName_ = text;
        login_.ChannelName = channelName_.c_str();
    }

    // A bridge as the camera object makes it: host registered through 9999.
    std::unique_ptr<IPCamCallback> MakeBridge(IRTSP_Client* library, bool register_host = true) {
        auto bridge = std::make_unique<IPCamCallback>(&login_, library, &camInfo_);
        bridge->SetIniPath(ini_);
        if (register_host) {
            bridge->Extend(kExtendRegisterHostCallback, static_cast<CDURerIObjectCallback*>(&host_),
                           0);
        }
        return bridge;
    }

    testing::CapturingSink sink_;
    std::string channelName_;
    LoginInfo login_;
    CamInfo camInfo_{};
    testing::FakeRtspClient library_;
    RecordingHost host_;
    std::filesystem::path dir_;
    std::string ini_;
};

TEST_F(IPCamCallbackTest, ForwardsEverySlotWithItsArguments) {
    auto bridge = MakeBridge(&library_);
    uint8_t opaque[64] = {};
    RtspVideoFrame frame{};
    RtspPicture picture{};
    RtspVideoInfo info{};
    HostEventRecord event{};
    event.eventType = kEventRecordStatus;

    bridge->CameraInfoCallback(opaque, 11);
    bridge->AccessPermissionCallback(opaque, 12);
    bridge->VideoRawCallback(&frame, 13);
    bridge->VideoBmpCallback(&picture, 14);
    bridge->GetVideoInfoCallback(&info, 15);
    bridge->AudioRawCallback(opaque, 16);
    bridge->AudioStreamCallback(opaque, 17);
    bridge->GetAudioInfoCallback(opaque, 18);
    bridge->EventCallback(&event, 19);

    ASSERT_THAT(host_.Slots(), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7, 8));
    void* expected[] = {opaque, opaque, &frame, &picture, &info, opaque, opaque, opaque, &event};
    for (size_t i = 0; i < host_.calls.size(); ++i) {
        EXPECT_EQ(host_.calls[i].record, expected[i]) << "slot " << i;
        EXPECT_EQ(host_.calls[i].value, 11 + i) << "slot " << i;
    }
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] IPCamCallback::AudioStreamCallback\n"));
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] IPCamCallback::GetAudioInfoCallback\n"));
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] EventCallback ulType=33009\n"));
}

TEST_F(IPCamCallbackTest, StampsTheCameraNumbering) {
    auto bridge = MakeBridge(&library_);
    RtspVideoFrame frame{};
    RtspPicture picture{};
    RtspVideoInfo info{};
    HostEventRecord event{};

    bridge->VideoRawCallback(&frame, 0);
    bridge->VideoBmpCallback(&picture, 0);
    bridge->GetVideoInfoCallback(&info, 0);
    bridge->EventCallback(&event, 0);

    ASSERT_EQ(host_.calls.size(), 4u);
    // Seen by the host during the call.
    const HostCall& video = host_.calls[0];
    EXPECT_EQ(video.frame.cameraNumber, 2u);  // channel 3 -> index 2
    EXPECT_EQ(video.frame.hostFlag, 1u);
    ASSERT_NE(video.frame.extension, nullptr);
    const uint8_t mac1[6] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
    const uint8_t mac2[6] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25};
    EXPECT_EQ(video.extra.reserved0, 0u);
    EXPECT_EQ(std::memcmp(video.extra.mac1, mac1, 6), 0);
    EXPECT_EQ(std::memcmp(video.extra.mac2, mac2, 6), 0);
    EXPECT_EQ(video.extra.reserved16, 0u);
    EXPECT_EQ(picture.cameraNumber, 42u);
    EXPECT_EQ(info.cameraNumber, 42u);
    EXPECT_EQ(host_.calls[3].event.channelIndex, 2);
}

TEST_F(IPCamCallbackTest, ChannelIndexIsChannelMinusOneNeverNegative) {
    struct Row {
        const char* channel;
        int32_t index;
    } rows[] = {{"CH0_0", 0},  {"CH1_0", 0}, {"CH2_1", 1}, {"CH16_0", 15},
                {"CH-5_0", 0}, {"", 0},      {"cam", 0}};
    for (const Row& row : rows) {
        SetChannelName(row.channel);
        host_.calls.clear();
        auto bridge = MakeBridge(&library_);
        RtspVideoFrame frame{};
        HostEventRecord event{};
        event.channelIndex = 77;
        bridge->VideoRawCallback(&frame, 0);
        bridge->EventCallback(&event, 0);
        ASSERT_EQ(host_.calls.size(), 2u);
        EXPECT_EQ(host_.calls[0].frame.cameraNumber, static_cast<uint32_t>(row.index))
            << "channel " << row.channel;
        EXPECT_EQ(host_.calls[1].event.channelIndex, row.index) << "channel " << row.channel;
    }
}

TEST_F(IPCamCallbackTest, WithoutHostNothingIsForwarded) {
    auto bridge = MakeBridge(&library_, /*register_host=*/false);
    uint8_t opaque[16] = {};
    RtspVideoFrame frame{};
    HostEventRecord event{};
    RtspExtendData data{kRtspPayloadKindRaw, opaque, sizeof(opaque)};

    bridge->CameraInfoCallback(opaque, 0);
    bridge->VideoRawCallback(&frame, 0);
    bridge->EventCallback(&event, 0);
    bridge->Extend(kRtspExtendMetadata, &data, 0);

    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(frame.hostFlag, 0u);
    EXPECT_TRUE(library_.ControlOptions().empty());  // no first-frame step without a host
    EXPECT_THAT(sink_.Entries(),
                ElementsAre("IPCamCallback CallbackCtrl is NULL\n",
                            "[DX-KORB] IPCamCallback Extend, nExtendType=1, devIndex=3, stream=1\n",
                            "IPCamCallback CallbackCtrl is NULL\n"));

    // Registering starts forwarding; a null registration stops it again.
    bridge->Extend(kExtendRegisterHostCallback, static_cast<CDURerIObjectCallback*>(&host_), 0);
    EXPECT_EQ(bridge->host_callback(), &host_);
    bridge->CameraInfoCallback(opaque, 0);
    bridge->Extend(kExtendRegisterHostCallback, nullptr, 0);
    EXPECT_EQ(bridge->host_callback(), nullptr);
    bridge->CameraInfoCallback(opaque, 0);
    EXPECT_THAT(host_.Slots(), ElementsAre(0));
}

TEST_F(IPCamCallbackTest, NullFrameAndNullEventAreDropped) {
    auto bridge = MakeBridge(&library_);
    bridge->VideoRawCallback(nullptr, 0);
    bridge->EventCallback(nullptr, 0);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_THAT(sink_.Entries(), ElementsAre("IPCamCallback CallbackCtrl is NULL\n"));
    EXPECT_TRUE(library_.ControlOptions().empty());
}

TEST_F(IPCamCallbackTest, FirstFrameRecordsTheAddressOnce) {
    auto bridge = MakeBridge(&library_);
    RtspVideoFrame frame{};
    bridge->VideoRawCallback(&frame, 0);

    EXPECT_THAT(library_.ControlOptions(), ElementsAre(kRtspControlLocalAddress));
    std::string value;
    ASSERT_TRUE(ReadPrivateProfileString("INFO", "10.1.2.3", ini_, &value));
    EXPECT_EQ(value, "192.168.1.20");
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] Successfully obtained the network card.\n"));
    ASSERT_EQ(host_.calls.size(), 1u);

    // Later frames never touch the file again.
    std::filesystem::remove(ini_);
    bridge->VideoRawCallback(&frame, 0);
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_EQ(library_.ControlOptions().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(ini_));
    EXPECT_EQ(host_.calls.size(), 3u);
}

TEST_F(IPCamCallbackTest, FirstFrameFailureIsNotRetried) {
    library_.answerLocalAddress = false;
    auto bridge = MakeBridge(&library_);
    RtspVideoFrame frame{};
    bridge->VideoRawCallback(&frame, 0);
    library_.answerLocalAddress = true;
    bridge->VideoRawCallback(&frame, 0);

    EXPECT_EQ(library_.ControlOptions().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(ini_));
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] Failed to get network card.\n"));
    EXPECT_FALSE(sink_.HasLine("[DX-KORB] Successfully obtained the network card.\n"));
    // The frames still reach the host.
    EXPECT_THAT(host_.Slots(), ElementsAre(2, 2));
}

TEST_F(IPCamCallbackTest, UnwritableIniIsReportedAndTheFrameStillGoes) {
    auto bridge = MakeBridge(&library_);
    const std::string missing = (dir_ / "absent" / "ANR_INFO.ini").string();
    bridge->SetIniPath(missing);
    RtspVideoFrame frame{};
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] Failed to write " + missing + "\n"));
    EXPECT_THAT(host_.Slots(), ElementsAre(2));
}

TEST_F(IPCamCallbackTest, NoLibraryObjectMeansNoAddress) {
    auto bridge = MakeBridge(nullptr);
    RtspVideoFrame frame{};
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] Failed to get network card.\n"));
    EXPECT_FALSE(std::filesystem::exists(ini_));
    EXPECT_THAT(host_.Slots(), ElementsAre(2));
}

TEST_F(IPCamCallbackTest, HostFaultInVideoIsCaught) {
    auto bridge = MakeBridge(&library_);
    host_.throw_in_video = true;
    RtspVideoFrame frame{};
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] VideoRawCallback catch error\n"));
    host_.throw_in_video = false;
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_THAT(host_.Slots(), ElementsAre(2, 2));
}

// A fault in the first-frame step drops that frame only.
TEST_F(IPCamCallbackTest, FaultInFirstFrameStepDropsThatFrame) {
    library_.controlThrows = true;
    auto bridge = MakeBridge(&library_);
    RtspVideoFrame frame{};
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_TRUE(sink_.HasLine("[DX-KORB] VideoRawCallback catch error\n"));
    bridge->VideoRawCallback(&frame, 0);
    EXPECT_THAT(host_.Slots(), ElementsAre(2));
    EXPECT_EQ(library_.ControlOptions().size(), 1u);
}

TEST_F(IPCamCallbackTest, RawMotionPayloadGivesExtendPayloadEventAndMotionEvent) {
    auto bridge = MakeBridge(&library_);
    const std::string doc = kMotionDocument;
    RtspExtendData data{kRtspPayloadKindRaw, reinterpret_cast<const uint8_t*>(doc.data()),
                        static_cast<uint32_t>(doc.size())};
    bridge->Extend(kRtspExtendMetadata, &data, 7);

    ASSERT_THAT(host_.Slots(), ElementsAre(9, 8, 8));
    EXPECT_EQ(host_.calls[0].type, kRtspExtendMetadata);
    EXPECT_EQ(host_.calls[0].record, &data);
    EXPECT_EQ(host_.calls[0].value, 7u);

    const HostCall& payload = host_.calls[1];
    EXPECT_EQ(payload.value, 0u);
    EXPECT_EQ(payload.event.channelIndex, 0);
    EXPECT_EQ(payload.event.eventType, 45064u);
    EXPECT_EQ(payload.event.dataLength, doc.size() + 188);
    EXPECT_EQ(DataWord(payload, 88), doc.size());
    EXPECT_EQ(std::string(payload.eventData.begin() + 188, payload.eventData.end()), doc);

    const HostCall& motion = host_.calls[2];
    EXPECT_EQ(motion.value, 0u);
    EXPECT_EQ(motion.event.channelIndex, 0);
    EXPECT_EQ(motion.event.eventType, 32849u);
    EXPECT_EQ(motion.event.dataLength, 36u);
    ASSERT_EQ(motion.eventData.size(), 36u);
    EXPECT_EQ(std::memcmp(motion.eventData.data(), "DrEx", 4), 0);
    EXPECT_EQ(DataWord(motion, 8), 32849u);
    EXPECT_EQ(DataWord(motion, 16), 1714566896u);
    EXPECT_EQ(DataWord(motion, 32), 1u);
    EXPECT_EQ(motion.event.time.wYear, 2024);
    EXPECT_EQ(motion.event.time.wMinute, 34);
    EXPECT_TRUE(
        sink_.HasLine("[DX-KORB] IPCamCallback Extend, nExtendType=1, devIndex=3, stream=1\n"));
}

TEST_F(IPCamCallbackTest, PayloadEventsReuseOneBuffer) {
    auto bridge = MakeBridge(&library_);
    std::vector<uint8_t> bytes(1000, 'x');
    const void* first_buffer = nullptr;
    struct Step {
        uint32_t length;
        uint32_t capacity;
        bool same_buffer;
    } steps[] = {{100, 288, false}, {50, 288, true}, {1000, 1188, false}};
    for (const Step& step : steps) {
        host_.calls.clear();
        RtspExtendData data{kRtspPayloadKindRaw, bytes.data(), step.length};
        bridge->Extend(kRtspExtendMetadata, &data, 0);
        ASSERT_THAT(host_.Slots(), ElementsAre(9, 8));  // not XML: no motion event
        EXPECT_EQ(host_.calls[1].event.dataLength, step.length + 188);
        EXPECT_EQ(bridge->payload_capacity(), step.capacity);
        if (step.same_buffer) {
            EXPECT_EQ(host_.calls[1].event.data, first_buffer);
        }
        first_buffer = host_.calls[1].event.data;
    }
}

TEST_F(IPCamCallbackTest, OtherMetadataKindsSkipThePayloadEvent) {
    auto bridge = MakeBridge(&library_);
    const std::string doc = kMotionDocument;
    RtspExtendData data{3, reinterpret_cast<const uint8_t*>(doc.data()),
                        static_cast<uint32_t>(doc.size())};
    bridge->Extend(kRtspExtendMetadata, &data, 0);
    ASSERT_THAT(host_.Slots(), ElementsAre(9, 8));
    EXPECT_EQ(host_.calls[1].event.eventType, 32849u);
}

TEST_F(IPCamCallbackTest, RawDataGivesExtendAndOneZeroEvent) {
    auto bridge = MakeBridge(&library_);
    const std::string doc = kMotionDocument;
    RtspExtendData data{kRtspPayloadKindRaw, reinterpret_cast<const uint8_t*>(doc.data()),
                        static_cast<uint32_t>(doc.size())};
    bridge->Extend(kRtspExtendRawData, &data, 0);
    ASSERT_THAT(host_.Slots(), ElementsAre(9, 8));
    EXPECT_EQ(host_.calls[0].type, kRtspExtendRawData);
    const HostEventRecord& e = host_.calls[1].event;
    EXPECT_EQ(e.word0, 0u);
    EXPECT_EQ(e.channelIndex, 0);
    EXPECT_EQ(e.eventType, 0u);
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.dataLength, 0u);
    EXPECT_EQ(e.time.wYear, 0);
    EXPECT_EQ(e.time.wMilliseconds, 0);
    for (uint32_t r : e.reserved) {
        EXPECT_EQ(r, 0u);
    }
}

TEST_F(IPCamCallbackTest, EmptyPayloadWritesTheLineAndNoMotionEvent) {
    auto bridge = MakeBridge(&library_);
    const uint8_t none = 0;
    RtspExtendData empty{kRtspPayloadKindRaw, &none, 0};
    bridge->Extend(kRtspExtendMetadata, &empty, 0);
    // The payload event of the empty payload is the header alone.
    ASSERT_THAT(host_.Slots(), ElementsAre(9, 8));
    EXPECT_EQ(host_.calls[1].event.eventType, 45064u);
    EXPECT_EQ(host_.calls[1].event.dataLength, 188u);
    EXPECT_TRUE(sink_.HasLine("[RTSP_META] event_info is empty or invalid.\n"));

    // A null payload: the raw Extend, an all-zero event, the same line.
    host_.calls.clear();
    sink_.Clear();
    RtspExtendData null_payload{kRtspPayloadKindRaw, nullptr, 40};
    bridge->Extend(kRtspExtendMetadata, &null_payload, 0);
    ASSERT_THAT(host_.Slots(), ElementsAre(9, 8));
    EXPECT_EQ(host_.calls[1].event.eventType, 0u);
    EXPECT_TRUE(sink_.HasLine("[RTSP_META] event_info is empty or invalid.\n"));
}

TEST_F(IPCamCallbackTest, ExtendWithoutDataIsNotForwarded) {
    auto bridge = MakeBridge(&library_);
    bridge->Extend(kRtspExtendMetadata, nullptr, 0);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_THAT(sink_.Entries(),
                ElementsAre("[DX-KORB] IPCamCallback Extend, nExtendType=1, devIndex=3, stream=1\n",
                            "IPCamCallback CallbackCtrl is NULL\n"));
}

TEST(AnrInfoIniPathTest, WithoutOnvifModuleBesideTheExecutablesParent) {
    // No ONVIF module is loaded in a test: the executable stands in.
    const std::string exe = HostExecutablePath();
    EXPECT_EQ(AnrInfoIniPath(),
              CutAtLastSeparator(CutAtLastSeparator(exe)) + kPathSeparator + "ANR_INFO.ini");
}

TEST(FormatDottedAddressTest, BytesInMemoryOrder) {
    const uint8_t bytes[4] = {10, 0, 255, 7};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    EXPECT_EQ(FormatDottedAddress(word), "10.0.255.7");
    EXPECT_EQ(FormatDottedAddress(0), "0.0.0.0");
}

}  // namespace
}  // namespace korb
