#include "backchannel_session.h"

#include <algorithm>
#include <chrono>
#include <random>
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

uint32_t RandomWord() {
    std::random_device device;
    return device();
}

}  // namespace

BackchannelSession::~BackchannelSession() {
    Close();
}

bool BackchannelSession::Open(const BackchannelTarget& target, std::atomic<bool>* basicNoted) {
    Close();
    origin_ = target;
    target_ = target;
    basicNoted_ = basicNoted;
    UseServer(target.url, target.host, target.port);
    input_.Clear();
    packetsSent_ = 0;
    bytesSent_ = 0;
    sessionId_.clear();
    sessionTimeoutS_ = 60;
    stop_ = false;
    closing_ = false;
    broken_ = false;
    {
        std::lock_guard<std::mutex> lock(answerLock_);
        awaited_.clear();
    }

    const int64_t deadline = NowMs() + kOpenTimeoutMs;
    if (!stream_.Connect(target.host, target.port, kOpenTimeoutMs)) {
        Log("backchannel: cannot connect to %s", target.url.c_str());
        return false;
    }
    if (!Handshake(deadline)) {
        stream_.Close();
        return false;
    }
    try {
        reader_ = SizedThread(kThreadStackBytes, [this] { ReaderLoop(); });
    } catch (const std::system_error&) {
        Log("backchannel: no reader thread");
        stream_.Close();
        return false;
    }
    open_ = true;
    return true;
}

void BackchannelSession::UseServer(const std::string& url, const std::string& host, uint16_t port) {
    target_.url = url;
    target_.host = host;
    target_.port = port;
    credentialsHere_ = !origin_.user.empty() && SameServer(host, port, origin_.host, origin_.port);
    std::lock_guard<std::mutex> lock(sendLock_);
    authorizer_ = RtspAuthorizer();
    if (credentialsHere_) {
        authorizer_.SetCredentials(origin_.user, origin_.password);
    }
}

bool BackchannelSession::Describe(int64_t deadlineMs, RtspMessage* answer) {
    for (int redirects = 0;; ++redirects) {
        if (!Exchange("DESCRIBE", target_.url,
                      {{"Accept", "application/sdp"}, {"Require", kRequire}}, deadlineMs, answer)) {
            return false;
        }
        if (answer->status < 300 || answer->status >= 400) {
            return true;
        }
        const std::string* location = answer->Header("Location");
        RtspTarget next;
        if (location == nullptr || !BuildRtspTarget(*location, "", "", &next) || next.secure) {
            Log("backchannel: DESCRIBE redirected (%d) to no rtsp:// URL that is followed",
                answer->status);
            return false;
        }
        if (redirects == kMaxRedirects) {
            Log("backchannel: more than %d redirects; the last one to %s", kMaxRedirects,
                next.safeUrl.c_str());
            return false;
        }
        Log("backchannel: %s redirects (%d) to %s", HostAndPort(target_.host, target_.port).c_str(),
            answer->status, next.safeUrl.c_str());
        UseServer(next.safeUrl, next.host, next.port);
        if (!credentialsHere_ && !origin_.user.empty()) {
            Log("backchannel: %s is not the server the recorder named; the recorder's "
                "credentials do not go there",
                HostAndPort(next.host, next.port).c_str());
        }
        stream_.Close();
        input_.Clear();
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0 || !stream_.Connect(next.host, next.port, static_cast<int>(left))) {
            Log("backchannel: cannot connect to %s", next.safeUrl.c_str());
            return false;
        }
    }
}

BackchannelSession::Challenge BackchannelSession::AcceptChallenge(const RtspMessage& answer) {
    AuthChallenge challenge;
    ChallengeProblem problem = ChallengeProblem::kNone;
    const bool usable = ChooseChallenge(answer.Headers("WWW-Authenticate"), &challenge, &problem);
    const std::string server = HostAndPort(target_.host, target_.port);
    if (problem == ChallengeProblem::kLineBreakOrNul) {
        Log("backchannel: the challenge of %s holds a CR, an LF or a NUL; not answered",
            server.c_str());
        return Challenge::kHostile;
    }
    if (!usable) {
        return Challenge::kUnanswered;
    }
    if (!credentialsHere_) {
        if (!origin_.user.empty()) {
            Log("backchannel: %s asks for credentials; the recorder's go only to %s",
                server.c_str(), HostAndPort(origin_.host, origin_.port).c_str());
        }
        return Challenge::kUnanswered;
    }
    if (challenge.scheme == AuthChallenge::Scheme::kBasic && basicNoted_ != nullptr &&
        !basicNoted_->exchange(true)) {
        Log("backchannel: the camera asked for Basic authentication: the password travels in "
            "clear text on the network");
    }
    std::lock_guard<std::mutex> lock(sendLock_);
    authorizer_.Accept(challenge);
    return Challenge::kAnswered;
}

bool BackchannelSession::Handshake(int64_t deadlineMs) {
    RtspMessage answer;
    if (!Describe(deadlineMs, &answer)) {
        return false;
    }
    if (answer.status == 551) {
        Log("backchannel: %s offers no backchannel (551)", target_.url.c_str());
        return false;
    }
    if (answer.status != 200) {
        Log("backchannel: DESCRIBE answered %d", answer.status);
        return false;
    }
    SdpDescription sdp;
    SdpProblem problem = SdpProblem::kNone;
    if (!ParseSdp(answer.body, &sdp, &problem)) {
        Log(problem == SdpProblem::kBadControl
                ? "backchannel: the description names a control URL holding a CR, a NUL, another "
                  "control character or a space"
                : "backchannel: DESCRIBE brought no media description");
        return false;
    }
    std::string base = target_.url;
    if (const std::string* value = answer.Header("Content-Base")) {
        base = *value;
    } else if (const std::string* location = answer.Header("Content-Location")) {
        base = *location;
    }

    size_t backTrack = sdp.tracks.size();
    int payloadType = -1;
    for (size_t i = 0; i < sdp.tracks.size(); ++i) {
        const SdpTrack& track = sdp.tracks[i];
        if (track.media == "audio" && track.direction == "sendonly") {
            payloadType = PcmuPayloadType(track);
            if (payloadType >= 0) {
                backTrack = i;
                break;
            }
        }
    }
    if (backTrack == sdp.tracks.size()) {
        Log("backchannel: the description has no sendonly PCMU audio track");
        return false;
    }

    int backChannel = -1;
    for (size_t i = 0; i < sdp.tracks.size(); ++i) {
        const std::string transport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(2 * i) +
                                      "-" + std::to_string(2 * i + 1);
        std::vector<RtspHeader> headers = {{"Transport", transport}, {"Require", kRequire}};
        if (!sessionId_.empty()) {
            headers.push_back({"Session", sessionId_});
        }
        if (!Exchange("SETUP", ResolveControlUrl(base, sdp.tracks[i].control), headers, deadlineMs,
                      &answer)) {
            return false;
        }
        if (answer.status != 200) {
            Log("backchannel: SETUP of track %zu answered %d", i, answer.status);
            if (i == backTrack) {
                return false;
            }
            continue;  // the backchannel may still work without this one
        }
        const std::string* session = answer.Header("Session");
        if (sessionId_.empty() &&
            (session == nullptr || !ParseSessionHeader(*session, &sessionId_, &sessionTimeoutS_))) {
            Log("backchannel: SETUP answered without a session");
            return false;
        }
        int rtp = -1;
        int rtcp = -1;
        const std::string* chosen = answer.Header("Transport");
        if (chosen == nullptr || !ParseInterleavedTransport(*chosen, &rtp, &rtcp)) {
            Log("backchannel: track %zu is not carried on the connection", i);
            return false;
        }
        if (i == backTrack) {
            backChannel = rtp;
        }
    }

    aggregateUrl_ = ResolveControlUrl(base, sdp.control);
    if (!Exchange("PLAY", aggregateUrl_, {{"Session", sessionId_}}, deadlineMs, &answer)) {
        return false;
    }
    if (answer.status != 200) {
        Log("backchannel: PLAY answered %d", answer.status);
        return false;
    }
    packetizer_ = std::make_unique<RtpAudioPacketizer>(
        static_cast<uint8_t>(payloadType), static_cast<uint8_t>(backChannel),
        static_cast<uint16_t>(RandomWord()), RandomWord(), RandomWord());
    Log("backchannel open: %s, track %zu, channel %d, payload type %d", target_.url.c_str(),
        backTrack, backChannel, payloadType);
    return true;
}

bool BackchannelSession::Exchange(const std::string& method, const std::string& uri,
                                  std::vector<RtspHeader> headers, int64_t deadlineMs,
                                  RtspMessage* answer) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t cseq = 0;
        if (!SendRequest(method, uri, headers, &cseq)) {
            Log("backchannel: %s could not be sent", method.c_str());
            return false;
        }
        if (!ReadAnswer(method, cseq, deadlineMs, answer)) {
            return false;
        }
        if (answer->status != 401 || attempt == 1) {
            return true;
        }
        const Challenge challenge = AcceptChallenge(*answer);
        if (challenge != Challenge::kAnswered) {
            return challenge == Challenge::kUnanswered;  // a hostile one ends the attempt
        }
    }
    return true;
}

bool BackchannelSession::SendRequest(const std::string& method, const std::string& uri,
                                     std::vector<RtspHeader> headers, uint32_t* cseq,
                                     bool awaited) {
    std::lock_guard<std::mutex> lock(sendLock_);
    *cseq = ++cseq_;
    if (authorizer_.HasChallenge()) {
        const std::string authorization = authorizer_.HeaderFor(method, uri);
        if (authorization.empty()) {
            Log("backchannel: the credentials cannot be sent: the user name or the request holds "
                "a CR, an LF or a NUL");
            return false;
        }
        headers.push_back({"Authorization", authorization});
    }
    headers.push_back({"User-Agent", "DrexaRTSP_Client"});
    if (awaited) {
        std::lock_guard<std::mutex> answers(answerLock_);
        awaited_[*cseq] = Answer();
    }
    const std::string text = BuildRtspRequest(method, uri, *cseq, headers);
    return stream_.SendAll(text.data(), text.size(), kSendTimeoutMs);
}

bool BackchannelSession::ReadAnswer(const std::string& method, uint32_t cseq, int64_t deadlineMs,
                                    RtspMessage* answer) {
    const int64_t until = std::min(deadlineMs, NowMs() + kAnswerTimeoutMs);
    char buffer[16384];
    for (;;) {
        RtspMessage message;
        uint8_t channel = 0;
        RtspRead read;
        RtspItem item = input_.Take(&message, &channel, nullptr, &read);
        if (item == RtspItem::kTooLarge) {
            Log("backchannel: the server's answer announces a body of %llu bytes (more than %zu); "
                "not read",
                static_cast<unsigned long long>(read.announced), kMaxRtspBodyBytes);
            return false;
        }
        if (item == RtspItem::kMalformed) {
            Log("backchannel: unreadable answer from the server: %s", read.problem);
            return false;
        }
        if (item == RtspItem::kMessage) {
            if (message.response && message.CSeq() == static_cast<long>(cseq)) {
                *answer = std::move(message);
                return true;
            }
            continue;
        }
        if (item == RtspItem::kInterleaved) {
            continue;
        }
        const int64_t left = until - NowMs();
        if (left <= 0) {
            Log("backchannel: no answer to %s", method.c_str());
            return false;
        }
        int n = stream_.Receive(buffer, sizeof buffer, static_cast<int>(left));
        if (n > 0) {
            input_.Append(buffer, static_cast<size_t>(n));
        } else if (n != TcpStream::kTimedOut) {
            Log("backchannel: the server closed the connection before it answered %s",
                method.c_str());
            return false;
        }
    }
}

void BackchannelSession::ReaderLoop() {
    const int64_t keepAliveMs = std::max(5, sessionTimeoutS_ / 2) * int64_t{1000};
    int64_t lastKeepAlive = NowMs();
    char buffer[16384];
    while (!stop_) {
        RtspMessage message;
        uint8_t channel = 0;
        RtspRead read;
        for (RtspItem item;
             (item = input_.Take(&message, &channel, nullptr, &read)) != RtspItem::kNeedMore;) {
            if (item == RtspItem::kMalformed || item == RtspItem::kTooLarge) {
                Log("backchannel: unreadable data from the server (%s); session ended",
                    read.problem);
                EndReading();
                return;
            }
            if (item != RtspItem::kMessage || !message.response) {
                continue;  // media and RTCP of the other tracks, requests of the server
            }
            if (message.status == 401 && AcceptChallenge(message) == Challenge::kHostile) {
                EndReading();  // a new nonce is taken for the next requests, a hostile one not
                return;
            }
            std::lock_guard<std::mutex> lock(answerLock_);
            auto it = awaited_.find(static_cast<uint32_t>(message.CSeq()));
            if (it != awaited_.end()) {
                it->second.message = message;
                it->second.received = true;
                answerArrived_.notify_all();
            }
        }
        if (NowMs() - lastKeepAlive >= keepAliveMs) {
            lastKeepAlive = NowMs();
            uint32_t cseq = 0;
            if (!SendRequest("GET_PARAMETER", aggregateUrl_, {{"Session", sessionId_}}, &cseq)) {
                Log("backchannel: keep-alive could not be sent; session ended");
                EndReading();
                return;
            }
        }
        int n = stream_.Receive(buffer, sizeof buffer, kReaderPollMs);
        if (n > 0) {
            input_.Append(buffer, static_cast<size_t>(n));
        } else if (n != TcpStream::kTimedOut) {
            if (!closing_ && !stop_) {
                Log("backchannel: the server closed the connection");
            }
            EndReading();
            return;
        }
    }
}

void BackchannelSession::EndReading() {
    broken_ = true;
    std::lock_guard<std::mutex> lock(answerLock_);
    answerArrived_.notify_all();
}

bool BackchannelSession::Send(const uint8_t* data, size_t length) {
    if (!open_ || broken_) {
        return false;
    }
    std::string framed;
    std::lock_guard<std::mutex> lock(sendLock_);
    const uint16_t first = packetizer_->nextSequence();
    packetizer_->Packetize(data, length, NowMs(), &framed);
    if (!stream_.SendAll(framed.data(), framed.size(), kSendTimeoutMs)) {
        Log("backchannel: audio could not be sent; session ended");
        broken_ = true;
        return false;
    }
    packetsSent_ += static_cast<uint16_t>(packetizer_->nextSequence() - first);
    bytesSent_ += length;
    return true;
}

void BackchannelSession::Close() {
    if (open_ && !broken_) {
        closing_ = true;
        uint32_t cseq = 0;
        bool sent = SendRequest("TEARDOWN", aggregateUrl_, {{"Session", sessionId_}}, &cseq, true);
        if (sent) {
            std::unique_lock<std::mutex> lock(answerLock_);
            bool answered =
                answerArrived_.wait_for(lock, std::chrono::milliseconds(kTeardownTimeoutMs),
                                        [&] { return awaited_[cseq].received || broken_.load(); });
            if (!answered || !awaited_[cseq].received) {
                Log("backchannel: no answer to TEARDOWN");
            }
        }
    }
    open_ = false;
    stop_ = true;
    stream_.Shutdown();
    if (reader_.joinable()) {
        reader_.join();
    }
    stream_.Close();
    packetizer_.reset();
}

}  // namespace korb::rtsp
