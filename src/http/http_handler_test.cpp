// The transport against a scripted recorder on 127.0.0.1: every answer the
// recorder can give, the headers as it receives them, the Digest retry and
// the nonce count.
#include "http/http_handler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "http/digest_http_request_handler.h"
#include "http/http_exchange.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "platform/text.h"

namespace korb {
namespace {

using namespace korb::testing;

// Holds no zero byte inside, so the buffer's strlen after a full read equals sizeof(kJson) - 1 and
// EXPECT_STREQ sees the whole answer.
constexpr const char kJson[] = "{\"Response\":{\"ResponseCode\":0,\"StatusCode\":0}}";

// Log expectations: an exact line, or "~text" for a line that contains text.
void ExpectLog(const std::vector<std::string>& got, const std::vector<std::string>& want,
               const std::string& what) {
    // A failed ASSERT returns from this helper alone, not from the calling test. It has to come
    // first because the loop indexes got by want's size.
    ASSERT_EQ(got.size(), want.size()) << what << ": " << ::testing::PrintToString(got);
    for (size_t i = 0; i < want.size(); ++i) {
        // A bare "~" leaves an empty search text, which is found at position 0 of whatever was
        // logged, so {"~"} demands exactly one line but accepts any wording. An empty expectation
        // takes the other branch and must equal an empty line.
        if (!want[i].empty() && want[i][0] == '~') {
            EXPECT_NE(got[i].find(want[i].substr(1)), std::string::npos) << what << ": " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << what;
        }
    }
}

// Stricter than an empty string: remains of an earlier answer behind the first zero also fail it.
// The buffer must hold at least kResponseHeapSize bytes, since that many are read whatever the
// content.
bool HeapIsZero(const char* heap) {
    for (size_t i = 0; i < kResponseHeapSize; ++i) {
        if (heap[i] != '\0') {
            return false;
        }
    }
    return true;
}

// Hands the record a copy from new[] that nothing here frees afterwards. The copy includes the
// terminator but the length passed leaves it out, so "{}" is set with length 2, the Content-Length
// the long-poll test expects.
void SetBody(Http_Request* r, const char* body) {
    if (body == nullptr) {
        // A null body needs its own branch because strlen must not be given null. It also sets up
        // the row for a POST without a body.
        r->SetBody(nullptr, 0);
        return;
    }
    size_t n = std::strlen(body);
    char* copy = new char[n + 1];
    std::memcpy(copy, body, n + 1);
    r->SetBody(copy, static_cast<uint32_t>(n));
}

class TransportTest : public ::testing::Test {
protected:
    // The bounds are set through free functions and not per handler, so they outlive a test unless
    // put back. The values here keep a stuck exchange to seconds; tests about timing lower them
    // further after this has run.
    void SetUp() override {
        saved_timeouts_ = GetHttpTimeouts();
        HttpTimeouts t;
        t.connect_ms = 2000;
        t.exchange_ms = 5000;
        t.long_poll_ms = 5000;
        SetHttpTimeouts(t);
    }
    // Runs after a failed ASSERT as well, so shortened bounds do not leak into later tests.
    void TearDown() override { SetHttpTimeouts(saved_timeouts_); }

    HttpTimeouts saved_timeouts_;
    // Collects what the code under test logs. Tests that send several requests clear it before
    // each one, so that the lines compared belong to a single case.
    CapturingSink log_;
    DigestAccount account_;
};

// One exchange and what must come of it. A second answer means that the first is a 401 challenge;
// the test derives the expected number of requests from that.
struct ExchangeCase {
    const char* name;
    HttpVerb verb;
    const char* body;  // the record's body; null for none
    std::vector<ScriptedAnswer> answers;
    bool result;
    // Written in the form ExpectLog takes; an empty list means that nothing may be logged.
    std::vector<std::string> log;
    const char* method;  // the method the recorder sees
    size_t heap_length;  // strlen of ResponseHeap afterwards
};

// Repeats the 23 letters A to W: index 22 gives W and index 23 gives A again. As 23 does not
// divide the usual block sizes, a lost or doubled block shifts the pattern (4096 % 23 is 2) and
// shows up in a comparison. There are no zero bytes, so strlen of a stored answer is n.
std::string Big(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char>('A' + i % 23));
    }
    return s;
}

// Marks an answer whose body is not delivered in full. The row that uses it scripts 4000 bytes and
// expects the first 2000 in the buffer.
ScriptedAnswer Cut(const std::string& body) {
    ScriptedAnswer a = Ok(body);
    a.cut_body = true;
    return a;
}

const std::string kBig = Big(70000);
const char kPutBody[] = "{\"VideoStreamInfos\":[{\"ID\":0,\"BitRate\":4096}]}";

// First answers without a challenge and answers that end the connection; the
// simulator tests cover the rest of the answers behind its Digest.
std::vector<ExchangeCase> OrdinaryCases() {
    // The tables build their challenges from a default account while the tests sign with the
    // fixture's default account_. The two must stay equal, or the Digest checks fail.
    const DigestAccount a;
    // sizeof counts the terminator, strlen does not.
    const size_t json = sizeof(kJson) - 1;
    // A first 599 counts as an answer and its 4 bytes "busy" are kept, whereas 204 and 500 fail
    // with the status in the log and store no body, not even the "x". A body that breaks off fails
    // too, but the part that arrived stays in the buffer. A POST without a body still succeeds,
    // and its log line appears once although two requests go out.
    return {
        {"200 first", HTTP_VERB_GET, nullptr, {Ok(kJson)}, true, {}, "GET", json},
        {"599 first", HTTP_VERB_GET, nullptr, {Status(599, "busy")}, true, {}, "GET", 4},
        {"204 first",
         HTTP_VERB_GET,
         nullptr,
         {Status(204)},
         false,
         {"[DX-KORB] HTTP request failed with status code 204\n"},
         "GET",
         0},
        {"500 first",
         HTTP_VERB_GET,
         nullptr,
         {Status(500, "x")},
         false,
         {"[DX-KORB] HTTP request failed with status code 500\n"},
         "GET",
         0},
        {"empty 200 first",
         HTTP_VERB_GET,
         nullptr,
         {Ok("")},
         false,
         {"[DX-KORB] Failed to read response data\n"},
         "GET",
         0},
        {"body that breaks off",
         HTTP_VERB_GET,
         nullptr,
         {Cut(kBig.substr(0, 4000))},
         false,
         {"~"},
         "GET",
         2000},
        {"PUT with a body, closed after the 401",
         HTTP_VERB_PUT,
         kPutBody,
         {Challenge(a, true), Ok(kJson)},
         true,
         {},
         "PUT",
         json},
        {"POST without a body",
         HTTP_VERB_POST,
         nullptr,
         {Challenge(a, true), Ok(kJson)},
         true,
         {"[DX-UKORB] No PUT Data\n"},
         "POST",
         json},
        {"LINK goes out as GET", HTTP_VERB_LINK, nullptr, {Ok(kJson)}, true, {}, "GET", json},
        {"unknown verb goes out as GET",
         static_cast<HttpVerb>(17),
         nullptr,
         {Ok(kJson)},
         true,
         {},
         "GET",
         json},
    };
}

// Each row gets its own recorder and record, so no connection or buffer carries over from the row
// before. A failed ASSERT ends the whole loop, not just the row.
TEST_F(TransportTest, OrdinaryExchangesJudgeEveryAnswer) {
    for (const ExchangeCase& c : OrdinaryCases()) {
        ScriptedRecorder recorder(c.answers);
        ASSERT_TRUE(recorder.Start());
        Http_Request request;
        AimAt(&request, recorder.port(), account_);
        SetBody(&request, c.body);
        log_.Clear();
        bool ok = GetHttpHandler()->SendHttpRequestUseDigest(c.verb, request.URL, &request);
        EXPECT_EQ(ok, c.result) << c.name;
        ExpectLog(log_.Entries(), c.log, c.name);

        auto requests = recorder.Requests();
        // The count checks both directions: exactly one retry after a challenge and none without
        // one.
        const bool challenged = c.answers.size() > 1;
        ASSERT_EQ(requests.size(), challenged ? 2u : 1u) << c.name;
        // PUT and POST carry a Content-Length even when there is no body, and the other verbs
        // carry none. For the POST row without a body that means one such header and an empty body
        // at the recorder.
        const bool with_body = c.verb == HTTP_VERB_PUT || c.verb == HTTP_VERB_POST;
        for (size_t i = 0; i < requests.size(); ++i) {
            const ReceivedRequest& r = requests[i];
            EXPECT_EQ(r.method, c.method) << c.name;
            EXPECT_EQ(r.target, "/LAPI/V1.0/System/DeviceInfo") << c.name;
            EXPECT_EQ(r.body, with_body && c.body ? c.body : "") << c.name;
            EXPECT_EQ(r.CountHeader("Content-Length"), with_body ? 1 : 0) << c.name;
            // The first request goes out without credentials, because the nonce to sign with comes
            // from the 401.
            EXPECT_EQ(r.CountHeader("Authorization"), i == 0 ? 0 : 1) << c.name;
            if (i == 1) {
                // A recorder that closed after its 401 gets the retry on a new connection.
                EXPECT_EQ(r.connection != requests[0].connection, c.answers[0].close) << c.name;
                std::string why;
                // Digest hashes the request method, so the check uses the method the recorder saw
                // and not the verb passed in.
                EXPECT_TRUE(CheckDigest(r.Header("Authorization"), c.method, account_, &why))
                    << c.name << ": " << why;
            }
        }
        ASSERT_NE(request.ResponseHeap, nullptr) << c.name;
        EXPECT_EQ(std::strlen(request.ResponseHeap), c.heap_length) << c.name;
        EXPECT_EQ(request.ResponseHeap[kResponseHeapSize - 1], '\0') << c.name;
        const ScriptedAnswer& last = challenged ? c.answers[1] : c.answers[0];
        // The substr matters for the body that breaks off, where 2000 of the scripted 4000 bytes
        // are compared; in the other rows it covers the whole body. Rows with length 0 are skipped
        // because a scripted body such as "x" must not appear in the buffer.
        if (c.heap_length > 0) {
            EXPECT_EQ(std::string(request.ResponseHeap), last.body.substr(0, c.heap_length))
                << c.name;
        }
    }
}

// The url's own host and port give way to the record's, and the retry goes
// out on the connection the recorder kept open.
TEST_F(TransportTest, RetryUsesTheConnectionTheRecorderKept) {
    // Unlike the challenges in the table above, this one does not ask the recorder to close, which
    // the comparison of connections at the end depends on.
    ScriptedRecorder recorder({Challenge(account_), Ok(kJson)});
    ASSERT_TRUE(recorder.Start());
    Http_Request request;
    AimAt(&request, recorder.port(), account_);
    // Names under .invalid are reserved and do not resolve, so success already shows that the
    // url's host was not used. Its path must survive, as the target check confirms.
    ASSERT_TRUE(GetHttpHandler()->SendHttpRequestUseDigest(
        HTTP_VERB_GET, L"http://recorder.invalid:8123/LAPI/V1.0/Channels/System/ChannelDetailInfos",
        &request));
    auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/LAPI/V1.0/Channels/System/ChannelDetailInfos");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(recorder.port()));
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

// An IPv6 address goes into the url in square brackets and reaches the recorder.
TEST_F(TransportTest, ReachesARecorderOnIpv6) {
    ScriptedRecorder recorder({Challenge(account_), Ok(kJson)});
    // Started through the inner server because the flag selects IPv6.
    ASSERT_TRUE(recorder.server().Start(true));
    Http_Request request;
    AimAt(&request, recorder.port(), account_);
    // Has to follow AimAt, which fills the record for the IPv4 recorder. The url keeps what AimAt
    // wrote; the record's address decides where the request goes.
    CopyTerminated(request.IP, "::1");
    EXPECT_TRUE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
    EXPECT_STREQ(request.ResponseHeap, kJson);
    auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Host"), "[::1]:" + std::to_string(recorder.port()));
}

// Input that must be refused before a connection is made, with the one log line it must produce.
struct EarlyFailure {
    const char* name;
    // The test still builds a record for such a row and passes null in its place, so the checks on
    // the buffer work unchanged.
    bool null_record;
    const char* ip;
    const wchar_t* url;  // null: the record's own
    const char* line;
};

// Each row spoils one input and leaves the rest usable, so the line names that fault. An empty url
// is written L"", since null would select the record's own. An empty address ends in the same line
// as a name that does not resolve.
const EarlyFailure kEarlyFailures[] = {
    {"null record", true, "127.0.0.1", nullptr, "Invalid Http_Request pointer\n"},
    {"empty url", false, "127.0.0.1", L"", "Request URL is empty\n"},
    {"unresolvable host", false, "no-such-recorder.invalid", nullptr,
     "Failed to get IP from DNS\n"},
    {"empty address", false, "", nullptr, "Failed to get IP from DNS\n"},
    {"url without a scheme", false, "127.0.0.1", L"127.0.0.1/LAPI/V1.0/x", "Failed to parse URL\n"},
    {"url of another scheme", false, "127.0.0.1", L"ftp://127.0.0.1/LAPI", "Failed to parse URL\n"},
};

// Failures before anything is sent leave the previous answer untouched.
// The buffer grows with the answer up to the bound; past it the answer is
// refused with its size and the bound named, whether its length was given
// or it ran to the connection's end.
TEST_F(TransportTest, AnswersAreReadWholeUpToTheBoundAndRefusedPastIt) {
    struct Case {
        const char* name;
        size_t size;
        // Sends the answer without its length, so the reader learns the size only when the
        // connection ends.
        bool no_length;
        bool result;
        // Null for accepted answers, which must log nothing.
        const char* line;
    };
    // The limit is inclusive: 8388608 bytes pass and 8388609 do not. With a length given, the
    // refusal can name the exact size; without one the total is unknown when the limit is crossed,
    // so the line says "more than" and the 5000 extra bytes are not counted in it.
    const Case cases[] = {
        {"below the standard buffer", 1000, false, true, nullptr},
        {"past the standard buffer", 200000, false, true, nullptr},
        {"the bound itself", kMaxResponseBytes, false, true, nullptr},
        {"the bound, to the connection's end", kMaxResponseBytes, true, true, nullptr},
        {"one byte past the bound", kMaxResponseBytes + 1, false, false,
         "[DX-KORB] The recorder's answer of 8388609 bytes exceeds the limit of 8388608\n"},
        {"past the bound, to the connection's end", kMaxResponseBytes + 5000, true, false,
         "[DX-KORB] The recorder's answer of more than 8388608 bytes exceeds the limit of "
         "8388608\n"},
    };
    for (const Case& c : cases) {
        ScriptedAnswer answer = Ok(Big(c.size));
        answer.no_length = c.no_length;
        ScriptedRecorder recorder({answer});
        ASSERT_TRUE(recorder.Start());
        Http_Request request;
        AimAt(&request, recorder.port(), account_);
        log_.Clear();
        EXPECT_EQ(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request),
                  c.result)
            << c.name;
        ASSERT_NE(request.ResponseHeap, nullptr);
        if (c.result) {
            EXPECT_TRUE(log_.Entries().empty()) << c.name;
            EXPECT_EQ(std::strlen(request.ResponseHeap), c.size) << c.name;
            // The buffer needs one byte more than the answer for the terminator and never shrinks
            // below the standard size: 1000 bytes need 1001 and stay in the standard buffer,
            // 200000 bytes need 200001.
            EXPECT_EQ(request.ResponseHeapSize, std::max(c.size + 1, kResponseHeapSize)) << c.name;
        } else {
            ExpectLog(log_.Entries(), {c.line}, c.name);
            // A refused answer leaves nothing of itself behind, unlike a body that breaks off, and
            // the buffer is back at its standard size.
            EXPECT_EQ(request.ResponseHeap[0], '\0') << c.name;
            EXPECT_EQ(request.ResponseHeapSize, kResponseHeapSize) << c.name;
        }
    }
}

// The recorder is ready to answer throughout, so a request sent by mistake would succeed and be
// recorded, failing both the result check and the final count.
TEST_F(TransportTest, FailuresBeforeSendingKeepThePreviousAnswer) {
    ScriptedRecorder recorder({Ok(kJson)});
    ASSERT_TRUE(recorder.Start());
    for (const EarlyFailure& f : kEarlyFailures) {
        Http_Request request;
        AimAt(&request, recorder.port(), account_);
        CopyTerminated(request.IP, f.ip);
        // The parentheses zero the buffer. It is handed to the record below and not freed here.
        char* previous = new char[kResponseHeapSize]();
        std::strcpy(previous, "previous answer");
        request.SetResponseHeap(previous);
        log_.Clear();
        std::wstring url = f.url != nullptr ? std::wstring(f.url) : request.URL;
        EXPECT_FALSE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, url,
                                                                f.null_record ? nullptr : &request))
            << f.name;
        ExpectLog(log_.Entries(), {f.line}, f.name);
        // Comparing the pointer as well as the text also catches a buffer that was replaced by a
        // new one with the same content.
        EXPECT_EQ(request.ResponseHeap, previous) << f.name;
        EXPECT_STREQ(request.ResponseHeap, "previous answer") << f.name;
    }
    EXPECT_TRUE(recorder.Requests().empty());
}

// Failures of the platform come out as its own text and leave a zeroed buffer.
TEST_F(TransportTest, PlatformFailuresAreBoundedAndReported) {
    // Starts from the fixture's bounds and tightens the two that these cases run into.
    HttpTimeouts t = GetHttpTimeouts();
    t.connect_ms = 500;
    t.exchange_ms = 1000;
    SetHttpTimeouts(t);
    ScriptedAnswer hang = Ok(kJson);
    // Far beyond the exchange bound of 1000 ms, so the client gives up long before the recorder
    // would answer.
    hang.delay_ms = 10000;
    ScriptedRecorder hanging({hang});
    ASSERT_TRUE(hanging.Start());
    ScriptedAnswer dropped;
    dropped.drop = true;
    ScriptedRecorder dropping({dropped});
    ASSERT_TRUE(dropping.Start());
    // "onnect" leaves out the first letter so that either case of it matches. The dropped
    // connection has an empty text, which accepts any wording but still requires exactly one line.
    struct Case {
        const char* name;
        int port;
        const char* text;
    } cases[] = {
        {"closed port", UnusedLoopbackPort(), "onnect"},
        {"recorder hangs", hanging.port(), "timed out"},
        {"recorder drops the connection", dropping.port(), ""},
    };
    for (const Case& c : cases) {
        Http_Request request;
        AimAt(&request, c.port, account_);
        // Here the earlier answer must disappear, the opposite of failures before sending: once
        // the exchange has begun, old text must not pass for the new result.
        char* previous = new char[kResponseHeapSize]();
        std::strcpy(previous, "previous answer");
        request.SetResponseHeap(previous);
        log_.Clear();
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(
            GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request))
            << c.name;
        // Three seconds leaves room above the 1000 ms bound, yet lies below both the fixture's
        // 5000 ms and the recorder's 10000 ms delay, so a bound that is ignored fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        ExpectLog(log_.Entries(), {std::string("~") + c.text}, c.name);
        ASSERT_NE(request.ResponseHeap, nullptr);
        EXPECT_TRUE(HeapIsZero(request.ResponseHeap)) << c.name;
    }
}

// A listener whose queue is full lets the connect hang; the connect bound ends it.
TEST_F(TransportTest, ConnectIsBounded) {
    HttpTimeouts t = GetHttpTimeouts();
    // The exchange bound stays at the fixture's 5000 ms, so ending within three seconds can be
    // credited to the connect bound alone.
    t.connect_ms = 300;
    SetHttpTimeouts(t);
    FullQueueListener listener;
    ASSERT_TRUE(listener.Start());
    Http_Request request;
    AimAt(&request, listener.port(), account_);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ExpectLog(log_.Entries(), {"~"}, "connect bound");
}

// A row of the long-poll table. The number of answers is also the number of requests expected.
struct LongPollCase {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    bool result;
    const char* heap;  // what ResponseHeap holds afterwards
};

std::vector<LongPollCase> LongPollCases() {
    const DigestAccount a;
    // The rules differ from the ordinary exchange: an empty 200 is a success, and 599 fails in
    // either position. Its body is kept only after a challenge, so a failed poll can still leave
    // "busy" in the buffer. A second 401 ends the poll without a third request.
    return {
        {"200 with an empty body", {Ok("")}, true, ""},
        {"200 with events", {Ok(kJson)}, true, kJson},
        {"401 then 200", {Challenge(a), Ok(kJson)}, true, kJson},
        {"401 then 599 is read and fails", {Challenge(a), Status(599, "busy")}, false, "busy"},
        {"599 first is not read", {Status(599, "busy")}, false, ""},
        {"401 then 401", {Challenge(a), Challenge(a)}, false, ""},
        {"500", {Status(500, "x")}, false, ""},
    };
}

TEST_F(TransportTest, LongPollJudgesEveryAnswer) {
    for (const LongPollCase& c : LongPollCases()) {
        ScriptedRecorder recorder(c.answers);
        ASSERT_TRUE(recorder.Start());
        Http_Request request;
        AimAt(&request, recorder.port(), account_);
        SetBody(&request, "{\"Type\":0}");
        log_.Clear();
        EXPECT_EQ(GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, request.URL,
                                                                        &request),
                  c.result)
            << c.name;
        // No outcome in the table is logged, failures included; the caller has the result and the
        // buffer to go by.
        EXPECT_TRUE(log_.Entries().empty()) << c.name;
        ASSERT_NE(request.ResponseHeap, nullptr);
        EXPECT_STREQ(request.ResponseHeap, c.heap) << c.name;
        if (*c.heap == '\0') {
            EXPECT_TRUE(HeapIsZero(request.ResponseHeap)) << c.name;
        }
        auto requests = recorder.Requests();
        ASSERT_EQ(requests.size(), c.answers.size()) << c.name;
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].method, "POST");
            // The body must go out again with the retry, not just with the request that was
            // challenged.
            EXPECT_EQ(requests[i].body, "{\"Type\":0}");
            EXPECT_EQ(requests[i].CountHeader("Authorization"), i == 0 ? 0 : 1) << c.name;
        }
    }
}

TEST_F(TransportTest, LongPollAsksTheRecorderToClose) {
    ScriptedRecorder recorder({Challenge(account_), Ok(kJson)});
    ASSERT_TRUE(recorder.Start());
    Http_Request request;
    AimAt(&request, recorder.port(), account_);
    SetBody(&request, "{}");
    ASSERT_TRUE(GetHttpHandler()->SendHttpRequestUseDigestLongPolling(
        HTTP_VERB_POST, LapiUrl(recorder.port(), "/LAPI/V1.0/System/Event/Notification/Poll"),
        &request));
    auto requests = recorder.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The header lines are compared as raw text, so their order, their spelling and the missing
    // space in "Connection:close" are all fixed.
    const std::string head =
        "POST /LAPI/V1.0/System/Event/Notification/Poll HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(recorder.port()) +
        "\r\nUser-Agent: DrexaULAPI\r\n"
        "Connection:close\r\n"
        "Cache-Control: no-cache\r\n"
        "Accept: text/html, application/xhtml+xml\r\n"
        "Accept-Encoding: gzip, deflate\r\n";
    // The first request is known to the last byte: 2 is the length of "{}". The retry is compared
    // only as far as this common start, because its Authorization value changes from run to run.
    EXPECT_EQ(requests[0].head, head + "Content-Length: 2\r\n\r\n");
    EXPECT_EQ(requests[1].head.compare(0, head.size(), head), 0) << requests[1].head;
    std::string why;
    EXPECT_TRUE(CheckDigest(requests[1].Header("Authorization"), "POST", account_, &why)) << why;
    // Checked on the raw header because the parsed fields would not show the spacing. The long
    // poll writes no space after the comma, while the Digest request handler tested below does.
    EXPECT_NE(requests[1].head.find("\",algorithm=MD5,"), std::string::npos);
    // The recorder closed after its 401; the retry needed a new connection.
    EXPECT_NE(requests[0].connection, requests[1].connection);

    // Running again on the same record replaces the buffer.
    ASSERT_TRUE(GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, request.URL,
                                                                      &request));
    EXPECT_STREQ(request.ResponseHeap, kJson);
}

struct RequestHandlerCase {
    const char* name;
    std::vector<ScriptedAnswer> answers;
    bool result;
    const char* heap;
};

std::vector<RequestHandlerCase> RequestHandlerCases() {
    const DigestAccount a;
    // The strictest of the three senders: 599 fails even after a challenge and leaves the buffer
    // empty, where the long poll would keep "busy". An empty 200 succeeds.
    return {
        {"401 then 200", {Challenge(a), Ok(kJson)}, true, kJson},
        {"200 with an empty body", {Ok("")}, true, ""},
        {"599 first", {Status(599, "busy")}, false, ""},
        {"401 then 599", {Challenge(a), Status(599, "busy")}, false, ""},
        {"401 then 401", {Challenge(a), Challenge(a)}, false, ""},
    };
}

TEST_F(TransportTest, DigestRequestHandlerSucceedsOnlyOn200) {
    for (const RequestHandlerCase& c : RequestHandlerCases()) {
        ScriptedRecorder recorder(c.answers);
        ASSERT_TRUE(recorder.Start());
        Http_Request request;
        AimAt(&request, recorder.port(), account_);
        SetBody(&request, "{\"Subscribe\":1}");
        log_.Clear();
        // A new handler for each row, so that no nonce count from an earlier row can reach the
        // check below.
        std::shared_ptr<HttpRequestHandler> handler = CreateDigestHttpRequestHandler();
        EXPECT_EQ(handler->SendHttpRequestUseDigest(HTTP_VERB_POST, &request.URL, &request),
                  c.result)
            << c.name;
        EXPECT_TRUE(log_.Entries().empty()) << c.name;
        EXPECT_STREQ(request.ResponseHeap, c.heap) << c.name;
        auto requests = recorder.Requests();
        ASSERT_EQ(requests.size(), c.answers.size()) << c.name;
        // Differs from the long poll's head in asking for keep-alive. Only the start is compared,
        // since the lines that follow depend on the request.
        const std::string head_start =
            "POST /LAPI/V1.0/System/DeviceInfo HTTP/1.1\r\nHost: "
            "127.0.0.1:" +
            std::to_string(recorder.port()) +
            "\r\nUser-Agent: DrexaULAPI\r\n"
            "Connection:keep-alive\r\n"
            "Cache-Control: no-cache\r\n"
            "Accept: text/html, application/xhtml+xml\r\n"
            "Accept-Encoding: gzip, deflate\r\n";
        EXPECT_EQ(requests[0].head.compare(0, head_start.size(), head_start), 0)
            << requests[0].head;
        if (requests.size() > 1) {
            std::string authorization = requests[1].Header("Authorization");
            std::string why;
            EXPECT_TRUE(CheckDigest(authorization, "POST", account_, &why)) << why;
            EXPECT_NE(authorization.find("\", algorithm=MD5,"), std::string::npos);
            // The count is eight hexadecimal digits and starts at 1 for a nonce used for the first
            // time.
            EXPECT_EQ(ParseDigestFields(authorization)["nc"], "00000001");
        }
    }
}

// The platform's own text of the failure, not "unknown error": the line says
// where the request went and what the system answered.
TEST_F(TransportTest, DigestRequestHandlerReportsPlatformErrorsOnly) {
    Http_Request request;
    // Nothing listens on this port, so the connect fails on the machine itself without needing a
    // network.
    const int port = UnusedLoopbackPort();
    AimAt(&request, port, account_);
    std::shared_ptr<HttpRequestHandler> handler = CreateDigestHttpRequestHandler();
    std::wstring empty;
    // An empty url, a null url and a null record are refused silently. That is why the log must
    // still be empty before the real attempt, whose single line is then examined.
    EXPECT_FALSE(handler->SendHttpRequestUseDigest(HTTP_VERB_POST, &empty, &request));
    EXPECT_FALSE(handler->SendHttpRequestUseDigest(HTTP_VERB_POST, nullptr, &request));
    EXPECT_FALSE(handler->SendHttpRequestUseDigest(HTTP_VERB_POST, &request.URL, nullptr));
    EXPECT_TRUE(log_.Entries().empty());
    EXPECT_FALSE(handler->SendHttpRequestUseDigest(HTTP_VERB_POST, &request.URL, &request));
    const std::vector<std::string> lines = log_.Entries();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    const std::string expected =
        "SendHttpRequestUseDigest failed: Failed to connect to 127.0.0.1 port " +
        std::to_string(port);
    // Only the start is fixed; what follows the port is left open because its wording belongs to
    // the platform.
    EXPECT_EQ(lines[0].compare(0, expected.size(), expected), 0) << lines[0];
    EXPECT_NE(lines[0].back(), '\n') << "no line end, as the handler's other lines";
}

// Reports success without touching the record, enough to tell the installed handler by its
// address.
class FakeHandler final : public HttpHandler {
public:
    bool SendHttpRequestUseDigest(HttpVerb, std::wstring, Http_Request*) override { return true; }
    bool SendHttpRequestUseDigestLongPolling(HttpVerb, std::wstring, Http_Request*) override {
        return true;
    }
};

// SetHttpHandler returns the handler it replaces, which lets each step check the one before. The
// fake is a local object, so null must be set before the test ends or the access point would keep
// a dangling pointer. EXPECT is used throughout so that a failed check does not skip that step.
TEST(HttpHandlerAccessTest, TestsInstallAFakeAndNullRestores) {
    HttpHandler* real = GetHttpHandler();
    EXPECT_EQ(real, static_cast<HttpHandler*>(&GetHttpHandlerImp()));
    FakeHandler fake;
    EXPECT_EQ(SetHttpHandler(&fake), real);
    EXPECT_EQ(GetHttpHandler(), &fake);
    EXPECT_EQ(SetHttpHandler(nullptr), &fake);
    EXPECT_EQ(GetHttpHandler(), real);
}

}  // namespace
}  // namespace korb
