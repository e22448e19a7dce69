// The relay between libavformat and the camera, with both ends played by the
// test over loopback sockets.
#include "rtsp_relay.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "rtsp_message.h"
#include "tcp_stream.h"

namespace korb::rtsp {
namespace {

// Upper bound in milliseconds for each wait of the test, so that a relay that hangs fails an
// expectation instead of blocking the run.
constexpr int kWaitMs = 5000;

// The next message on a connection, within kWaitMs.
bool NextMessage(TcpStream* stream, RtspInput* input, RtspMessage* message,
                 std::string* payload = nullptr, uint8_t* channel = nullptr) {
    // The caller keeps one RtspInput for the whole life of a connection: a read may bring more
    // than one message, and the surplus stays in it for the next call.
    char buffer[4096];
    uint8_t unused = 0;
    // 5000 / 50 gives 100 rounds of at most 50 ms each. A round that reads a fragment or skips a
    // packet counts too, so the limit can be reached earlier than kWaitMs.
    for (int rounds = 0; rounds < kWaitMs / 50; ++rounds) {
        std::string data;
        const RtspItem item = input->Take(message, channel != nullptr ? channel : &unused, &data);
        // Without a payload pointer, interleaved packets are dropped and the wait goes on for a
        // message. With one, whichever comes first is returned, and an empty payload marks a
        // message.
        if (item == RtspItem::kMessage || (item == RtspItem::kInterleaved && payload != nullptr)) {
            if (payload != nullptr) {
                *payload = item == RtspItem::kInterleaved ? data : std::string();
            }
            return true;
        }
        // What is left here besides "need more" and a skipped packet is input the parser does not
        // accept, so further reading is pointless.
        if (item != RtspItem::kNeedMore && item != RtspItem::kInterleaved) {
            return false;
        }
        const int n = stream->Receive(buffer, sizeof buffer, 50);
        if (n > 0) {
            // A timeout just uses up the round; any other result without data ends the wait.
            input->Append(buffer, static_cast<size_t>(n));
        } else if (n != TcpStream::kTimedOut) {
            return false;
        }
    }
    return false;
}

bool Send(TcpStream* stream, const std::string& text) {
    return stream->SendAll(text.data(), text.size(), kWaitMs);
}

// Echoes the CSeq of the request as the camera received it, which is how the relay finds the
// request it belongs to. Each line in headers must bring its own CRLF; the last CRLF here closes
// the header section, and no body follows.
std::string Answer(const RtspMessage& request, const std::string& status,
                   const std::string& headers = "") {
    return "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(request.CSeq()) + "\r\n" + headers +
           "\r\n";
}

// A camera on loopback that runs a script on its first connection.
class ScriptedCamera {
public:
    using Script = std::function<void(TcpStream*, RtspInput*)>;

    // Listens before the thread starts, so Endpoint() has its port as soon as the constructor
    // returns. The script is copied into the thread because the parameter is gone by then.
    explicit ScriptedCamera(Script script) {
        EXPECT_TRUE(listener_.ListenOnLoopback());
        thread_ = std::thread([this, script] {
            TcpStream stream;
            // Accepts once, within kWaitMs of construction. If nobody connects, the script never
            // runs and its expectations are not checked, which is why the tests also look at the
            // client's side.
            if (listener_.Accept(&stream, kWaitMs)) {
                ++connections;
                RtspInput input;
                script(&stream, &input);
            }
        });
    }
    // Waits for the script, which may refer to locals of the test. A relay declared after the
    // camera is destroyed first, so its connection has ended by the time of this join.
    ~ScriptedCamera() { thread_.join(); }

    RelayEndpoint Endpoint() const {
        const std::string server = "127.0.0.1:" + std::to_string(listener_.port());
        return {"rtsp://" + server + "/stream", "127.0.0.1", listener_.port()};
    }

    // Written by the camera's thread and read by the test's, hence atomic.
    std::atomic<int> connections{0};

private:
    TcpListener listener_;
    std::thread thread_;
};

// Origin and start are the same server, so the relay may use the credentials there.
RelaySettings SettingsFor(const ScriptedCamera& camera) {
    RelaySettings settings;
    settings.origin = camera.Endpoint();
    settings.start = camera.Endpoint();
    settings.user = "admin";
    settings.password = "secret";
    settings.name = camera.Endpoint().url;
    settings.openTimeoutMs = kWaitMs;
    return settings;
}

bool Connect(TcpStream* stream, const RtspRelay& relay) {
    const std::string& url = relay.LocalUrl();  // rtsp://127.0.0.1:port/...
    const size_t colon = url.find(':', 7);
    const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
    return stream->Connect("127.0.0.1", port, kWaitMs);
}

// libavformat's requests reach the camera with the camera's URL, our CSeq and
// an answer to its challenge; the answers come back with libavformat's CSeq;
// media passes both ways unchanged; over UDP the camera is named the source.
TEST(RtspRelayTest, SpeaksForLibavformat) {
    // Declared before the camera because the script writes to it until the camera's destructor has
    // joined the thread.
    std::string cameraSaw;
    ScriptedCamera camera([&](TcpStream* s, RtspInput* in) {
        RtspMessage m;
        // A failed ASSERT inside the script leaves only the script; the test body goes on and
        // fails at its own waits.
        ASSERT_TRUE(NextMessage(s, in, &m));
        EXPECT_EQ(m.Header("Authorization"), nullptr);
        Send(s, Answer(m, "401 Unauthorized",
                       "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"\r\n"));
        ASSERT_TRUE(NextMessage(s, in, &m));
        cameraSaw = m.method + " " + m.uri + " " + std::to_string(m.CSeq());
        ASSERT_NE(m.Header("Authorization"), nullptr);
        EXPECT_EQ(m.Header("Authorization")->compare(0, 7, "Digest "), 0);
        EXPECT_NE(m.Header("Authorization")->find("uri=\"" + m.uri + "\""), std::string::npos);
        Send(s, Answer(m, "200 OK", "Public: DESCRIBE, SETUP\r\n"));
        ASSERT_TRUE(NextMessage(s, in, &m));
        EXPECT_EQ(m.method, "SETUP");
        EXPECT_NE(m.Header("Authorization"), nullptr) << "every later request is answered too";
        // The answer and a media packet go out in one send, so the relay has to split them and
        // keep their order.
        Send(s, Answer(m, "200 OK",
                       "Session: 42\r\nTransport: RTP/AVP;unicast;client_port=5000-5001;"
                       "server_port=6000-6001\r\n") +
                    BuildInterleaved(3, "media", 5));
        std::string payload;
        uint8_t channel = 0;
        ASSERT_TRUE(NextMessage(s, in, &m, &payload, &channel));
        EXPECT_EQ(payload, "report");
        EXPECT_EQ(channel, 1);
    });
    RtspRelay relay;
    ASSERT_TRUE(relay.Start(SettingsFor(camera)));
    EXPECT_EQ(relay.LocalUrl().compare(0, 17, "rtsp://127.0.0.1:"), 0);
    EXPECT_EQ(relay.LocalUrl().substr(relay.LocalUrl().size() - 7), "/stream");

    TcpStream avformat;
    ASSERT_TRUE(Connect(&avformat, relay));
    RtspInput in;
    RtspMessage m;
    ASSERT_TRUE(Send(&avformat, "OPTIONS " + relay.LocalUrl() + " RTSP/1.0\r\nCSeq: 7\r\n\r\n"));
    ASSERT_TRUE(NextMessage(&avformat, &in, &m));
    EXPECT_EQ(m.status, 200) << "the 401 stays with the relay";
    EXPECT_EQ(m.CSeq(), 7);
    // The script stored this before sending the 200 awaited above. The CSeq is 2 because the
    // unauthenticated attempt took 1; libavformat's own 7 does not reach the camera.
    EXPECT_EQ(cameraSaw, "OPTIONS " + camera.Endpoint().url + " 2");
    ASSERT_TRUE(Send(&avformat, "SETUP " + relay.LocalUrl() +
                                    "/trackID=0 RTSP/1.0\r\nCSeq: 8\r\nTransport: "
                                    "RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n"));
    ASSERT_TRUE(NextMessage(&avformat, &in, &m));
    EXPECT_EQ(m.CSeq(), 8);
    ASSERT_NE(m.Header("Transport"), nullptr);
    // The camera's answer named no source; the relay appended the address it is connected to.
    EXPECT_EQ(*m.Header("Transport"),
              "RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001;source=127.0.0.1");
    std::string payload;
    uint8_t channel = 0;
    ASSERT_TRUE(NextMessage(&avformat, &in, &m, &payload, &channel));
    EXPECT_EQ(payload, "media");
    EXPECT_EQ(channel, 3);
    ASSERT_TRUE(Send(&avformat, BuildInterleaved(1, "report", 6)));
    // Closing comes before Finish, which waits for the relay's thread; the outcome is final only
    // after that. The report sent just before must still reach the camera.
    avformat.Close();
    relay.Finish();
    const RtspRelay::Outcome outcome = relay.outcome();
    // The request was repeated with credentials on the same connection after the 401.
    EXPECT_EQ(outcome.connections, 1);
    EXPECT_TRUE(outcome.sessionSetUp);
    EXPECT_FALSE(outcome.tcpRefused);
}

// Another local program on the relay's port gets nothing from the camera:
// only a request that names the relay's random path is relayed.
TEST(RtspRelayTest, OnlyLibavformatGetsThrough) {
    ScriptedCamera camera([](TcpStream* s, RtspInput* in) {
        RtspMessage m;
        ASSERT_TRUE(NextMessage(s, in, &m));
        Send(s, Answer(m, "461 Unsupported Transport"));
    });
    RtspRelay relay;
    ASSERT_TRUE(relay.Start(SettingsFor(camera)));
    // Cuts the URL at the first slash after the port, leaving out the random token but keeping the
    // right port and path.
    const std::string guess = relay.LocalUrl().substr(0, relay.LocalUrl().find('/', 7)) + "/stream";
    TcpStream intruder;
    ASSERT_TRUE(Connect(&intruder, relay));
    ASSERT_TRUE(Send(&intruder, "OPTIONS " + guess + " RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
    char buffer[64];
    // The first result must be the close itself: a single byte of an answer would give a positive
    // count.
    EXPECT_EQ(intruder.Receive(buffer, sizeof buffer, kWaitMs), TcpStream::kClosed);
    EXPECT_EQ(camera.connections, 0);

    // The camera refuses RTP over TCP: the relay says so.
    TcpStream avformat;
    ASSERT_TRUE(Connect(&avformat, relay));
    // The relay still listens after turning one connection away. This request asks for interleaved
    // transport, so the 461 counts as a refusal of TCP.
    ASSERT_TRUE(Send(&avformat, "SETUP " + relay.LocalUrl() +
                                    " RTSP/1.0\r\nCSeq: 3\r\nTransport: "
                                    "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n"));
    RtspInput in;
    RtspMessage m;
    ASSERT_TRUE(NextMessage(&avformat, &in, &m));
    EXPECT_EQ(m.status, 461);
    avformat.Close();
    relay.Finish();
    EXPECT_TRUE(relay.outcome().tcpRefused);
    EXPECT_EQ(camera.connections, 1);
}

}  // namespace
}  // namespace korb::rtsp
