#pragma once
// The relay between libavformat and the camera. libavformat opens a loopback
// URL of the relay and speaks RTSP to it; the relay speaks to the camera and
// holds the rules libavformat has no setting for:
//   - redirects are followed by the relay, at most a given number per opening,
//     before the session is set up; libavformat never sees one;
//   - it answers the camera's challenge itself: the recorder's credentials go
//     only to the server of the URL the recorder handed out (any other server
//     gets none), Digest before Basic, and a challenge that holds a CR, an LF
//     or a NUL is not answered;
//   - no message of the camera reaches libavformat with a header section above
//     16 KiB or a body above 1 MiB, and no description whose control URL holds
//     a control character;
//   - it tells whether the camera refused RTP over TCP, and over UDP it names
//     the camera's address as the source of the media (libavformat sees only
//     the loopback address).
// Interleaved media passes through unchanged; over UDP the media goes from
// the camera to libavformat's ports directly.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "rtsp_auth.h"
#include "rtsp_message.h"
#include "sized_thread.h"
#include "tcp_stream.h"

namespace korb::rtsp {

struct RelayEndpoint {
    std::string url;  // rtsp://host:port/path, no user part
    std::string host;
    uint16_t port = 554;
};

struct RelaySettings {
    RelayEndpoint origin;  // the URL the recorder handed out: its server alone gets credentials
    RelayEndpoint start;   // where the session begins (the origin, or where redirects led)
    std::string user;
    std::string password;
    int redirects = 5;  // redirects the relay may follow
    // From Start until libavformat has connected and the camera answers.
    int openTimeoutMs = 10000;
    std::string name;  // the stream for log lines
    // Set once the stream's line about Basic authentication is written.
    std::atomic<bool>* basicNoted = nullptr;
};

class RtspRelay {
public:
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kSendTimeoutMs = 5000;
    static constexpr int kFirstRequestTimeoutMs = 2000;
    static constexpr int kLingerMs = 500;  // after libavformat closed: the camera's last answers
    static constexpr int kPollMs = 100;
    static constexpr int kMaxCandidates = 4;   // loopback connections tried for libavformat's
    static constexpr size_t kMaxPending = 16;  // requests without an answer yet

    struct Outcome {
        std::string problem;        // why the relay ended or refused, empty when it did not
        bool tcpRefused = false;    // the camera refused RTP over TCP (461 or another transport)
        bool sessionSetUp = false;  // a SETUP succeeded
        RelayEndpoint final;        // where the session went after redirects
        int redirectsLeft = 0;
        int connections = 0;  // TCP connections made to servers
    };

    RtspRelay() = default;
    ~RtspRelay();  // Stop
    RtspRelay(const RtspRelay&) = delete;
    RtspRelay& operator=(const RtspRelay&) = delete;

    // Listens on the loopback interface and starts the relay's thread. False
    // when there is no socket or thread.
    bool Start(const RelaySettings& settings);
    // What libavformat opens: rtsp://127.0.0.1:port/<random token><path>.
    const std::string& LocalUrl() const { return localUrl_; }
    // libavformat has closed its side: waits until the camera's last answers
    // are through (at most kLingerMs) and the thread has ended.
    void Finish();
    // Ends the relay at once and waits for its thread.
    void Stop();

    Outcome outcome() const;

private:
    struct Pending {
        long clientCSeq = -1;
        RtspMessage request;   // as libavformat sent it, without CSeq and Authorization
        int authAttempts = 0;  // times it went out with an answer to a challenge
        bool askedTcp = false;
    };

    void Run();
    void End();
    bool AcceptClient(int64_t deadlineMs, RtspMessage* first);
    bool ConnectServer(int64_t deadlineMs);
    void Pump();
    void Linger();
    // Reads what one side has; false when the relay is to end.
    bool ReadClient();
    bool ReadServer();
    bool OnClientRequest(RtspMessage request);
    bool OnServerResponse(RtspMessage response);
    bool SendRequest(Pending pending);
    bool Authenticate(Pending pending, const RtspMessage& response, bool* handled);
    bool Redirect(Pending pending, const RtspMessage& response);
    bool CheckSetupAnswer(const Pending& pending, RtspMessage* response);
    std::string MapUri(const std::string& uri) const;
    bool SendClient(const std::string& text);
    bool SendServer(const std::string& text);
    void UseServer(const RelayEndpoint& endpoint);
    // Records the problem (the first one counts) and ends the relay.
    bool Fail(const std::string& problem);
    void Note(const std::string& problem);

    RelaySettings settings_;
    std::string localBase_;  // rtsp://127.0.0.1:port/<token>
    std::string localUrl_;   // localBase_ and the path of the start URL
    TcpListener listener_;
    TcpStream client_;  // libavformat
    TcpStream server_;  // the camera
    RtspInput clientInput_;
    RtspInput serverInput_;
    SizedThread thread_;
    std::atomic<bool> stop_{false};
    std::condition_variable ended_cv_;
    bool threadDone_ = false;  // under lock_

    // Relay-thread state.
    int64_t deadlineMs_ = 0;  // of the opening
    std::string startRest_;   // path and query of the start URL
    RelayEndpoint current_;
    bool credentialsHere_ = false;
    bool foreignNoted_ = false;
    bool digestNoted_ = false;  // the line about Digest authentication is written
    RtspAuthorizer authorizer_;
    uint32_t cseq_ = 0;
    std::map<uint32_t, Pending> pending_;
    bool ended_ = false;

    mutable std::mutex lock_;
    Outcome outcome_;
};

}  // namespace korb::rtsp
