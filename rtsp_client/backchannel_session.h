#pragma once
// One ONVIF audio backchannel: an RTSP session of our own on its own TCP
// connection. DESCRIBE asks for the backchannel (a server without one answers
// 551), every track the description offers is set up interleaved on the
// connection (servers feed the backchannel only when the whole presentation
// plays), PLAY starts it, and the mu-law the caller hands over goes out as RTP
// on the channel of the track the server marks a=sendonly. A reader thread
// takes and drops what the server sends and keeps the session alive; TEARDOWN
// ends it. The rules of the stream hold here too: at most kMaxRedirects
// redirects of DESCRIBE, credentials only to the server of the URL the
// recorder handed out, no challenge or control URL with a CR, LF or NUL
// answered or used, and no answer above the message reader's bounds.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtp_audio_packetizer.h"
#include "rtsp_auth.h"
#include "rtsp_message.h"
#include "sized_thread.h"
#include "tcp_stream.h"

namespace korb::rtsp {

// What Open needs: the stream's URL without credentials, where to connect,
// and the credentials to answer a challenge with.
struct BackchannelTarget {
    std::string url;
    std::string host;
    uint16_t port = 554;
    std::string user;
    std::string password;
};

class BackchannelSession {
public:
    static constexpr int kOpenTimeoutMs = 10000;     // connect and the whole handshake
    static constexpr int kAnswerTimeoutMs = 5000;    // one answer of the server
    static constexpr int kSendTimeoutMs = 3000;      // one packet handed over
    static constexpr int kTeardownTimeoutMs = 2000;  // the answer to TEARDOWN
    static constexpr int kReaderPollMs = 200;
    static constexpr int kMaxRedirects = 5;
    static constexpr const char* kRequire = "www.onvif.org/ver20/backchannel";

    BackchannelSession() = default;
    ~BackchannelSession();  // Close
    BackchannelSession(const BackchannelSession&) = delete;
    BackchannelSession& operator=(const BackchannelSession&) = delete;

    // Runs the handshake; true when the backchannel plays. On false the
    // connection is closed again and the object may be discarded.
    // basicNoted (when given) is set once the line about Basic is written.
    bool Open(const BackchannelTarget& target, std::atomic<bool>* basicNoted = nullptr);

    // Sends length bytes of mu-law; false when the session is not open or the
    // connection failed (it stays failed).
    bool Send(const uint8_t* data, size_t length);

    // TEARDOWN (answer awaited at most kTeardownTimeoutMs) and the end of the
    // connection and reader. Nothing happens when it was not open.
    void Close();

    bool Broken() const { return broken_.load(); }

    // RTP packets and bytes of audio that went out since Open.
    uint64_t packetsSent() const { return packetsSent_.load(); }
    uint64_t bytesSent() const { return bytesSent_.load(); }

private:
    struct Answer {
        RtspMessage message;
        bool received = false;
    };

    bool Handshake(int64_t deadlineMs);
    // DESCRIBE, following redirects.
    bool Describe(int64_t deadlineMs, RtspMessage* answer);
    // Credentials only for the server the recorder named.
    void UseServer(const std::string& url, const std::string& host, uint16_t port);
    enum class Challenge {
        kAnswered,    // the next requests carry an answer
        kUnanswered,  // none that can or may be answered: the request stays refused
        kHostile,     // it holds a CR, an LF or a NUL: the session ends
    };
    // Takes the challenge of a 401.
    Challenge AcceptChallenge(const RtspMessage& answer);
    // One request and its answer on the opening thread, answering a challenge
    // once; false when no answer came.
    bool Exchange(const std::string& method, const std::string& uri,
                  std::vector<RtspHeader> headers, int64_t deadlineMs, RtspMessage* answer);
    // awaited: the reader keeps the answer for a waiting caller.
    bool SendRequest(const std::string& method, const std::string& uri,
                     std::vector<RtspHeader> headers, uint32_t* cseq, bool awaited = false);
    // Logs why when it fails.
    bool ReadAnswer(const std::string& method, uint32_t cseq, int64_t deadlineMs,
                    RtspMessage* answer);
    void ReaderLoop();
    // The reader ends: the session counts as broken, waiters wake.
    void EndReading();

    BackchannelTarget origin_;  // what Open was given
    BackchannelTarget target_;  // where the session is (after redirects)
    bool credentialsHere_ = false;
    std::atomic<bool>* basicNoted_ = nullptr;
    TcpStream stream_;
    RtspInput input_;  // bytes received and not yet taken

    // Guards writes to the connection, the CSeq counter and the authorizer:
    // audio, keep-alives and TEARDOWN come from different threads.
    std::mutex sendLock_;
    uint32_t cseq_ = 0;
    RtspAuthorizer authorizer_;

    std::string sessionId_;
    std::string aggregateUrl_;
    int sessionTimeoutS_ = 60;
    std::unique_ptr<RtpAudioPacketizer> packetizer_;

    SizedThread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> closing_{false};  // TEARDOWN sent: the server may close
    bool open_ = false;
    std::atomic<uint64_t> packetsSent_{0};
    std::atomic<uint64_t> bytesSent_{0};

    // Answers the reader saw, by CSeq, for requests sent after PLAY.
    std::mutex answerLock_;
    std::condition_variable answerArrived_;
    std::map<uint32_t, Answer> awaited_;
};

}  // namespace korb::rtsp
