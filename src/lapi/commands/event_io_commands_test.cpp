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
using testing::Route;

const std::string kSubscriptionUrl = LapiUrl("System/Event/Subscription");

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += (i == 0 ? "" : ",") + text;
    }
    return out;
}

struct SubscriptionCase {
    const char* name;
    int32_t command;
    Route route;
};

void PrintTo(const SubscriptionCase& c, std::ostream* os) {
    *os << c.name;
}

class SubscriptionTest : public LapiFixture,
                         public ::testing::WithParamInterface<SubscriptionCase> {};

TEST_P(SubscriptionTest, SendsThePaddedBodyAndReadsTheAnswer) {
    SubscriptionInfo input = {};
    input.TerminationTime = 60;
    std::strcpy(input.Reference, "old");
    input.CurrentTime = 9;
    http.Answer(kSubscriptionUrl, Envelope(R"({"ID":5,"Reference":")" + std::string(150, 'r') +
                                           R"(","CurrentTime":1000,"TerminationTime":1060})"));
    ASSERT_TRUE(Run(GetParam().command, 0, &input));
    EXPECT_EQ(http.last().verb, HTTP_VERB_POST);
    EXPECT_EQ(http.last().route, GetParam().route);
    const std::string text = "{\n   \"Duration\" : 60,\n   \"Type\" : 65535\n}\n";
    EXPECT_EQ(http.last().body_length, 256u);
    EXPECT_EQ(http.last().body, text + std::string(256 - text.size(), '\0'));

    const SubscriptionInfo& s = ResultAs<EventSubscriptionResult>()->Subscription;
    EXPECT_EQ(s.ID, 5);
    EXPECT_EQ(std::string(s.Reference), std::string(127, 'r'));
    EXPECT_EQ(s.CurrentTime, 1000);
    EXPECT_EQ(s.TerminationTime, 1060);
}

TEST_P(SubscriptionTest, AFailedExchangeIsNoSubscription) {
    SubscriptionInfo input = {};
    std::strcpy(input.Reference, "old");
    input.CurrentTime = 9;
    http.AnswerAll("", false);
    EXPECT_FALSE(Run(GetParam().command, 0, &input));
    // The record is there, all zero.
    ASSERT_NE(request.Result, nullptr);
    EXPECT_EQ(ResultAs<EventSubscriptionResult>()->Subscription.ID, 0);
    if (GetParam().command == 404) {
        EXPECT_STREQ(input.Reference, "");
        EXPECT_EQ(input.CurrentTime, 0);
    } else {
        EXPECT_STREQ(input.Reference, "old");
    }
}

TEST_P(SubscriptionTest, AnAnswerWithoutResponseGivesAZeroRecord) {
    SubscriptionInfo input = {};
    http.AnswerAll("{}");
    EXPECT_TRUE(Run(GetParam().command, 0, &input));
    const EventSubscriptionResult zero = {};
    EXPECT_EQ(std::memcmp(request.Result, &zero, sizeof(zero)), 0);

    http.AnswerAll(R"({"Response":[]})");
    EXPECT_FALSE(Run(GetParam().command, 0, &input));
}

INSTANTIATE_TEST_SUITE_P(Commands, SubscriptionTest,
                         ::testing::Values(SubscriptionCase{"C403", 403, Route::kDigestHandler},
                                           SubscriptionCase{"C404", 404, Route::kLongPolling}),
                         [](const ::testing::TestParamInfo<SubscriptionCase>& info) {
                             return info.param.name;
                         });

TEST_F(LapiFixture, AlarmInputsFillAndClearTheirEntries) {
    const std::string url = LapiUrl("IO/InputSwitches/BasicInfos");
    http.Answer(url, Envelope(R"({"Num":2,"BasicInfos":[
        {"ID":1,"Name":"Door","Status":1,"RunMode":2,"Enabled":1,"GBID":")" +
                              std::string(25, 'g') + R"("},
        {"ID":2,"Name":")" + std::string(70, 'n') +
                              R"("}]})"));
    ASSERT_TRUE(Run(425));
    const IOInputBasicInfosResult* r = ResultAs<IOInputBasicInfosResult>();
    EXPECT_EQ(r->Num, 2u);
    EXPECT_EQ(r->BasicInfos[0].ID, 1);
    EXPECT_STREQ(r->BasicInfos[0].Name, "Door");
    EXPECT_EQ(r->BasicInfos[0].Status, 1);
    EXPECT_EQ(r->BasicInfos[0].RunMode, 2);
    EXPECT_EQ(r->BasicInfos[0].Enabled, 1);
    EXPECT_EQ(std::string(r->BasicInfos[0].GBID), std::string(19, 'g'));
    EXPECT_EQ(std::string(r->BasicInfos[1].Name), std::string(63, 'n'));
    EXPECT_STREQ(r->BasicInfos[1].GBID, "");
    EXPECT_EQ(r->BasicInfos[1].Status, 0);

    // Num 0 fails and leaves a record with cleared entries.
    http.Answer(url, Envelope(R"({"Num":0,"BasicInfos":[{"ID":1}]})"));
    EXPECT_FALSE(Run(425));
    ASSERT_NE(request.Result, nullptr);
    EXPECT_EQ(ResultAs<IOInputBasicInfosResult>()->Num, 0u);
    EXPECT_EQ(ResultAs<IOInputBasicInfosResult>()->BasicInfos[0].ID, 0);

    http.Answer(url, Envelope(R"({"Num":1})"), false);
    EXPECT_FALSE(Run(425));
    EXPECT_EQ(request.Result, nullptr);
}

TEST_F(LapiFixture, AlarmOutputsStopAtCapacity) {
    http.Answer(
        LapiUrl("IO/OutputSwitches/BasicInfos"),
        Envelope(R"({"Num":70,"BasicInfos":[)" +
                 Repeat(R"({"ID":3,"Name":"Siren","Status":1,"RunMode":0,"Duration":10})", 70) +
                 "]}"));
    ASSERT_TRUE(Run(429));
    const IOOutputBasicInfosResult* r = ResultAs<IOOutputBasicInfosResult>();
    EXPECT_EQ(r->Num, 70u);
    EXPECT_EQ(r->BasicInfos[63].ID, 3);
    EXPECT_STREQ(r->BasicInfos[63].Name, "Siren");
    EXPECT_EQ(r->BasicInfos[63].Duration, 10);

    http.Answer(LapiUrl("IO/OutputSwitches/BasicInfos"), Envelope(R"({"BasicInfos":[]})"));
    EXPECT_FALSE(Run(429));
    EXPECT_NE(request.Result, nullptr);
}

TEST_F(LapiFixture, ManualAlarmSendsTheListedOutputs) {
    http.AnswerAll(Envelope(""));
    ManualAlarmInput input = {};
    input.Num = 1;
    input.IDs[0] = 2;
    input.IDs[1] = 9;
    input.AlarmAction = 1;
    ASSERT_TRUE(Run(431, 0, &input));
    EXPECT_EQ(http.last().body,
              "{\n   \"AlarmAction\" : 1,\n   \"IDs\" : [ 2 ],\n   \"Num\" : 1\n}\n");
    EXPECT_EQ(request.Body[request.BodyLength], '\0');

    input.Num = 300;
    ASSERT_TRUE(Run(431, 0, &input));
    Json::Value sent;
    ASSERT_TRUE(ParseJsonText(http.last().body.c_str(), 60000, &sent));
    EXPECT_EQ(sent["IDs"].size(), 256u);
    EXPECT_EQ(sent["Num"].asUInt(), 300u);
}

TEST_F(LapiFixture, AlarmStatusFollowsNum) {
    const std::string url = LapiUrl("IO/OutputSwitches/AlarmStatus");
    http.Answer(url, Envelope(R"({"Num":2,"AlarmStatusList":[{"ID":1,"AlarmStatus":1},
        {"ID":2,"AlarmStatus":0},{"ID":3,"AlarmStatus":1}]})"));
    ASSERT_TRUE(Run(432));
    const IOOutputAlarmStatusResult* r = ResultAs<IOOutputAlarmStatusResult>();
    EXPECT_EQ(r->Num, 2);
    EXPECT_EQ(r->AlarmStatusList[0].AlarmStatus, 1);
    EXPECT_EQ(r->AlarmStatusList[1].ID, 2);
    EXPECT_EQ(r->AlarmStatusList[2].ID, 0);

    http.Answer(url, Envelope(R"({"Num":2,"AlarmStatusList":{"ID":1}})"));
    EXPECT_TRUE(Run(432));
    EXPECT_EQ(ResultAs<IOOutputAlarmStatusResult>()->AlarmStatusList[0].ID, 0);

    http.Answer(url, Envelope(R"({"AlarmStatusList":[]})"));
    EXPECT_FALSE(Run(432));
    EXPECT_EQ(request.Result, nullptr);
}

}  // namespace
}  // namespace korb
