// The transport against the recorder simulator over real HTTP on 127.0.0.1:
// its Digest, its answers and its faults, the header texts as the recorder
// logged them, the nonce count and many threads at once.
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "http/digest_http_request_handler.h"
#include "http/digest_test_support.h"
#include "http/http_exchange.h"
#include "http/http_handler.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "platform/text.h"
#include "recorder_sim.h"

namespace korb {
namespace {

using sim::Fault;
using sim::LoggedRequest;
using sim::RecorderSim;
using testing::CapturingSink;
using testing::ParseDigestFields;

constexpr char kDeviceInfo[] = "/LAPI/V1.0/System/DeviceInfo";
constexpr char kStreams[] = "/LAPI/V1.0/Channels/1/Media/Video/Streams/DetailInfos";
constexpr char kSubscription[] = "/LAPI/V1.0/System/Event/Subscription";
constexpr char kStreamsBody[] =
    "{\"Num\":1,\"VideoStreamInfos\":[{\"ID\":0,\"MainStreamType\":0,\"Enabled\":1}]}";

// Gives each test its own running simulator and a sink for the debug lines. The time-outs belong
// to the process, not to the fixture, so they are shortened here and put back in TearDown;
// otherwise later tests would run with them.
class SimTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetHttpTimeouts();
        HttpTimeouts t;
        t.connect_ms = 1000;
        t.exchange_ms = 1000;  // a hang costs a second
        t.long_poll_ms = 3000;
        SetHttpTimeouts(t);
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        // Must stay well below long_poll_ms: a poll without events is then answered by the
        // recorder after 200 ms, long before the client would give up at 3000 ms.
        sim_.SetPollTimeout(std::chrono::milliseconds(200));
    }
    void TearDown() override {
        sim_.Stop();
        SetHttpTimeouts(saved_);
    }

    // Points a record at the simulator with its credentials. Without a body argument the record's
    // present body is left as it is, so aiming a used record again does not clear it.
    void Aim(Http_Request* r, const char* path, const char* body = nullptr) {
        CopyTerminated(r->IP, "127.0.0.1");
        CopyTerminated(r->UserName, sim_.user().c_str());
        CopyTerminated(r->Password, sim_.password().c_str());
        r->Port = sim_.port();
        r->URL = Widen(sim_.BaseUrl() + path);
        if (body != nullptr) {
            size_t n = std::strlen(body);
            // The copy includes the terminator, but the length handed over does not:
            // {"AddressType":0} gives n = 17 and an 18-byte copy. The copy is not freed here; it
            // goes to the record with SetBody.
            char* copy = new char[n + 1];
            std::memcpy(copy, body, n + 1);
            r->SetBody(copy, static_cast<uint32_t>(n));
        }
    }

    HttpTimeouts saved_;
    RecorderSim sim_;
    CapturingSink log_;
};

// One exchange through the ordinary handler and what must be seen on both sides of it: the result
// and debug lines at the client, the requests at the recorder.
struct SimCase {
    const char* name;
    HttpVerb verb;
    const char* path;
    const char* body;
    std::vector<Fault> faults;
    bool result;
    // The number of lines must match as well, so an empty list means that nothing may be written.
    // A lone "~" accepts any one line.
    std::vector<std::string> log;  // exact lines, "~text" for a line containing text
    const char* method_seen;       // every request the recorder logged had this method
    size_t requests;               // requests the recorder logged
    // Null leaves the content unchecked, for an answer that broke off and may have left part of
    // its body behind.
    const char* answer_has;        // ResponseHeap contains this ("" for an empty heap)
};

// The faults here strike the request that carries the Digest header, not the first one. That is
// why even the hang and the cut-off answer expect two logged requests: the 401 round passes
// undisturbed and the fault meets the retry.
std::vector<SimCase> SimCases() {
    // These refusals follow a Digest round, so the policy's refusedAfterAuth line is expected, not
    // the plain refused one.
    const std::string after = " after authentication\n";
    return {
        {"401 then 200",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {},
         true,
         {},
         "GET",
         2,
         "\"ResponseCode\""},
        {"401 then 401",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::UnauthorizedForever(kDeviceInfo)},
         false,
         {"[DX-KORB] HTTP request failed with status code 401" + after},
         "GET",
         2,
         ""},
        {"599 counts as success",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::Status(kDeviceInfo, 599)},
         true,
         {},
         "GET",
         2,
         "\"ResponseCode\""},
        {"204 is a failure",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::RawBody(kDeviceInfo, "", 204)},
         false,
         {"[DX-KORB] HTTP request failed with status code 204" + after},
         "GET",
         2,
         ""},
        {"500 after the retry",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::Status(kDeviceInfo, 500)},
         false,
         {"[DX-KORB] HTTP request failed with status code 500" + after},
         "GET",
         2,
         ""},
        {"200 with an empty body",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::RawBody(kDeviceInfo, "", 200)},
         false,
         {"[DX-KORB] Failed to read response data\n"},
         "GET",
         2,
         ""},
        {"answer longer than the standard buffer is read whole",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::Oversized(kDeviceInfo, 70000)},
         true,
         {},
         "GET",
         2,
         "\"Padding\""},
        {"PUT with a body",
         HTTP_VERB_PUT,
         kStreams,
         kStreamsBody,
         {},
         true,
         {},
         "PUT",
         2,
         "\"ResponseCode\""},
        {"PUT without a body",
         HTTP_VERB_PUT,
         kStreams,
         nullptr,
         {},
         true,
         {"[DX-UKORB] No PUT Data\n"},
         "PUT",
         2,
         "\"ResponseCode\""},
        {"DELETE",
         HTTP_VERB_DELETE,
         "/LAPI/V1.0/System/Event/Subscription/1",
         nullptr,
         {},
         true,
         {},
         "DELETE",
         2,
         "\"ResponseCode\""},
        {"HEAD goes out as GET",
         HTTP_VERB_HEAD,
         kDeviceInfo,
         nullptr,
         {},
         true,
         {},
         "GET",
         2,
         "\"ResponseCode\""},
        {"hang within the time-out",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::Hang(kDeviceInfo)},
         false,
         {"~imed out"},
         "GET",
         2,
         ""},
        {"answer cut off in its body",
         HTTP_VERB_GET,
         kDeviceInfo,
         nullptr,
         {Fault::CloseAfter(kDeviceInfo, 400)},
         false,
         {"~"},
         "GET",
         2,
         nullptr},
    };
}

// Runs the table against one simulator. Faults, request log and debug lines are cleared for each
// row, so the counts and indexes below belong to that row alone.
TEST_F(SimTransportTest, AnswersAndFaultsOfTheRecorder) {
    for (const SimCase& c : SimCases()) {
        sim_.ClearFaults();
        sim_.ClearLog();
        for (const Fault& f : c.faults) {
            ASSERT_GE(sim_.AddFault(f), 0) << c.name;
        }
        Http_Request request;
        Aim(&request, c.path, c.body);
        log_.Clear();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetHttpHandler()->SendHttpRequestUseDigest(c.verb, request.URL, &request),
                  c.result)
            << c.name;
        // Catches a row that waits longer than its time-out. The hang should end after
        // exchange_ms, 1000 here, which leaves ample room below four seconds on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.name;
        std::vector<std::string> lines = log_.Entries();
        // Has to be an ASSERT: the loop below uses the index of lines for c.log as well and would
        // run past its end if the counts differed.
        ASSERT_EQ(lines.size(), c.log.size()) << c.name << ": " << ::testing::PrintToString(lines);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Only the text after the mark is searched for. "~imed out" leaves off the first
            // letter and so matches "Timed out" and "timed out"; "~" alone searches for an empty
            // text, which is found in any line.
            if (c.log[i][0] == '~') {
                EXPECT_NE(lines[i].find(c.log[i].substr(1)), std::string::npos) << c.name;
            } else {
                EXPECT_EQ(lines[i], c.log[i]) << c.name;
            }
        }
        std::vector<LoggedRequest> logged = sim_.Log();
        ASSERT_EQ(logged.size(), c.requests) << c.name;
        for (size_t i = 0; i < logged.size(); ++i) {
            EXPECT_EQ(logged[i].method, c.method_seen) << c.name;
            // The first request must go out without credentials, and only the answer to the 401
            // may carry them.
            EXPECT_EQ(logged[i].HasHeader("Authorization"), i > 0) << c.name;
            // The body is expected in both requests, since Send passes it again on the retry. A
            // row without a body must log an empty one, also for the PUT.
            EXPECT_EQ(logged[i].body, c.body != nullptr ? c.body : "") << c.name;
        }
        if (c.requests > 1) {
            EXPECT_TRUE(logged[1].authenticated) << c.name;
        }
        // Holds for the failing rows too: Run stores a new zero-filled heap before its first send,
        // so a failed exchange leaves an empty text, not a null pointer or the previous answer.
        ASSERT_NE(request.ResponseHeap, nullptr) << c.name;
        const size_t length = std::strlen(request.ResponseHeap);
        EXPECT_LT(length, request.ResponseHeapSize) << c.name;
        if (c.answer_has != nullptr && *c.answer_has == '\0') {
            EXPECT_EQ(length, 0u) << c.name;
        } else if (c.answer_has != nullptr) {
            EXPECT_NE(std::string(request.ResponseHeap).find(c.answer_has), std::string::npos)
                << c.name;
        }
    }
}

// The recorder's long answer arrives whole, behind its Digest round; the
// next request starts again with the standard buffer. Past the bound the
// answer is refused with its size, and its body is not read.
TEST_F(SimTransportTest, LongAnswersArriveWholeAndPastTheBoundAreRefused) {
    // Times(1) uses the fault up on this exchange, so the second request on the same record gets
    // the normal short answer.
    sim_.AddFault(Fault::Oversized(kDeviceInfo, 200000).Times(1));
    Http_Request request;
    Aim(&request, kDeviceInfo);
    ASSERT_TRUE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
    const size_t length = std::strlen(request.ResponseHeap);
    EXPECT_GE(length, 200000u);
    // ReadBody replaces the standard buffer when the body does not fit with its terminator, and
    // allocates exactly length + 1 bytes. A body of 200000 bytes would need 200001.
    EXPECT_EQ(request.ResponseHeapSize, length + 1);
    EXPECT_NE(std::string(request.ResponseHeap).find("\"Padding\""), std::string::npos);

    ASSERT_TRUE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
    // The grown buffer is not kept for reuse: NewResponseHeap puts the standard size back at the
    // start of the exchange.
    EXPECT_EQ(request.ResponseHeapSize, kResponseHeapSize);

    // The padding alone is 8388609 bytes, one more than the bound of 8 * 1024 * 1024 = 8388608, so
    // the body is over it whatever surrounds the padding.
    sim_.AddFault(Fault::Oversized(kDeviceInfo, kMaxResponseBytes + 1));
    log_.Clear();
    EXPECT_FALSE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
    const auto lines = log_.Entries();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    std::smatch m;
    // The digits must follow "answer of" directly. This admits only the line for a declared length
    // and not the "more than" wording, which ReadBody uses when the size is unknown.
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex("\\[DX-KORB\\] The recorder's answer of ([0-9]+) bytes "
                                            "exceeds the limit of 8388608\n")))
        << lines[0];
    EXPECT_GT(std::stoull(m[1].str()), kMaxResponseBytes);
    // The refusal comes after the new heap was stored and before anything was read into it, so the
    // previous good answer must be gone.
    EXPECT_EQ(request.ResponseHeap[0], '\0');
}

// Both failures happen before a request can arrive, and each must write exactly one line. The
// first ends in RunDigestExchange when no address is found, the second inside Run.
TEST_F(SimTransportTest, FailuresBeforeTheRecorderIsReached) {
    struct Case {
        const char* name;
        const char* ip;
        int port;
        const char* text;
    } cases[] = {
        {"unresolvable host", "no-such-recorder.invalid", sim_.port(),
         "Failed to get IP from DNS\n"},
        {"closed port", "127.0.0.1", testing::UnusedLoopbackPort(), "~onnect"},
    };
    for (const Case& c : cases) {
        Http_Request request;
        // Aim also sets a URL that names the simulator. Only the record's IP and Port are changed
        // afterwards, so the empty request log at the end also shows that these two decide where
        // the exchange goes.
        Aim(&request, kDeviceInfo);
        CopyTerminated(request.IP, c.ip);
        request.Port = c.port;
        log_.Clear();
        EXPECT_FALSE(
            GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
        auto lines = log_.Entries();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // "onnect" without its first letter matches either spelling, whether the line is the
        // handler's own or the platform's text.
        if (c.text[0] == '~') {
            EXPECT_NE(lines[0].find(c.text + 1), std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(lines[0], c.text);
        }
    }
    EXPECT_EQ(sim_.Log().size(), 0u);
}

// Builds the text that raw_head must equal: request line, Host and User-Agent, then the handler's
// headers in their order, each with its line end. The blank line that closes a head is not part of
// it.
std::string ExpectedHead(const std::string& request_line, int port,
                         const std::vector<std::string>& block) {
    std::string head = request_line + "\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nUser-Agent: DrexaULAPI\r\n";
    for (const std::string& line : block) {
        head += line + "\r\n";
    }
    return head;
}

// The header texts exactly as the recorder logged them: the keep-alive block
// of an ordinary exchange, "Connection:close" and its three companions for
// the long poll, and the one Digest answer at the end of the retry.
TEST_F(SimTransportTest, RecorderLogsTheHeaderTexts) {
    // The counter belongs to the process-wide handler, and earlier tests may have moved it.
    // Starting at 1 makes the counts below exact: the ordinary exchange takes 1, the long poll
    // takes 2, and the requests without a Digest header take none.
    GetHttpHandlerImp().SetNonceCount(1);
    Http_Request request;
    Aim(&request, kDeviceInfo);
    // The url's own host and port give way to the record's.
    ASSERT_TRUE(GetHttpHandler()->SendHttpRequestUseDigest(
        HTTP_VERB_GET, L"http://nvr.invalid:8123/LAPI/V1.0/System/DeviceInfo", &request));
    Http_Request poll;
    const std::string poll_body = "{\"AddressType\":0,\"Duration\":60}";
    Aim(&poll, kSubscription, poll_body.c_str());
    // Queued before the poll is sent, so that its answer has an event to deliver, which is looked
    // for at the end.
    sim_.PushEvent(Json::Value("motion"));
    ASSERT_TRUE(
        GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, poll.URL, &poll));

    std::vector<LoggedRequest> logged = sim_.Log();
    // Two exchanges of two requests: 0 and 1 are the ordinary one, 2 and 3 the long poll, in each
    // pair first the challenged request and then its answer.
    ASSERT_EQ(logged.size(), 4u);
    const std::string ordinary = ExpectedHead(
        "GET /LAPI/V1.0/System/DeviceInfo HTTP/1.1", sim_.port(),
        {"Connection: keep-alive", "Cache-Control: no-cache",
         "Accept: text/html, application/xhtml+xml", "Accept-Encoding: gzip, deflate"});
    EXPECT_EQ(logged[0].raw_head, ordinary);
    // The retry must repeat the first head byte for byte before anything new. Headers that were
    // added twice or moved would break this comparison, and what is left after it is the
    // Authorization header.
    ASSERT_EQ(logged[1].raw_head.compare(0, ordinary.size(), ordinary), 0) << logged[1].raw_head;
    std::string authorization = logged[1].raw_head.substr(ordinary.size());
    // rfind with position 0 can only match at the start, so this is a test for a prefix.
    EXPECT_EQ(
        authorization.rfind("Authorization: Digest username=\"" + sim_.user() + "\", realm=\"", 0),
        0u)
        << authorization;
    // The uneven spacing around the commas is part of the header form under test, so this text
    // must not be tidied.
    EXPECT_NE(authorization.find("uri=\"/LAPI/V1.0/System/DeviceInfo\",algorithm=MD5, response=\""),
              std::string::npos);
    EXPECT_NE(authorization.find(", qop=auth, nc=00000001, cnonce=\""), std::string::npos);

    const std::string long_poll = ExpectedHead(
        "POST /LAPI/V1.0/System/Event/Subscription HTTP/1.1", sim_.port(),
        {"Connection:close", "Cache-Control: no-cache", "Accept: text/html, application/xhtml+xml",
         "Accept-Encoding: gzip, deflate"});
    // For a request with a body, Content-Length comes after the handler's own headers; this body
    // gives 31.
    EXPECT_EQ(logged[2].raw_head,
              long_poll + "Content-Length: " + std::to_string(poll_body.size()) + "\r\n");
    // Only the common start is compared here, as the Authorization and Content-Length headers both
    // follow it.
    EXPECT_EQ(logged[3].raw_head.compare(0, long_poll.size(), long_poll), 0) << logged[3].raw_head;
    EXPECT_EQ(ParseDigestFields(logged[3].Header("Authorization"))["nc"], "00000002");
    EXPECT_TRUE(logged[3].authenticated);
    EXPECT_NE(std::string(poll.ResponseHeap).find("motion"), std::string::npos)
        << poll.ResponseHeap;
}

// A recorder that sends an opaque gets it back and accepts the answer.
TEST_F(SimTransportTest, OpaqueComesBackUnchanged) {
    sim_.SetDigestOpaque(true);
    Http_Request request;
    Aim(&request, kStreams, kStreamsBody);
    EXPECT_TRUE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_PUT, request.URL, &request));
    Http_Request subscription;
    Aim(&subscription, kSubscription, "{\"AddressType\":0}");
    // The per-request handler has its own policy row and header form, so the opaque is checked
    // there as well. It takes the URL by pointer, unlike the process-wide handler.
    EXPECT_TRUE(CreateDigestHttpRequestHandler()->SendHttpRequestUseDigest(
        HTTP_VERB_POST, &subscription.URL, &subscription));
    std::vector<LoggedRequest> logged = sim_.Log();
    ASSERT_EQ(logged.size(), 4u);
    // 1 and 3 are the answers to the challenges; 0 and 2 went out without the header.
    for (size_t i : {1u, 3u}) {
        EXPECT_TRUE(logged[i].authenticated) << i;
        EXPECT_FALSE(ParseDigestFields(logged[i].Header("Authorization"))["opaque"].empty());
    }
}

// A nonce that went stale between the challenge and the answer is answered
// once more with the recorder's new one, on every way of sending; a second
// stale nonce fails. A challenge the plug-in does not answer is not sent again.
TEST_F(SimTransportTest, StaleNonceGetsOneMoreRoundAndUnansweredChallengesNone) {
    enum Slot { kOrdinary, kLongPoll, kPerRequest };
    // Sends through one of the three policy rows. The process-wide handler serves the first two,
    // while the last creates a handler for each call.
    auto send = [](Slot slot, Http_Request* r) {
        switch (slot) {
            case kOrdinary:
                return GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_PUT, r->URL, r);
            case kLongPoll:
                return GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, r->URL,
                                                                             r);
            default:
                return CreateDigestHttpRequestHandler()->SendHttpRequestUseDigest(HTTP_VERB_POST,
                                                                                  &r->URL, r);
        }
    };
    // An accepted poll is now answered at once and does not wait for events, which keeps the six
    // rounds short.
    sim_.SetPollTimeout(std::chrono::milliseconds(0));
    for (Slot slot : {kOrdinary, kLongPoll, kPerRequest}) {
        const char* path = slot == kOrdinary ? kStreams : kSubscription;
        const char* body = slot == kOrdinary ? kStreamsBody : "{\"AddressType\":0}";
        // With one stale answer the third request is accepted; with two it is refused, and no
        // fourth may follow. Both runs therefore log three requests: the unauthenticated one, the
        // answer called stale, and the answer to the new nonce.
        for (int stale : {1, 2}) {
            sim_.ClearLog();
            sim_.AddFault(Fault::StaleNonce(path).Times(stale));
            Http_Request request;
            Aim(&request, path, body);
            log_.Clear();
            EXPECT_EQ(send(slot, &request), stale == 1) << slot << ", stale " << stale;
            const std::vector<LoggedRequest> logged = sim_.Log();
            ASSERT_EQ(logged.size(), 3u) << slot << ", stale " << stale;
            const std::string second =
                ParseDigestFields(logged[1].Header("Authorization"))["nonce"];
            const std::string third = ParseDigestFields(logged[2].Header("Authorization"))["nonce"];
            // Equal nonces would mean that the old header was sent again and the recorder's new
            // challenge was ignored.
            EXPECT_NE(second, third) << "the new nonce";
            EXPECT_EQ(logged[2].body, body) << "the body goes again";
            const std::vector<std::string> lines = log_.Entries();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0],
                      "[DX-KORB] The recorder's nonce went stale; answering its new one\n");
            if (stale == 2) {
                // A minimum, not an exact count: the ordinary handler adds its refusal line for
                // the final 401, while the other two have no such line in their policy and stop at
                // two.
                ASSERT_GE(lines.size(), 2u);
                EXPECT_EQ(lines[1], "[DX-KORB] The recorder called its new nonce stale too\n");
            }
            sim_.ClearFaults();
        }
    }

    // Nothing is sent to a challenge the plug-in cannot answer; a recorder
    // that offers Basic alone never gets the password (Basic would carry it
    // in clear text, and it would let that login in).
    const struct {
        sim::ChallengeVariant variant;
        const char* line;
    } refused[] = {
        {sim::ChallengeVariant::kMd5Sess,
         "[DX-KORB] The recorder's Digest challenge is not supported (algorithm=MD5-sess, "
         "qop=auth)\n"},
        {sim::ChallengeVariant::kBasicOnly,
         "[DX-KORB] The recorder offers no Digest challenge, only Basic; the plug-in answers "
         "Digest alone and never sends the password in clear text\n"},
    };
    for (const auto& c : refused) {
        sim_.ClearLog();
        sim_.SetChallengeVariant(c.variant);
        Http_Request request;
        Aim(&request, kDeviceInfo);
        log_.Clear();
        EXPECT_FALSE(
            GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
        const std::vector<LoggedRequest> logged = sim_.Log();
        // Without a header to send, Run returns before its second Send, so the recorder sees the
        // first request only.
        ASSERT_EQ(logged.size(), 1u) << c.line;
        EXPECT_FALSE(logged[0].HasHeader("Authorization")) << c.line;
        // The challenge's own line must be the only one; no status line may follow it, because the
        // exchange ends before the status is judged.
        EXPECT_EQ(log_.Entries(), (std::vector<std::string>{c.line}));
    }
}

// The 401 and the answer to it share the exchange's time-out: a recorder
// slow on both gives up the exchange when that is over, not twice as late.
TEST_F(SimTransportTest, DigestRoundEndsWithinOneExchangeTimeOut) {
    HttpTimeouts t = GetHttpTimeouts();
    t.exchange_ms = 1000;
    SetHttpTimeouts(t);
    // BeforeAuth makes the delay hit the 401 as well. Each answer then takes 600 ms, which is
    // below the limit of 1000, but together they need 1200 and exceed it.
    sim_.AddFault(Fault::Delay(kDeviceInfo, 600).BeforeAuth());
    Http_Request request;
    Aim(&request, kDeviceInfo);
    log_.Clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL, &request));
    // Lies between the two outcomes: one shared time-out ends at about 1000 ms, while a fresh one
    // for each send would let the exchange succeed after 1200.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1150));
    const auto lines = log_.Entries();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
    EXPECT_EQ(sim_.Count(kDeviceInfo), 2u) << "the 401 and the answer to it";
}

TEST_F(SimTransportTest, LongPollIsHeldAndAnsweredByTheRecorder) {
    Http_Request poll;
    Aim(&poll, kSubscription, "{\"AddressType\":0}");
    // Measures how long the recorder holds the poll. Its poll time-out is 200 ms and the check
    // below asks for 150, which leaves some room for timers while still ruling out an immediate
    // answer.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, poll.URL, &poll));
    // Held until the recorder's poll time-out, then answered without events.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_NE(std::string(poll.ResponseHeap).find("\"Events\""), std::string::npos);

    sim_.AddFault(Fault::Hang(kSubscription));
    log_.Clear();
    HttpTimeouts t = GetHttpTimeouts();
    // Shortens the long-poll time-out only. The poll has to end by this value, as exchange_ms does
    // not apply to its policy.
    t.long_poll_ms = 800;
    SetHttpTimeouts(t);
    EXPECT_FALSE(
        GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, poll.URL, &poll));
    // The long-poll policy reports the platform's error number instead of its text, and exactly
    // one such line is expected.
    EXPECT_EQ(
        log_.Entries(),
        (std::vector<std::string>{"[DX-KORB] SendHttpRequestUseDigestLongPolling failed: 28\n"}));
}

// Many threads, both operations: every exchange authenticates and no two
// headers carry one count.
TEST_F(SimTransportTest, ConcurrentExchangesNeverShareACount) {
    // The usual bounds: a burst of connects can overflow the simulator's
    // short listen queue, and the system retries a dropped connect after a
    // second.
    SetHttpTimeouts(HttpTimeouts());
    constexpr int kThreads = 10;
    constexpr int kEach = 5;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because the threads are joined before those locals
        // end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Http_Request request;
                bool ok;
                // Mixes the two operations within each thread: thread 0 polls at i = 0 and 4,
                // thread 1 at i = 3. Of the 50 exchanges 13 are long polls and 37 are ordinary
                // ones, drawing on the same counter.
                if ((t + i) % 4 == 0) {
                    Aim(&request, kSubscription, "{\"AddressType\":0}");
                    ok = GetHttpHandler()->SendHttpRequestUseDigestLongPolling(
                        HTTP_VERB_POST, request.URL, &request);
                } else {
                    Aim(&request, kDeviceInfo);
                    ok = GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, request.URL,
                                                                    &request);
                }
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        // The failures and the simulator's log are read only after the last thread has ended, so
        // the totals are final.
        t.join();
    }
    EXPECT_EQ(failures.load(), 0) << ::testing::PrintToString(log_.Entries());
    std::set<std::string> counts;
    size_t answers = 0;
    for (const LoggedRequest& r : sim_.Log()) {
        // Skips the first request of each exchange, which carries no count.
        if (!r.HasHeader("Authorization")) {
            continue;
        }
        ++answers;
        EXPECT_TRUE(r.authenticated);
        counts.insert(ParseDigestFields(r.Header("Authorization"))["nc"]);
    }
    // One answer for each of the 10 * 5 = 50 exchanges; an extra stale round or a missing retry
    // would change the number.
    EXPECT_EQ(answers, static_cast<size_t>(kThreads * kEach));
    // The set drops repeated values, so equal sizes mean that no count was used twice. The values
    // themselves are not checked, since the counter starts wherever earlier tests left it.
    EXPECT_EQ(counts.size(), answers);
}

}  // namespace
}  // namespace korb
