// JSON: the LAPI readers on the largest answers and the body builders on the
// largest bodies, driven through the dispatcher (LAPI_Imp) with an HTTP
// handler that answers canned text. The limit is JsonCpp itself: parsing the
// same text, and rendering the same document with the styled writer.
//
// The answers are the recorder simulator's own bytes, fetched once over
// 127.0.0.1 from a simulator with 256 channels and 128 alarm inputs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench_support.h"
#include "http/http_handler.h"
#include "lapi/commands/lapi_records.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_json.h"
#include "lapi/lapi_request.h"
#include "platform/text.h"
#include "recorder_sim.h"

namespace korb::bench {
namespace {

constexpr char kChannelListPath[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
constexpr char kInputsPath[] = "/LAPI/V1.0/IO/InputSwitches/BasicInfos";

// What the recorder answers a write that succeeded.
constexpr char kSucceeded[] =
    "{\n   \"Response\" : {\n      \"CreatedID\" : -1,\n      \"ResponseCode\" : 0,\n"
    "      \"ResponseString\" : \"Succeed\",\n      \"ResponseURL\" : \"/LAPI/V1.0\",\n"
    "      \"StatusCode\" : 0,\n      \"StatusString\" : \"Succeed\",\n"
    "      \"SubResponseCode\" : 0\n   }\n}\n";

// Answers every exchange with one text, in a fresh buffer as the transport
// gives one (the whole answer, terminated; at least 60000 zeroed bytes), and
// keeps the last request body.
class CannedHandler final : public HttpHandler {
public:
    // Keeps whatever SetHttpHandler returned, and the destructor installs that again. The handler
    // is therefore in force for exactly its own scope, and nested handlers must be destroyed in
    // reverse order of construction.
    CannedHandler() { previous_ = SetHttpHandler(this); }
    ~CannedHandler() { SetHttpHandler(previous_); }

    void SetAnswer(std::string text) { answer_ = std::move(text); }
    const std::string& last_body() const { return body_; }

    // Verb and URL are ignored, so the answer set last serves whatever command runs. The caller
    // has to pair the text with the command that can read it.
    bool SendHttpRequestUseDigest(HttpVerb, std::wstring, Http_Request* request) override {
        return Answer(request);
    }
    bool SendHttpRequestUseDigestLongPolling(HttpVerb, std::wstring,
                                             Http_Request* request) override {
        return Answer(request);
    }

private:
    bool Answer(Http_Request* request) {
        // A request without a body leaves the earlier one in place, so last_body() is the last
        // body sent, not necessarily that of the last request.
        if (request->Body != nullptr) {
            body_.assign(request->Body, request->BodyLength);
        }
        // The extra byte is the terminator, already zero because new char[size]() clears the
        // block. An answer of 70000 bytes gets 70001, so even a text too long for
        // kResponseHeapSize is delivered whole.
        const size_t size = std::max(kResponseHeapSize, answer_.size() + 1);
        char* heap = new char[size]();
        std::memcpy(heap, answer_.data(), answer_.size());
        request->SetResponseHeap(heap, size);
        // The exchange itself always succeeds, so a failed Execute in the benchmarks comes from
        // the command's handling, not from transport.
        return true;
    }

    std::string answer_;
    std::string body_;
    HttpHandler* previous_ = nullptr;
};

// libcurl may deliver a body in several unterminated pieces, hence the append with an explicit
// length. Returning anything but the number of bytes received would make it abort the transfer.
size_t KeepBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The transfer result is not reported: one that fails before any data arrives yields an empty
// string, which RecorderAnswers() tests for at the end.
std::string Fetch(const sim::RecorderSim& s, const std::string& path) {
    std::string body;
    CURL* c = curl_easy_init();
    const std::string url = s.BaseUrl() + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // curl_easy_setopt is variadic and reads numeric options as long, so the cast here and the L
    // suffix on the timeout are needed.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    curl_easy_setopt(c, CURLOPT_USERNAME, s.user().c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.password().c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return body;
}

Json::Value StateWith(int channels, int inputs) {
    Json::Value state(Json::objectValue);
    // The assignment returns a reference to the member inside state, so the appends below fill the
    // document directly. Adding the other member later does not move this one.
    Json::Value& list = state["Channels"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= channels; ++i) {
        Json::Value channel(Json::objectValue);
        channel["ID"] = i;
        list.append(channel);
    }
    Json::Value& in = state["AlarmInputs"] = Json::Value(Json::arrayValue);
    for (int i = 1; i <= inputs; ++i) {
        Json::Value input(Json::objectValue);
        input["ID"] = i;
        input["Name"] = "Alarm input " + std::to_string(i);
        input["Status"] = i % 3 == 0 ? 1 : 0;
        // Adding 1000 keeps the suffix at four digits: inputs 1 to 128 give 1001 to 1128, so every
        // identifier has 20 characters and the entries differ little in size.
        input["GBID"] = "3402000000134000" + std::to_string(1000 + i);
        input["RunMode"] = i % 2;
        input["Enabled"] = 1;
        in.append(input);
    }
    return state;
}

struct Answers {
    std::string channels_256;
    std::string channels_fit;  // the most channels whose answer fits the response buffer
    int fit_channels = 0;
    std::string inputs_128;
    // Stays false when the simulator cannot start or take the state, or when one of the three
    // texts is empty. Benchmarks that use the answers check it first and skip.
    bool ok = false;
};

// The static is filled by the first call and shared by all later ones, so a failure is remembered
// too and not retried. The simulator lives only inside the lambda; just the texts outlast it.
const Answers& RecorderAnswers() {
    static const Answers answers = [] {
        Answers a;
        curl_global_init(CURL_GLOBAL_DEFAULT);
        sim::RecorderSim s;
        std::string error;
        if (!s.Start(&error) || !s.SetState(StateWith(256, 128), &error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return a;
        }
        a.channels_256 = Fetch(s, kChannelListPath);
        a.inputs_128 = Fetch(s, kInputsPath);
        // Largest channel count whose answer fits, by bisection.
        int lo = 1, hi = 256;
        // Relies on the answer growing with the channel count and on one channel fitting. The
        // first probe is (1 + 256 + 1) / 2 = 129: if it fits, 129 to 256 remain, otherwise 1 to
        // 128. Rounding up matters: with lo = 1 and hi = 2, rounding down would probe 1 again and
        // never end.
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            s.SetState(StateWith(mid, 128), &error);
            // Strictly less, because the terminator needs a byte: the longest text that fits has
            // kResponseHeapSize - 1 bytes.
            if (Fetch(s, kChannelListPath).size() < kResponseHeapSize) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        // The last probe may have been a count that did not fit, so the state is set to the result
        // again before its answer is kept.
        s.SetState(StateWith(lo, 128), &error);
        a.channels_fit = Fetch(s, kChannelListPath);
        a.fit_channels = lo;
        a.ok = !a.channels_256.empty() && !a.inputs_128.empty() && !a.channels_fit.empty();
        return a;
    }();
    return answers;
}

// The values travel as benchmark arguments. AnswerText, AnswerCommand and AnswerLabel each treat
// an unknown value as one of the existing answers, so a new one needs its own case in all three.
enum Answer { kChannels256, kChannelsFit, kInputs128 };

const std::string& AnswerText(int which) {
    const Answers& a = RecorderAnswers();
    switch (which) {
        case kChannels256:
            return a.channels_256;
        case kChannelsFit:
            return a.channels_fit;
        default:
            return a.inputs_128;
    }
}

int32_t AnswerCommand(int which) {
    return which == kInputs128 ? 425 : 407;
}

std::string AnswerLabel(int which) {
    const Answers& a = RecorderAnswers();
    switch (which) {
        case kChannels256:
            return "407 256 channels";
        case kChannelsFit:
            return "407 " + std::to_string(a.fit_channels) + " channels";
        default:
            return "425 128 inputs";
    }
}

// A reader: the whole command through the dispatcher with the canned answer.
void BM_PluginReader(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    // The first call does all the fetching, here and not in the timed loop.
    if (!RecorderAnswers().ok) {
        state.SkipWithError("no answers from the simulator");
        return;
    }
    CannedHandler handler;
    handler.SetAnswer(AnswerText(which));
    LapiRequest request;
    request.SetLogin("127.0.0.1", "admin", "admin123", 80);
    bool ok = true;
    // The measured time includes the handler's share: allocating and zeroing the response buffer
    // and copying the answer into it.
    for (auto _ : state) {
        request.SetCommand(AnswerCommand(which), 0, 0);
        // Execute stands left of && so that it runs in every iteration. The other way round, one
        // failure would short-circuit the rest and the loop would time nothing.
        ok = GetLAPIInterface()->Execute(&request) && ok;
    }
    state.counters["answer_bytes"] = static_cast<double>(AnswerText(which).size());
    state.counters["succeeded"] = ok ? 1 : 0;
    state.SetBytesProcessed(static_cast<int64_t>(AnswerText(which).size()) * state.iterations());
    state.SetLabel(AnswerLabel(which));
}
BENCHMARK(BM_PluginReader)
    ->ArgName("answer")
    ->Arg(kChannelsFit)
    ->Arg(kChannels256)
    ->Arg(kInputs128);

// The limit: JsonCpp parsing the same text the way the plug-in sets it up.
void BM_JsonCppParse(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    if (!RecorderAnswers().ok) {
        state.SkipWithError("no answers from the simulator");
        return;
    }
    const std::string& text = AnswerText(which);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        // A new document per iteration puts building and destroying the tree into the time, while
        // the reader is made once outside it.
        Json::Value document;
        std::string errors;
        benchmark::DoNotOptimize(
            reader->parse(text.data(), text.data() + text.size(), &document, &errors));
    }
    state.counters["answer_bytes"] = static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    state.SetLabel(AnswerLabel(which));
}
BENCHMARK(BM_JsonCppParse)
    ->ArgName("answer")
    ->Arg(kChannelsFit)
    ->Arg(kChannels256)
    ->Arg(kInputs128);

// --- bodies ----------------------------------------------------------------

GetVideoStreamInfoListResult ThirtyTwoStreams() {
    // Value-initialised, so fields not set below are zero. Several values vary with the index so
    // the 32 entries are not identical; the bit rates run from 4096 to 4127.
    GetVideoStreamInfoListResult r{};
    r.Num = 32;
    for (int i = 0; i < 32; ++i) {
        VideoStreamInfo& s = r.VideoStreamInfos[i];
        s.ID = i;
        s.MainStreamType = i % 3;
        s.Enabled = 1;
        s.EncodeFormat = i % 2 == 0 ? 1 : 2;
        s.Width = 1920;
        s.Height = 1080;
        s.BitRate = 4096 + i;
        s.BitRateType = 1;
        s.FrameRate = 25;
        s.GOPType = 0;
        s.IFrameInterval = 50;
        s.ImageQuality = 3;
        s.SmoothLevel = 5;
        s.SVCMode = 0;
        s.SmartEncodeMode = 1;
    }
    return r;
}

RecordSchedule FullSchedule() {
    RecordSchedule s{};
    s.Enabled = 1;
    s.IsRedundantStorage = 0;
    s.PreRecordTime = 5;
    s.PostRecordTime = 30;
    s.WeekPlanNum = 7;
    // Fills every day slot up to the capacity, whatever WeekPlanNum says.
    for (int d = 0; d < static_cast<int>(kScheduleDayCapacity); ++d) {
        ScheduleDay& day = s.Days[d];
        day.ID = d;
        day.Num = static_cast<int32_t>(kTimeSectionCapacity);
        for (int k = 0; k < static_cast<int>(kTimeSectionCapacity); ++k) {
            TimeSection& t = day.TimeSectionInfos[k];
            // Sections are three hours long and adjoin: k = 0 gives 00:00:00 to 02:59:59, k = 7
            // gives 21:00:00 to 23:59:59. Eight fill a day; a ninth would start at 24:00:00.
            std::snprintf(t.Begin, sizeof(t.Begin), "%02d:00:00", k * 3);
            std::snprintf(t.End, sizeof(t.End), "%02d:59:59", k * 3 + 2);
            t.ArmingType = k % 2;
        }
    }
    return s;
}

struct BodyCase {
    int32_t command;
    const char* label;
};
// The benchmarks index this table with their argument unchecked, so a new row also needs wider
// argument ranges. They pass the schedule for any command but 412, so it may need its own input as
// well.
constexpr BodyCase kBodies[] = {{412, "412 32 streams"}, {440, "440 schedule"}};

// A body builder: the whole write command through the dispatcher, the
// recorder's short success answer included.
void BM_PluginBodyBuilder(benchmark::State& state) {
    const BodyCase& body = kBodies[state.range(0)];
    CannedHandler handler;
    handler.SetAnswer(kSucceeded);
    GetVideoStreamInfoListResult streams = ThirtyTwoStreams();
    RecordSchedule schedule = FullSchedule();
    // Only the address is passed on, as an integer without a type: the command number must match
    // the structure, and both structures must outlive the loop.
    const uintptr_t input = body.command == 412 ? reinterpret_cast<uintptr_t>(&streams)
                                                : reinterpret_cast<uintptr_t>(&schedule);
    LapiRequest request;
    request.SetLogin("127.0.0.1", "admin", "admin123", 80);
    bool ok = true;
    for (auto _ : state) {
        request.SetCommand(body.command, 1, input);
        ok = GetLAPIInterface()->Execute(&request) && ok;
    }
    state.counters["body_bytes"] = static_cast<double>(handler.last_body().size());
    state.counters["succeeded"] = ok ? 1 : 0;
    state.SetLabel(body.label);
}
BENCHMARK(BM_PluginBodyBuilder)->ArgName("body")->DenseRange(0, 1);

// The limit: JsonCpp's styled writer rendering the same document (taken from
// the body the plug-in sent), plus parsing the same success answer.
void BM_JsonCppRender(benchmark::State& state) {
    const BodyCase& body = kBodies[state.range(0)];
    std::string sent;
    {
        // The scope ends before timing starts, which puts the previous handler back. The body is
        // copied out first, since last_body() refers to a member of the handler.
        CannedHandler handler;
        handler.SetAnswer(kSucceeded);
        GetVideoStreamInfoListResult streams = ThirtyTwoStreams();
        RecordSchedule schedule = FullSchedule();
        LapiRequest request;
        request.SetLogin("127.0.0.1", "admin", "admin123", 80);
        request.SetCommand(body.command, 1,
                           body.command == 412 ? reinterpret_cast<uintptr_t>(&streams)
                                               : reinterpret_cast<uintptr_t>(&schedule));
        GetLAPIInterface()->Execute(&request);
        sent = handler.last_body();
    }
    Json::Value document;
    // The length counts the terminator that c_str() supplies, unlike reader->parse below, which
    // takes the bounds of the text alone.
    if (!ParseJsonText(sent.c_str(), sent.size() + 1, &document)) {
        state.SkipWithError("the plug-in's body is not JSON");
        return;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string answer = kSucceeded;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RenderStyled(document));
        Json::Value parsed;
        std::string errors;
        benchmark::DoNotOptimize(
            reader->parse(answer.data(), answer.data() + answer.size(), &parsed, &errors));
    }
    state.counters["body_bytes"] = static_cast<double>(sent.size());
    state.SetLabel(body.label);
}
BENCHMARK(BM_JsonCppRender)->ArgName("body")->DenseRange(0, 1);

// Where the builders' time goes: building the same tree with JsonCpp member
// by member, each array element appended as a copy (as a named element
// value is) or moved in, then rendered.
Json::Value Rebuild(const Json::Value& from, bool move_elements) {
    // Works depth first: children are rebuilt before being attached, and member values are
    // assigned from temporaries in both modes. The flag changes array elements only.
    if (from.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string& name : from.getMemberNames()) {
            out[name] = Rebuild(from[name], move_elements);
        }
        return out;
    }
    if (from.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : from) {
            Json::Value element = Rebuild(e, move_elements);
            if (move_elements) {
                out.append(std::move(element));
            } else {
                // Copies the whole subtree, once per enclosing array: in [[1]] the number is
                // copied into the inner array and again when that array is appended to the outer
                // one. Moving hands the finished subtree over instead.
                out.append(element);
            }
        }
        return out;
    }
    return from;
}

void BM_JsonCppBuildAndRender(benchmark::State& state) {
    const BodyCase& body = kBodies[state.range(0)];
    const bool move_elements = state.range(1) != 0;
    CannedHandler handler;
    handler.SetAnswer(kSucceeded);
    GetVideoStreamInfoListResult streams = ThirtyTwoStreams();
    RecordSchedule schedule = FullSchedule();
    LapiRequest request;
    request.SetLogin("127.0.0.1", "admin", "admin123", 80);
    request.SetCommand(body.command, 1,
                       body.command == 412 ? reinterpret_cast<uintptr_t>(&streams)
                                           : reinterpret_cast<uintptr_t>(&schedule));
    GetLAPIInterface()->Execute(&request);
    Json::Value document;
    if (!ParseJsonText(handler.last_body().c_str(), handler.last_body().size() + 1, &document)) {
        state.SkipWithError("the plug-in's body is not JSON");
        return;
    }
    for (auto _ : state) {
        // Each iteration builds, renders and destroys a complete tree; no command runs here. The
        // source document is only read, so every pass does the same work.
        benchmark::DoNotOptimize(RenderStyled(Rebuild(document, move_elements)));
    }
    state.SetLabel(std::string(body.label) +
                   (move_elements ? ", elements moved" : ", elements copied"));
}
BENCHMARK(BM_JsonCppBuildAndRender)->ArgNames({"body", "move"})->ArgsProduct({{0, 1}, {0, 1}});

// The dispatcher's own reading of the envelope after the command's reader:
// a second parse of the whole answer.
void BM_DispatcherEnvelopeParse(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    if (!RecorderAnswers().ok) {
        state.SkipWithError("no answers from the simulator");
        return;
    }
    const std::string& text = AnswerText(which);
    Http_Request request;
    const size_t size = std::max(kResponseHeapSize, text.size() + 1);
    char* heap = new char[size]();
    std::memcpy(heap, text.data(), text.size());
    // The buffer is attached directly, laid out as CannedHandler does it, so no command is
    // executed. All iterations parse this one buffer, so the measurement depends on ParseEnvelope
    // leaving the text unchanged.
    request.SetResponseHeap(heap, size);
    for (auto _ : state) {
        LapiResponseInfo info = {};
        benchmark::DoNotOptimize(GetLapiJson()->ParseEnvelope(&request, &info));
    }
    state.SetLabel(AnswerLabel(which));
}
BENCHMARK(BM_DispatcherEnvelopeParse)
    ->ArgName("answer")
    ->Arg(kChannels256)
    ->Arg(kChannelsFit)
    ->Arg(kInputs128);

}  // namespace
}  // namespace korb::bench

// Defines main, so this source has to be linked as a program of its own. The BENCHMARK lines above
// register their functions during static initialisation, before main runs.
BENCHMARK_MAIN();
