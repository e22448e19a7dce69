// Which exchanges every command makes: method, route and URL, for every
// number of the table, and what a missing input record stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lapi/commands/lapi_records.h"
#include "lapi/testing/lapi_test_support.h"

namespace korb {
namespace {

using testing::Envelope;
using testing::LapiFixture;
using testing::LapiUrl;
using testing::Route;

enum class Input {
    kNone,
    kStreams,
    kImage,
    kName,
    kSubscription,
    kAlarm,
    kMove,
    kSchedule,
    kSmart,
    kFocus,
    kChannelPair
};

struct Expected {
    HttpVerb verb;
    std::string path;
    Route route = Route::kDigest;
};

struct RequestCase {
    const char* name;
    int32_t command;
    int32_t param1;
    Input input;
    std::vector<Expected> exchanges;
    std::string final_url;  // "" when the URL is the last exchange's, "-" when empty
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr HttpVerb GET = HTTP_VERB_GET;
constexpr HttpVerb PUT = HTTP_VERB_PUT;
constexpr HttpVerb POST = HTTP_VERB_POST;
constexpr HttpVerb DEL = HTTP_VERB_DELETE;

class RequestTest : public LapiFixture, public ::testing::WithParamInterface<RequestCase> {
protected:
    uintptr_t InputFor(Input input) {
        switch (input) {
            case Input::kNone:
                return 0;
            case Input::kStreams:
                return reinterpret_cast<uintptr_t>(&streams_);
            case Input::kImage:
                return reinterpret_cast<uintptr_t>(&image_);
            case Input::kName:
                return reinterpret_cast<uintptr_t>("Door");
            case Input::kSubscription:
                return reinterpret_cast<uintptr_t>(&subscription_);
            case Input::kAlarm:
                return reinterpret_cast<uintptr_t>(&alarm_);
            case Input::kMove:
                return reinterpret_cast<uintptr_t>(&move_);
            case Input::kSchedule:
                return reinterpret_cast<uintptr_t>(&schedule_);
            case Input::kSmart:
                return reinterpret_cast<uintptr_t>(&smart_);
            case Input::kFocus:
                return reinterpret_cast<uintptr_t>(&focus_);
            case Input::kChannelPair:
                return reinterpret_cast<uintptr_t>(pair_);
        }
        return 0;
    }

    GetVideoStreamInfoListResult streams_ = {};
    GetImageEnhanceResult image_ = {};
    SubscriptionInfo subscription_ = {};
    ManualAlarmInput alarm_ = {};
    PTZCtrlInput move_ = {};
    RecordSchedule schedule_ = {};
    SmartWorkingStatus smart_ = {};
    FocusInfo focus_ = {};
    uint8_t pair_[2] = {5, 0};
};

TEST_P(RequestTest, SendsItsMethodToItsUrl) {
    const RequestCase& c = GetParam();
    request.SetChannelName("CH3_1");
    http.AnswerAll(Envelope("{\"Num\":0}"));
    Run(c.command, c.param1, InputFor(c.input));

    ASSERT_EQ(http.exchanges().size(), c.exchanges.size());
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(http.exchanges()[i].verb, c.exchanges[i].verb);
        EXPECT_EQ(http.exchanges()[i].url, LapiUrl(c.exchanges[i].path));
        EXPECT_EQ(http.exchanges()[i].route, c.exchanges[i].route);
    }
    std::string url = Narrow(request.URL);
    if (c.final_url == "-") {
        EXPECT_EQ(url, "");
    } else if (!c.final_url.empty()) {
        EXPECT_EQ(url, LapiUrl(c.final_url));
    } else if (!c.exchanges.empty()) {
        EXPECT_EQ(url, LapiUrl(c.exchanges.back().path));
    }
}

const char kPatrols[] = "Channels/3/PTZ/RecordedPatrols";

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestTest,
    ::testing::Values(
        RequestCase{
            "C407", 407, 0, Input::kNone, {{GET, "Channels/System/ChannelDetailInfos"}}, ""},
        RequestCase{"C405", 405, 0, Input::kNone, {{GET, "Network/Interfaces"}}, ""},
        RequestCase{"C408", 408, 0, Input::kNone, {{GET, "System/DeviceInfo"}}, ""},
        RequestCase{"C409", 409, 0, Input::kNone, {{GET, "Channels/3/System/DeviceInfo"}}, ""},
        RequestCase{"C410", 410, 0, Input::kNone, {{GET, "Channels/System/DeviceInfos"}}, ""},
        RequestCase{"C411",
                    411,
                    2,
                    Input::kNone,
                    {{GET, "Channels/2/Media/Video/Streams/DetailInfos"}},
                    ""},
        RequestCase{"C412",
                    412,
                    2,
                    Input::kStreams,
                    {{PUT, "Channels/2/Media/Video/Streams/DetailInfos"}},
                    ""},
        RequestCase{
            "C412NoInput", 412, 2, Input::kNone, {}, "Channels/2/Media/Video/Streams/DetailInfos"},
        RequestCase{
            "C413", 413, 2, Input::kNone, {{GET, "Channels/2/Media/Video/Capabilities"}}, ""},
        RequestCase{
            "C414", 414, 2, Input::kNone, {{GET, "Channels/2/Media/Audio/Capabilities"}}, ""},
        RequestCase{"C415FromChannelName",
                    415,
                    0,
                    Input::kNone,
                    {{GET, "Channels/3/Media/Video/Streams/1/LiveStreamURL"}},
                    ""},
        RequestCase{"C415FromBytes",
                    415,
                    2,
                    Input::kChannelPair,
                    {{GET, "Channels/5/Media/Video/Streams/0/LiveStreamURL"}},
                    ""},
        RequestCase{"C415BytesMissing", 415, 2, Input::kNone, {}, "-"},
        RequestCase{"C416", 416, 0, Input::kNone, {{GET, "Channels/3/Image/Enhance"}}, ""},
        RequestCase{"C417",
                    417,
                    0,
                    Input::kImage,
                    {{GET, "Channels/3/Image/Enhance"}, {PUT, "Channels/3/Image/Enhance"}},
                    ""},
        RequestCase{"C417NoInput", 417, 0, Input::kNone, {{GET, "Channels/3/Image/Enhance"}}, ""},
        RequestCase{"C420", 420, 2, Input::kNone, {{GET, "Channels/2/PTZ/Capabilities"}}, ""},
        RequestCase{"C49", 49, 0, Input::kNone, {{GET, "Channels/3/PTZ/Presets"}}, ""},
        RequestCase{"C436IdZero", 436, 0, Input::kName, {{PUT, "Channels/3/PTZ/Presets/1"}}, ""},
        RequestCase{"C437", 437, 4, Input::kNone, {{DEL, "Channels/3/PTZ/Presets/4"}}, ""},
        RequestCase{"C438", 438, 3, Input::kNone, {{PUT, "Channels/3/PTZ/Presets/3/Goto"}}, ""},
        RequestCase{"C421", 421, 0, Input::kNone, {{GET, "Channels/System/RecordStatus"}}, ""},
        RequestCase{"C403",
                    403,
                    0,
                    Input::kSubscription,
                    {{POST, "System/Event/Subscription", Route::kDigestHandler}},
                    ""},
        RequestCase{"C403NoInput", 403, 0, Input::kNone, {}, "-"},
        RequestCase{"C404",
                    404,
                    0,
                    Input::kSubscription,
                    {{POST, "System/Event/Subscription", Route::kLongPolling}},
                    ""},
        RequestCase{"C404NoInput", 404, 0, Input::kNone, {}, "-"},
        RequestCase{
            "C424", 424, 2, Input::kNone, {}, "Channels/2/Alarm/MotionDetection/Areas/Rectangle"},
        RequestCase{"C424ChannelZero", 424, 0, Input::kNone, {}, "-"},
        RequestCase{"C425", 425, 0, Input::kNone, {{GET, "IO/InputSwitches/BasicInfos"}}, ""},
        RequestCase{"C426", 426, 7, Input::kNone, {}, "IO/InputSwitches/7/LinkageActions"},
        RequestCase{"C429", 429, 0, Input::kNone, {{GET, "IO/OutputSwitches/BasicInfos"}}, ""},
        RequestCase{"C431", 431, 0, Input::kAlarm, {{PUT, "IO/OutputSwitches/ManualAlarm"}}, ""},
        RequestCase{"C431NoInput", 431, 0, Input::kNone, {}, "IO/OutputSwitches/ManualAlarm"},
        RequestCase{"C432", 432, 0, Input::kNone, {{GET, "IO/OutputSwitches/AlarmStatus"}}, ""},
        RequestCase{"C433", 433, 2, Input::kMove, {{PUT, "Channels/2/PTZ/PTZCtrl"}}, ""},
        RequestCase{"C434", 434, 2, Input::kMove, {{PUT, "Channels/2/PTZ/PTZCtrl"}}, ""},
        RequestCase{"C435", 435, 2, Input::kMove, {{PUT, "Channels/2/PTZ/PTZCtrl"}}, ""},
        RequestCase{"C433NoInput", 433, 2, Input::kNone, {}, "Channels/2/PTZ/PTZCtrl"},
        RequestCase{"C40",
                    40,
                    1,
                    Input::kNone,
                    {{GET, kPatrols}, {PUT, "Channels/3/PTZ/Patrols/0/Start"}},
                    ""},
        RequestCase{"C41",
                    41,
                    1,
                    Input::kNone,
                    {{GET, kPatrols}, {PUT, "Channels/3/PTZ/RecordedPatrols/0/Stop"}},
                    ""},
        RequestCase{
            "C42", 42, 1, Input::kNone, {{PUT, "Channels/3/PTZ/RecordedPatrols/0/StopRecord"}}, ""},
        RequestCase{
            "C43", 43, 1, Input::kNone, {{PUT, "Channels/3/PTZ/RecordedPatrols/0/StopRecord"}}, ""},
        RequestCase{
            "C44", 44, 2, Input::kNone, {{PUT, "Channels/3/PTZ/RecordedPatrols/1/StopRecord"}}, ""},
        RequestCase{"C45PatrolZero",
                    45,
                    0,
                    Input::kNone,
                    {{PUT, "Channels/3/PTZ/RecordedPatrols/-1/StopRecord"}},
                    ""},
        RequestCase{"C439ChannelZero",
                    439,
                    0,
                    Input::kNone,
                    {{GET, "Channels/1/Storage/Schedule/Record"}},
                    ""},
        RequestCase{"C439",
                    439,
                    5,
                    Input::kNone,
                    {{GET, "Channels/5/Storage/Schedule/Record"}},
                    ""},
        RequestCase{"C440",
                    440,
                    0,
                    Input::kSchedule,
                    {{PUT, "Channels/1/Storage/Schedule/Record"}},
                    ""},
        RequestCase{"C440NoInput", 440, 5, Input::kNone, {}, "Channels/5/Storage/Schedule/Record"},
        RequestCase{"C441", 441, 0, Input::kNone, {{GET, "Channels/1/Smart/WorkingStatus"}}, ""},
        RequestCase{"C442", 442, 2, Input::kSmart, {{PUT, "Channels/2/Smart/WorkingStatus"}}, ""},
        RequestCase{
            "C442NoInput", 442, 2, Input::kNone, {{PUT, "Channels/2/Smart/WorkingStatus"}}, ""},
        RequestCase{"C418", 418, 0, Input::kNone, {{GET, "Channels/3/Image/FocusInfo"}}, ""},
        RequestCase{"C419", 419, 0, Input::kFocus, {{PUT, "Channels/3/Image/FocusInfo"}}, ""},
        RequestCase{"C419NoInput", 419, 0, Input::kNone, {}, "Channels/3/Image/FocusInfo"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// Exchanges without a body carry none, also when the request still holds the
// body of an earlier run.
TEST_F(LapiFixture, BodylessExchangesDropAnEarlierBody) {
    http.AnswerAll(Envelope("{}"));
    FocusInfo focus = {1, 2};
    ASSERT_TRUE(Run(419, 0, &focus));
    ASSERT_NE(request.Body, nullptr);
    Run(438, 3);
    EXPECT_EQ(http.last().body_length, 0u);
    EXPECT_EQ(http.last().body, "");
    Run(418);
    EXPECT_EQ(http.last().body_length, 0u);
}

}  // namespace
}  // namespace korb
