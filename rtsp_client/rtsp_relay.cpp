#include "rtsp_relay.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "rtsp_log.h"
#include "rtsp_url.h"
#include "sdp_tracks.h"

namespace korb::rtsp {
namespace {

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool ContainsNoCase(const std::string& text, const char* part) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return lower.find(part) != std::string::npos;
}

std::string Server(const RelayEndpoint& endpoint) {
    return HostAndPort(endpoint.host, endpoint.port);
}

constexpr size_t kReceiveBytes = 65536;

}  // namespace

RtspRelay::~RtspRelay() {
    Stop();
}

bool RtspRelay::Start(const RelaySettings& settings) {
    settings_ = settings;
    RtspTarget start;
    if (!BuildRtspTarget(settings.start.url, "", "", &start) || !listener_.ListenOnLoopback()) {
        return false;
    }
    startRest_ = start.rest;
    localBase_ = "rtsp://127.0.0.1:" + std::to_string(listener_.port()) + "/" + RandomHex(16);
    localUrl_ = localBase_ + startRest_;
    outcome_ = Outcome();
    outcome_.final = settings.start;
    outcome_.redirectsLeft = settings.redirects;
    client_.SetCancel(&stop_);
    server_.SetCancel(&stop_);
    deadlineMs_ = NowMs() + settings.openTimeoutMs;
    try {
        thread_ = SizedThread(kThreadStackBytes, [this] { Run(); });
    } catch (const std::system_error&) {
        listener_.Close();
        return false;
    }
    return true;
}

void RtspRelay::Finish() {
    {
        std::unique_lock<std::mutex> lock(lock_);
        ended_cv_.wait_for(lock, std::chrono::milliseconds(kLingerMs + 4 * kPollMs),
                           [this] { return threadDone_; });
    }
    Stop();
}

void RtspRelay::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

RtspRelay::Outcome RtspRelay::outcome() const {
    std::lock_guard<std::mutex> lock(lock_);
    return outcome_;
}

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
        ++candidate;
        RtspInput input;
        const int64_t until = std::min(deadlineMs, NowMs() + kFirstRequestTimeoutMs);
        while (!stop_ && NowMs() < until) {
            RtspMessage message;
            uint8_t channel = 0;
            const RtspItem item = input.Take(&message, &channel);
            if (item == RtspItem::kMessage && !message.response &&
                StartsWith(message.uri, localBase_)) {
                *first = std::move(message);
                clientInput_ = std::move(input);
                listener_.Close();
                return true;
            }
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

void RtspRelay::UseServer(const RelayEndpoint& endpoint) {
    current_ = endpoint;
    credentialsHere_ =
        !settings_.user.empty() &&
        SameServer(endpoint.host, endpoint.port, settings_.origin.host, settings_.origin.port);
    authorizer_ = RtspAuthorizer();
    if (credentialsHere_) {
        authorizer_.SetCredentials(settings_.user, settings_.password);
    }
    std::lock_guard<std::mutex> lock(lock_);
    outcome_.final = endpoint;
}

bool RtspRelay::ConnectServer(int64_t deadlineMs) {
    server_.Close();
    serverInput_.Clear();
    const int64_t left = std::min<int64_t>(kConnectTimeoutMs, deadlineMs - NowMs());
    if (left <= 0) {
        return Fail("no time left to connect to " + Server(current_));
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        ++outcome_.connections;
    }
    if (!server_.Connect(current_.host, current_.port, static_cast<int>(left))) {
        return stop_ ? false : Fail("cannot connect to " + Server(current_));
    }
    return true;
}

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
    ended_ = true;
    client_.Close();
    server_.ShutdownSend();
    char buffer[4096];
    const int64_t until = NowMs() + kLingerMs;
    while (!stop_ && NowMs() < until) {
        const int n = server_.Receive(buffer, sizeof buffer,
                                      static_cast<int>(std::max<int64_t>(until - NowMs(), 1)));
        if (n == TcpStream::kClosed || n == TcpStream::kError) {
            return;
        }
    }
}

bool RtspRelay::ReadClient() {
    char buffer[kReceiveBytes];
    const int n = client_.Receive(buffer, sizeof buffer, 0);
    if (n == TcpStream::kTimedOut) {
        return true;
    }
    if (n <= 0) {
        Linger();
        return false;
    }
    clientInput_.Append(buffer, static_cast<size_t>(n));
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

bool RtspRelay::ReadServer() {
    char buffer[kReceiveBytes];
    const int n = server_.Receive(buffer, sizeof buffer, 0);
    if (n == TcpStream::kTimedOut) {
        return true;
    }
    if (n == TcpStream::kClosed) {
        return Fail("the camera closed the connection");
    }
    if (n < 0) {
        return Fail("the connection to the camera failed");
    }
    serverInput_.Append(buffer, static_cast<size_t>(n));
    for (;;) {
        RtspMessage message;
        uint8_t channel = 0;
        std::string payload;
        RtspRead read;
        const RtspItem item = serverInput_.Take(&message, &channel, &payload, &read);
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
                if (!SendClient(BuildInterleaved(channel, payload.data(), payload.size()))) {
                    return false;
                }
                break;
            case RtspItem::kMessage:
                if (message.response ? !OnServerResponse(std::move(message))
                                     : !SendClient(SerializeRtspRequest(message))) {
                    return false;
                }
                break;
        }
    }
}

bool RtspRelay::OnClientRequest(RtspMessage request) {
    if (pending_.size() >= kMaxPending) {
        return Fail("the camera left " + std::to_string(kMaxPending) + " requests unanswered");
    }
    Pending pending;
    pending.clientCSeq = request.CSeq();
    pending.request = std::move(request);
    pending.request.RemoveHeaders("CSeq");
    pending.request.RemoveHeaders("Authorization");
    return SendRequest(std::move(pending));
}

bool RtspRelay::SendRequest(Pending pending) {
    const RtspMessage& request = pending.request;
    const std::string uri = MapUri(request.uri);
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
        pending.askedTcp = transport != nullptr && TransportIsTcp(*transport);
    }
    const uint32_t cseq = ++cseq_;
    const std::string text = BuildRtspRequest(request.method, uri, cseq, headers, request.body);
    pending_[cseq] = std::move(pending);
    return SendServer(text);
}

std::string RtspRelay::MapUri(const std::string& uri) const {
    const std::string startLocal = localBase_ + startRest_;
    if (StartsWith(uri, startLocal)) {
        return current_.url + uri.substr(startLocal.size());
    }
    if (StartsWith(uri, localBase_)) {
        return "rtsp://" + Server(current_) + uri.substr(localBase_.size());
    }
    return uri;
}

bool RtspRelay::OnServerResponse(RtspMessage response) {
    const long cseq = response.CSeq();
    auto it = cseq >= 0 ? pending_.find(static_cast<uint32_t>(cseq))
                        : (pending_.size() == 1 ? pending_.begin() : pending_.end());
    if (it == pending_.end()) {
        return true;  // an answer to no request of ours
    }
    Pending pending = std::move(it->second);
    pending_.erase(it);
    const std::string method = pending.request.method;

    if (response.status == 401) {
        bool handled = false;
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
            std::lock_guard<std::mutex> lock(lock_);
            setUp = outcome_.sessionSetUp;
        }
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
        ParseSdp(response.body, &sdp, &problem);
        if (problem == SdpProblem::kBadControl) {
            return Fail(
                "the camera's description names a control URL holding a CR, a NUL, "
                "another control character or a space");
        }
    }
    response.RemoveHeaders("CSeq");
    if (pending.clientCSeq >= 0) {
        response.headers.insert(response.headers.begin(),
                                {"CSeq", std::to_string(pending.clientCSeq)});
    }
    return SendClient(BuildRtspResponse(response));
}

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
    if (pending.authAttempts >= 2 || (pending.authAttempts == 1 && !challenge.stale)) {
        Note(server + " refused the credentials");
        return true;
    }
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
    authorizer_.Accept(challenge);
    ++pending.authAttempts;
    *handled = true;
    return SendRequest(std::move(pending));
}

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
    pending_.clear();
    if (!ConnectServer(deadlineMs_)) {
        return false;
    }
    pending.authAttempts = 0;
    if (!StartsWith(pending.request.uri, localBase_)) {
        pending.request.uri = next.safeUrl;
    }
    return SendRequest(std::move(pending));
}

bool RtspRelay::CheckSetupAnswer(const Pending& pending, RtspMessage* response) {
    RtspHeader* transport = nullptr;
    for (RtspHeader& h : response->headers) {
        if (EqualsNoCase(h.name, "Transport")) {
            transport = &h;
            break;
        }
    }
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
        outcome_.sessionSetUp = true;
    }
    // Over UDP libavformat sends its receiver reports to the source of the
    // media; without one named it would take the relay's loopback address.
    if (transport != nullptr && !TransportIsTcp(transport->value) &&
        !ContainsNoCase(transport->value, "source=")) {
        const std::string peer = server_.PeerAddress();
        if (!peer.empty()) {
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
    return stop_ ? false : Fail("the camera did not take a request");
}

bool RtspRelay::Fail(const std::string& problem) {
    Note(problem);
    ended_ = true;
    client_.Close();
    server_.Close();
    return false;
}

void RtspRelay::Note(const std::string& problem) {
    std::lock_guard<std::mutex> lock(lock_);
    if (outcome_.problem.empty()) {
        outcome_.problem = problem;
    }
}

}  // namespace korb::rtsp
