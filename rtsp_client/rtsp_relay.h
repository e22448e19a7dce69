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
//
// Over TCP the relay can also be the client itself (OpenLocal): it sets the
// session up with requests of its own and hands the interleaved packets to
// its caller on the caller's thread, so that libavformat reads them from
// memory. The rules above hold the same way; there is no loopback connection
// and no thread of the relay, and every packet is read once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // OpenLocal: the caller's own stop flag; every wait ends when it is set.
    const std::atomic<bool>* stop = nullptr;
};

// A track the local client set up: where its packets come.
struct LocalTrack {
    int rtpChannel = -1;
    int rtcpChannel = -1;
    int payloadType = -1;  // the first of the m= line: the only one libavformat reads
    bool rtpSeen = false;  // receiver reports before the first RTP packet are dropped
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

    // The local client: OPTIONS, DESCRIBE, a SETUP of every audio, video,
    // application and text track (interleaved, two channels each), PLAY; on
    // the calling thread. True when the camera plays; *sdp is its description.
    bool OpenLocal(const RelaySettings& settings, std::string* sdp);
    // The next RTP or RTCP packet of a track that was set up, at most waitMs
    // from now; keeps the session alive and answers the camera's requests on
    // the way. Bytes copied (a packet above size is dropped), kLocalWait when
    // nothing came in time, kLocalEnded when the session is over (the
    // outcome's problem says why).
    static constexpr int kLocalWait = 0;
    static constexpr int kLocalEnded = -1;
    int ReadLocal(uint8_t* buffer, int size, int waitMs);
    // TEARDOWN, the camera's answer awaited at most kLingerMs, and the end.
    void CloseLocal();
    // OpenLocal failed because the tracks cannot be told apart by payload
    // type: libavformat has to set the session up through the relay.
    bool LocalUnsuitable() const { return unsuitable_; }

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
    bool ReadServer(int waitMs = 0);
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
    bool Stopped() const { return stop_ || (settings_.stop != nullptr && settings_.stop->load()); }
    // What the camera sends on to the client: a socket or, for the local
    // client, the packets kept here and answers of its own (the local
    // client's answers are kept by OnServerResponse).
    bool DeliverInterleaved(uint8_t channel, std::string* payload);
    bool DeliverServerRequest(const RtspMessage& request);
    // Local client: sends a request and waits for its answer (any status).
    bool LocalExchange(const std::string& method, const std::string& uri,
                       std::vector<RtspHeader> headers, RtspMessage* answer);
    bool LocalStep(int waitMs);
    bool LocalHandshake(std::string* sdp);
    bool SendKeepAlive();

    RelaySettings settings_;
    std::string localBase_;  // rtsp://127.0.0.1:port/<token>
    std::string localUrl_;   // localBase_ and the path of the start URL
    TcpListener listener_;
    TcpStream client_;  // libavformat
    TcpStream server_;  // the camera
    RtspInput clientInput_;
    RtspInput serverInput_;
    std::vector<char> receiveBuffer_;  // what one read of the camera's connection takes
    std::string payload_;              // the packet being passed on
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

    // Local client state (the caller's thread).
    bool local_ = false;
    long localCSeq_ = 0;
    std::map<long, RtspMessage> localAnswers_;
    std::vector<LocalTrack> tracks_;
    std::deque<std::string> packets_;  // taken from the camera, not yet read by the caller
    std::vector<std::string> spare_;   // emptied packet buffers, kept for reuse
    std::string sessionId_;
    std::string aggregateUrl_;
    int64_t keepAliveMs_ = 30000;
    int64_t lastRequestMs_ = 0;
    bool getParameter_ = false;
    bool unsuitable_ = false;  // the camera lists GET_PARAMETER among its methods

    mutable std::mutex lock_;
    Outcome outcome_;
};

}  // namespace korb::rtsp
