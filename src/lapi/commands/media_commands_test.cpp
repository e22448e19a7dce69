#include <gtest/gtest.h>

#include <string>

#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_json.h"
#include "lapi/testing/lapi_test_support.h"

namespace korb {
namespace {

using testing::Envelope;
using testing::LapiFixture;
using testing::LapiUrl;

const std::string kStreamsUrl = LapiUrl("Channels/1/Media/Video/Streams/DetailInfos");

const char kThreeStreams[] = R"({"Num":3,"VideoStreamInfos":[
    {"ID":0,"MainStreamType":1,"Enabled":1,"VideoEncodeInfo":{"EncodeFormat":1,
     "Resolution":{"Width":1920,"Height":1080},"BitRate":4096,"BitRateType":2,"FrameRate":25,
     "GOPType":0,"IFrameInterval":50,"ImageQuality":3,"SmoothLevel":4,"SVCMode":5,
     "SmartEncodeMode":6}},
    {"ID":1,"Enabled":1,"VideoEncodeInfo":{"EncodeFormat":2,"FrameRate":25.0,"BitRate":512}},
    {"ID":2,"VideoEncodeInfo":{"Resolution":[640,480]}}]})";

TEST_F(LapiFixture, StreamListReadsEveryMemberAndSkipsOddOnes) {
    http.Answer(kStreamsUrl, Envelope(kThreeStreams));
    ASSERT_TRUE(Run(411, 1));
    const GetVideoStreamInfoListResult* r = ResultAs<GetVideoStreamInfoListResult>();
    EXPECT_EQ(r->Num, 3);
    const VideoStreamInfo& s = r->VideoStreamInfos[0];
    EXPECT_EQ(s.ID, 0);
    EXPECT_EQ(s.MainStreamType, 1);
    EXPECT_EQ(s.Enabled, 1);
    EXPECT_EQ(s.EncodeFormat, 1);
    EXPECT_EQ(s.Width, 1920);
    EXPECT_EQ(s.Height, 1080);
    EXPECT_EQ(s.BitRate, 4096);
    EXPECT_EQ(s.BitRateType, 2);
    EXPECT_EQ(s.FrameRate, 25);
    EXPECT_EQ(s.GOPType, 0);
    EXPECT_EQ(s.IFrameInterval, 50);
    EXPECT_EQ(s.ImageQuality, 3);
    EXPECT_EQ(s.SmoothLevel, 4);
    EXPECT_EQ(s.SVCMode, 5);
    EXPECT_EQ(s.SmartEncodeMode, 6);
    // A fraction is no integer; a missing Resolution leaves the size 0.
    EXPECT_EQ(r->VideoStreamInfos[1].FrameRate, 0);
    EXPECT_EQ(r->VideoStreamInfos[1].BitRate, 512);
    EXPECT_EQ(r->VideoStreamInfos[1].Width, 0);
    EXPECT_EQ(r->VideoStreamInfos[2].ID, 2);
    EXPECT_EQ(r->VideoStreamInfos[2].Width, 0);
}

TEST_F(LapiFixture, StreamListOutcomes) {
    // Num 0 fails however many elements follow.
    http.Answer(kStreamsUrl, Envelope(R"({"Num":0,"VideoStreamInfos":[{"ID":1}]})"));
    EXPECT_FALSE(Run(411, 1));
    EXPECT_EQ(request.Result, nullptr);
    // "Response" present but no object fails the reader.
    http.Answer(kStreamsUrl, R"({"Response":"busy"})");
    EXPECT_FALSE(Run(411, 1));
    EXPECT_EQ(request.Result, nullptr);
    // A failed exchange whose answer still reads hands the record over.
    http.Answer(kStreamsUrl, Envelope(kThreeStreams), false);
    EXPECT_FALSE(Run(411, 1));
    ASSERT_NE(request.Result, nullptr);
    EXPECT_EQ(ResultAs<GetVideoStreamInfoListResult>()->Num, 3);
}

TEST_F(LapiFixture, StreamListWrittenBackSendsAll32Entries) {
    http.Answer(kStreamsUrl, Envelope(kThreeStreams));
    ASSERT_TRUE(Run(411, 1));
    GetVideoStreamInfoListResult streams = *ResultAs<GetVideoStreamInfoListResult>();
    streams.VideoStreamInfos[0].BitRate = -1;  // written as unsigned

    ASSERT_TRUE(Run(412, 1, &streams));
    EXPECT_EQ(http.last().verb, HTTP_VERB_PUT);
    Json::Value body;
    ASSERT_TRUE(ParseJsonText(http.last().body.c_str(), http.last().body.size(), &body));
    EXPECT_EQ(http.last().body_length, http.last().body.size());
    EXPECT_EQ(body["Num"].asUInt(), 3u);
    ASSERT_EQ(body["VideoStreamInfos"].size(), 32u);
    const Json::Value& first = body["VideoStreamInfos"][0];
    EXPECT_EQ(first["VideoEncodeInfo"]["BitRate"].asUInt(), 4294967295u);
    EXPECT_EQ(first["VideoEncodeInfo"]["Resolution"]["Width"].asUInt(), 1920u);
    EXPECT_EQ(first["Enabled"].asUInt(), 1u);
    const Json::Value& last = body["VideoStreamInfos"][31];
    EXPECT_EQ(last.getMemberNames(),
              (std::vector<std::string>{"Enabled", "ID", "MainStreamType", "VideoEncodeInfo"}));
    EXPECT_EQ(last["VideoEncodeInfo"].size(), 11u);
    EXPECT_EQ(last["VideoEncodeInfo"]["Resolution"]["Height"].asUInt(), 0u);
    // Exactly the styled rendering of that document.
    EXPECT_EQ(http.last().body, RenderStyled(body));
}

TEST_F(LapiFixture, VideoCapabilitiesFillEveryList) {
    http.Answer(LapiUrl("Channels/1/Media/Video/Capabilities"), Envelope(R"({
        "IsSupportCfg":1,"IsSupportSmoothLevel":2,"IsSupportImageFormat":3,
        "IsSupportScrambled":4,"EncodeFormatNum":3,"EncodeFormatList":[1,"x",2,3,4,5],
        "MinIFrameInterval":5,"MaxIFrameInterval":250,"StreamCapabilityNum":1,
        "StreamCapabilityList":[{"ID":7,"ResolutionNum":2,"ResolutionCapabilityList":[
            {"Width":1920,"Height":1080,"MinBitRate":1,"MaxBitRate":9,"DefaultBitRate":5},
            {"Width":640}],
          "SmartEncode":[{"H264SmartEncodeModeNum":2,"H264SmartEncodeModeList":[1,2,3,4],
                          "H265SmartEncodeModeNum":1,"H265SmartEncodeModeList":[7]},
                         {"H264SmartEncodeModeNum":1,"H264SmartEncodeModeList":[9]}]}],
        "VideoModeNum":2,"VideoModeInfoList":[
            {"Resolution":[{"Width":1,"Height":2},{"Width":3,"Height":4}]},
            {"Resolution":[{"Width":5,"Height":6}]}],
        "GOPTypeNum":2})"));
    ASSERT_TRUE(Run(413, 1));
    const GetVideoCapabilitiesResult* r = ResultAs<GetVideoCapabilitiesResult>();
    EXPECT_EQ(r->IsSupportCfg, 1);
    EXPECT_EQ(r->IsSupportSmoothLevel, 2);
    EXPECT_EQ(r->IsSupportImageFormat, 3);
    EXPECT_EQ(r->IsSupportScrambled, 4);
    EXPECT_EQ(r->EncodeFormatNum, 3);
    EXPECT_EQ(std::vector<int32_t>(r->EncodeFormatList, r->EncodeFormatList + 4),
              (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(r->MaxIFrameInterval, 250);
    EXPECT_EQ(r->StreamCapabilityNum, 1);
    const StreamCapability& c = r->StreamCapabilityList[0];
    EXPECT_EQ(c.ID, 7);
    EXPECT_EQ(c.ResolutionNum, 2);
    EXPECT_EQ(c.ResolutionCapabilityList[0].DefaultBitRate, 5);
    EXPECT_EQ(c.ResolutionCapabilityList[1].Width, 640);
    // The second SmartEncode element overwrites what it names.
    EXPECT_EQ(c.H264SmartEncodeModeNum, 1);
    EXPECT_EQ(std::vector<int32_t>(c.H264SmartEncodeModeList, c.H264SmartEncodeModeList + 3),
              (std::vector<int32_t>{9, 2, 3}));
    EXPECT_EQ(c.H265SmartEncodeModeNum, 1);
    EXPECT_EQ(c.H265SmartEncodeModeList[0], 7);
    EXPECT_EQ(r->VideoModeNum, 2);
    EXPECT_EQ(r->VideoModeList[1].Width, 3);
    EXPECT_EQ(r->VideoModeList[2].Height, 6);
    EXPECT_EQ(r->GOPTypeNum, 2);

    http.Answer(LapiUrl("Channels/1/Media/Video/Capabilities"), Envelope("{}"), false);
    EXPECT_FALSE(Run(413, 1));
    EXPECT_EQ(request.Result, nullptr);
}

TEST_F(LapiFixture, AudioCapabilities) {
    const std::string url = LapiUrl("Channels/1/Media/Audio/Capabilities");
    http.Answer(url, Envelope(R"({"AudioInNum":2,"AudioInModeInfoList":[
        {"Channel":1,"ModeNum":3,"ModeList":[5,"x",7,8,9]},
        {"Channel":2,"ModeNum":0,"ModeList":[5]}]})"));
    ASSERT_TRUE(Run(414, 1));
    const GetAudioCapabilitiesResult* r = ResultAs<GetAudioCapabilitiesResult>();
    EXPECT_EQ(r->AudioInNum, 2);
    EXPECT_EQ(r->AudioInModeInfoList[0].Channel, 1);
    EXPECT_EQ(std::vector<int32_t>(r->AudioInModeInfoList[0].ModeList,
                                   r->AudioInModeInfoList[0].ModeList + 4),
              (std::vector<int32_t>{5, 0, 7, 8}));
    EXPECT_EQ(r->AudioInModeInfoList[1].Channel, 2);
    EXPECT_EQ(r->AudioInModeInfoList[1].ModeList[0], 0);  // ModeNum 0: no modes read

    http.Answer(url, Envelope(R"({"AudioInNum":1,"AudioInModeInfoList":{"Channel":1}})"));
    EXPECT_FALSE(Run(414, 1));
    EXPECT_EQ(request.Result, nullptr);
}

TEST_F(LapiFixture, LiveStreamUrlRecordStaysAfterEveryExchange) {
    const uint8_t channel_stream[2] = {3, 1};
    const std::string url = LapiUrl("Channels/3/Media/Video/Streams/1/LiveStreamURL");
    http.Answer(url, Envelope(R"({"URL":"rtsp://)" + std::string(150, 'u') + R"("})"));
    ASSERT_TRUE(Run(415, 2, channel_stream));
    EXPECT_EQ(std::string(ResultAs<GetLiveStreamURLResult>()->URL),
              "rtsp://" + std::string(120, 'u'));

    // No URL in the answer: the reader fails but the record is there.
    http.Answer(url, Envelope(R"({"URL":5})"));
    EXPECT_FALSE(Run(415, 2, channel_stream));
    ASSERT_NE(request.Result, nullptr);
    EXPECT_STREQ(ResultAs<GetLiveStreamURLResult>()->URL, "");

    // A failed exchange whose answer reads: record filled, command false.
    http.Answer(url, Envelope(R"({"URL":"rtsp://a"})"), false);
    EXPECT_FALSE(Run(415, 2, channel_stream));
    EXPECT_STREQ(ResultAs<GetLiveStreamURLResult>()->URL, "rtsp://a");
}

TEST_F(LapiFixture, ImageSettingsReadAndWrittenBack) {
    request.SetChannelName("CH2_0");
    const std::string url = LapiUrl("Channels/2/Image/Enhance");
    http.Answer(url, Envelope(R"({"Brightness":60,"Contrast":"50","2DNoiseReduce":3,
        "3DNoiseReduce":4})"));
    ASSERT_TRUE(Run(416));
    GetImageEnhanceResult image = *ResultAs<GetImageEnhanceResult>();
    EXPECT_EQ(image.Brightness, 60);
    EXPECT_EQ(image.Contrast, 0);
    EXPECT_EQ(image.NoiseReduce2D, 3);
    EXPECT_EQ(image.NoiseReduce3D, 4);

    image.NoiseReduce3D = 0;
    http.Clear();
    ASSERT_TRUE(Run(417, 0, &image));
    ASSERT_EQ(http.exchanges().size(), 2u);
    EXPECT_EQ(http.exchanges()[0].verb, HTTP_VERB_GET);
    EXPECT_EQ(http.exchanges()[1].verb, HTTP_VERB_PUT);
    EXPECT_EQ(http.exchanges()[1].body,
              "{\n   \"2DNoiseReduce\" : 3,\n   \"3DNoiseReduce\" : 0,\n"
              "   \"Brightness\" : 60,\n   \"Contrast\" : 0,\n   \"ImageOffset\" : 0,\n"
              "   \"ImageRotation\" : 0,\n   \"Saturation\" : 0,\n   \"Sharpness\" : 0\n}\n");
    EXPECT_EQ(request.BodyLength, http.exchanges()[1].body.size());

    // The GET before the PUT must succeed.
    http.Answer(HTTP_VERB_GET, url, "", false);
    http.Clear();
    EXPECT_FALSE(Run(417, 0, &image));
    EXPECT_EQ(http.exchanges().size(), 1u);
}

TEST_F(LapiFixture, ImageWriteJudgesThePutAnswer) {
    const std::string url = LapiUrl("Channels/1/Image/Enhance");
    http.Answer(HTTP_VERB_GET, url, Envelope("{}"));
    http.Answer(HTTP_VERB_PUT, url, Envelope("", 1, 60012));
    GetImageEnhanceResult image = {};
    EXPECT_FALSE(Run(417, 0, &image));
    EXPECT_EQ(request.StatusCode, 60012);
}

}  // namespace
}  // namespace korb
