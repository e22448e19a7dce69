#pragma once
// The recorder's LAPI vocabulary: one table row per URL and method, each
// answering from (and writing to) the JSON state, and the envelope every
// answer travels in.
#include <json/value.h>

#include <map>
#include <string>

namespace korb::sim {

constexpr const char kLapiPrefix[] = "/LAPI/V1.0";

// One LAPI request as the routes see it.
struct LapiCall {
    std::string method;
    std::string path;        // without the query
    std::string body;        // as received
    bool long_poll = false;  // the client asked to close after the answer
    std::string base_url;    // "http://ADDRESS:PORT" of the simulator
};

// What a route answers; turned into the envelope by RenderEnvelope.
struct LapiReply {
    int http_status = 200;
    int response_code = 0;
    int status_code = 0;
    std::string response_string = "Succeed";
    Json::Value data = Json::Value(Json::objectValue);
    // Members that also stand directly under "Response" (the focus reader
    // looks for "Mode" and "Scene" there).
    Json::Value direct = Json::Value(Json::objectValue);
    bool hold = false;  // a long poll: answer once an event is queued or the poll times out
};

// Event subscriptions of the simulated recorder.
struct Subscriptions {
    int next_id = 1;
    std::map<int, long long> termination;  // id -> termination time (seconds since the epoch)
};

// Answers one request under /LAPI/V1.0. The caller holds the state's lock.
LapiReply DispatchLapi(Json::Value& state, Subscriptions& subscriptions, const LapiCall& call);

// A refusal answer: HTTP status, a response code and its text, no Data.
LapiReply Refusal(int response_code, const std::string& text, int http_status = 200);

// {"Response": {"ResponseURL": url, "CreatedID": -1, "ResponseCode": ...,
// "SubResponseCode": 0, "ResponseString": ..., "StatusCode": ...,
// "StatusString": ..., "Data": ...}} plus the reply's direct members.
Json::Value EnvelopeOf(const std::string& url, const LapiReply& reply);
std::string RenderJson(const Json::Value& value);

}  // namespace korb::sim
