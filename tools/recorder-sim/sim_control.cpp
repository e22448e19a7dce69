#include "sim_control.h"

#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "sim_auth.h"

namespace korb::sim {
namespace {

constexpr int kLongestWaitMs = 30000;

std::string Render(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void Answer(httplib::Response& res, const Json::Value& value, int status = 200) {
    res.status = status;
    res.set_content(Render(value), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& why) {
    Json::Value error(Json::objectValue);
    error["Error"] = why;
    Answer(res, error, status);
}

bool ParseBody(const httplib::Request& req, Json::Value* out, std::string* error) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = req.body.data();
    if (!reader->parse(begin, begin + req.body.size(), out, error)) {
        return false;
    }
    if (!out->isObject()) {
        *error = "the body is not a JSON object";
        return false;
    }
    return true;
}

// The number in the route's capture group n.
int Number(const httplib::Request& req, size_t n) {
    return std::atoi(req.matches[n].str().c_str());
}

// {"Status": N} from the body; false after answering the refusal.
bool ReadStatus(const httplib::Request& req, httplib::Response& res, int* status) {
    Json::Value body;
    std::string error;
    if (!ParseBody(req, &body, &error)) {
        Refuse(res, 400, error);
        return false;
    }
    if (!body["Status"].isInt()) {
        Refuse(res, 400, "\"Status\" must be an integer");
        return false;
    }
    *status = body["Status"].asInt();
    return true;
}

void AnswerDone(httplib::Response& res, bool done, const std::string& what) {
    if (done) {
        Answer(res, Json::Value(Json::objectValue));
    } else {
        Refuse(res, 404, "no such " + what);
    }
}

// Reads an optional member of the expected type into out.
template <class T>
bool Member(const Json::Value& json, const char* name, T* out, std::string* error) {
    const Json::Value& v = json[name];
    if (v.isNull()) {
        return true;
    }
    if (!v.is<T>()) {
        *error = std::string("\"") + name + "\" has the wrong type";
        return false;
    }
    *out = v.as<T>();
    return true;
}

}  // namespace

struct SimControl::Impl {
    explicit Impl(RecorderSim* s) : sim(s) {}

    void Routes();

    RecorderSim* sim;
    httplib::Server server;
    std::thread listener;
    int port = 0;
};

Json::Value SimControl::LogEntryToJson(const LoggedRequest& r) {
    Json::Value entry(Json::objectValue);
    entry["Method"] = r.method;
    entry["Target"] = r.target;
    entry["Path"] = r.path;
    Json::Value headers(Json::arrayValue);
    for (const auto& [name, value] : r.headers) {
        Json::Value pair(Json::arrayValue);
        pair.append(name);
        pair.append(value);
        headers.append(pair);
    }
    entry["Headers"] = headers;
    entry["RawHead"] = r.raw_head;
    entry["Body"] = r.body;
    entry["Authenticated"] = r.authenticated;
    entry["Status"] = r.status;
    entry["Fault"] = r.fault;
    entry["Sequence"] = static_cast<Json::UInt64>(r.sequence);
    return entry;
}

bool SimControl::FaultFromJson(const Json::Value& json, Fault* fault, std::string* error) {
    if (!json.isObject()) {
        *error = "a fault is a JSON object";
        return false;
    }
    Fault f;
    std::string match = "exact";
    Json::Int64 close_after = -1;
    Json::UInt64 oversize = 0;
    if (!Member(json, "Path", &f.path, error) || !Member(json, "Match", &match, error) ||
        !Member(json, "Method", &f.method, error) || !Member(json, "Status", &f.status, error) ||
        !Member(json, "RawBody", &f.raw_body, error) ||
        !Member(json, "DelayMs", &f.delay_ms, error) || !Member(json, "Hang", &f.hang, error) ||
        !Member(json, "CloseAfterBytes", &close_after, error) ||
        !Member(json, "Reset", &f.reset, error) ||
        !Member(json, "OversizeBytes", &oversize, error) ||
        !Member(json, "UnauthorizedForever", &f.unauthorized_forever, error) ||
        !Member(json, "StaleNonce", &f.stale_nonce, error) ||
        !Member(json, "Refuse", &f.refuse, error) ||
        !Member(json, "ResponseCode", &f.response_code, error) ||
        !Member(json, "StatusCode", &f.status_code, error) ||
        !Member(json, "ResponseString", &f.response_string, error) ||
        !Member(json, "Times", &f.times, error) ||
        !Member(json, "BeforeAuth", &f.before_auth, error)) {
        return false;
    }
    if (match == "exact") {
        f.match = Fault::Match::kExact;
    } else if (match == "prefix") {
        f.match = Fault::Match::kPrefix;
    } else if (match == "regex") {
        f.match = Fault::Match::kRegex;
    } else {
        *error = "\"Match\" is exact, prefix or regex";
        return false;
    }
    f.replace_body = json.isMember("RawBody");
    f.close_after_bytes = close_after;
    f.oversize_bytes = static_cast<size_t>(oversize);
    *fault = std::move(f);
    return true;
}

void SimControl::Impl::Routes() {
    RecorderSim& s = *sim;
    server.Get("/settings", [&s](const httplib::Request&, httplib::Response& res) {
        Json::Value settings = s.State()["Settings"];
        settings["Port"] = s.port();
        settings["Address"] = s.address();
        Answer(res, settings);
    });
    server.Put("/settings", [&s](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string error;
        std::string user = s.user(), password = s.password(), realm, challenge;
        bool opaque = false, strict_nc = false, hang_after_list = false, tell_lifetime = false;
        int nonce_ms = 0, poll_ms = -1, stale_every = -1, answer_delay_ms = -1;
        ChallengeVariant variant = ChallengeVariant::kStandard;
        if (!ParseBody(req, &body, &error) || !Member(body, "User", &user, &error) ||
            !Member(body, "Password", &password, &error) ||
            !Member(body, "Realm", &realm, &error) ||
            !Member(body, "DigestOpaque", &opaque, &error) ||
            !Member(body, "NonceLifetimeMs", &nonce_ms, &error) ||
            !Member(body, "TellNonceLifetime", &tell_lifetime, &error) ||
            !Member(body, "PollTimeoutMs", &poll_ms, &error) ||
            !Member(body, "Challenge", &challenge, &error) ||
            !Member(body, "StrictNonceCount", &strict_nc, &error) ||
            !Member(body, "StaleEvery", &stale_every, &error) ||
            !Member(body, "HangAfterChannelList", &hang_after_list, &error) ||
            !Member(body, "AnswerDelayMs", &answer_delay_ms, &error)) {
            return Refuse(res, 400, error);
        }
        if (!challenge.empty() && !ParseChallengeVariant(challenge, &variant)) {
            return Refuse(res, 400, "\"Challenge\" is one of " + ChallengeVariantNames());
        }
        s.SetCredentials(user, password);
        if (!realm.empty()) {
            s.SetRealm(realm);
        }
        if (body.isMember("DigestOpaque")) {
            s.SetDigestOpaque(opaque);
        }
        if (nonce_ms > 0) {
            s.SetNonceLifetime(std::chrono::milliseconds(nonce_ms));
        }
        if (body.isMember("TellNonceLifetime")) {
            s.SetTellNonceLifetime(tell_lifetime);
        }
        if (poll_ms >= 0) {
            s.SetPollTimeout(std::chrono::milliseconds(poll_ms));
        }
        if (!challenge.empty()) {
            s.SetChallengeVariant(variant);
        }
        if (body.isMember("StrictNonceCount")) {
            s.SetStrictNonceCount(strict_nc);
        }
        if (stale_every >= 0) {
            s.SetStaleEvery(stale_every);
        }
        if (body.isMember("HangAfterChannelList")) {
            s.SetHangAfterChannelList(hang_after_list);
        }
        if (answer_delay_ms >= 0) {
            s.SetAnswerDelay(std::chrono::milliseconds(answer_delay_ms));
        }
        Answer(res, s.State()["Settings"]);
    });

    server.Get("/log", [&s](const httplib::Request&, httplib::Response& res) {
        Json::Value log(Json::arrayValue);
        for (const LoggedRequest& r : s.Log()) {
            log.append(LogEntryToJson(r));
        }
        Answer(res, log);
    });
    server.Delete("/log", [&s](const httplib::Request&, httplib::Response& res) {
        s.ClearLog();
        Answer(res, Json::Value(Json::objectValue));
    });
    // /wait?count=N[&path=P][&method=M][&timeout_ms=T]: {"Reached": true|false}.
    server.Get("/wait", [&s](const httplib::Request& req, httplib::Response& res) {
        const long count = std::atol(req.get_param_value("count").c_str());
        long timeout = req.has_param("timeout_ms")
                           ? std::atol(req.get_param_value("timeout_ms").c_str())
                           : 5000;
        timeout = std::min<long>(std::max<long>(timeout, 0), kLongestWaitMs);
        Json::Value out(Json::objectValue);
        out["Reached"] = s.WaitForRequests(
            static_cast<size_t>(std::max<long>(count, 0)), std::chrono::milliseconds(timeout),
            req.get_param_value("path"), req.get_param_value("method"));
        Answer(res, out);
    });

    server.Post("/faults", [&s](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string error;
        Fault fault;
        if (!ParseBody(req, &body, &error) || !FaultFromJson(body, &fault, &error)) {
            return Refuse(res, 400, error);
        }
        const int id = s.AddFault(fault);
        if (id < 0) {
            return Refuse(res, 400, "unusable fault");
        }
        Json::Value out(Json::objectValue);
        out["ID"] = id;
        Answer(res, out);
    });
    server.Delete("/faults", [&s](const httplib::Request&, httplib::Response& res) {
        s.ClearFaults();
        Answer(res, Json::Value(Json::objectValue));
    });
    server.Delete(R"(/faults/(\d+))", [&s](const httplib::Request& req, httplib::Response& res) {
        s.RemoveFault(Number(req, 1));
        Answer(res, Json::Value(Json::objectValue));
    });

    server.Get("/state",
               [&s](const httplib::Request&, httplib::Response& res) { Answer(res, s.State()); });
    server.Put("/state", [&s](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string error;
        if (!ParseBody(req, &body, &error) || !s.SetState(body, &error)) {
            return Refuse(res, 400, error);
        }
        Answer(res, Json::Value(Json::objectValue));
    });
    server.Get(R"(/channels/(\d+))", [&s](const httplib::Request& req, httplib::Response& res) {
        const Json::Value channel = s.Channel(Number(req, 1));
        if (channel.isNull()) {
            return Refuse(res, 404, "no such channel");
        }
        Answer(res, channel);
    });
    using Setter = std::function<bool(int, int)>;
    const std::pair<const char*, Setter> setters[] = {
        {R"(/channels/(\d+)/status)", [&s](int n, int v) { return s.SetChannelStatus(n, v); }},
        {R"(/channels/(\d+)/record-status)",
         [&s](int n, int v) { return s.SetRecordStatus(n, v); }},
        {R"(/inputs/(\d+))", [&s](int n, int v) { return s.SetInputStatus(n, v); }},
        {R"(/outputs/(\d+))", [&s](int n, int v) { return s.SetOutputStatus(n, v); }},
    };
    for (const auto& [route, set] : setters) {
        server.Put(route, [set = set](const httplib::Request& req, httplib::Response& res) {
            int status = 0;
            if (ReadStatus(req, res, &status)) {
                AnswerDone(res, set(Number(req, 1), status), "channel, input or output");
            }
        });
    }
    server.Put(R"(/channels/(\d+)/streams/(\d+)/url)", [&s](const httplib::Request& req,
                                                            httplib::Response& res) {
        Json::Value body;
        std::string error;
        if (!ParseBody(req, &body, &error) || !body["URL"].isString()) {
            return Refuse(res, 400, error.empty() ? "\"URL\" must be text" : error);
        }
        AnswerDone(res, s.SetLiveStreamUrl(Number(req, 1), Number(req, 2), body["URL"].asString()),
                   "channel or stream");
    });
    server.Post("/events", [&s](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string error;
        if (!ParseBody(req, &body, &error)) {
            return Refuse(res, 400, error);
        }
        s.PushEvent(body);
        Answer(res, Json::Value(Json::objectValue));
    });
}

SimControl::SimControl(RecorderSim* sim) : impl_(std::make_unique<Impl>(sim)) {}

SimControl::~SimControl() {
    Stop();
}

bool SimControl::Start(const std::string& address, int port, std::string* error) {
    Impl& d = *impl_;
    d.Routes();
    d.port = port == 0 ? d.server.bind_to_any_port(address)
                       : (d.server.bind_to_port(address, port) ? port : -1);
    if (d.port <= 0) {
        d.port = 0;
        *error = "cannot listen on " + address + ":" + std::to_string(port);
        return false;
    }
    d.listener = std::thread([&d] { d.server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!d.server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            *error = "the control server did not start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SimControl::Stop() {
    Impl& d = *impl_;
    if (d.listener.joinable()) {
        d.server.stop();
        d.listener.join();
    }
}

int SimControl::port() const {
    return impl_->port;
}

}  // namespace korb::sim
