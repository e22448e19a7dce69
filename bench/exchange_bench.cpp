// Per-exchange client cost: CPU of one LAPI exchange (the recorder's 401 and
// the Digest retry included) through the plug-in, against the curl program
// doing the same GETs with --digest, both talking to the same recorder
// simulator program in its own process on 127.0.0.1.
//
// Each benchmark runs interleaved rounds; in every round, in alternating
// order, the plug-in makes kExchanges exchanges (the whole command, then the
// transport alone) and the curl program fetches the same URL kExchanges
// times in one run and once in another (the difference is the exchanges'
// CPU without the program's start). libcurl in this process, doing what the
// plug-in does (a new handle and connection per exchange) and at its floor
// (one handle for the loop: the connection and the Digest state kept), tell
// where the cost lies. The plug-in's and libcurl's CPU is this process's
// (the simulator is another process, nothing else runs here); the curl
// program's is its user and system CPU. Reported: the median and range of
// each cost ratio over the rounds.
//
// Requests per exchange are counted once, before the rounds, against a
// simulator in this process (its request log).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <map>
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

constexpr int kRounds = 7;
constexpr int kExchanges = 200;
constexpr int kCountedExchanges = 20;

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

// Where the clients connect: address, port and credentials of a simulator.
struct Server {
    std::string address;
    int port = 0;
    std::string user;
    std::string password;
    std::string Url(const Target& t) const {
        return "http://" + address + ":" + std::to_string(port) + t.path;
    }
};

// The clients, each making n exchanges with the target; false on a failure.
using Client = std::function<bool(const Server&, const Target&, int n)>;

bool PluginCommand(const Server& s, const Target& t, int n) {
    LapiRequest request;
    request.SetLogin(s.address.c_str(), s.user.c_str(), s.password.c_str(), s.port);
    for (int i = 0; i < n; ++i) {
        request.SetCommand(t.command, 0, 0);
        if (!GetLAPIInterface()->Execute(&request)) {
            return false;
        }
    }
    return true;
}

bool PluginTransport(const Server& s, const Target& t, int n) {
    LapiRequest request;
    request.SetLogin(s.address.c_str(), s.user.c_str(), s.password.c_str(), s.port);
    const std::wstring url = Widen(s.Url(t));
    for (int i = 0; i < n; ++i) {
        if (!GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, url, &request)) {
            return false;
        }
    }
    return true;
}

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void SetUpCurl(CURL* c, const std::string& url, const Server& s, std::string* body) {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
    curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
}

bool Perform(CURL* c) {
    long status = 0;
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return rc == CURLE_OK && status == 200;
}

// libcurl doing what the plug-in does per command: a new handle and
// connection, the 401, the Digest retry on the same connection.
bool LibcurlNewHandle(const Server& s, const Target& t, int n) {
    const std::string url = s.Url(t);
    std::string body;
    for (int i = 0; i < n; ++i) {
        CURL* c = curl_easy_init();
        body.clear();
        SetUpCurl(c, url, s, &body);
        const bool ok = Perform(c);
        curl_easy_cleanup(c);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// libcurl's floor: one handle for the loop, so the connection and the Digest
// state are kept between exchanges.
bool LibcurlOneHandle(const Server& s, const Target& t, int n) {
    const std::string url = s.Url(t);
    std::string body;
    CURL* c = curl_easy_init();
    SetUpCurl(c, url, s, &body);
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        body.clear();
        ok = Perform(c);
    }
    curl_easy_cleanup(c);
    return ok;
}

// The curl program fetching the URL n times in one run; its CPU and the
// connections it opened (from its own report of each transfer).
struct CurlRun {
    double cpu_s = 0;
    int connections = 0;
};

bool RunCurlProgram(const Server& s, const Target& t, int n, CurlRun* run, std::string* error) {
    static const std::string curl = FindProgram("curl");
    static const std::string dir = ScratchDir();
    if (curl.empty()) {
        *error = "the curl program is not installed";
        return false;
    }
    // The credentials go in a config file, not on the command line.
    const std::string config = dir + "/curl.config";
    const std::string text = "user = \"" + s.user + ":" + s.password + "\"\n";
    if (!WriteFile(config, text.data(), text.size())) {
        *error = "cannot write the curl config";
        return false;
    }
    std::vector<std::string> argv = {curl,   "-s", "--digest",          "-K",
                                     config, "-w", "%{num_connects}\\n"};
    for (int i = 0; i < n; ++i) {
        argv.insert(argv.end(), {"-o", "/dev/null", s.Url(t)});
    }
    const std::string report = dir + "/curl.out";
    ChildResult r;
    if (!RunChild(argv, "", report, 120, &r, error)) {
        return false;
    }
    if (r.exit_code != 0) {
        *error = "curl exited with " + std::to_string(r.exit_code);
        return false;
    }
    std::string lines;
    ReadFile(report, &lines);
    run->connections = 0;
    for (size_t at = 0; at < lines.size();) {
        run->connections += std::atoi(lines.c_str() + at);
        const size_t end = lines.find('\n', at);
        at = end == std::string::npos ? lines.size() : end + 1;
    }
    run->cpu_s = r.cpu.total();
    return true;
}

// CPU of this process for one client's n exchanges; negative on a failure.
double ProcessCpuOf(const Client& client, const Server& s, const Target& t, int n) {
    const double t0 = SelfCpu().total();
    if (!client(s, t, n)) {
        return -1;
    }
    return SelfCpu().total() - t0;
}

// Requests per exchange of each client, from a simulator in this process.
struct RequestCounts {
    double command = 0;
    double transport = 0;
    double libcurl_new = 0;
    double libcurl_one = 0;
    double curl_program = 0;
};

bool CountRequests(const Target& t, RequestCounts* counts, std::string* error) {
    sim::RecorderSim s;
    if (!s.Start(error)) {
        return false;
    }
    Server server{"127.0.0.1", s.port(), s.user(), s.password()};
    auto per_exchange = [&](const std::function<bool()>& run, double* out) {
        const size_t before = s.Count();
        if (!run()) {
            return false;
        }
        *out = static_cast<double>(s.Count() - before) / kCountedExchanges;
        return true;
    };
    const int n = kCountedExchanges;
    CurlRun curl;
    const bool ok =
        per_exchange([&] { return PluginCommand(server, t, n); }, &counts->command) &&
        per_exchange([&] { return PluginTransport(server, t, n); }, &counts->transport) &&
        per_exchange([&] { return LibcurlNewHandle(server, t, n); }, &counts->libcurl_new) &&
        per_exchange([&] { return LibcurlOneHandle(server, t, n); }, &counts->libcurl_one) &&
        per_exchange([&] { return RunCurlProgram(server, t, n, &curl, error); },
                     &counts->curl_program);
    s.Stop();
    if (!ok && error->empty()) {
        *error = "an exchange failed";
    }
    return ok;
}

void BM_ExchangeAgainstCurl(benchmark::State& state) {
    const Target& target = kTargets[state.range(0)];
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string error;
    RequestCounts counts;
    if (!CountRequests(target, &counts, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<SimulatorProgram> simulators;
    if (!StartSimulatorPrograms({"127.0.0.1"}, "", &simulators, &error)) {
        StopSimulatorPrograms(&simulators);
        state.SkipWithError(error.c_str());
        return;
    }
    // The program's built-in recorder has the simulator's default login.
    const sim::RecorderSim defaults;
    const Server server{"127.0.0.1", simulators[0].port, defaults.user(), defaults.password()};

    struct Measured {
        std::vector<double> command, transport, libcurl_new, libcurl_one, curl_program;
    } us;  // microseconds per exchange, per round
    std::vector<double> command_vs_curl, transport_vs_curl, transport_vs_new, transport_vs_one;
    int curl_connections = 0;
    bool failed = false;
    for (auto _ : state) {
        for (int round = 0; round < kRounds && !failed; ++round) {
            double command = 0, transport = 0, libcurl_new = 0, libcurl_one = 0, program = 0;
            auto ours = [&] {
                command = ProcessCpuOf(PluginCommand, server, target, kExchanges);
                transport = ProcessCpuOf(PluginTransport, server, target, kExchanges);
                libcurl_new = ProcessCpuOf(LibcurlNewHandle, server, target, kExchanges);
                libcurl_one = ProcessCpuOf(LibcurlOneHandle, server, target, kExchanges);
                return command >= 0 && transport >= 0 && libcurl_new >= 0 && libcurl_one >= 0;
            };
            auto theirs = [&] {
                CurlRun many, one;
                if (!RunCurlProgram(server, target, kExchanges, &many, &error) ||
                    !RunCurlProgram(server, target, 1, &one, &error)) {
                    return false;
                }
                program = std::max(1e-9, many.cpu_s - one.cpu_s) / (kExchanges - 1);
                curl_connections = many.connections;
                return true;
            };
            const bool ok = round % 2 == 0 ? ours() && theirs() : theirs() && ours();
            if (!ok) {
                failed = true;
                break;
            }
            const double per = 1e6 / kExchanges;
            us.command.push_back(command * per);
            us.transport.push_back(transport * per);
            us.libcurl_new.push_back(libcurl_new * per);
            us.libcurl_one.push_back(libcurl_one * per);
            us.curl_program.push_back(program * 1e6);
            command_vs_curl.push_back(us.command.back() / us.curl_program.back());
            transport_vs_curl.push_back(us.transport.back() / us.curl_program.back());
            transport_vs_new.push_back(us.transport.back() / us.libcurl_new.back());
            transport_vs_one.push_back(us.transport.back() / us.libcurl_one.back());
        }
        state.SetIterationTime(SpreadOf(us.command).median * 1e-6);
    }
    StopSimulatorPrograms(&simulators);
    if (failed) {
        state.SkipWithError(error.empty() ? "an exchange failed" : error.c_str());
        return;
    }
    auto report = [&](const std::string& name, const std::vector<double>& values) {
        const Spread s = SpreadOf(values);
        state.counters[name] = s.median;
        state.counters[name + "_min"] = s.min;
        state.counters[name + "_max"] = s.max;
    };
    report("command_us", us.command);
    report("transport_us", us.transport);
    report("libcurl_new_handle_us", us.libcurl_new);
    report("libcurl_one_handle_us", us.libcurl_one);
    report("curl_program_us", us.curl_program);
    report("command_vs_curl_program", command_vs_curl);
    report("transport_vs_curl_program", transport_vs_curl);
    report("transport_vs_libcurl_new_handle", transport_vs_new);
    report("transport_vs_libcurl_one_handle", transport_vs_one);
    state.counters["requests_command"] = counts.command;
    state.counters["requests_transport"] = counts.transport;
    state.counters["requests_libcurl_new_handle"] = counts.libcurl_new;
    state.counters["requests_libcurl_one_handle"] = counts.libcurl_one;
    state.counters["requests_curl_program"] = counts.curl_program;
    state.counters["curl_program_connections_per_url"] =
        static_cast<double>(curl_connections) / kExchanges;
    state.counters["rounds"] = kRounds;
    state.counters["exchanges_per_round"] = kExchanges;
    state.SetLabel(std::to_string(target.command));
}
BENCHMARK(BM_ExchangeAgainstCurl)
    ->DenseRange(0, 1)
    ->ArgName("target")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korb::bench

BENCHMARK_MAIN();
