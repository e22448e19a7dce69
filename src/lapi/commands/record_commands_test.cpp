#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_json.h"
#include "lapi/testing/lapi_test_support.h"

namespace korb {
namespace {

using testing::Envelope;
using testing::LapiFixture;
using testing::LapiUrl;

const std::string kStatusUrl = LapiUrl("Channels/System/RecordStatus");
const std::string kScheduleUrl = LapiUrl("Channels/1/Storage/Schedule/Record");
const char kStatusError[] = "[DX-KORB] ParseRecordStatues Error\n";

std::string Statuses(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (i ? "," : "") + std::string(R"({"ID":)") + std::to_string(i + 1) +
                R"(,"RecordStatus":1})";
    }
    return "[" + list + "]";
}

TEST_F(LapiFixture, RecordStatusFillsUpTo64Entries) {
    http.Answer(kStatusUrl, Envelope(R"({"Nums":70,"Statuses":)" + Statuses(70) + "}"));
    ASSERT_TRUE(Run(421));
    const GetRecordStatusResult* r = ResultAs<GetRecordStatusResult>();
    EXPECT_EQ(r->Nums, 70);
    EXPECT_EQ(r->Statuses[2].ID, 3);
    EXPECT_EQ(r->Statuses[2].RecordStatus, 1);
    EXPECT_EQ(r->Statuses[63].ID, 64);
    EXPECT_FALSE(debug.HasLine(kStatusError));
}

TEST_F(LapiFixture, RecordStatusFailuresAreLogged) {
    for (const std::string& data :
         {std::string(R"({"Nums":0,"Statuses":)") + Statuses(2) + "}",
          std::string(R"({"Statuses":[]})"), std::string(R"("Data is text")")}) {
        SCOPED_TRACE(data);
        debug.Clear();
        http.Answer(kStatusUrl, Envelope(data));
        EXPECT_FALSE(Run(421));
        EXPECT_EQ(request.Result, nullptr);
        EXPECT_TRUE(debug.HasLine(kStatusError));
    }
    // A failed exchange whose answer reads still hands the record over.
    http.Answer(kStatusUrl, Envelope(R"({"Nums":1,"Statuses":[{"ID":1}]})"), false);
    EXPECT_FALSE(Run(421));
    EXPECT_NE(request.Result, nullptr);
}

const char kSchedule[] = R"({"Enabled":1,"IsRedundantStorage":0,
    "RecordRule":{"PreRecordTime":5,"PostRecordTime":10},
    "WeekPlan":{"Num":2,"Days":[
        {"ID":0,"Num":2,"TimeSectionInfos":[
            {"Begin":"00:00:00","End":"12:00:00","ArmingType":1},
            {"Begin":"12:00:00.000","End":"23:59:59"}]},
        {"ID":1,"Num":1,"TimeSectionInfos":[{"Begin":"08:00:00","End":"18:00:00",
            "ArmingType":2}]}]}})";

TEST_F(LapiFixture, ScheduleReadAndWrittenBackUnchanged) {
    http.Answer(kScheduleUrl, Envelope(kSchedule));
    ASSERT_TRUE(Run(439, 0));
    const RecordSchedule& s = ResultAs<GetRecordScheduleResult>()->Schedule;
    EXPECT_EQ(s.Enabled, 1);
    EXPECT_EQ(s.PreRecordTime, 5);
    EXPECT_EQ(s.PostRecordTime, 10);
    EXPECT_EQ(s.WeekPlanNum, 2);
    EXPECT_EQ(s.Days[0].Num, 2);
    EXPECT_STREQ(s.Days[0].TimeSectionInfos[0].Begin, "00:00:00");
    EXPECT_STREQ(s.Days[0].TimeSectionInfos[0].End, "12:00:00");
    EXPECT_STREQ(s.Days[0].TimeSectionInfos[1].Begin, "12:00:00");  // 12 characters cut to 8
    EXPECT_EQ(s.Days[0].TimeSectionInfos[1].ArmingType, 0);
    EXPECT_EQ(s.Days[1].TimeSectionInfos[0].ArmingType, 2);

    RecordSchedule schedule = s;
    ASSERT_TRUE(Run(440, 0, &schedule));
    EXPECT_EQ(http.last().verb, HTTP_VERB_PUT);
    EXPECT_EQ(request.Body[request.BodyLength], '\0');
    Json::Value sent;
    Json::Value read;
    ASSERT_TRUE(ParseJsonText(http.last().body.c_str(), 60000, &sent));
    ASSERT_TRUE(ParseJsonText(kSchedule, 60000, &read));
    // Everything read comes back; only the ArmingType the recorder left out is added.
    read["WeekPlan"]["Days"][0]["TimeSectionInfos"][1]["ArmingType"] = 0;
    read["WeekPlan"]["Days"][0]["TimeSectionInfos"][1]["Begin"] = "12:00:00";
    EXPECT_EQ(RenderStyled(sent), RenderStyled(read));
    EXPECT_TRUE(debug.HasLine("[DX-KORB] SetRecordSchedule: index=0, Enbaled=1, res=1\n"));
}

TEST_F(LapiFixture, ScheduleBodyFollowsTheCounts) {
    RecordSchedule schedule = {};
    schedule.WeekPlanNum = 7;
    schedule.Days[0].Num = 1;
    schedule.Days[3].Num = 3;
    schedule.Days[3].ID = 3;
    std::strcpy(schedule.Days[3].TimeSectionInfos[2].End, "24:00:00");
    schedule.Days[4].Num = 20;  // more than a day holds
    http.AnswerAll("", false);
    EXPECT_FALSE(Run(440, 5, &schedule));
    EXPECT_TRUE(debug.HasLine("[DX-KORB] SetRecordSchedule: index=5, Enbaled=0, res=0\n"));

    Json::Value sent;
    ASSERT_TRUE(ParseJsonText(http.last().body.c_str(), 60000, &sent));
    const Json::Value& days = sent["WeekPlan"]["Days"];
    ASSERT_EQ(days.size(), 7u);
    EXPECT_EQ(days[0]["TimeSectionInfos"].size(), 1u);
    EXPECT_FALSE(days[1].isMember("TimeSectionInfos"));
    EXPECT_EQ(days[3]["TimeSectionInfos"].size(), 3u);
    EXPECT_EQ(days[3]["TimeSectionInfos"][2]["End"].asString(), "24:00:00");
    EXPECT_EQ(days[4]["TimeSectionInfos"].size(), 8u);
    EXPECT_EQ(days[4]["Num"].asUInt(), 20u);

    schedule.WeekPlanNum = 0;
    Run(440, 5, &schedule);
    ASSERT_TRUE(ParseJsonText(http.last().body.c_str(), 60000, &sent));
    EXPECT_EQ(sent["WeekPlan"].getMemberNames(), std::vector<std::string>{"Num"});
}

TEST_F(LapiFixture, ScheduleWithoutInputSendsNothing) {
    EXPECT_FALSE(Run(440, 1));
    EXPECT_TRUE(http.exchanges().empty());
}

TEST_F(LapiFixture, SmartStatusReadAndWritten) {
    const std::string url = LapiUrl("Channels/1/Smart/WorkingStatus");
    http.Answer(url, Envelope(R"({"DisableNum":2,"DisableIDs":[4,"x",6],
        "EnableNum":"1","EnableIDs":[9]})"));
    ASSERT_TRUE(Run(441, 0));
    SmartWorkingStatus status = ResultAs<GetSmartWorkingStatusResult>()->Status;
    EXPECT_EQ(status.DisableNum, 2);
    EXPECT_EQ(status.DisableIDs[0], 4);
    EXPECT_EQ(status.DisableIDs[1], 6);
    EXPECT_EQ(status.EnableNum, 0);  // a text count: neither count nor list is read
    EXPECT_EQ(status.EnableIDs[0], 0);

    http.Answer(url, R"({"Response":5})");
    EXPECT_FALSE(Run(441, 0));
    EXPECT_EQ(request.Result, nullptr);

    http.Answer(url, Envelope(""));
    ASSERT_TRUE(Run(442, 0, &status));
    Json::Value sent;
    ASSERT_TRUE(ParseJsonText(http.last().body.c_str(), 60000, &sent));
    EXPECT_EQ(sent["DisableNum"].asUInt(), 2u);
    EXPECT_EQ(sent["DisableIDs"].size(), 32u);
    EXPECT_EQ(sent["DisableIDs"][1].asUInt(), 6u);
    EXPECT_EQ(sent["EnableIDs"].size(), 32u);
    EXPECT_EQ(request.Body[request.BodyLength], '\0');
}

}  // namespace
}  // namespace korb
