/*
 * Carries RTSP between a client and a camera, with one shared path for both of its modes. After
 * Start, a thread accepts one loopback connection, forwards its requests and returns the answers;
 * after OpenLocal, the class is the client itself and works on the caller's thread, which then
 * calls ReadLocal for packets and CloseLocal at the end. In both, SendRequest files a Pending
 * under a new CSeq, ReadServer splits what the camera sends, and OnServerResponse finds the
 * Pending again to authenticate, follow a redirect or deliver. Fail ends a session from anywhere
 * through ended_. lock_ guards outcome_ and threadDone_.
 */
#include "rtsp_relay.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "rtsp_log.h"
#include "rtsp_url.h"
#include "sdp_tracks.h"

namespace korb::rtsp {
namespace {

// Taken from the steady clock, so a change of the system time moves no deadline; the values only
// compare with each other.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// compare stops at the end of a shorter text, which then counts as unequal, so no length check is
// needed.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Only text is lowered: part must already be in lower case or it cannot match.
bool ContainsNoCase(const std::string& text, const char* part) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return lower.find(part) != std::string::npos;
}

// MapUri builds URLs from this as well as the messages, so the result must stay valid as the host
// part of a URL.
std::string Server(const RelayEndpoint& endpoint) {
    return HostAndPort(endpoint.host, endpoint.port);
}

// ReadClient keeps a buffer of this size on the stack of the relay's thread, so a larger value
// must still fit into kThreadStackBytes.
constexpr size_t kReceiveBytes = 65536;

}  // namespace

// The thread runs on this object's members, so it has to be joined before they go.
RtspRelay::~RtspRelay() {
    Stop();
}

// Listens before the thread starts, so the port in localUrl_ is already open when this returns
// true. False means a start URL that cannot be used, no listener or no thread.
bool RtspRelay::Start(const RelaySettings& settings) {
    settings_ = settings;
    RtspTarget start;
    if (!BuildRtspTarget(settings.start.url, "", "", &start) || !listener_.ListenOnLoopback()) {
        return false;
    }
    // The rest of the start URL is repeated behind the random part of the local one; MapUri relies
    // on this to recognise URIs below the start URL.
    startRest_ = start.rest;
    localBase_ = "rtsp://127.0.0.1:" + std::to_string(listener_.port()) + "/" + RandomHex(16);
    localUrl_ = localBase_ + startRest_;
    // Set without lock_, since the thread that shares it does not run yet.
    outcome_ = Outcome();
    outcome_.final = settings.start;
    outcome_.redirectsLeft = settings.redirects;
    client_.SetCancel(&stop_);
    server_.SetCancel(&stop_);
    // One deadline for the whole opening: waiting for the client, the first connection and each
    // later one made by a redirect.
    deadlineMs_ = NowMs() + settings.openTimeoutMs;
    try {
        thread_ = SizedThread(kThreadStackBytes, [this] { Run(); });
    } catch (const std::system_error&) {
        // Without the thread nobody would accept, so the port is given up.
        listener_.Close();
        return false;
    }
    return true;
}

// Gives the thread time to end by itself, the full Linger plus four polls of slack, and only then
// forces it. A thread that is already done costs no wait.
void RtspRelay::Finish() {
    {
        std::unique_lock<std::mutex> lock(lock_);
        ended_cv_.wait_for(lock, std::chrono::milliseconds(kLingerMs + 4 * kPollMs),
                           [this] { return threadDone_; });
    }
    Stop();
}

// The flag must be set before the join, or the join could wait for a session that goes on. A
// second call finds nothing to join. Not for the relay's own thread, which cannot join itself.
void RtspRelay::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Returns a copy, so the caller can read it while the thread goes on changing the original.
RtspRelay::Outcome RtspRelay::outcome() const {
    std::lock_guard<std::mutex> lock(lock_);
    return outcome_;
}

// AcceptClient has already taken the first request out of the input, so it is handed on here; Pump
// would not see it again.
void RtspRelay::Run() {
    RtspMessage first;
    if (AcceptClient(deadlineMs_, &first)) {
        UseServer(settings_.start);
        if (ConnectServer(deadlineMs_) && OnClientRequest(std::move(first))) {
            Pump();
        }
    } else if (!stop_) {
        Fail("libavformat did not come to the relay");
    }
    End();
}

// The connections are closed before threadDone_ is set, so whoever Finish wakes finds them closed.
// Setting it under lock_ keeps the wake-up from falling between the waiter's check and its sleep.
void RtspRelay::End() {
    client_.Close();
    server_.Close();
    listener_.Close();
    std::lock_guard<std::mutex> lock(lock_);
    threadDone_ = true;
    ended_cv_.notify_all();
}

// The first loopback connection whose first request names the token is
// libavformat's; any other local program gets nothing.
bool RtspRelay::AcceptClient(int64_t deadlineMs, RtspMessage* first) {
    char buffer[4096];
    for (int candidate = 0; candidate < kMaxCandidates && !stop_;) {
        if (NowMs() >= deadlineMs) {
            return false;
        }
        if (!listener_.Accept(&client_, kPollMs)) {
            continue;
        }
        // Counts connections, not polls: a time-out in Accept uses up no candidate.
        ++candidate;
        RtspInput input;
        // Each candidate gets its own short limit, so one that connects and stays silent cannot
        // use up the whole opening time.
        const int64_t until = std::min(deadlineMs, NowMs() + kFirstRequestTimeoutMs);
        while (!stop_ && NowMs() < until) {
            RtspMessage message;
            uint8_t channel = 0;
            const RtspItem item = input.Take(&message, &channel);
            if (item == RtspItem::kMessage && !message.response &&
                StartsWith(message.uri, localBase_)) {
                *first = std::move(message);
                // Bytes that came behind the first request belong to the session and move along
                // with the parser's state.
                clientInput_ = std::move(input);
                // One client is all the relay serves; from here on nobody else can connect.
                listener_.Close();
                return true;
            }
            // A whole item that is not the expected request, or input that cannot be read, ends
            // this candidate; only an unfinished item is waited for.
            if (item != RtspItem::kNeedMore) {
                break;
            }
            const int n = client_.Receive(buffer, sizeof buffer, kPollMs);
            if (n > 0) {
                input.Append(buffer, static_cast<size_t>(n));
            } else if (n != TcpStream::kTimedOut) {
                break;
            }
        }
        client_.Close();
    }
    return false;
}

// Makes endpoint the server that MapUri, ConnectServer and the messages refer to, so it must run
// before ConnectServer. Credentials are armed only when host and port are those of
// settings_.origin, which keeps a redirect from carrying them elsewhere.
void RtspRelay::UseServer(const RelayEndpoint& endpoint) {
    current_ = endpoint;
    credentialsHere_ =
        !settings_.user.empty() &&
        SameServer(endpoint.host, endpoint.port, settings_.origin.host, settings_.origin.port);
    // A fresh authorizer drops the previous server's challenge; otherwise SendRequest would answer
    // it to the new one.
    authorizer_ = RtspAuthorizer();
    if (credentialsHere_) {
        authorizer_.SetCredentials(settings_.user, settings_.password);
    }
    std::lock_guard<std::mutex> lock(lock_);
    outcome_.final = endpoint;
}

bool RtspRelay::ConnectServer(int64_t deadlineMs) {
    server_.Close();
    // Half an item from the old connection would otherwise be joined to the first bytes of the new
    // one.
    serverInput_.Clear();
    // The smaller of the limit for one connection and what remains of the opening: with 800 ms
    // left, a longer kConnectTimeoutMs shrinks to 800.
    const int64_t left = std::min<int64_t>(kConnectTimeoutMs, deadlineMs - NowMs());
    if (left <= 0) {
        return Fail("no time left to connect to " + Server(current_));
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Counts attempts, failed ones included, but not a call that had no time left.
        ++outcome_.connections;
    }
    if (!server_.Connect(current_.host, current_.port, static_cast<int>(left))) {
        // Being stopped is no fault of the camera, so no problem is noted for it.
        return Stopped() ? false : Fail("cannot connect to " + Server(current_));
    }
    return true;
}

// Moves data both ways until a side ends or stop_ is set. The wait is at most kPollMs long, so a
// stop is noticed even when neither side sends anything.
void RtspRelay::Pump() {
    TcpStream* streams[2] = {&client_, &server_};
    while (!stop_ && !ended_) {
        bool ready[2] = {false, false};
        const int n = WaitReadable(streams, 2, kPollMs, ready);
        if (n < 0) {
            Fail("waiting on the connections failed");
            return;
        }
        if (ready[0] && !ReadClient()) {
            return;
        }
        if (ready[1] && !ReadServer()) {
            return;
        }
    }
}

// libavformat has closed (its TEARDOWN is through): the camera's answer may
// still come, and then it closes too.
void RtspRelay::Linger() {
    // From here on the end counts as an orderly one, and no problem is noted even if the camera
    // just drops the connection.
    ended_ = true;
    client_.Close();
    // Closes only the sending direction: the camera sees the end of the requests and can still
    // send its answer.
    server_.ShutdownSend();
    char buffer[4096];
    const int64_t until = NowMs() + kLingerMs;
    while (!Stopped() && NowMs() < until) {
        // The clock may pass until between the loop's test and this line, so the wait is kept at 1
        // ms or more. What arrives is thrown away.
        const int n = server_.Receive(buffer, sizeof buffer,
                                      static_cast<int>(std::max<int64_t>(until - NowMs(), 1)));
        if (n == TcpStream::kClosed || n == TcpStream::kError) {
            return;
        }
    }
}

// False ends Pump. The receive does not wait, because Pump has just reported the connection as
// readable.
bool RtspRelay::ReadClient() {
    char buffer[kReceiveBytes];
    const int n = client_.Receive(buffer, sizeof buffer, 0);
    if (n == TcpStream::kTimedOut) {
        return true;
    }
    // A close and an error are treated alike: the client has left, which is not a problem to note.
    if (n <= 0) {
        Linger();
        return false;
    }
    clientInput_.Append(buffer, static_cast<size_t>(n));
    // Takes every whole item before returning, since WaitReadable looks at the socket and not at
    // bytes already buffered here.
    for (;;) {
        RtspMessage message;
        uint8_t channel = 0;
        std::string payload;
        RtspRead read;
        const RtspItem item = clientInput_.Take(&message, &channel, &payload, &read);
        switch (item) {
            case RtspItem::kNeedMore:
                return true;
            case RtspItem::kMalformed:
            case RtspItem::kTooLarge:
                return Fail(std::string("libavformat sent ") + read.problem);
            case RtspItem::kInterleaved:
                if (!SendServer(BuildInterleaved(channel, payload.data(), payload.size()))) {
                    return false;
                }
                break;
            // Answers pass with their CSeq unchanged, because DeliverServerRequest also passes the
            // camera's requests on with the camera's own number. Only requests of the client are
            // renumbered.
            case RtspItem::kMessage:
                // libavformat's own requests, or its answers to the camera's.
                if (message.response ? !SendServer(BuildRtspResponse(message))
                                     : !OnClientRequest(std::move(message))) {
                    return false;
                }
                break;
        }
    }
}

// True means the session goes on, also when nothing came within waitMs. Both modes use it: Pump
// after a readable event, LocalStep with a wait.
bool RtspRelay::ReadServer(int waitMs) {
    // A member rather than a stack array, as this also runs on the caller's thread in local mode;
    // after the first call the resize changes nothing.
    receiveBuffer_.resize(kReceiveBytes);
    const int n = server_.Receive(receiveBuffer_.data(), receiveBuffer_.size(), waitMs);
    if (n == TcpStream::kTimedOut) {
        return true;
    }
    if (n == TcpStream::kClosed) {
        return Fail("the camera closed the connection");
    }
    if (n < 0) {
        return Fail("the connection to the camera failed");
    }
    serverInput_.Append(receiveBuffer_.data(), static_cast<size_t>(n));
    for (;;) {
        RtspMessage message;
        uint8_t channel = 0;
        RtspRead read;
        // payload_ is a member so that its memory serves packet after packet; DeliverInterleaved
        // may swap it for another buffer.
        const RtspItem item = serverInput_.Take(&message, &channel, &payload_, &read);
        switch (item) {
            case RtspItem::kNeedMore:
                return true;
            case RtspItem::kMalformed:
                return Fail(std::string("the camera sent ") + read.problem);
            case RtspItem::kTooLarge: {
                std::string what = "answer";
                if (!message.response) {
                    what = message.method + " request";
                } else {
                    // The Pending is looked up just to name the method in the message. A missing
                    // CSeq gives -1, which as uint32_t is 4294967295 and normally finds nothing,
                    // so the text stays "answer".
                    auto it = pending_.find(static_cast<uint32_t>(message.CSeq()));
                    if (it != pending_.end()) {
                        what = "answer to " + it->second.request.method;
                    }
                }
                return Fail("the camera's " + what + " announces a body of " +
                            std::to_string(read.announced) + " bytes (more than " +
                            std::to_string(kMaxRtspBodyBytes) + "); not read");
            }
            case RtspItem::kInterleaved:
                if (!DeliverInterleaved(channel, &payload_)) {
                    return false;
                }
                break;
            case RtspItem::kMessage:
                if (message.response ? !OnServerResponse(std::move(message))
                                     : !DeliverServerRequest(message)) {
                    return false;
                }
                break;
        }
    }
}

// The limit keeps pending_ from growing without end when the camera answers nothing.
bool RtspRelay::OnClientRequest(RtspMessage request) {
    if (pending_.size() >= kMaxPending) {
        return Fail("the camera left " + std::to_string(kMaxPending) + " requests unanswered");
    }
    Pending pending;
    // Kept so that OnServerResponse can put the client's number back; -1 when the request had
    // none.
    pending.clientCSeq = request.CSeq();
    pending.request = std::move(request);
    // BuildRtspRequest writes the relay's own CSeq and SendRequest its own Authorization; left in
    // place, these would go out twice.
    pending.request.RemoveHeaders("CSeq");
    pending.request.RemoveHeaders("Authorization");
    return SendRequest(std::move(pending));
}

// Sends a request for the first time or again after a 401 or a redirect. Each sending gets a new
// CSeq and its own entry in pending_.
bool RtspRelay::SendRequest(Pending pending) {
    const RtspMessage& request = pending.request;
    // The same mapped URI must go into the request line and into HeaderFor, because a Digest
    // response is computed over it.
    const std::string uri = MapUri(request.uri);
    // A copy, so the Authorization added below stays out of the Pending and a repeated request
    // does not collect several.
    std::vector<RtspHeader> headers = request.headers;
    if (authorizer_.HasChallenge()) {
        const std::string authorization = authorizer_.HeaderFor(request.method, uri);
        if (authorization.empty()) {
            return Fail(
                "the credentials cannot be sent: the user name or the request holds a "
                "CR, an LF or a NUL");
        }
        headers.push_back({"Authorization", authorization});
    }
    if (EqualsNoCase(request.method, "SETUP")) {
        const std::string* transport = request.Header("Transport");
        // Remembered for CheckSetupAnswer, which compares it with the transport the camera grants.
        pending.askedTcp = transport != nullptr && TransportIsTcp(*transport);
    }
    const uint32_t cseq = ++cseq_;
    // The text must be complete before the next line: request refers into pending, which is moved
    // from there.
    const std::string text = BuildRtspRequest(request.method, uri, cseq, headers, request.body);
    pending_[cseq] = std::move(pending);
    return SendServer(text);
}

// Turns a local URI into the camera's, using whichever server is current. With startRest_ "/live"
// and a current_.url ending in "/new", localBase_ + "/live/track1" becomes current_.url +
// "/track1", and localBase_ + "/other" becomes the camera's host and port + "/other".
std::string RtspRelay::MapUri(const std::string& uri) const {
    if (local_) {
        return uri;  // the local client names the camera's own URLs
    }
    // The longer prefix has to be tried first: it begins with localBase_, so the second test would
    // match too and keep the old path after a redirect.
    const std::string startLocal = localBase_ + startRest_;
    if (StartsWith(uri, startLocal)) {
        return current_.url + uri.substr(startLocal.size());
    }
    if (StartsWith(uri, localBase_)) {
        return "rtsp://" + Server(current_) + uri.substr(localBase_.size());
    }
    return uri;
}

// Returns false only when the session is over. An answer may end here unseen by the client: when
// it matches no request, or when it led to the request being sent again.
bool RtspRelay::OnServerResponse(RtspMessage response) {
    const long cseq = response.CSeq();
    // An answer without a CSeq is accepted only while exactly one request is waiting, as it can
    // then belong to no other.
    auto it = cseq >= 0 ? pending_.find(static_cast<uint32_t>(cseq))
                        : (pending_.size() == 1 ? pending_.begin() : pending_.end());
    if (it == pending_.end()) {
        return true;  // an answer to no request of ours
    }
    Pending pending = std::move(it->second);
    // Erased before anything else, since a retry files the request again under a new number.
    pending_.erase(it);
    const std::string method = pending.request.method;

    if (response.status == 401) {
        bool handled = false;
        // Gets a copy of pending: when the 401 is not handled, it goes on below like any other
        // answer and still needs the original.
        if (!Authenticate(pending, response, &handled)) {
            return false;
        }
        if (handled) {
            return true;
        }
    }
    if (response.status >= 300 && response.status < 400) {
        bool setUp = false;
        {
            // The lock is held for this read alone; Redirect and Fail take lock_ themselves and
            // would block forever under it.
            std::lock_guard<std::mutex> lock(lock_);
            setUp = outcome_.sessionSetUp;
        }
        // Before a successful SETUP a redirect just means asking another server. Any other 3xx,
        // such as one to PLAY, ends the session.
        if (!setUp && (EqualsNoCase(method, "OPTIONS") || EqualsNoCase(method, "DESCRIBE"))) {
            return Redirect(std::move(pending), response);
        }
        return Fail("the camera answered " + method + " with a redirect (" +
                    std::to_string(response.status) +
                    ") once the session was set up; not followed");
    }
    if (EqualsNoCase(method, "SETUP") && !CheckSetupAnswer(pending, &response)) {
        return false;
    }
    if (EqualsNoCase(method, "DESCRIBE") && response.status == 200) {
        SdpDescription sdp;
        SdpProblem problem = SdpProblem::kNone;
        // Only a bad control URL counts here, and in both modes. Other findings are left to
        // whoever receives the description.
        ParseSdp(response.body, &sdp, &problem);
        if (problem == SdpProblem::kBadControl) {
            return Fail(
                "the camera's description names a control URL holding a CR, a NUL, "
                "another control character or a space");
        }
    }
    if (local_) {
        // Kept for the request that waits for it; answers to keep-alives and
        // TEARDOWN are awaited by nobody.
        if (pending.clientCSeq > 0) {
            // Filed under the number LocalExchange gave, not the CSeq sent, so the answer is still
            // found after a retry or a redirect.
            localAnswers_[pending.clientCSeq] = std::move(response);
        }
        return true;
    }
    // The camera's copy carries the relay's number. A client that sent no CSeq gets an answer
    // without one.
    response.RemoveHeaders("CSeq");
    if (pending.clientCSeq >= 0) {
        response.headers.insert(response.headers.begin(),
                                {"CSeq", std::to_string(pending.clientCSeq)});
    }
    return SendClient(BuildRtspResponse(response));
}

// Sets *handled when the request went out again with credentials, so that this 401 must not be
// delivered. True with *handled false passes the 401 on; false means the session has ended.
bool RtspRelay::Authenticate(Pending pending, const RtspMessage& response, bool* handled) {
    *handled = false;
    AuthChallenge challenge;
    ChallengeProblem problem = ChallengeProblem::kNone;
    const bool usable = ChooseChallenge(response.Headers("WWW-Authenticate"), &challenge, &problem);
    const std::string server = Server(current_);
    if (problem == ChallengeProblem::kLineBreakOrNul) {
        return Fail("the challenge of " + server + " holds a CR, an LF or a NUL; not answered");
    }
    // What is not answered goes to libavformat as the camera sent it: the
    // request fails there.
    if (!usable) {
        Note(server +
             " asks for an authentication that is not answered (neither Basic nor "
             "Digest with MD5)");
        return true;
    }
    if (!credentialsHere_) {
        Note(settings_.user.empty() ? server + " asks for credentials and none were given"
                                    : server + " asks for credentials; the recorder's go only to " +
                                          Server(settings_.origin));
        return true;
    }
    // A first 401 is answered. A second one means refused credentials, unless the challenge is
    // marked stale, which asks only for a new nonce; that gets one more try. A third 401 is final.
    if (pending.authAttempts >= 2 || (pending.authAttempts == 1 && !challenge.stale)) {
        Note(server + " refused the credentials");
        return true;
    }
    // basicNoted belongs to the settings and may be null; exchange lets just one of the relays
    // sharing it write the line.
    if (challenge.scheme == AuthChallenge::Scheme::kBasic && settings_.basicNoted != nullptr &&
        !settings_.basicNoted->exchange(true)) {
        Log("stream %s: the camera asked for Basic authentication: the password travels in "
            "clear text on the network",
            settings_.name.c_str());
    }
    if (challenge.scheme == AuthChallenge::Scheme::kDigest && !digestNoted_) {
        digestNoted_ = true;
        Log("stream %s: the camera asked for Digest authentication", settings_.name.c_str());
    }
    // Accepted before the resend, which needs the challenge for its header. Later requests to this
    // server then carry one from the start.
    authorizer_.Accept(challenge);
    ++pending.authAttempts;
    *handled = true;
    return SendRequest(std::move(pending));
}

// Moves to the server named in Location and repeats the same request there. A missing or unusable
// Location, or a secure one, ends the session.
bool RtspRelay::Redirect(Pending pending, const RtspMessage& response) {
    const std::string status = std::to_string(response.status);
    const std::string* location = response.Header("Location");
    RtspTarget next;
    if (location == nullptr || !BuildRtspTarget(*location, "", "", &next) || next.secure) {
        return Fail("the camera redirects (" + status + ") to no rtsp:// URL that is followed");
    }
    bool exhausted = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Test and decrement share one lock, while Fail is called outside it because Note takes
        // lock_. With redirects 2, two are followed and the third ends the session.
        exhausted = outcome_.redirectsLeft <= 0;
        if (!exhausted) {
            --outcome_.redirectsLeft;
        }
    }
    if (exhausted) {
        return Fail("more than " + std::to_string(settings_.redirects) +
                    " redirects; the last one to " + next.safeUrl);
    }
    Log("stream %s: %s redirects (%s) to %s", settings_.name.c_str(), Server(current_).c_str(),
        status.c_str(), next.safeUrl.c_str());
    const RelayEndpoint endpoint{next.safeUrl, next.host, next.port};
    UseServer(endpoint);
    if (!credentialsHere_ && !settings_.user.empty() && !foreignNoted_) {
        foreignNoted_ = true;
        Log("stream %s: %s is not the server the recorder named; the recorder's credentials do "
            "not go there",
            settings_.name.c_str(), Server(endpoint).c_str());
    }
    // The old connection will answer none of these, and they would still count towards
    // kMaxPending.
    pending_.clear();
    if (!ConnectServer(deadlineMs_)) {
        return false;
    }
    // The tries made at the old server do not count against the new one.
    pending.authAttempts = 0;
    // A URI below localBase_ stays as it is, because MapUri now translates it to the new server.
    // In local mode MapUri changes nothing, so the new URL must be written in here.
    if (local_ || !StartsWith(pending.request.uri, localBase_)) {
        pending.request.uri = next.safeUrl;
    }
    return SendRequest(std::move(pending));
}

// Records what a SETUP answer means for the session and may add to its Transport header. A refusal
// is no error here: the answer still goes to the client, which decides.
bool RtspRelay::CheckSetupAnswer(const Pending& pending, RtspMessage* response) {
    RtspHeader* transport = nullptr;
    for (RtspHeader& h : response->headers) {
        if (EqualsNoCase(h.name, "Transport")) {
            transport = &h;
            break;
        }
    }
    // TCP counts as refused on status 461 and also on a 200 whose Transport header names UDP.
    if (pending.askedTcp &&
        (response->status == 461 ||
         (response->status == 200 && transport != nullptr && !TransportIsTcp(transport->value)))) {
        std::lock_guard<std::mutex> lock(lock_);
        outcome_.tcpRefused = true;
    }
    if (response->status != 200) {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        // From now on redirects are no longer followed and CloseLocal sends a TEARDOWN.
        outcome_.sessionSetUp = true;
    }
    // Over UDP libavformat sends its receiver reports to the source of the
    // media; without one named it would take the relay's loopback address.
    if (transport != nullptr && !TransportIsTcp(transport->value) &&
        !ContainsNoCase(transport->value, "source=")) {
        const std::string peer = server_.PeerAddress();
        if (!peer.empty()) {
            // The parameter has to join the first transport of the list:
            // "RTP/AVP;unicast,RTP/AVP/TCP" gets it before the comma, a single transport at its
            // end.
            const size_t end = transport->value.find(',');
            transport->value.insert(end == std::string::npos ? transport->value.size() : end,
                                    ";source=" + peer);
        }
    }
    return true;
}

bool RtspRelay::SendClient(const std::string& text) {
    if (client_.SendAll(text.data(), text.size(), kSendTimeoutMs)) {
        return true;
    }
    return stop_ ? false : Fail("libavformat did not take what the camera sent");
}

bool RtspRelay::SendServer(const std::string& text) {
    if (server_.SendAll(text.data(), text.size(), kSendTimeoutMs)) {
        return true;
    }
    return Stopped() ? false : Fail("the camera did not take a request");
}

// Returns false so that callers can end with "return Fail(...)". It takes lock_ through Note and
// must not be called while that is held.
bool RtspRelay::Fail(const std::string& problem) {
    Note(problem);
    ended_ = true;
    client_.Close();
    server_.Close();
    return false;
}

void RtspRelay::Note(const std::string& problem) {
    std::lock_guard<std::mutex> lock(lock_);
    // The first problem is kept, as later ones tend to follow from it: refused credentials are not
    // overwritten by the close after them.
    if (outcome_.problem.empty()) {
        outcome_.problem = problem;
    }
}

}  // namespace korb::rtsp

namespace korb::rtsp {

// Relays the packet, or in local mode queues it for ReadLocal. The queue takes over the contents
// of payload, so the caller must not use them afterwards. Dropping a packet still returns true.
bool RtspRelay::DeliverInterleaved(uint8_t channel, std::string* payload) {
    if (!local_) {
        return SendClient(BuildInterleaved(channel, payload->data(), payload->size()));
    }
    for (LocalTrack& track : tracks_) {
        // An RTP packet has at least a 12-byte header, and the low seven bits of its second byte
        // are the payload type: 0xE0 is the marker bit with type 96.
        if (channel == track.rtpChannel) {
            // libavformat reads one payload type per track and drops the others.
            if (payload->size() < 12 ||
                (static_cast<uint8_t>((*payload)[1]) & 0x7f) != track.payloadType) {
                return true;
            }
            track.rtpSeen = true;
        } else if (channel != track.rtcpChannel || !track.rtpSeen) {
            // A report is matched to its track by the sender of the RTP packets.
            continue;
        }
        std::string slot;
        // Buffers that ReadLocal has emptied are used again, so a steady stream needs few
        // allocations.
        if (!spare_.empty()) {
            slot = std::move(spare_.back());
            spare_.pop_back();
        }
        slot.swap(*payload);  // the packet moves; payload keeps a buffer for the next
        packets_.push_back(std::move(slot));
        return true;
    }
    return true;  // a channel of no track that was set up
}

// In relay mode the request keeps its own CSeq, and the client's answer comes back through
// ReadClient. In local mode it is answered here at once.
bool RtspRelay::DeliverServerRequest(const RtspMessage& request) {
    if (!local_) {
        return SendClient(SerializeRtspRequest(request));
    }
    // As a client answers a server: its keep-alive questions, and no others.
    RtspMessage answer;
    answer.response = true;
    const bool known =
        EqualsNoCase(request.method, "OPTIONS") || EqualsNoCase(request.method, "GET_PARAMETER");
    answer.status = known ? 200 : 501;
    answer.reason = known ? "OK" : "Not Implemented";
    if (const std::string* cseq = request.Header("CSeq")) {
        answer.headers.push_back({"CSeq", *cseq});
    }
    if (known && !sessionId_.empty()) {
        answer.headers.push_back({"Session", sessionId_});
    }
    return SendServer(BuildRtspResponse(answer));
}

// Opens a session without a thread or a listener and returns once PLAY is answered. On false,
// outcome() may hold the problem or show that TCP was refused. *sdp is filled after DESCRIBE, so
// it can be set although a later step failed.
bool RtspRelay::OpenLocal(const RelaySettings& settings, std::string* sdp) {
    settings_ = settings;
    local_ = true;
    {
        std::lock_guard<std::mutex> lock(lock_);
        outcome_ = Outcome();
        outcome_.final = settings.start;
        outcome_.redirectsLeft = settings.redirects;
    }
    // The caller's flag, when given, is used by address and must outlive this object's use of the
    // connection.
    server_.SetCancel(settings.stop != nullptr ? settings.stop : &stop_);
    deadlineMs_ = NowMs() + settings.openTimeoutMs;
    UseServer(settings.start);
    if (!ConnectServer(deadlineMs_) || !LocalHandshake(sdp)) {
        ended_ = true;
        server_.Close();
        return false;
    }
    return true;
}

// The wait is cut to between 0 and kPollMs, so the loops around it get to look at their stop flag
// and deadline often.
bool RtspRelay::LocalStep(int waitMs) {
    // One wait and one read for whatever came meanwhile.
    return ReadServer(std::max(0, std::min(waitMs, kPollMs))) && !ended_;
}

// Sends one request and reads until its answer is there. Authentication and redirects happen
// inside OnServerResponse, so only the final answer arrives here; media packets that come
// meanwhile are queued.
bool RtspRelay::LocalExchange(const std::string& method, const std::string& uri,
                              std::vector<RtspHeader> headers, RtspMessage* answer) {
    Pending pending;
    pending.clientCSeq = ++localCSeq_;
    pending.request.method = method;
    pending.request.uri = uri;
    pending.request.headers = std::move(headers);
    pending.request.headers.push_back({"User-Agent", "DrexaRTSP_Client"});
    // Copied now, because pending is moved from in the next line.
    const long cseq = pending.clientCSeq;
    if (!SendRequest(std::move(pending))) {
        return false;
    }
    lastRequestMs_ = NowMs();
    for (;;) {
        auto it = localAnswers_.find(cseq);
        if (it != localAnswers_.end()) {
            *answer = std::move(it->second);
            localAnswers_.erase(it);
            return true;
        }
        if (ended_ || Stopped()) {
            return false;
        }
        // What is left of the whole opening, not a limit for each request.
        const int64_t left = deadlineMs_ - NowMs();
        if (left <= 0) {
            return Fail("the camera did not answer " + method + " within " +
                        std::to_string(settings_.openTimeoutMs) + " ms of the opening");
        }
        if (!LocalStep(static_cast<int>(left))) {
            return false;
        }
    }
}

// Runs OPTIONS, DESCRIBE, a SETUP for each track and PLAY, each waiting for the one before. SETUP
// needs the control URLs from DESCRIBE, and PLAY the session from SETUP.
bool RtspRelay::LocalHandshake(std::string* sdp) {
    auto refused = [this](const std::string& what, const RtspMessage& answer) {
        return Fail("the camera answered " + what + " with " + std::to_string(answer.status) +
                    (answer.reason.empty() ? std::string() : " " + answer.reason));
    };
    RtspMessage answer;
    if (!LocalExchange("OPTIONS", current_.url, {}, &answer)) {
        return false;
    }
    if (answer.status != 200) {
        return refused("OPTIONS", answer);
    }
    if (const std::string* methods = answer.Header("Public")) {
        getParameter_ = ContainsNoCase(*methods, "get_parameter");
    }
    // Read from current_ again, since OPTIONS may have been redirected.
    if (!LocalExchange("DESCRIBE", current_.url, {{"Accept", "application/sdp"}}, &answer)) {
        return false;
    }
    if (answer.status != 200) {
        return refused("DESCRIBE", answer);
    }
    const std::string describeUrl = current_.url;  // where redirects led
    SdpDescription description;
    if (!ParseSdp(answer.body, &description)) {
        return Fail("the camera's description holds no media section");
    }
    std::string base = describeUrl;
    if (const std::string* contentBase = answer.Header("Content-Base")) {
        if (ContainsNoCase(contentBase->substr(0, 7), "rtsp://") &&
            !HoldsLineBreakOrNul(*contentBase)) {
            base = *contentBase;
        }
    }
    *sdp = answer.body;

    // The tracks libavformat makes streams of, in its order; each is read by
    // its first payload type, which must tell the tracks apart.
    std::vector<const SdpTrack*> chosen;
    tracks_.clear();
    for (const SdpTrack& track : description.tracks) {
        if (track.media != "audio" && track.media != "video" && track.media != "application" &&
            track.media != "text") {
            continue;
        }
        LocalTrack local;
        // -1 stands for a track without a payload type and fails the test below.
        local.payloadType = track.payloadTypes.empty() ? -1 : track.payloadTypes.front();
        bool apart = local.payloadType >= 0;
        for (const LocalTrack& other : tracks_) {
            // Two tracks that both begin with 96 end the opening here, because DeliverInterleaved
            // checks packets by this number.
            apart = apart && other.payloadType != local.payloadType;
        }
        if (!apart) {
            unsuitable_ = true;
            return Fail(local.payloadType < 0
                            ? "the camera's " + track.media + " track names no payload type"
                            : "the camera's tracks share the payload type " +
                                  std::to_string(local.payloadType));
        }
        tracks_.push_back(local);
        // Points into description.tracks, which must not change from here on. chosen and tracks_
        // grow together, so one index serves both.
        chosen.push_back(&track);
    }
    if (tracks_.empty()) {
        return Fail("the camera's description holds no audio, video or data track");
    }
    for (size_t i = 0; i < tracks_.size(); ++i) {
        // Each track asks for two channels: 0-1 for the first, 2-3 for the second, 4-5 for the
        // third.
        const int rtp = static_cast<int>(2 * i);
        std::vector<RtspHeader> headers = {
            {"Transport", "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(rtp) + "-" +
                              std::to_string(rtp + 1)}};
        // The first SETUP goes without an id; the later ones name it so that their tracks join the
        // same session.
        if (!sessionId_.empty()) {
            headers.push_back({"Session", sessionId_});
        }
        if (!LocalExchange("SETUP", ResolveControlUrl(base, chosen[i]->control), std::move(headers),
                           &answer)) {
            return false;
        }
        // Must come before the status test: a 200 that grants UDP is a refusal as well.
        if (outcome().tcpRefused) {
            return false;  // the caller sets the session up over UDP
        }
        if (answer.status != 200) {
            return refused("SETUP of its " + chosen[i]->media + " track", answer);
        }
        if (const std::string* session = answer.Header("Session")) {
            std::string id;
            int timeoutS = 60;
            // Only the first id is kept; a different one in a later answer is ignored.
            if (ParseSessionHeader(*session, &id, &timeoutS) && sessionId_.empty()) {
                sessionId_ = id;
                // Keep-alives run at half the time-out, but at least a second apart: 60 gives
                // 30000 ms, and 1, whose half is 0, gives 1000 ms.
                keepAliveMs_ = int64_t{std::max(1, timeoutS / 2)} * 1000;
            }
        }
        // The channels asked for hold unless the answer names others, which then win.
        tracks_[i].rtpChannel = rtp;
        tracks_[i].rtcpChannel = rtp + 1;
        if (const std::string* transport = answer.Header("Transport")) {
            int rtpChannel = -1;
            int rtcpChannel = -1;
            if (ParseInterleavedTransport(*transport, &rtpChannel, &rtcpChannel)) {
                tracks_[i].rtpChannel = rtpChannel;
                tracks_[i].rtcpChannel = rtcpChannel;
            }
        }
    }
    // The URL of the whole session, used for PLAY, the keep-alives and TEARDOWN.
    aggregateUrl_ = ResolveControlUrl(base, description.control);
    std::vector<RtspHeader> headers = {{"Range", "npt=0.000-"}};
    if (!sessionId_.empty()) {
        headers.push_back({"Session", sessionId_});
    }
    if (!LocalExchange("PLAY", aggregateUrl_, std::move(headers), &answer)) {
        return false;
    }
    if (answer.status != 200) {
        return refused("PLAY", answer);
    }
    return true;
}

// Leaves clientCSeq unset, so OnServerResponse drops the answer instead of keeping it for an
// exchange nobody waits for.
bool RtspRelay::SendKeepAlive() {
    Pending pending;
    // GET_PARAMETER is used only if the camera listed it in its Public header.
    pending.request.method = getParameter_ ? "GET_PARAMETER" : "OPTIONS";
    pending.request.uri = aggregateUrl_;
    if (!sessionId_.empty()) {
        pending.request.headers.push_back({"Session", sessionId_});
    }
    pending.request.headers.push_back({"User-Agent", "DrexaRTSP_Client"});
    lastRequestMs_ = NowMs();
    // A camera that stopped answering keep-alives fills the pending list and
    // ends the session.
    if (pending_.size() >= kMaxPending) {
        return Fail("the camera left " + std::to_string(kMaxPending) + " requests unanswered");
    }
    return SendRequest(std::move(pending));
}

// Returns the length of one packet, kLocalWait when none came within waitMs, or kLocalEnded.
// Packets already queued are still handed out after the session has ended.
int RtspRelay::ReadLocal(uint8_t* buffer, int size, int waitMs) {
    int64_t until = -1;
    for (;;) {
        while (!packets_.empty()) {
            std::string& packet = packets_.front();
            const size_t length = packet.size();
            // A packet larger than the buffer is dropped whole, not cut, and the next one is
            // tried; a negative size counts as 0.
            const bool fits = length <= static_cast<size_t>(std::max(size, 0));
            if (fits) {
                memcpy(buffer, packet.data(), length);
            }
            // The string is emptied but goes to spare_ for DeliverInterleaved to fill again.
            packet.clear();
            spare_.push_back(std::move(packet));
            packets_.pop_front();
            if (fits && length > 0) {
                return static_cast<int>(length);
            }
        }
        if (ended_ || Stopped()) {
            return kLocalEnded;
        }
        const int64_t now = NowMs();
        // The time limit starts at the first look that finds the queue empty, and is set once for
        // the whole call.
        if (until < 0) {
            until = now + waitMs;
        }
        // Keep-alives are sent from here alone, so the caller must keep calling more often than
        // the session's time-out. One that is due goes out even when waitMs is 0.
        if (now - lastRequestMs_ >= keepAliveMs_ && !SendKeepAlive()) {
            return kLocalEnded;
        }
        if (now >= until) {
            return kLocalWait;
        }
        if (!LocalStep(static_cast<int>(until - now))) {
            return kLocalEnded;
        }
    }
}

// Sends TEARDOWN only while the connection still works and a SETUP has succeeded; otherwise there
// is no session to end. Packets not yet read are discarded.
void RtspRelay::CloseLocal() {
    if (local_ && server_.IsOpen() && !ended_ && outcome().sessionSetUp) {
        Pending pending;
        pending.request.method = "TEARDOWN";
        pending.request.uri = aggregateUrl_;
        if (!sessionId_.empty()) {
            pending.request.headers.push_back({"Session", sessionId_});
        }
        pending.request.headers.push_back({"User-Agent", "DrexaRTSP_Client"});
        if (SendRequest(std::move(pending))) {
            Linger();  // its answer, and the camera closing
        }
    }
    ended_ = true;
    server_.Close();
    packets_.clear();
}

}  // namespace korb::rtsp
