#include "lapi/lapi_imp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "http/http_handler.h"
#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_json.h"
#include "lapi/testing/lapi_test_support.h"

namespace korb {
namespace {

using testing::Envelope;
using testing::LapiFixture;
using testing::LapiUrl;

TEST(LapiImp, TableHoldsEveryNumberInOrderWithItsOwnObject) {
    LAPI_Imp dispatcher;
    const std::vector<int32_t> expected = {407, 405, 408, 409, 410, 411, 412, 413, 414, 415, 416,
                                           417, 420, 49,  436, 437, 438, 421, 403, 404, 424, 425,
                                           426, 429, 431, 432, 433, 434, 435, 40,  41,  44,  45,
                                           42,  43,  439, 440, 441, 442, 418, 419};
    EXPECT_EQ(dispatcher.CommandNumbers(), expected);
    std::set<LAPI_Command_Interface*> objects;
    for (int32_t number : expected) {
        LAPI_Command_Interface* command = dispatcher.FindCommand(number);
        ASSERT_NE(command, nullptr) << number;
        objects.insert(command);
    }
    EXPECT_EQ(objects.size(), expected.size());
    EXPECT_EQ(dispatcher.FindCommand(0), nullptr);
    EXPECT_EQ(dispatcher.FindCommand(406), nullptr);

    // Numbers that share a class still reach distinct objects of it.
    auto type = [&](int32_t number) -> const std::type_info& {
        const LAPI_Command_Interface& command = *dispatcher.FindCommand(number);
        return typeid(command);
    };
    EXPECT_EQ(type(433), type(434));
    EXPECT_EQ(type(433), type(435));
    EXPECT_EQ(type(42), type(44));
    EXPECT_EQ(type(43), type(45));
    EXPECT_NE(type(42), type(43));
}

class DispatcherTest : public LapiFixture {};

TEST_F(DispatcherTest, EveryCallIsLoggedAndCountedAlsoWhenRejected) {
    EXPECT_FALSE(Run(0));
    EXPECT_FALSE(Run(999));
    request.SetChannelName("CH3_1");
    EXPECT_TRUE(Run(424, 2));  // builds its URL only
    EXPECT_EQ(debug.Entries(),
              (std::vector<std::string>{
                  "[DX-KORB] LAPI Start, Command: 0, IP:10.1.2.3 , Ch:1, Stream:0, Count:1\n",
                  "[DX-KORB] LAPI Start, Command: 999, IP:10.1.2.3 , Ch:1, Stream:0, Count:2\n",
                  "[DX-KORB] LAPI Start, Command: 424, IP:10.1.2.3 , Ch:3, Stream:1, Count:3\n"}));
    EXPECT_TRUE(http.exchanges().empty());
}

TEST_F(DispatcherTest, CountsStayDistinctAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kCalls; ++i) {
                LapiRequest r;
                dispatcher.Execute(&r);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<std::string> counts;
    for (const std::string& entry : debug.Entries()) {
        counts.insert(entry.substr(entry.find("Count:")));
    }
    EXPECT_EQ(counts.size(), size_t{kThreads * kCalls});
    EXPECT_EQ(counts.count("Count:400\n"), 1u);
}

void SetResponse(LapiRequest* r, const std::string& text) {
    char* heap = new char[kResponseHeapSize]();
    std::memcpy(heap, text.data(), text.size());
    r->SetResponseHeap(heap);
}

// How the dispatcher judges command outcome and envelope. 407 stands for a
// command that talks to the recorder; 424 for one that only builds its URL,
// run on a request that still holds an earlier response (or none).
struct JudgementCase {
    const char* name;
    int32_t command;
    const char* earlier_response;  // null: none
    bool transport_ok;
    std::string answer;
    bool expected;
    int32_t status_code;  // StatusCode starts at 77
};

void PrintTo(const JudgementCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kChannels = "{\"Nums\":1,\"DetailInfos\":[{\"ID\":1}]}";

class JudgementTest : public LapiFixture, public ::testing::WithParamInterface<JudgementCase> {};

TEST_P(JudgementTest, JudgesCommandAndEnvelope) {
    const JudgementCase& c = GetParam();
    if (c.earlier_response != nullptr) {
        SetResponse(&request, c.earlier_response);
    }
    http.AnswerAll(c.answer, c.transport_ok);
    request.StatusCode = 77;
    EXPECT_EQ(Run(c.command), c.expected);
    EXPECT_EQ(request.StatusCode, c.status_code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgementTest,
    ::testing::Values(
        JudgementCase{"Success", 407, nullptr, true, Envelope(kChannels), true, 0},
        JudgementCase{"EnvelopeRefuses", 407, nullptr, true, Envelope(kChannels, 1, 60001), false,
                      60001},
        JudgementCase{"TransportFailsWithoutText", 407, nullptr, false, "", false, 77},
        JudgementCase{"TransportFailsWithEnvelope", 407, nullptr, false,
                      Envelope(kChannels, 3, 50801), false, 50801},
        JudgementCase{"ReaderFailsOnText", 407, nullptr, true, "not json", false, 0},
        JudgementCase{"UrlOnlyFreshRequest", 424, nullptr, true, "", true, 77},
        JudgementCase{"UrlOnlyEarlierRefusal", 424,
                      "{\"Response\":{\"ResponseURL\":\"u\","
                      "\"ResponseCode\":1,\"ResponseString\":\"s\",\"StatusCode\":5}}",
                      true, "", false, 5},
        JudgementCase{"UrlOnlyEarlierTextNotJson", 424, "garbage", true, "", false, 0},
        JudgementCase{"CodeWithoutUrlCountsAsZero", 424,
                      "{\"Response\":{\"ResponseCode\":2,\"StatusCode\":6}}", true, "", true, 0}),
    [](const ::testing::TestParamInfo<JudgementCase>& info) { return info.param.name; });

// A write whose answer is not one JSON object (garbage, an envelope cut short,
// as the transport leaves one longer than its buffer) is not known to have
// happened: it fails with a line that says so, StatusCode 0. Found by the
// fault suite: such answers used to count as response code 0, success.
TEST_F(DispatcherTest, WriteAnsweredWithoutAJsonEnvelopeFails) {
    ManualAlarmInput alarm{};
    alarm.Num = 1;
    alarm.IDs[0] = 1;
    alarm.AlarmAction = 1;
    const std::string envelope = Envelope("");
    const std::string answers[] = {"<html>502 Bad Gateway</html>",
                                   envelope.substr(0, envelope.size() / 2), "[0]", "\"Succeed\""};
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        http.AnswerAll(answer);
        request.StatusCode = 77;
        const size_t before = debug.Entries().size();
        EXPECT_FALSE(Run(431, 0, &alarm));
        EXPECT_EQ(request.StatusCode, 0);
        ASSERT_EQ(debug.Entries().size(), before + 2);
        EXPECT_EQ(debug.Entries().back(),
                  "[DX-KORB] LAPI Command 431: the answer is not a JSON envelope\n");
    }
    http.AnswerAll(envelope);
    EXPECT_TRUE(Run(431, 0, &alarm));
}

TEST_F(DispatcherTest, RefusalIsLoggedWithItsCodes) {
    http.AnswerAll(Envelope(kChannels, 1, 50808));
    EXPECT_FALSE(Run(407));
    EXPECT_EQ(debug.Entries().back(),
              "[DX-KORB] LAPI Command 407 refused: ResponseCode 1, StatusCode 50808\n");
}

// A transport that raises something no standard type describes.
class RaisingHandler final : public HttpHandler {
public:
    RaisingHandler() { previous_ = SetHttpHandler(this); }
    ~RaisingHandler() { SetHttpHandler(previous_); }
    bool SendHttpRequestUseDigest(HttpVerb, std::wstring, Http_Request*) override { throw 42; }
    bool SendHttpRequestUseDigestLongPolling(HttpVerb, std::wstring, Http_Request*) override {
        throw 42;
    }

private:
    HttpHandler* previous_ = nullptr;
};

TEST_F(DispatcherTest, NothingACommandRaisesLeavesTheDispatcher) {
    RaisingHandler raising;
    EXPECT_FALSE(Run(407));
    EXPECT_EQ(debug.Entries().back(), "[DX-KORB] LAPI Command 407 failed: unknown error\n");
}

class RefusingCommand final : public LAPI_Command_Base {
public:
    bool Prepare(LapiRequest*) override { return false; }
    void BuildRequest(LapiRequest* request) override { request->URL = L"built"; }
    bool SendAndParse(LapiRequest*) override {
        sent = true;
        return true;
    }
    bool sent = false;
};

TEST(CommandTemplate, FailedPrepareStopsBeforeTheUrl) {
    RefusingCommand command;
    LapiRequest r;
    EXPECT_FALSE(command.Execute(&r));
    EXPECT_TRUE(r.URL.empty());
    EXPECT_FALSE(command.sent);
}

class CountingDispatcher final : public LAPI_Interface {
public:
    bool Execute(LapiRequest*) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

TEST(LapiAccessors, ADispatcherCanBeInstalledAndRemoved) {
    LAPI_Interface* process = GetLAPIInterface();
    ASSERT_NE(process, nullptr);
    CountingDispatcher fake;
    EXPECT_EQ(SetLAPIInterface(&fake), process);
    LapiRequest r;
    EXPECT_TRUE(GetLAPIInterface()->Execute(&r));
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(SetLAPIInterface(nullptr), &fake);
    EXPECT_EQ(GetLAPIInterface(), process);
    EXPECT_NE(GetLapiJson(), nullptr);
}

}  // namespace
}  // namespace korb
