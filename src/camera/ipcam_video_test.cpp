// Live streams of the video part: the URL from the recorder or the host, what
// the library is handed, and the start and stop rules.
#include "camera/ipcam_video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/testing/camera_part_test.h"

namespace korb {
namespace {

using testing::CameraPartTest;
using testing::Served;

constexpr char kLiveUrl[] = "rtsp://127.0.0.1:8554/unicast/c2/s0/live";

class IPCamVideoTest : public CameraPartTest {
protected:
    void SetUp() override {
        CameraPartTest::SetUp();
        SetChannelName("CH2_0");
        sim_.SetLiveStreamUrl(2, 0, kLiveUrl);
        video_ = std::make_unique<IPCamVideo>(Context());
    }
    size_t LiveUrlQueries() {
        return Served(sim_, Lapi("/Channels/2/Media/Video/Streams/0/LiveStreamURL"));
    }

    std::unique_ptr<IPCamVideo> video_;
};

// A host stream record with a URL at its offset.
struct StreamRecord {
    uint8_t bytes[kStreamRecordUrlOffset + 512] = {};
    explicit StreamRecord(const char* url) {
        std::strcpy(reinterpret_cast<char*>(bytes + kStreamRecordUrlOffset), url);
    }
};

TEST_F(IPCamVideoTest, StartHandsTheLibraryTheRecordersUrlAndTheBridge) {
    ASSERT_TRUE(video_->GetStream(true, 1, nullptr));
    EXPECT_TRUE(video_->running());
    ASSERT_EQ(library_.starts.size(), 1u);
    const auto& start = library_.starts[0];
    EXPECT_EQ(start.url, kLiveUrl);
    EXPECT_EQ(start.user, sim_.user());
    EXPECT_EQ(start.password, sim_.password());
    EXPECT_EQ(start.one, 1u);
    EXPECT_EQ(start.decodeFlags, 0u);
    EXPECT_FALSE(start.flag);
    EXPECT_EQ(start.callback, bridge_.get());
    EXPECT_EQ(start.fifteen, 15u);
    EXPECT_EQ(LiveUrlQueries(), 1u);

    // The recorder's first MAC, then option 11, then Start.
    ASSERT_EQ(library_.controls.size(), 2u);
    EXPECT_EQ(library_.controls[0].option, kRtspControlMac);
    EXPECT_EQ(library_.controls[0].data,
              (std::vector<uint8_t>{0x48, 0xea, 0x63, 0x10, 0x20, 0x01}));
    EXPECT_EQ(library_.controls[1].option, kRtspControlOption11);
    EXPECT_EQ(library_.controls[1].data, std::vector<uint8_t>{1});
    EXPECT_EQ(library_.events.back(), "Start");

    EXPECT_EQ(sink_.Count("[DX-KORB] Parsed MAC: 48:EA:63:10:20:01\n"), 1u);
    const std::string where = "127.0.0.1:" + std::to_string(sim_.port());
    EXPECT_EQ(sink_.Count("[DX-KORB] GetStream ip=" + where + " index=1 Enable(1) \n"), 1u);
    EXPECT_EQ(
        sink_.Count("[DX-KORB] GetStream RTSP_Start ip=" + where + " dev=2 Enable(1) res=Pass\n"),
        1u);
}

TEST_F(IPCamVideoTest, SecondStartIsRefusedAndTheStreamKeepsRunning) {
    ASSERT_TRUE(video_->GetStream(true, 1, nullptr));
    EXPECT_FALSE(video_->GetStream(true, 1, nullptr));
    EXPECT_EQ(sink_.Count("[DX-KORB] GetStream twice\n"), 1u);
    EXPECT_TRUE(video_->running());
    EXPECT_EQ(library_.starts.size(), 1u);
    EXPECT_EQ(library_.stops, 0);
}

TEST_F(IPCamVideoTest, StopOnlyForTheCamerasOwnChannel) {
    ASSERT_TRUE(video_->GetStream(true, 1, nullptr));
    EXPECT_TRUE(video_->GetStream(false, 4, nullptr));  // channel 5 is not this camera's
    EXPECT_TRUE(video_->running());
    EXPECT_EQ(library_.stops, 0);

    EXPECT_TRUE(video_->GetStream(false, 1, nullptr));
    EXPECT_FALSE(video_->running());
    EXPECT_EQ(library_.stops, 1);
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stopping devIndex=2 stream=0\n"), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stop sucess. devIndex=2 stream=0\n"), 1u);

    // Nothing runs any more: the stop says so and still answers true.
    EXPECT_TRUE(video_->GetStream(false, 1, nullptr));
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stop: Stream not exist.\n"), 1u);
    EXPECT_EQ(library_.stops, 1);
}

TEST_F(IPCamVideoTest, FailedLibraryStopStillEndsTheStream) {
    library_.stopResult = false;
    ASSERT_TRUE(video_->GetStream(true, 1, nullptr));
    EXPECT_TRUE(video_->GetStream(false, 1, nullptr));
    EXPECT_FALSE(video_->running());
    EXPECT_EQ(sink_.Count("[DX-KORB] Stream stop failed. devIndex=2 stream=0\n"), 1u);
}

TEST_F(IPCamVideoTest, HostUrlIsUsedWithoutAskingTheRecorder) {
    StreamRecord stream("rtsp://127.0.0.1:9554/host");
    ASSERT_TRUE(video_->GetStream(true, 1, stream.bytes));
    ASSERT_EQ(library_.starts.size(), 1u);
    EXPECT_EQ(library_.starts[0].url, "rtsp://127.0.0.1:9554/host");
    EXPECT_EQ(LiveUrlQueries(), 0u);
}

TEST_F(IPCamVideoTest, EmptyHostUrlAsksTheRecorder) {
    StreamRecord stream("");
    ASSERT_TRUE(video_->GetStream(true, 1, stream.bytes));
    EXPECT_EQ(library_.starts[0].url, kLiveUrl);
    EXPECT_EQ(LiveUrlQueries(), 1u);
}

TEST_F(IPCamVideoTest, LongUrlIsCutToWhatTheLibraryTakes) {
    const std::string url = "rtsp://127.0.0.1/" + std::string(200, 'a');
    StreamRecord stream(url.c_str());
    ASSERT_TRUE(video_->GetStream(true, 1, stream.bytes));
    EXPECT_EQ(library_.starts[0].url, url.substr(0, kStreamUrlSize - 1));
}

TEST_F(IPCamVideoTest, WithoutDeviceInformationTheMacIsNotPassed) {
    sim_.AddFault(sim::Fault::Status(Lapi("/Network/Interfaces"), 500));
    ASSERT_TRUE(video_->GetStream(true, 1, nullptr));
    EXPECT_EQ(library_.ControlOptions(), std::vector<uint32_t>{kRtspControlOption11});
}

TEST_F(IPCamVideoTest, FailedLibraryStartIsReported) {
    library_.startResult = false;
    EXPECT_FALSE(video_->GetStream(true, 1, nullptr));
    EXPECT_FALSE(video_->running());
    EXPECT_EQ(sink_.Count(" dev=2 Enable(1) res=Failed\n"), 1u);
}

TEST_F(IPCamVideoTest, WithoutLibraryNothingStarts) {
    IPCamVideo video(Context(nullptr));
    EXPECT_FALSE(video.GetStream(true, 1, nullptr));
    EXPECT_EQ(sink_.Count("[DX-KORB] GetStream failed : RTSP failed\n"), 1u);
    EXPECT_FALSE(video.GetRawData(true, 1, nullptr));
    EXPECT_EQ(LiveUrlQueries(), 0u);
}

TEST_F(IPCamVideoTest, RawDataStartsTheStreamAndEnablesDecoding) {
    EXPECT_TRUE(video_->GetRawData(true, 1, nullptr));
    EXPECT_TRUE(video_->running());
    EXPECT_EQ(library_.events.back(), "EnableDecode");

    // Running: only decoding, and its answer is the host's.
    library_.enableDecodeResult = false;
    EXPECT_FALSE(video_->GetRawData(true, 1, nullptr));
    EXPECT_EQ(library_.starts.size(), 1u);
    EXPECT_EQ(library_.enableDecodes, 2);
    EXPECT_EQ(sink_.Count("[DX-KORB] RTSP_Decode Enable\n"), 1u);

    EXPECT_TRUE(video_->GetRawData(false, 0, nullptr));  // another channel
    EXPECT_TRUE(video_->running());
    EXPECT_TRUE(video_->GetRawData(false, 1, nullptr));
    EXPECT_FALSE(video_->running());
    EXPECT_EQ(sink_.Count("[DX-KORB] RTSP_Decode Disable\n"), 2u);
    EXPECT_TRUE(video_->GetRawData(false, 1, nullptr));  // nothing runs
}

TEST_F(IPCamVideoTest, RawDataAnswersTrueWhenTheStartFails) {
    library_.startResult = false;
    EXPECT_TRUE(video_->GetRawData(true, 1, nullptr));
    EXPECT_FALSE(video_->running());
    EXPECT_EQ(library_.enableDecodes, 0);
}

TEST_F(IPCamVideoTest, ChannelNameSelectsTheLiveUrl) {
    sim_.SetLiveStreamUrl(3, 1, "rtsp://127.0.0.1:8554/three-one");
    EXPECT_EQ(video_->QueryLiveUrl(&record_, "CH3_1"), "rtsp://127.0.0.1:8554/three-one");
    EXPECT_EQ(video_->QueryLiveUrl(&record_, ""), kLiveUrl);
    sim_.AddFault(sim::Fault::Status(Lapi("/Channels/2/Media/Video/Streams/0/LiveStreamURL"), 500));
    EXPECT_EQ(video_->QueryLiveUrl(&record_, ""), "");
}

TEST_F(IPCamVideoTest, UnknownCommandsAndAttributeSlots) {
    EXPECT_FALSE(video_->Extend(12345, nullptr, nullptr));
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCamVideo Extend:12345 function incomplete.\n"), 1u);
    IDURerIVideo* host_view = video_.get();
    EXPECT_FALSE(host_view->SetCameraAttribute(0, 0, 0, 0));
    EXPECT_FALSE(host_view->GetCameraAttribute(0, 0, 0, 0));
    EXPECT_TRUE(host_view->SetVideoStreamSetting2(0, 0));
}

}  // namespace
}  // namespace korb
