#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lapi/commands/lapi_records.h"
#include "lapi/testing/lapi_test_support.h"

namespace korb {
namespace {

using testing::Envelope;
using testing::LapiFixture;
using testing::LapiUrl;

class PtzTest : public LapiFixture {
protected:
    PtzTest() { request.SetChannelName("CH3_0"); }
};

TEST_F(PtzTest, CapabilitiesNeedBothMembers) {
    const std::string url = LapiUrl("Channels/2/PTZ/Capabilities");
    http.Answer(url, Envelope(R"({"IsSupportPTZ":1,"IsSupportRecordPatrol":0})"));
    ASSERT_TRUE(Run(420, 2));
    EXPECT_EQ(ResultAs<GetPTZCapabilitiesResult>()->IsSupportPTZ, 1);

    http.Answer(url, Envelope(R"({"IsSupportPTZ":1})"));
    EXPECT_FALSE(Run(420, 2));
    EXPECT_EQ(request.Result, nullptr);

    http.Answer(url, Envelope(R"({"IsSupportPTZ":1,"IsSupportRecordPatrol":1})"), false);
    EXPECT_FALSE(Run(420, 2));
    ASSERT_NE(request.Result, nullptr);
    EXPECT_EQ(ResultAs<GetPTZCapabilitiesResult>()->IsSupportRecordPatrol, 1);
}

TEST_F(PtzTest, PresetListStopsAtCapacity) {
    const std::string url = LapiUrl("Channels/3/PTZ/Presets");
    std::string list;
    for (int i = 1; i <= 300; ++i) {
        list += (i > 1 ? "," : "") + std::string(R"({"ID":)") + std::to_string(i) + R"(,"Name":")" +
                std::string(i == 1 ? 80 : 2, 'p') + R"("})";
    }
    http.Answer(url, Envelope(R"({"Nums":300,"PresetInfos":[)" + list + "]}"));
    ASSERT_TRUE(Run(49));
    const GetPTZPresetsResult* r = ResultAs<GetPTZPresetsResult>();
    EXPECT_EQ(r->Nums, 300u);
    EXPECT_EQ(std::string(r->PresetInfos[0].Name), std::string(63, 'p'));
    EXPECT_EQ(r->PresetInfos[255].ID, 256);

    // A reader failure keeps the record; a failed exchange gives none.
    http.Answer(url, Envelope(R"({"PresetInfos":[]})"));
    EXPECT_FALSE(Run(49));
    EXPECT_NE(request.Result, nullptr);
    http.Answer(url, Envelope(R"({"Nums":1})"), false);
    EXPECT_FALSE(Run(49));
    EXPECT_EQ(request.Result, nullptr);
}

TEST_F(PtzTest, PresetWritesAreLogged) {
    http.AnswerAll(Envelope(""));
    ASSERT_TRUE(Run(436, 0, "Door"));
    EXPECT_EQ(http.last().url, LapiUrl("Channels/3/PTZ/Presets/1"));
    EXPECT_EQ(http.last().body, "{\n   \"ID\" : 0,\n   \"Name\" : \"Door\"\n}\n");
    EXPECT_EQ(request.Body[request.BodyLength], '\0');
    EXPECT_TRUE(debug.HasLine("[DX-KORB] SetPTZPresets: CH=3, ID=0, res=1\n"));

    ASSERT_TRUE(Run(436, 4));
    EXPECT_EQ(http.last().body, "{\n   \"ID\" : 4,\n   \"Name\" : \"\"\n}\n");

    const std::string long_name(80, 'x');
    ASSERT_TRUE(Run(436, 5, long_name.c_str()));
    EXPECT_NE(http.last().body.find("\"" + std::string(63, 'x') + "\""), std::string::npos);
    EXPECT_EQ(http.last().body.find(std::string(64, 'x')), std::string::npos);

    http.AnswerAll("", false);
    EXPECT_FALSE(Run(437, 0));
    EXPECT_TRUE(debug.HasLine("[DX-KORB] DeletePTZPresets: CH=3, ID=0, res=0\n"));
    EXPECT_FALSE(Run(438, 3));
    EXPECT_TRUE(debug.HasLine("[DX-KORB] GotoPTZPresets: CH=3, ID=3, res=0\n"));
    EXPECT_EQ(http.last().body_length, 0u);
}

TEST_F(PtzTest, MoveBody) {
    http.AnswerAll(Envelope(""));
    PTZCtrlInput move = {1026, 5, 5, 0};
    ASSERT_TRUE(Run(433, 3, &move));
    EXPECT_EQ(
        http.last().body,
        "{\n   \"PTZCmd\" : 1026,\n   \"Para1\" : 5,\n   \"Para2\" : 5,\n   \"Para3\" : 0\n}\n");
    EXPECT_EQ(request.Body[request.BodyLength], '\0');
}

struct PatrolCase {
    const char* name;
    int32_t command;
    int32_t param1;
    std::string patrol_list;  // answer to the recorded-patrol GET; "" fails it
    std::string put_path;     // "" when no URL could be chosen
};

void PrintTo(const PatrolCase& c, std::ostream* os) {
    *os << c.name;
}

class PatrolTest : public PtzTest, public ::testing::WithParamInterface<PatrolCase> {};

TEST_P(PatrolTest, ChoosesTheUrlFromTheRecordedPatrolCount) {
    const PatrolCase& c = GetParam();
    const std::string list_url = LapiUrl("Channels/3/PTZ/RecordedPatrols");
    http.Answer(list_url, c.patrol_list, !c.patrol_list.empty());
    http.AnswerAll(Envelope(""));
    char* earlier = new char[16]();
    std::strcpy(earlier, "earlier");
    request.SetResponseHeap(earlier);

    Run(c.command, c.param1);
    ASSERT_EQ(http.exchanges().size(), 2u);
    EXPECT_EQ(http.exchanges()[0].url, list_url);
    EXPECT_EQ(http.exchanges()[1].verb, HTTP_VERB_PUT);
    EXPECT_EQ(http.exchanges()[1].url, c.put_path.empty() ? "" : LapiUrl(c.put_path));
    EXPECT_EQ(http.exchanges()[1].body_length, 0u);
    // The sub-request ran on a copy: the request's own response was untouched.
    EXPECT_EQ(http.exchanges()[1].response_before, "earlier");
}

std::string Count(int n) {
    return Envelope(R"({"Num":)" + std::to_string(n) + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatrolTest,
    ::testing::Values(
        PatrolCase{"StartFirstIsPlainPatrol", 40, 1, Count(5), "Channels/3/PTZ/Patrols/0/Start"},
        PatrolCase{"StartRecorded", 40, 3, Count(2), "Channels/3/PTZ/RecordedPatrols/2/Start"},
        PatrolCase{"StartBeyondRecorded", 40, 3, Count(1), "Channels/3/PTZ/Patrols/2/Start"},
        PatrolCase{"StartCountComparedUnsigned", 40, 3, Count(-1),
                   "Channels/3/PTZ/RecordedPatrols/2/Start"},
        PatrolCase{"StopFirstWithNoneRecorded", 41, 1, Count(0),
                   "Channels/3/PTZ/RecordedPatrols/0/Stop"},
        PatrolCase{"StopZeroMeansFirst", 41, 0, Count(0), "Channels/3/PTZ/RecordedPatrols/0/Stop"},
        PatrolCase{"StopBeyondRecorded", 41, 3, Count(1), "Channels/3/PTZ/Patrols/2/Stop"},
        PatrolCase{"StopCountComparedSigned", 41, 3, Count(-1), "Channels/3/PTZ/Patrols/2/Stop"},
        PatrolCase{"ListUnavailable", 40, 2, "", ""},
        PatrolCase{"ListWithoutNum", 41, 2, Envelope("{}"), ""},
        PatrolCase{"ListNotJson", 40, 2, "<html>", ""}),
    [](const ::testing::TestParamInfo<PatrolCase>& info) { return info.param.name; });

TEST_F(PtzTest, FailedPatrolListDoesNotRepeatTheEarlierTarget) {
    const std::string list_url = LapiUrl("Channels/3/PTZ/RecordedPatrols");
    http.AnswerAll(Envelope(""));
    http.Answer(list_url, Count(0));
    Run(40, 1);
    EXPECT_EQ(http.last().url, LapiUrl("Channels/3/PTZ/Patrols/0/Start"));
    http.Answer(list_url, "", false);
    Run(40, 2);
    EXPECT_EQ(http.last().url, "");
}

TEST_F(PtzTest, FocusIsReadDirectlyBelowResponse) {
    const std::string url = LapiUrl("Channels/3/Image/FocusInfo");
    http.Answer(url, R"({"Response":{"ResponseURL":"u","ResponseCode":0,"ResponseString":"s",
        "StatusCode":0,"Mode":2,"Scene":1}})");
    ASSERT_TRUE(Run(418));
    EXPECT_EQ(ResultAs<PTZGetFocusInfoResult>()->Focus.Mode, 2);
    EXPECT_EQ(ResultAs<PTZGetFocusInfoResult>()->Focus.Scene, 1);
    EXPECT_TRUE(debug.HasLine("[DX-KORB] PTZGetFocusInfo: CH=3, res=1\n"));

    http.Answer(url, Envelope(R"({"Mode":2,"Scene":1})"));
    ASSERT_TRUE(Run(418));
    EXPECT_EQ(ResultAs<PTZGetFocusInfoResult>()->Focus.Mode, 0);

    debug.Clear();
    http.Answer(url, "", false);
    EXPECT_FALSE(Run(418));
    EXPECT_EQ(request.Result, nullptr);
    EXPECT_TRUE(debug.HasLine("[DX-KORB] PTZGetFocusInfo: CH=3, res=0\n"));

    FocusInfo focus = {1, 2};
    http.Answer(url, Envelope(""));
    ASSERT_TRUE(Run(419, 0, &focus));
    EXPECT_EQ(http.last().body, "{\n   \"Mode\" : 1,\n   \"Scene\" : 2\n}\n");
}

}  // namespace
}  // namespace korb
