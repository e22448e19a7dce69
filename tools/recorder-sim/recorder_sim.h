#pragma once
// korb-recorder-sim: a KORB network video recorder on 127.0.0.1 for tests.
//
// A real HTTP/1.1 server that answers every LAPI URL the plug-in uses with the
// recorder's JSON envelope, behind Digest authentication, and the legacy PTZ
// CGI paths behind Basic authentication. Its recorder is a JSON state that
// writes change and reads reflect. Tests start one in-process, point the
// plug-in (or any HTTP client) at port(), inject faults per path and read the
// log of every request received.
#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_auth.h"

namespace korb::sim {

// Header lines as the client sent them, in order; names keep their spelling.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as received.
struct LoggedRequest {
    std::string method;
    std::string target;    // path with query, exactly as on the request line
    std::string path;      // target without the query
    HeaderList headers;    // in received order; values without surrounding blanks
    std::string raw_head;  // request line and header lines, byte for byte
    std::string body;
    bool authenticated = false;  // the request carried valid credentials
    int status = 0;              // status answered; 0 when no answer went out
    std::string fault;           // the fault applied ("hang", "close", ...), empty if none
    std::chrono::system_clock::time_point time;
    uint64_t sequence = 0;  // order of arrival, from 1

    // First value of a header (name compared without case); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// A fault injected for requests whose path matches. Build one with a factory
// below and refine it with the modifiers, e.g.
//   sim.AddFault(Fault::Status("/LAPI/V1.0/System/DeviceInfo", 500).Times(1));
// A fault applies to authenticated requests only (the 401 round of a login
// passes untouched) unless BeforeAuth() is set. Faults that change what the
// answer says (status, raw body, refusal, 401 forever, hang) mean the
// recorder did not carry the request out: a write then changes nothing.
// Faults that change how the answer travels (delay, close, oversized) keep
// the request's effect. The most recently added matching fault wins.
struct Fault {
    enum class Match { kExact, kPrefix, kRegex };

    std::string path;             // path, or path with query, to match
    Match match = Match::kExact;  // exact: path or target equal; prefix/regex: on the target
    std::string method;           // empty: every method

    int status = 0;             // HTTP status to answer with; 0 keeps the normal one
    bool replace_body = false;  // send raw_body instead of the normal body
    std::string raw_body;
    int delay_ms = 0;                   // wait before answering (cut short by Stop)
    bool hang = false;                  // never answer; released (connection closed) by Stop
    long long close_after_bytes = -1;   // send this many bytes of the answer, then close
    bool reset = false;                 // end a cut answer with a reset (RST) instead of a close
    size_t oversize_bytes = 0;          // pad the answer body to at least this many bytes
    bool unauthorized_forever = false;  // 401 with a fresh challenge, whatever the credentials
    bool stale_nonce = false;           // 401 with a fresh nonce and stale=TRUE to a valid answer
    bool refuse = false;                // valid envelope with a refusal code, no Data
    int response_code = 1;
    int status_code = 0;
    std::string response_string = "Fail";
    int times = -1;            // apply to the next N matching requests; -1: always
    bool before_auth = false;  // also apply to requests without valid credentials

    static Fault Status(std::string path, int status);
    static Fault RawBody(std::string path, std::string body, int status = 200);
    static Fault Delay(std::string path, int milliseconds);
    static Fault Hang(std::string path);
    static Fault CloseAfter(std::string path, long long bytes);
    static Fault ResetAfter(std::string path, long long bytes);
    static Fault Oversized(std::string path, size_t bytes = 70000);
    static Fault UnauthorizedForever(std::string path);
    // The nonce of a valid answer has just expired: 401 with a fresh challenge
    // that says stale=TRUE (a client answers it once more with the new nonce).
    static Fault StaleNonce(std::string path);
    static Fault Refusal(std::string path, int response_code, int status_code,
                         std::string response_string = "Fail");

    Fault& Prefix();  // path is a prefix of the target
    Fault& Regex();   // path is a regular expression searched in the target
    Fault& ForMethod(std::string method_name);
    Fault& Times(int count);
    Fault& BeforeAuth();
};

struct RecorderSimOptions {
    std::string bind_address = "127.0.0.1";
    int port = 0;             // 0: an ephemeral port
    int worker_threads = 32;  // connections served at once (hangs and polls hold one each)
    Json::Value state;        // null: the built-in default recorder
};

// LAPI response codes the simulator answers with on its own.
constexpr int kCodeSucceed = 0;
constexpr int kCodeFailed = 1;        // the request could not be carried out
constexpr int kCodeUnauthorized = 2;  // body of a 401
constexpr int kCodeNotSupported = 3;  // unknown path or method
constexpr int kCodeInvalidParam = 4;  // no such channel, preset, output, or a bad value
constexpr int kCodeInvalidJson = 5;   // a body that is not the expected JSON

class RecorderSim {
public:
    explicit RecorderSim(RecorderSimOptions options = RecorderSimOptions());
    ~RecorderSim();  // stops
    RecorderSim(const RecorderSim&) = delete;
    RecorderSim& operator=(const RecorderSim&) = delete;

    // Binds and starts serving; false (with the reason) when the address or
    // the state is unusable. A simulator starts once.
    bool Start(std::string* error = nullptr);
    // Stops serving: releases hanging, delayed and held requests (they get no
    // answer), closes every connection and joins the threads. Idempotent.
    void Stop();
    bool running() const;
    int port() const;
    const std::string& address() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT"

    // Login and behaviour settings (the state's "Settings").
    std::string user() const;
    std::string password() const;
    void SetCredentials(const std::string& user, const std::string& password);
    void SetRealm(const std::string& realm);
    void SetDigestOpaque(bool on);  // challenge with an opaque and require it back
    void SetNonceLifetime(std::chrono::milliseconds lifetime);
    // The Digest challenge tells the nonce lifetime (maxage=SECONDS).
    void SetTellNonceLifetime(bool on);
    void SetPollTimeout(std::chrono::milliseconds timeout);  // long-poll hold limit
    // The form of the Digest challenge (sim_auth.h); each is answered only in
    // its own form.
    void SetChallengeVariant(ChallengeVariant variant);
    // nc as RFC 7616 has it (eight hex digits, from 00000001, rising per
    // nonce); anything else is refused.
    void SetStrictNonceCount(bool on);
    // Every n-th valid Digest answer is told its nonce went stale (0: never).
    void SetStaleEvery(int n);
    // Once the channel list has been answered, the recorder answers nothing
    // more (every later request hangs until Stop) while the switch is on.
    void SetHangAfterChannelList(bool on);
    // A slow recorder: every answer to a valid LAPI request comes this late
    // (0: at once).
    void SetAnswerDelay(std::chrono::milliseconds delay);

    // The recorder's state (schema in README.md).
    static Json::Value DefaultState();
    // The built-in recorder with count channels (all online), each named
    // "Channel N" padded to name_length characters (0: the built-in names).
    static Json::Value StateWithChannels(int count, int name_length = 0);
    static bool LoadStateFile(const std::string& file, Json::Value* state, std::string* error);
    Json::Value State() const;
    bool SetState(const Json::Value& state, std::string* error = nullptr);
    // Runs change on the state under the simulator's lock.
    void UpdateState(const std::function<void(Json::Value&)>& change);
    Json::Value Channel(int channel) const;  // null when there is no such channel
    bool SetChannelStatus(int channel, int status);
    bool SetLiveStreamUrl(int channel, int stream, const std::string& url);
    bool SetRecordStatus(int channel, int status);
    bool SetInputStatus(int input_id, int status);
    bool SetOutputStatus(int output_id, int status);
    // Queues an event; a held long poll answers with the queued events.
    void PushEvent(const Json::Value& event);

    // Fault injection.
    // Returns an id for RemoveFault, or -1 for an unusable fault (a regex
    // that does not compile, Times(0)).
    int AddFault(const Fault& fault);
    void RemoveFault(int id);
    void ClearFaults();

    // Request log.
    std::vector<LoggedRequest> Log() const;
    void ClearLog();
    // Requests whose path or target equals path (empty: any) and whose method
    // equals method (empty: any).
    size_t Count(const std::string& path = std::string(),
                 const std::string& method = std::string()) const;
    // Waits until Count(path, method) reaches n; false on time-out.
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout,
                         const std::string& path = std::string(),
                         const std::string& method = std::string()) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korb::sim
