/*
 * Runs an HTTP server inside the process that answers like a recorder and can be told to
 * misbehave. Each request goes to a worker thread, has its credentials checked, is matched with a
 * stored fault, turned into an Answer, logged, perhaps kept waiting, and rendered last. The
 * control methods and the workers meet in one Impl, whose mutex guards the state, faults, events
 * and log and whose condition variable ends the waits. Wishes to cut or close the connection are
 * only noted in the ConnectionContext here. An instance runs once: Start refuses a second call,
 * and Stop sets a flag that is not cleared again.
 */
#include "recorder_sim.h"

#include <json/reader.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "lapi_routes.h"
#include "sim_auth.h"
#include "sim_server.h"
#include "sim_state.h"

namespace korb::sim {
namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A text shorter than the prefix compares unequal instead of throwing, and an empty prefix matches
// every text.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A carriage return is stripped only at the end. Text made of blanks alone gives an empty string,
// since begin then reaches end.
std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin &&
           (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Splits the received bytes of a request into its head (request line and
// header lines, without the blank line) and the header list in order.
void ParseRawHead(const std::string& raw, std::string* head, HeaderList* headers) {
    // A head ended by bare line feeds is accepted too. Without any blank line, all received bytes
    // count as the head.
    size_t end = raw.find("\r\n\r\n");
    // Half of the blank-line sequence is kept, which is the line ending of the last header: 2 of
    // the 4 bytes with CRLF, 1 of the 2 with bare LF.
    size_t blank = 4;
    if (end == std::string::npos) {
        end = raw.find("\n\n");
        blank = 2;
    }
    *head = raw.substr(0, end == std::string::npos ? raw.size() : end + blank / 2);
    std::istringstream lines(*head);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (first) {
            first = false;  // the request line
            continue;
        }
        // getline takes off only the line feed, so the carriage return of a CRLF ending is still
        // there.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        // Only the first colon splits, so "Host: recorder:8080" gives "Host" and "recorder:8080".
        // A line without a colon is kept as a name with an empty value, so the log still shows it.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            headers->emplace_back(line, std::string());
        } else {
            headers->emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
    }
}

// Compared with the request path without its query; a 200 answer to it arms HangAfterChannelList.
constexpr const char kChannelListPath[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";

// Request bodies beyond this are answered 413; the plug-in's are a few kB.
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;
// Connections the kernel completes before the accept loop takes them. The
// server library listens with 5: a burst of logins on a loaded machine then
// overflows the queue, the kernel drops the next SYN and the client waits a
// full second for its retransmission. Capped by net.core.somaxconn.
constexpr int kListenBacklog = 1024;

// The CGI scripts of the older PTZ path.
const char* const kCgiScripts[] = {
    "/cgi-bin/com/ptz.cgi",
    "/cgi-bin/com/ptzconfig.cgi",
    "/cgi-bin/setcruise.cgi",
    "/cgi-bin/camctrl.cgi",
};

// An answer on its way out; rendered once every wait is over.
struct Answer {
    // The status that is sent. LapiAnswer and NotCarriedOut copy it from the reply, and
    // ApplyContent may then overwrite it without touching the reply.
    int status = 200;
    bool envelope = false;  // reply/url hold a LAPI answer
    // Kept unrendered because a held poll adds its events to the data only after the wait.
    LapiReply reply;
    std::string url;
    std::string body;  // the answer when it is not an envelope
    std::string content_type = "application/json";
    std::vector<std::string> www_authenticate;  // one header each, in order
};

// A fault that changes what the answer says: the request is not carried out.
bool PreventsWork(const Fault& f) {
    // Delays, cuts and padding leave the work done, and so do statuses below 400: a status fault
    // of 503 keeps the state untouched, one of 201 lets the call run and then changes the status.
    // 599 is the exception among the high ones: the call is carried out all the same.
    return f.hang || f.unauthorized_forever || f.stale_nonce || f.refuse || f.replace_body ||
           (f.status >= 400 && f.status != 599);
}

// Builds the text for the log entry in a fixed order, joined by plus signs: a fault with a delay
// and a cut gives "delay+close", a raw body with status 200 gives "status+raw-body".
std::string Describe(const Fault& f) {
    std::string out;
    auto add = [&out](const char* name) {
        if (!out.empty()) {
            out += "+";
        }
        out += name;
    };
    if (f.unauthorized_forever)
        add("401-forever");
    if (f.stale_nonce)
        add("stale");
    if (f.status)
        add("status");
    if (f.replace_body)
        add("raw-body");
    if (f.refuse)
        add("refusal");
    if (f.delay_ms > 0)
        add("delay");
    if (f.hang)
        add("hang");
    // Zero is a real cut position; only a negative value means that there is no cut.
    if (f.close_after_bytes >= 0)
        add(f.reset ? "reset" : "close");
    if (f.oversize_bytes)
        add("oversized");
    return out;
}

}  // namespace

// ---- LoggedRequest and Fault ----

std::string LoggedRequest::Header(const std::string& name) const {
    // Names are compared without regard to case, as HTTP demands. The first of several equal
    // headers wins, and a missing one gives an empty string.
    const std::string wanted = Lower(name);
    for (const auto& h : headers) {
        if (Lower(h.first) == wanted) {
            return h.second;
        }
    }
    return std::string();
}

// Tells a header sent with an empty value from one not sent at all, which Header answers alike.
bool LoggedRequest::HasHeader(const std::string& name) const {
    const std::string wanted = Lower(name);
    return std::any_of(headers.begin(), headers.end(),
                       [&wanted](const auto& h) { return Lower(h.first) == wanted; });
}

Fault Fault::Status(std::string path, int status) {
    Fault f;
    f.path = std::move(path);
    f.status = status;
    return f;
}

// With status 0 only the body is swapped and the status is the one NotCarriedOut chose, because a
// raw body keeps the request from being carried out.
Fault Fault::RawBody(std::string path, std::string body, int status) {
    Fault f;
    f.path = std::move(path);
    f.replace_body = true;
    f.raw_body = std::move(body);
    f.status = status;
    return f;
}

// The request still takes effect at once; only its answer comes late.
Fault Fault::Delay(std::string path, int milliseconds) {
    Fault f;
    f.path = std::move(path);
    f.delay_ms = milliseconds;
    return f;
}

// The request is logged with status 0 and holds its worker thread until Stop.
Fault Fault::Hang(std::string path) {
    Fault f;
    f.path = std::move(path);
    f.hang = true;
    return f;
}

Fault Fault::CloseAfter(std::string path, long long bytes) {
    Fault f;
    f.path = std::move(path);
    f.close_after_bytes = bytes;
    return f;
}

Fault Fault::ResetAfter(std::string path, long long bytes) {
    Fault f = CloseAfter(std::move(path), bytes);
    f.reset = true;
    return f;
}

// The size is a minimum for the whole body, not an amount to add: a body that is already as long
// stays as it is.
Fault Fault::Oversized(std::string path, size_t bytes) {
    Fault f;
    f.path = std::move(path);
    f.oversize_bytes = bytes;
    return f;
}

Fault Fault::UnauthorizedForever(std::string path) {
    Fault f;
    f.path = std::move(path);
    f.unauthorized_forever = true;
    return f;
}

Fault Fault::StaleNonce(std::string path) {
    Fault f;
    f.path = std::move(path);
    f.stale_nonce = true;
    return f;
}

// The two codes and the text reach only LAPI answers. A CGI request gets a plain 400 instead.
Fault Fault::Refusal(std::string path, int response_code, int status_code,
                     std::string response_string) {
    Fault f;
    f.path = std::move(path);
    f.refuse = true;
    f.response_code = response_code;
    f.status_code = status_code;
    f.response_string = std::move(response_string);
    return f;
}

// This and the setters below return the fault itself so that calls can be chained onto a factory.
// The result refers to a temporary then, so copy it or pass it on within the same statement.
Fault& Fault::Prefix() {
    match = Match::kPrefix;
    return *this;
}

// The pattern is searched anywhere in the target, query included, so it needs its own anchors to
// match the whole.
Fault& Fault::Regex() {
    match = Match::kRegex;
    return *this;
}

Fault& Fault::ForMethod(std::string method_name) {
    method = std::move(method_name);
    return *this;
}

// A positive count is used up by one per request the fault applies to. A negative count lasts
// until the fault is removed, and AddFault rejects zero.
Fault& Fault::Times(int count) {
    times = count;
    return *this;
}

// Without this a fault passes over requests that fail the credential check, so the first,
// unauthenticated try of a Digest login does not use up a fault set to Times(1).
Fault& Fault::BeforeAuth() {
    before_auth = true;
    return *this;
}

// ---- The simulator ----

struct RecorderSim::Impl {
    // The regex is compiled once, when the fault is added, and stays empty for the other kinds of
    // match.
    struct FaultEntry {
        int id;
        Fault fault;
        std::regex regex;
    };

    // A state that cannot be completed is replaced by the default one, so the accessors have
    // something to read, while the kept error text makes Start fail.
    explicit Impl(RecorderSimOptions o) : options(std::move(o)) {
        const Json::Value initial = options.state.isNull() ? DefaultRecorderState() : options.state;
        if (!CompleteState(initial, &state, &state_error)) {
            state = DefaultRecorderState();
        }
    }

    // Call it with the mutex held. The settings are read afresh for each request, so a changed
    // user or realm counts from the next request on.
    DigestSettings DigestSettingsLocked() {
        const Json::Value& s = state["Settings"];
        DigestSettings d;
        d.user = s["User"].asString();
        d.password = s["Password"].asString();
        d.realm = s["Realm"].asString();
        d.opaque = s["DigestOpaque"].asBool();
        // A lifetime of zero or less becomes one millisecond.
        d.nonce_lifetime = std::chrono::milliseconds(std::max(1, s["NonceLifetimeMs"].asInt()));
        d.tell_lifetime = s["TellNonceLifetime"].asBool();
        ParseChallengeVariant(s["DigestVariant"].asString(), &d.variant);
        d.strict_nonce_count = s["StrictNonceCount"].asBool();
        return d;
    }

    static bool Matches(const FaultEntry& e, const LoggedRequest& r) {
        // The method is compared exactly, case included; an empty one matches every request.
        if (!e.fault.method.empty() && e.fault.method != r.method) {
            return false;
        }
        switch (e.fault.match) {
            case Fault::Match::kExact:
                // A fault path "/a" also hits "/a?x=1", since the request path has no query, while
                // a fault path "/a?x=1" hits only that very target.
                return e.fault.path == r.path || e.fault.path == r.target;
            case Fault::Match::kPrefix:
                return StartsWith(r.target, e.fault.path);
            case Fault::Match::kRegex:
                return std::regex_search(r.target, e.regex);
        }
        return false;
    }

    // The newest matching fault that applies to this request, consumed once.
    std::optional<Fault> TakeFaultLocked(const LoggedRequest& r) {
        // The index is tested before it is lowered, so the unsigned value cannot run below zero
        // and an empty list ends the loop at once.
        for (size_t i = faults.size(); i-- > 0;) {
            FaultEntry& e = faults[i];
            if (!Matches(e, r) || (!r.authenticated && !e.fault.before_auth)) {
                continue;
            }
            // Copied before the entry may be erased, as erasing makes the reference e unusable.
            Fault taken = e.fault;
            // A count of 1 drops to 0 here and the entry goes. Negative counts fail the first test
            // and never run out.
            if (e.fault.times > 0 && --e.fault.times == 0) {
                faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
            }
            return taken;
        }
        return std::nullopt;
    }

    // The stale flag tells a Digest client that only its nonce has expired, so it can retry with
    // the same password. The Basic answer for CGI paths has no such flag and ignores it.
    Answer Challenge(bool cgi, const std::string& path, bool stale) {
        Answer a;
        a.status = 401;
        if (cgi) {
            a.body = "401 Unauthorized\r\n";
            a.content_type = "text/plain";
            a.www_authenticate = {"Basic realm=\"" + state["Settings"]["Realm"].asString() + "\""};
        } else {
            a.envelope = true;
            a.url = path;
            a.reply = Refusal(kCodeUnauthorized, "Unauthorized", 401);
            a.www_authenticate = digest.Challenge(DigestSettingsLocked(), stale);
        }
        return a;
    }

    // The scripts are only acknowledged: no parameter is read and the state does not change.
    Answer CgiAnswer(const LoggedRequest& r) {
        Answer a;
        a.content_type = "text/plain";
        const bool known = std::any_of(std::begin(kCgiScripts), std::end(kCgiScripts),
                                       [&r](const char* s) { return r.path == s; });
        a.status = known ? 200 : 404;
        a.body = known ? "OK\r\n" : "404 Not Found\r\n";
        return a;
    }

    // The caller holds the mutex, since the dispatcher is handed the live state and subscriptions.
    Answer LapiAnswer(const LoggedRequest& r, bool long_poll) {
        LapiCall call;
        call.method = r.method;
        call.path = r.path;
        call.body = r.body;
        call.long_poll = long_poll;
        // References point where the client reached us.
        const std::string host = r.Header("Host");
        call.base_url = host.empty() ? BaseUrl() : "http://" + host;
        Answer a;
        a.envelope = true;
        a.url = r.path;
        a.reply = DispatchLapi(state, subscriptions, call);
        a.status = a.reply.http_status;
        return a;
    }

    // The answer of a request that a fault keeps from being carried out.
    static Answer NotCarriedOut(const Fault& f, bool cgi, const std::string& path) {
        Answer a;
        if (cgi) {
            a.status = f.refuse ? 400 : 500;
            a.content_type = "text/plain";
            a.body = f.refuse ? "Refused\r\n" : "Fail\r\n";
            return a;
        }
        a.envelope = true;
        a.url = path;
        if (f.refuse) {
            a.reply = Refusal(f.response_code, f.response_string);
            // Set separately because Refusal is given only the response code and the text here.
            a.reply.status_code = f.status_code;
        } else {
            a.reply = Refusal(kCodeFailed, "Fail", 500);
        }
        a.status = a.reply.http_status;
        return a;
    }

    // Runs on whichever answer was chosen, a challenge included: a status fault with BeforeAuth
    // turns the 401 of a failed login into its own status. The content type and the
    // WWW-Authenticate headers stay.
    static void ApplyContent(const Fault& f, Answer* a) {
        if (f.status) {
            a->status = f.status;
        }
        if (f.replace_body) {
            a->envelope = false;
            a->body = f.raw_body;
        }
    }

    // Renders the body, padded to the fault's size when it asks for that.
    static std::string Render(const Answer& a, size_t oversize) {
        if (!a.envelope) {
            std::string body = a.body;
            if (body.size() < oversize) {
                body.append(oversize - body.size(), ' ');
            }
            return body;
        }
        LapiReply reply = a.reply;
        std::string body = RenderJson(EnvelopeOf(a.url, reply));
        if (body.size() < oversize && reply.data.isObject()) {
            // The padding goes into the rendered text: the JSON writer takes
            // seconds over megabytes under a sanitizer, longer than a short
            // time-out of the client waits for the headers.
            static const std::string kMarker = "\"KorbSimPaddingMarker\"";
            // Measured before the extra member exists, so the result ends up longer than asked,
            // not shorter: a body of 200 bytes with 1000 wanted gets 800 filler bytes plus the
            // member's name and quotes.
            const size_t padding = oversize - body.size();
            // The marker goes in without its quotes, because the JSON writer adds them; the search
            // below looks for the quoted form.
            reply.data["Padding"] = kMarker.substr(1, kMarker.size() - 2);
            body = RenderJson(EnvelopeOf(a.url, reply));
            const size_t at = body.find(kMarker);
            if (at != std::string::npos) {
                // Skips the opening quote and spares the closing one, so the value remains a valid
                // JSON string.
                body.replace(at + 1, kMarker.size() - 2, padding, 'x');
            }
        }
        // Reached when the data is not an object and so cannot take a member. Trailing spaces are
        // whitespace to a JSON parser.
        if (body.size() < oversize) {
            body.append(oversize - body.size(), ' ');
        }
        return body;
    }

    // Marks a logged request as unanswered (the simulator stopped during its wait).
    void MarkUnansweredLocked(uint64_t sequence) {
        // Looked up by sequence, not by index, because ClearLog may have emptied the log while the
        // request waited without the lock. An entry that is gone is passed over. The search starts
        // at the newest entries.
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->sequence == sequence) {
                it->status = 0;
                it->fault += it->fault.empty() ? "stopped" : "+stopped";
                return;
            }
        }
    }

    void Handle(const httplib::Request& req, httplib::Response& res);

    std::string BaseUrl() const {
        // An IPv6 address contains colons itself, so a URL needs brackets to set it apart from the
        // port.
        const bool v6 = address.find(':') != std::string::npos;
        return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
    }

    RecorderSimOptions options;
    std::string state_error;
    std::string address;
    int port = 0;
    // Atomic because running() reads it without the lock. Stop still sets it under the mutex,
    // which the waits depend on.
    std::atomic<bool> stopping{false};
    bool started = false;
    std::unique_ptr<SimHttpServer> server;
    // Filled in by the socket options callback during binding; Start needs it to set the queue
    // length.
    socket_t listen_socket = INVALID_SOCKET;
    std::thread listener;

    // One lock for the state, faults, log, events and subscriptions.
    mutable std::mutex mutex;
    // Notified for logged requests, UpdateState, new events and Stop alike, so every wait on it
    // must test its own condition.
    mutable std::condition_variable changed;
    Json::Value state;
    Subscriptions subscriptions;
    // Events not yet handed out. One held poll takes them all.
    std::deque<Json::Value> events;
    // In the order they were added, which TakeFaultLocked relies on to find the newest first.
    std::vector<FaultEntry> faults;
    int next_fault_id = 1;
    std::vector<LoggedRequest> log;
    // Goes on counting after ClearLog, so a waiting request cannot be mistaken for a later one.
    uint64_t next_sequence = 1;
    DigestAuthenticator digest;
    uint64_t valid_answers = 0;          // valid Digest answers, for StaleEvery
    bool channel_list_answered = false;  // for HangAfterChannelList
};

// Runs on a worker thread. The answer is chosen and logged under the lock, the waits release it
// while they sleep, and rendering comes after the final unlock so that a large body does not block
// other requests.
void RecorderSim::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
    ConnectionContext* conn = CurrentConnection();
    LoggedRequest entry;
    entry.method = req.method;
    entry.target = req.target;
    entry.path = req.target.substr(0, req.target.find('?'));
    entry.body = req.body;
    entry.time = std::chrono::system_clock::now();
    // Headers come from the raw bytes because the header map of httplib does not keep the order of
    // different names. Without a context the entry has no headers for the checks below.
    if (conn) {
        ParseRawHead(conn->raw, &entry.raw_head, &entry.headers);
    }
    // Searched as a part of the value, so "Keep-Alive, close" counts as well.
    const bool wants_close =
        std::any_of(entry.headers.begin(), entry.headers.end(), [](const auto& h) {
            return Lower(h.first) == "connection" &&
                   Lower(h.second).find("close") != std::string::npos;
        });
    // Assigned even when false, so that a wish from an earlier request on the same connection does
    // not linger.
    if (conn) {
        conn->close_after_answer = wants_close;
    }
    const bool cgi = StartsWith(entry.path, "/cgi-bin/");

    std::unique_lock<std::mutex> lock(mutex);
    bool stale = false;
    const DigestSettings digest_settings = DigestSettingsLocked();
    // A recorder that offers Basic alone takes its LAPI logins in Basic too.
    if (cgi || digest_settings.variant == ChallengeVariant::kBasicOnly) {
        entry.authenticated =
            CheckBasic(entry.Header("Authorization"), state["Settings"]["User"].asString(),
                       state["Settings"]["Password"].asString());
    } else {
        const DigestVerdict verdict = digest.Verify(digest_settings, entry.Header("Authorization"),
                                                    entry.method, entry.target, entry.body);
        entry.authenticated = verdict == DigestVerdict::kAccepted;
        stale = verdict == DigestVerdict::kStale;
        const int stale_every = state["Settings"]["StaleEvery"].asInt();
        // Counts accepted Digest answers only while the setting is on. With 3, the third, sixth
        // and ninth are called stale; the client's retry counts too, so with 1 no login ever gets
        // through.
        if (entry.authenticated && stale_every > 0 && ++valid_answers % stale_every == 0) {
            entry.authenticated = false;
            stale = true;
        }
    }

    // A recorder that stops answering once it has sent its channel list.
    const bool hung_recorder =
        channel_list_answered && state["Settings"]["HangAfterChannelList"].asBool() && !cgi;
    // Taken once the credentials are judged, because the choice depends on entry.authenticated. It
    // is used up even when the recorder hangs.
    const std::optional<Fault> fault = TakeFaultLocked(entry);
    Answer answer;
    // The order of the branches matters: the two 401 faults come first so that they also hit valid
    // logins, and the credential check comes before the remaining faults and the real work, so a
    // failed login changes nothing.
    if (hung_recorder) {
        // Nothing is carried out and nothing goes back.
    } else if (fault && fault->unauthorized_forever) {
        answer = Challenge(cgi, entry.path, false);
    } else if (fault && fault->stale_nonce) {
        answer = Challenge(cgi, entry.path, true);
    } else if (!entry.authenticated) {
        answer = Challenge(cgi, entry.path, stale);
    } else if (fault && PreventsWork(*fault)) {
        answer = NotCarriedOut(*fault, cgi, entry.path);
    } else if (cgi) {
        answer = CgiAnswer(entry);
    } else {
        // A request that asks to close its connection is passed on as a long poll.
        answer = LapiAnswer(entry, wants_close);
    }
    if (fault) {
        ApplyContent(*fault, &answer);
        entry.fault = Describe(*fault);
    }
    // The flag is set only after this answer was chosen, so the channel list itself still goes out
    // and the next LAPI request is the first to hang. A fault that changes the 200 does not arm
    // it.
    if (hung_recorder) {
        entry.fault += entry.fault.empty() ? "hung-recorder" : "+hung-recorder";
    } else if (entry.authenticated && answer.status == 200 && entry.path == kChannelListPath &&
               state["Settings"]["HangAfterChannelList"].asBool()) {
        channel_list_answered = true;
    }
    // A raw body has switched the envelope off by now, so such an answer is not held.
    const bool hold = answer.envelope && answer.reply.hold;
    // A slow recorder: every answer to a valid LAPI request comes this late.
    const int slow_ms =
        entry.authenticated && !cgi ? std::max(0, state["Settings"]["AnswerDelayMs"].asInt()) : 0;
    // The longer delay counts, not the sum: a fault of 500 ms with a setting of 200 ms waits 500
    // ms.
    const int delay_ms = std::max(fault ? fault->delay_ms : 0, slow_ms);
    const bool hang = (fault && fault->hang) || hung_recorder;
    // Status 0 in the log means that no answer was sent.
    entry.status = hang ? 0 : answer.status;
    entry.sequence = next_sequence++;
    const uint64_t sequence = entry.sequence;
    // Logged before any wait, so WaitForRequests sees a request while it is still held. The
    // sequence was copied because the entry is moved away here.
    log.push_back(std::move(entry));
    changed.notify_all();

    // Waits release the lock; Stop ends each of them and the answer is dropped.
    bool dropped = false;
    if (delay_ms > 0) {
        // Tests only for the stop, as otherwise any logged request or new event would cut the
        // delay short.
        changed.wait_for(lock, std::chrono::milliseconds(delay_ms),
                         [this] { return stopping.load(); });
        dropped = stopping.load();
    }
    if (!dropped && hang) {
        changed.wait(lock, [this] { return stopping.load(); });
        dropped = true;
    }
    if (!dropped && hold) {
        const auto timeout =
            std::chrono::milliseconds(std::max(0, state["Settings"]["PollTimeoutMs"].asInt()));
        // Returns at once if events are already queued; after a time-out the list is simply empty.
        // When several polls are held, the first to wake takes all events and the others go on
        // waiting.
        changed.wait_for(lock, timeout, [this] { return stopping.load() || !events.empty(); });
        dropped = stopping.load();
        Json::Value list(Json::arrayValue);
        for (const Json::Value& e : events) {
            list.append(e);
        }
        events.clear();
        answer.reply.data["Events"] = list;
    }
    if (dropped) {
        // A hanging request was already logged with status 0.
        if (!hang) {
            MarkUnansweredLocked(sequence);
        }
        if (conn) {
            conn->drop_answer = true;
        }
        return;
    }
    lock.unlock();

    res.status = answer.status;
    res.set_content(Render(answer, fault ? fault->oversize_bytes : 0), answer.content_type);
    // set_header adds a further line instead of replacing the earlier one, so each challenge gets
    // its own header.
    for (const std::string& value : answer.www_authenticate) {
        res.set_header("WWW-Authenticate", value);
    }
    if (conn && fault && fault->close_after_bytes >= 0) {
        // Cut at that many bytes, or closed after an answer that is shorter.
        conn->close_after = fault->close_after_bytes;
        conn->reset = fault->reset;
        conn->close_when_done = true;
    }
}

RecorderSim::RecorderSim(RecorderSimOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// The listener thread and the handlers refer to Impl, so they must have ended before it is
// destroyed.
RecorderSim::~RecorderSim() {
    Stop();
}

// Binds, sets the queue length, starts the listener thread and returns true only when the accept
// loop runs. On failure it gives the reason through error, which may be null.
bool RecorderSim::Start(std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    Impl& d = *impl_;
    if (d.started) {
        return fail("the simulator was started before");
    }
    if (!d.state_error.empty()) {
        return fail("unusable state: " + d.state_error);
    }
    // Set before binding, so after a failed bind a new instance is needed.
    d.started = true;
    d.server = std::make_unique<SimHttpServer>(&d.stopping);
    // Each delayed, held or hanging request occupies a thread until its wait ends, so a very small
    // pool would soon have none left for other clients.
    const int threads = std::max(4, d.options.worker_threads);
    // httplib takes ownership of the queue and deletes it.
    d.server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // SO_REUSEADDR only: two simulators must never share one port.
    d.server->set_payload_max_length(kMaxBodyBytes);
    // The last socket given options is the one that was bound and listens.
    d.server->set_socket_options([&d](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        d.listen_socket = sock;
    });
    auto handler = [&d](const httplib::Request& req, httplib::Response& res) {
        // JsonCpp throws when a value has an unfit type, for example. The client then gets a
        // LAPI-shaped 500, and unwinding releases the lock that Handle held.
        try {
            d.Handle(req, res);
        } catch (const std::exception&) {
            res.status = 500;
            res.set_content(RenderJson(EnvelopeOf(req.path, Refusal(kCodeFailed, "Fail", 500))),
                            "application/json");
        }
    };
    // One handler takes every path, so unknown ones get their answer from Handle and not from
    // httplib.
    d.server->Get(".*", handler);
    d.server->Post(".*", handler);
    d.server->Put(".*", handler);
    d.server->Delete(".*", handler);
    d.server->Patch(".*", handler);
    d.server->Options(".*", handler);
    d.server->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        // Fetched again because this hook is given only the request and the response. Handle has
        // set the flag by now.
        ConnectionContext* conn = CurrentConnection();
        if (conn && conn->close_after_answer) {
            res.headers.erase("Keep-Alive");
            res.set_header("Connection", "close");
        }
    });

    d.address = d.options.bind_address;
    // Port 0 asks the system for a free port, which port() then reports.
    if (d.options.port == 0) {
        d.port = d.server->bind_to_any_port(d.address);
    } else {
        d.port = d.server->bind_to_port(d.address, d.options.port) ? d.options.port : -1;
    }
    if (d.port <= 0) {
        // Keeps the -1 of a failed bind out of port().
        d.port = 0;
        return fail("cannot listen on " + d.address + ":" + std::to_string(d.options.port));
    }
    // Listening again on a listening socket only sets its queue length.
    if (::listen(d.listen_socket, kListenBacklog) != 0) {
        Stop();
        return fail("cannot set the listen queue of " + d.address);
    }
    d.listener = std::thread([&d] { d.server->listen_after_bind(); });
    // Waits up to five seconds for the accept loop, polling every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!d.server->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            return fail("the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A second call returns at once, so the destructor may follow an explicit Stop. The waits are
// woken before the join, because the listener ends only when the workers have finished their
// requests.
void RecorderSim::Stop() {
    Impl& d = *impl_;
    {
        // The flag changes under the mutex so that no waiter can test it, find it false and fall
        // asleep just after the notification.
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.stopping.exchange(true)) {
            return;
        }
    }
    d.changed.notify_all();
    if (d.server) {
        // Stop only takes effect once the accept loop runs; Start waited for it.
        d.server->stop();
    }
    if (d.listener.joinable()) {
        d.listener.join();
    }
}

bool RecorderSim::running() const {
    return impl_->server && impl_->server->is_running() && !impl_->stopping.load();
}

// Read without the lock, like the address below, as only Start writes them. Do not call either
// while Start runs on another thread.
int RecorderSim::port() const {
    return impl_->port;
}

const std::string& RecorderSim::address() const {
    return impl_->address;
}

std::string RecorderSim::BaseUrl() const {
    return impl_->BaseUrl();
}

std::string RecorderSim::user() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state["Settings"]["User"].asString();
}

std::string RecorderSim::password() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state["Settings"]["Password"].asString();
}

void RecorderSim::SetCredentials(const std::string& user, const std::string& password) {
    // Both change under one lock, so no request is checked against the new user and the old
    // password.
    UpdateState([&](Json::Value& s) {
        s["Settings"]["User"] = user;
        s["Settings"]["Password"] = password;
    });
}

void RecorderSim::SetRealm(const std::string& realm) {
    UpdateState([&](Json::Value& s) { s["Settings"]["Realm"] = realm; });
}

void RecorderSim::SetDigestOpaque(bool on) {
    UpdateState([&](Json::Value& s) { s["Settings"]["DigestOpaque"] = on; });
}

void RecorderSim::SetNonceLifetime(std::chrono::milliseconds lifetime) {
    UpdateState([&](Json::Value& s) {
        s["Settings"]["NonceLifetimeMs"] = static_cast<int>(lifetime.count());
    });
}

void RecorderSim::SetChallengeVariant(ChallengeVariant variant) {
    // The state is JSON and holds the variant by name; DigestSettingsLocked parses it back.
    UpdateState(
        [&](Json::Value& s) { s["Settings"]["DigestVariant"] = ChallengeVariantName(variant); });
}

void RecorderSim::SetStrictNonceCount(bool on) {
    UpdateState([&](Json::Value& s) { s["Settings"]["StrictNonceCount"] = on; });
}

void RecorderSim::SetTellNonceLifetime(bool on) {
    UpdateState([&](Json::Value& s) { s["Settings"]["TellNonceLifetime"] = on; });
}

void RecorderSim::SetStaleEvery(int n) {
    // Zero switches this off. The count of valid answers is not reset: if it stands at 4, a new
    // value of 3 makes the second next login stale.
    UpdateState([&](Json::Value& s) { s["Settings"]["StaleEvery"] = std::max(0, n); });
}

void RecorderSim::SetHangAfterChannelList(bool on) {
    // Switching this off lets the recorder answer again. The note that the list was sent stays, so
    // switching it on once more hangs at once.
    UpdateState([&](Json::Value& s) { s["Settings"]["HangAfterChannelList"] = on; });
}

void RecorderSim::SetAnswerDelay(std::chrono::milliseconds delay) {
    UpdateState([&](Json::Value& s) {
        s["Settings"]["AnswerDelayMs"] = static_cast<int>(std::max<long long>(0, delay.count()));
    });
}

void RecorderSim::SetPollTimeout(std::chrono::milliseconds timeout) {
    // Zero or less makes a held poll answer immediately with whatever is queued.
    UpdateState([&](Json::Value& s) {
        s["Settings"]["PollTimeoutMs"] = static_cast<int>(timeout.count());
    });
}

Json::Value RecorderSim::DefaultState() {
    return DefaultRecorderState();
}

Json::Value RecorderSim::StateWithChannels(int count, int name_length) {
    return RecorderStateWithChannels(count, name_length);
}

bool RecorderSim::LoadStateFile(const std::string& file, Json::Value* state, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) {
            *error = "cannot read " + file;
        }
        return false;
    }
    Json::CharReaderBuilder builder;
    // Makes the parser reject text after the document, which JsonCpp otherwise ignores.
    builder["failIfExtra"] = true;
    Json::Value raw;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &raw, &errors)) {
        if (error) {
            *error = file + " is not JSON: " + errors;
        }
        return false;
    }
    return CompleteState(raw, state, error);
}

Json::Value RecorderSim::State() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state;
}

// Completed in a local value first, so a rejected state leaves the old one in place. Faults,
// events, log and subscriptions are not touched.
bool RecorderSim::SetState(const Json::Value& state, std::string* error) {
    Json::Value complete;
    if (!CompleteState(state, &complete, error)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->state = complete;
    return true;
}

// The callback runs with the mutex held and must not call the simulator's locking methods, which
// would deadlock. Its result does not pass through CompleteState, so it has to leave the state
// well formed.
void RecorderSim::UpdateState(const std::function<void(Json::Value&)>& change) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        change(impl_->state);
    }
    impl_->changed.notify_all();
}

// Returns a copy, or a null value for an unknown channel.
Json::Value RecorderSim::Channel(int channel) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Json::Value* c = FindById(impl_->state, "Channels", channel);
    return c ? *c : Json::Value();
}

// Status 1 means online. Going offline sets OffReason to 1 and RecordStatus to 0; coming back with
// an enabled schedule sets them to 0 and 1.
bool RecorderSim::SetChannelStatus(int channel, int status) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Json::Value* c = FindById(impl_->state, "Channels", channel);
    if (!c) {
        return false;
    }
    (*c)["Status"] = status;
    (*c)["OffReason"] = status == 1 ? 0 : 1;
    // An offline channel does not record; an online one records by its schedule.
    (*c)["RecordStatus"] = status == 1 && (*c)["RecordSchedule"]["Enabled"].asInt() != 0 ? 1 : 0;
    return true;
}

bool RecorderSim::SetLiveStreamUrl(int channel, int stream, const std::string& url) {
    // The bound also limits how far the loop below can extend the list.
    if (stream < 0 || stream > 63) {
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Json::Value* c = FindById(impl_->state, "Channels", channel);
    if (!c) {
        return false;
    }
    Json::Value& urls = (*c)["LiveStreamURLs"];
    if (!urls.isArray()) {
        urls = Json::Value(Json::arrayValue);
    }
    // Fills the gap with default URLs: with one entry present and stream 3 asked for, entries 1 to
    // 3 are added and the last is then overwritten.
    while (urls.size() <= static_cast<Json::ArrayIndex>(stream)) {
        urls.append(DefaultLiveStreamUrl(channel, static_cast<int>(urls.size())));
    }
    urls[static_cast<Json::ArrayIndex>(stream)] = url;
    return true;
}

namespace {
bool SetStatusIn(std::mutex& mutex, Json::Value& state, const char* list, const char* member,
                 int id, int status) {
    // Takes the lock itself, so callers must not hold it. The status is stored without a range
    // check.
    std::lock_guard<std::mutex> lock(mutex);
    Json::Value* item = FindById(state, list, id);
    if (!item) {
        return false;
    }
    (*item)[member] = status;
    return true;
}
}  // namespace

// Changes this member alone; a later SetChannelStatus works it out anew.
bool RecorderSim::SetRecordStatus(int channel, int status) {
    return SetStatusIn(impl_->mutex, impl_->state, "Channels", "RecordStatus", channel, status);
}

bool RecorderSim::SetInputStatus(int input_id, int status) {
    return SetStatusIn(impl_->mutex, impl_->state, "AlarmInputs", "Status", input_id, status);
}

bool RecorderSim::SetOutputStatus(int output_id, int status) {
    return SetStatusIn(impl_->mutex, impl_->state, "AlarmOutputs", "Status", output_id, status);
}

// Subscriptions are not consulted: the event stays queued until a held poll collects it.
void RecorderSim::PushEvent(const Json::Value& event) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->events.push_back(event);
    }
    impl_->changed.notify_all();
}

int RecorderSim::AddFault(const Fault& fault) {
    if (fault.times == 0) {
        return -1;  // a fault for no request at all is a mistake of the caller
    }
    // The entry is built and its pattern compiled before locking. An invalid pattern returns -1,
    // which no fault can have, as ids start at 1.
    Impl::FaultEntry entry{0, fault, std::regex()};
    if (fault.match == Fault::Match::kRegex) {
        try {
            entry.regex = std::regex(fault.path);
        } catch (const std::regex_error&) {
            return -1;
        }
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    entry.id = impl_->next_fault_id++;
    impl_->faults.push_back(std::move(entry));
    return impl_->faults.back().id;
}

// An unknown id is ignored. A request already being handled works on its own copy of the fault, so
// removing a hang does not release it.
void RecorderSim::RemoveFault(int id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& f = impl_->faults;
    f.erase(std::remove_if(f.begin(), f.end(), [id](const auto& e) { return e.id == id; }),
            f.end());
}

void RecorderSim::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

// A snapshot: the entry of a request that is still waiting may yet be marked unanswered by Stop.
std::vector<LoggedRequest> RecorderSim::Log() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->log;
}

void RecorderSim::ClearLog() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->log.clear();
}

namespace {
// An empty path or method matches everything, and a path is compared both with and without the
// query. The caller holds the mutex.
size_t CountIn(const std::vector<LoggedRequest>& log, const std::string& path,
               const std::string& method) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const LoggedRequest& r) {
        return (path.empty() || r.path == path || r.target == path) &&
               (method.empty() || r.method == method);
    }));
}
}  // namespace

size_t RecorderSim::Count(const std::string& path, const std::string& method) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return CountIn(impl_->log, path, method);
}

// Counts everything since the last ClearLog, so earlier requests can satisfy it at once; false
// means that the time ran out. Since requests are logged before they are answered, true does not
// mean that the client has its answer.
bool RecorderSim::WaitForRequests(size_t n, std::chrono::milliseconds timeout,
                                  const std::string& path, const std::string& method) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout,
                                   [&] { return CountIn(impl_->log, path, method) >= n; });
}

}  // namespace korb::sim
