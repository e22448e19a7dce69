// Per-exchange client cost: CPU time of one LAPI command, the recorder's 401
// and the Digest retry included, through the plug-in's transport against the
// recorder simulator on 127.0.0.1, side by side with libcurl doing the same
// GET with CURLAUTH_DIGEST, and with the curl program fetching many URLs in
// one invocation.
//
// CPU is the benchmark thread's own (the simulator serves on its threads in
// this process, or in its own process for the curl program). Every benchmark
// also reports the HTTP requests the simulator saw per exchange.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "http/http_handler.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"
#include "platform/text.h"
#include "recorder_sim.h"

namespace korb::bench {
namespace {

struct Target {
    int32_t command;
    const char* path;
};

// 408: a small answer (device information, about 0.6 kB); 407: the built-in
// recorder's 16-channel list (about 15 kB).
constexpr Target kTargets[] = {
    {408, "/LAPI/V1.0/System/DeviceInfo"},
    {407, "/LAPI/V1.0/Channels/System/ChannelDetailInfos"},
};

sim::RecorderSim& Simulator() {
    static sim::RecorderSim* simulator = [] {
        auto* s = new sim::RecorderSim();
        std::string error;
        if (!s->Start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
        }
        return s;
    }();
    return *simulator;
}

const Target& TargetOf(const benchmark::State& state) {
    return kTargets[state.range(0)];
}

void Label(benchmark::State& state) {
    state.SetLabel(std::to_string(TargetOf(state).command));
}

// Requests the simulator saw since count_before, per exchange.
void CountRequests(benchmark::State& state, size_t count_before) {
    const size_t requests = Simulator().Count() - count_before;
    state.counters["requests_per_exchange"] =
        static_cast<double>(requests) /
        static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

void BM_PluginLapiCommand(benchmark::State& state) {
    sim::RecorderSim& s = Simulator();
    if (!s.running()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    LapiRequest request;
    request.SetLogin("127.0.0.1", s.user().c_str(), s.password().c_str(), s.port());
    const size_t before = s.Count();
    for (auto _ : state) {
        request.SetCommand(TargetOf(state).command, 0, 0);
        if (!GetLAPIInterface()->Execute(&request)) {
            state.SkipWithError("command failed");
            return;
        }
    }
    CountRequests(state, before);
    Label(state);
}
BENCHMARK(BM_PluginLapiCommand)->DenseRange(0, 1)->ArgName("target");

// The transport alone: the same exchange without the JSON reader.
void BM_PluginTransport(benchmark::State& state) {
    sim::RecorderSim& s = Simulator();
    if (!s.running()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    LapiRequest request;
    request.SetLogin("127.0.0.1", s.user().c_str(), s.password().c_str(), s.port());
    const std::wstring url = Widen(s.BaseUrl() + TargetOf(state).path);
    const size_t before = s.Count();
    for (auto _ : state) {
        if (!GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, url, &request)) {
            state.SkipWithError("exchange failed");
            return;
        }
    }
    CountRequests(state, before);
    Label(state);
}
BENCHMARK(BM_PluginTransport)->DenseRange(0, 1)->ArgName("target");

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void SetUpCurl(CURL* c, const std::string& url, const sim::RecorderSim& s, std::string* body) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    curl_easy_setopt(c, CURLOPT_USERNAME, s.user().c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.password().c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
}

// libcurl doing what the plug-in does per command: a new handle and
// connection, the 401, the Digest retry on the same connection.
void BM_CurlDigestNewHandle(benchmark::State& state) {
    sim::RecorderSim& s = Simulator();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = s.BaseUrl() + TargetOf(state).path;
    std::string body;
    const size_t before = s.Count();
    for (auto _ : state) {
        CURL* c = curl_easy_init();
        body.clear();
        SetUpCurl(c, url, s, &body);
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK || status != 200) {
            state.SkipWithError("curl exchange failed");
            return;
        }
    }
    CountRequests(state, before);
    Label(state);
}
BENCHMARK(BM_CurlDigestNewHandle)->DenseRange(0, 1)->ArgName("target");

// libcurl's floor: one handle for the whole loop, so the connection and the
// Digest state are kept between exchanges.
void BM_CurlDigestReusedHandle(benchmark::State& state) {
    sim::RecorderSim& s = Simulator();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = s.BaseUrl() + TargetOf(state).path;
    std::string body;
    CURL* c = curl_easy_init();
    SetUpCurl(c, url, s, &body);
    const size_t before = s.Count();
    for (auto _ : state) {
        body.clear();
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200) {
            state.SkipWithError("curl exchange failed");
            break;
        }
    }
    curl_easy_cleanup(c);
    CountRequests(state, before);
    Label(state);
}
BENCHMARK(BM_CurlDigestReusedHandle)->DenseRange(0, 1)->ArgName("target");

// Between the two: one handle (the Digest state kept, so one request per
// exchange) but a new connection for every exchange. Tells apart what the
// connection and what the 401 round cost.
void BM_CurlDigestFreshConnection(benchmark::State& state) {
    sim::RecorderSim& s = Simulator();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = s.BaseUrl() + TargetOf(state).path;
    std::string body;
    CURL* c = curl_easy_init();
    SetUpCurl(c, url, s, &body);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    const size_t before = s.Count();
    for (auto _ : state) {
        body.clear();
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200) {
            state.SkipWithError("curl exchange failed");
            break;
        }
    }
    curl_easy_cleanup(c);
    CountRequests(state, before);
    Label(state);
}
BENCHMARK(BM_CurlDigestFreshConnection)->DenseRange(0, 1)->ArgName("target");

// The curl program with many URLs in one invocation (one connection and one
// Digest state for all of them): user+system CPU of a run with many URLs less
// a run with one, per URL. The simulator runs as its own process here.
void BM_CurlProgram(benchmark::State& state) {
    const std::string curl = FindProgram("curl");
    if (curl.empty()) {
        state.SkipWithError("the curl program is not installed");
        return;
    }
    constexpr int kUrls = 1000;
    sim::RecorderSim& s = Simulator();
    const std::string url = s.BaseUrl() + TargetOf(state).path;
    // The credentials go in a config file, not on the command line.
    const std::string config = ScratchDir() + "/curl.config";
    const std::string user_line = "user = \"" + s.user() + ":" + s.password() + "\"\n";
    if (!WriteFile(config, user_line.data(), user_line.size())) {
        state.SkipWithError("cannot write the curl config");
        return;
    }
    auto run = [&](int urls, double* cpu_s, size_t* requests, std::string* error) {
        std::vector<std::string> argv = {curl, "-s", "--digest", "-K", config};
        for (int i = 0; i < urls; ++i) {
            argv.push_back(url);
        }
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const size_t before = s.Count();
            ChildResult r;
            if (!RunChild(argv, "", "/dev/null", 120, &r, error)) {
                return false;
            }
            if (r.exit_code != 0) {
                *error = "curl exited with " + std::to_string(r.exit_code);
                return false;
            }
            *requests = s.Count() - before;
            best = std::min(best, r.cpu.total());
        }
        *cpu_s = best;
        return true;
    };
    double many_s = 0, one_s = 0;
    size_t many_requests = 0, one_requests = 0;
    for (auto _ : state) {
        std::string error;
        if (!run(kUrls, &many_s, &many_requests, &error) ||
            !run(1, &one_s, &one_requests, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(std::max(1e-9, (many_s - one_s) / (kUrls - 1)));
    }
    state.counters["requests_per_exchange"] =
        static_cast<double>(many_requests - one_requests) / (kUrls - 1);
    state.counters["startup_cpu_s"] = one_s;
    Label(state);
}
BENCHMARK(BM_CurlProgram)
    ->DenseRange(0, 1)
    ->ArgName("target")
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
