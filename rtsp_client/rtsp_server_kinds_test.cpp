// The staged library against servers as they come, with its debug lines
// read: a hostile RTSP server on 127.0.0.1 (and the real test server behind
// it) with redirects, huge answers, challenges and control URLs with line
// breaks, credentials asked for by the wrong server, over the stream and over
// the backchannel; and a server that offers RTP over UDP only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hostile_rtsp_server.h"
#include "fixtures/rtsp_server_fixture.h"
#include "fixtures/staged_rtsp_library.h"
#include "host_api/durer_interfaces.h"
#include "stderr_capture.h"
#include "stream/rtsp_client_api.h"

namespace korb {
namespace {

using namespace std::chrono_literals;
using test::HostileOptions;
using test::HostileRequest;
using test::HostileRtspServer;
using test::RtspServer;
using test::RtspServerOptions;

constexpr int kWaitMs = 10000;
constexpr int kMaxConnectionsPerOpening = 10;
constexpr int64_t kRssMarginKiB = 64 * 1024;

int64_t PeakRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return -1;
}

// Counts what the library delivers.
class CountingCallback final : public CDURerIObjectCallback {
public:
    void VideoRawCallback(void*, uint32_t) override {
        Note([&] { ++frames; });
    }
    void GetVideoInfoCallback(void* record, uint32_t) override {
        const auto* info = static_cast<const RtspVideoInfo*>(record);
        Note([&] {
            generations.push_back(info->generation);
            transports.push_back(info->transport);
            framesAtInfo.push_back(frames);
        });
    }
    void VideoBmpCallback(void*, uint32_t) override {}
    void AudioRawCallback(void*, uint32_t) override {}
    void Extend(int32_t, void*, uint32_t) override {}
    void CameraInfoCallback(void*, uint32_t) override {}
    void AccessPermissionCallback(void*, uint32_t) override {}
    void AudioStreamCallback(void*, uint32_t) override {}
    void GetAudioInfoCallback(void*, uint32_t) override {}
    void EventCallback(HostEventRecord*, uint32_t) override {}

    template <typename Pred>
    bool WaitFor(Pred done, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;
    std::vector<uint32_t> generations;
    std::vector<uint32_t> transports;
    std::vector<int> framesAtInfo;

private:
    template <typename F>
    void Note(F f) {
        std::lock_guard<std::mutex> lock(mutex);
        f();
        changed.notify_all();
    }
};

// Connections that follow each other closely belong to one opening: the
// library waits at least 250 ms before the next.
std::vector<std::vector<int64_t>> Openings(const std::vector<int64_t>& times) {
    std::vector<std::vector<int64_t>> openings;
    for (size_t i = 0; i < times.size(); ++i) {
        if (i == 0 || times[i] - times[i - 1] > 150) {
            openings.emplace_back();
        }
        openings.back().push_back(times[i]);
    }
    return openings;
}

bool AnyRequestHolds(const std::vector<HostileRequest>& requests, const std::string& text) {
    return std::any_of(requests.begin(), requests.end(), [&](const HostileRequest& r) {
        return r.raw.find(text) != std::string::npos;
    });
}

// The server's requests once it logged any (its log comes through a reader
// thread of its own), within 5 s.
std::vector<HostileRequest> RequestsOnceAny(const HostileRtspServer& server) {
    std::vector<HostileRequest> requests = server.Requests();
    for (int i = 0; i < 250 && requests.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        requests = server.Requests();
    }
    return requests;
}

class RtspServerKindsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KORB_DEBUG", "1", 1); }

    void SetUp() override {
        const test::StagedRtspLibrary& lib = test::TheStagedRtspLibrary(KORB_STAGE_DIR);
        ASSERT_NE(lib.handle, nullptr) << lib.error;
        client = lib.create();
        ASSERT_NE(client, nullptr);
        lines = std::make_unique<host::StderrCapture>(true);
    }

    void TearDown() override {
        if (client != nullptr) {
            test::TheStagedRtspLibrary(KORB_STAGE_DIR).release(client);
        }
        // The servers write to the captured standard error too: they go first.
        real.reset();
        lines->Stop();
    }

    void StartRealServer(RtspServerOptions options = {}) {
        options.metadata = false;
        real = std::make_unique<RtspServer>(options);
        ASSERT_TRUE(real->Start()) << real->error();
    }

    std::unique_ptr<HostileRtspServer> StartHostile(HostileOptions options) {
        if (real && options.upstream.empty()) {
            options.upstream = real->Url();
        }
        auto server = std::make_unique<HostileRtspServer>(options);
        EXPECT_TRUE(server->Start()) << server->error();
        return server;
    }

    bool Start(const std::string& url, const char* user = "admin",
               const char* password = "secret") {
        return client->Start(url.c_str(), user, password, 1, 0, false, &callback, 15);
    }

    IRTSP_Client* client = nullptr;
    CountingCallback callback;
    std::unique_ptr<host::StderrCapture> lines;
    std::unique_ptr<RtspServer> real;
};

using RtspHostileTest = RtspServerKindsTest;
using RtspTransportTest = RtspServerKindsTest;

// A server that redirects every request to itself costs each opening a
// handful of connections, and the openings back off as failures do.
TEST_F(RtspHostileTest, RedirectLoopIsBoundedInEveryOpening) {
    StartRealServer();
    HostileOptions options;
    options.mode = "redirect-loop";
    std::unique_ptr<HostileRtspServer> loop = StartHostile(options);
    EXPECT_FALSE(Start(loop->Url()));
    EXPECT_EQ(loop->Connections(), 6) << "the first and five redirects";
    EXPECT_EQ(lines->Count("more than 5 redirects"), 1u);

    // The first connection plays; after the break every opening meets the loop.
    options.after = 1;
    std::unique_ptr<HostileRtspServer> later = StartHostile(options);
    ASSERT_TRUE(Start(later->Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= 10; }));
    ASSERT_TRUE(real->DropClients());
    ASSERT_TRUE(later->WaitForConnections(1 + 4 * 6, kWaitMs));
    const std::vector<std::vector<int64_t>> openings = Openings(later->ConnectionTimes());
    ASSERT_GE(openings.size(), 5u);
    for (size_t i = 1; i < openings.size(); ++i) {
        EXPECT_LE(openings[i].size(), static_cast<size_t>(kMaxConnectionsPerOpening));
    }
    // Waits of 250, 500, 1000 ms between the failed openings.
    for (size_t i = 2; i + 1 < openings.size(); ++i) {
        const int64_t gap = openings[i].front() - openings[i - 1].back();
        const int64_t next = openings[i + 1].front() - openings[i].back();
        EXPECT_GE(gap, 200) << "opening " << i;
        EXPECT_GT(next, gap * 3 / 2) << "opening " << i;
    }
    EXPECT_TRUE(client->Stop());
}

// A session that delivers video and ends at once counts as a failed opening:
// the waits before the next grow as they do for openings that fail.
TEST_F(RtspHostileTest, ASessionThatEndsAtOnceBacksOff) {
    StartRealServer();
    HostileOptions options;
    options.mode = "end-after-media";
    options.injectAfterSeconds = 0.2;
    std::unique_ptr<HostileRtspServer> hostile = StartHostile(options);
    ASSERT_TRUE(Start(hostile->Url()));
    ASSERT_TRUE(hostile->WaitForConnections(4, 15000));
    EXPECT_TRUE(client->Stop());
    EXPECT_GE(callback.frames, 3) << "each session delivered video";
    const std::vector<int64_t> connects = hostile->ConnectionTimes();
    const std::vector<int64_t> ends = hostile->EndTimes();
    ASSERT_GE(ends.size(), 3u);
    // From the end of one session to the next connection: 250, 500, 1000 ms.
    for (size_t i = 0; i < 3; ++i) {
        const int64_t wait = connects[i + 1] - ends[i];
        EXPECT_GE(wait, (250 << i) - 50) << "session " << i;
        EXPECT_LT(wait, (250 << i) + 1000) << "session " << i;
    }
}

// No answer body above 1 MiB is read: the opening fails at the header, the
// session that meets one ends there, and memory stays where it was.
TEST_F(RtspHostileTest, HugeAnswersAreNotRead) {
    StartRealServer();
    const int64_t before = PeakRssKiB();
    HostileOptions options;
    options.mode = "huge-describe";
    std::unique_ptr<HostileRtspServer> describe = StartHostile(options);
    EXPECT_FALSE(Start(describe->Url()));
    EXPECT_EQ(lines->Count("answer to DESCRIBE announces a body of 1073741824 bytes"), 1u)
        << lines->Text();

    options.mode = "huge-after-play";
    std::unique_ptr<HostileRtspServer> later = StartHostile(options);
    ASSERT_TRUE(Start(later->Url()));
    ASSERT_TRUE(later->WaitForInjection(kWaitMs));
    ASSERT_TRUE(
        lines->WaitFor("the camera's answer announces a body of 1073741824 bytes", 1, kWaitMs))
        << lines->Text();
    ASSERT_TRUE(callback.WaitFor([&] { return callback.generations.size() >= 2; }))
        << "the stream opens again";
    EXPECT_TRUE(client->Stop());
    EXPECT_LT(PeakRssKiB() - before, kRssMarginKiB);
}

// The recorder's credentials go to the server it named alone: a server that a
// redirect leads to gets none, whatever scheme it asks for.
TEST_F(RtspHostileTest, ARedirectedOpeningTakesNoCredentialsAlong) {
    for (const char* scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        HostileOptions foreignOptions;
        foreignOptions.mode = scheme;
        std::unique_ptr<HostileRtspServer> foreign = StartHostile(foreignOptions);
        HostileOptions options;
        options.mode = "redirect";
        options.location = foreign->Url();
        std::unique_ptr<HostileRtspServer> origin = StartHostile(options);

        EXPECT_FALSE(Start(origin->Url(), "admin", "secret"));
        const std::string foreignServer = "127.0.0.1:" + std::to_string(foreign->port());
        const std::string line = foreignServer +
                                 " asks for credentials; the recorder's go only "
                                 "to 127.0.0.1:" +
                                 std::to_string(origin->port());
        EXPECT_TRUE(lines->WaitFor(line, 1, 5000)) << lines->Text();
        const std::vector<HostileRequest> requests = RequestsOnceAny(*foreign);
        ASSERT_FALSE(requests.empty());
        for (const HostileRequest& r : requests) {
            EXPECT_EQ(r.auth, "-") << r.raw;
        }
        EXPECT_FALSE(AnyRequestHolds(requests, "secret"));
        EXPECT_FALSE(AnyRequestHolds(requests, "YWRtaW46c2VjcmV0"));  // admin:secret in base64
        EXPECT_EQ(lines->Count(line), 1u) << lines->Text();
    }
}

// A redirect to a server that plays is followed: the request goes on to the
// URL the redirect names (another port and path), and the stream plays there.
TEST_F(RtspHostileTest, ARedirectIsFollowedToTheUrlItNames) {
    StartRealServer();
    HostileOptions targetOptions;
    targetOptions.mode = "pass";
    std::unique_ptr<HostileRtspServer> target = StartHostile(targetOptions);
    HostileOptions options;
    options.mode = "redirect";
    options.location = target->Url();
    options.path = "/elsewhere";
    std::unique_ptr<HostileRtspServer> origin = StartHostile(options);
    ASSERT_TRUE(Start(origin->Url(), "", ""));
    EXPECT_TRUE(callback.WaitFor([&] { return callback.frames >= 10; }));
    EXPECT_EQ(origin->Connections(), 1);
    EXPECT_EQ(lines->Count("redirects (302) to " + target->Url()), 1u) << lines->Text();
    const std::vector<HostileRequest> requests = RequestsOnceAny(*target);
    ASSERT_FALSE(requests.empty());
    for (const HostileRequest& r : requests) {
        EXPECT_EQ(r.uri.compare(0, target->Url().size(), target->Url()), 0) << r.raw;
    }
    EXPECT_TRUE(client->Stop());
}

// Digest when the server offers both; Basic only where the recorder pointed,
// with one line per stream that the password travels in clear text.
TEST_F(RtspHostileTest, DigestIsPreferredAndBasicIsNotedOncePerStream) {
    StartRealServer();
    HostileOptions options;
    options.mode = "offer-both";
    std::unique_ptr<HostileRtspServer> both = StartHostile(options);
    ASSERT_TRUE(Start(both->Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= 1; }));
    EXPECT_TRUE(client->Stop());
    const std::vector<HostileRequest> requests = both->Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].auth, "-");
    EXPECT_EQ(requests[1].auth, "Digest");
    EXPECT_EQ(lines->Count("asked for Basic"), 0u);

    RtspServerOptions basic;
    basic.auth = "basic";
    basic.user = "admin";
    basic.password = "secret";
    basic.metadata = false;
    RtspServer server(basic);
    ASSERT_TRUE(server.Start()) << server.error();
    ASSERT_TRUE(Start(server.Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= 10; }));
    ASSERT_TRUE(server.DropClients());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.generations.size() >= 3; }))
        << "opened again after the break";
    EXPECT_TRUE(client->Stop());
    EXPECT_EQ(lines->Count("the camera asked for Basic authentication: the password travels in "
                           "clear text on the network"),
              1u)
        << lines->Text();
}

// A challenge or a control URL holding a CR or a NUL ends the opening; nothing
// of it reaches a request.
TEST_F(RtspHostileTest, LineBreaksFromTheServerReachNoRequest) {
    struct Case {
        const char* mode;
        const char* line;
    } cases[] = {
        {"cr-challenge", "the camera sent a header line holding a CR or a NUL"},
        {"nul-challenge", "the camera sent a header line holding a CR or a NUL"},
        {"cr-control", "names a control URL holding a CR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HostileOptions options;
        options.mode = c.mode;
        std::unique_ptr<HostileRtspServer> hostile = StartHostile(options);
        const size_t before = lines->Count(c.line);
        EXPECT_FALSE(Start(hostile->Url()));
        // The relay's thread may write its line just after the opening failed.
        EXPECT_TRUE(lines->WaitFor(c.line, before + 1, 5000)) << lines->Text();
        EXPECT_EQ(lines->Count(c.line), before + 1) << lines->Text();
        const std::vector<HostileRequest> requests = RequestsOnceAny(*hostile);
        EXPECT_FALSE(requests.empty());
        EXPECT_FALSE(AnyRequestHolds(requests, "X-Injected"));
        EXPECT_FALSE(AnyRequestHolds(requests, "SETUP")) << "no track was set up";
    }
}

// The backchannel is its own session with the same rules: the stream plays
// through the hostile server, the backchannel meets its misbehaviour.
TEST_F(RtspHostileTest, TheBackchannelKeepsTheSameRules) {
    StartRealServer();
    HostileOptions foreignOptions;
    foreignOptions.mode = "basic";
    std::unique_ptr<HostileRtspServer> foreign = StartHostile(foreignOptions);
    struct Case {
        const char* mode;
        const char* line;
        int maxConnections;
    } cases[] = {
        {"redirect-loop", "backchannel: more than 5 redirects", 6},
        {"huge-describe", "backchannel: the server's answer announces a body of 1073741824", 1},
        {"redirect", "asks for credentials; the recorder's go only to", 1},
        {"cr-challenge", "backchannel: unreadable answer from the server: a header line", 1},
        {"cr-control", "backchannel: the description names a control URL holding a CR", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        HostileOptions options;
        options.mode = c.mode;
        options.scope = "backchannel";
        options.location = foreign->Url();
        std::unique_ptr<HostileRtspServer> hostile = StartHostile(options);
        ASSERT_TRUE(Start(hostile->Url()));
        const int streamConnections = hostile->Connections();
        const size_t before = lines->Count(c.line);
        uint32_t scratch = 0;
        EXPECT_FALSE(client->Control(kRtspControlTwoWayAudioOn, &scratch));
        EXPECT_LE(hostile->Connections() - streamConnections, c.maxConnections);
        EXPECT_EQ(lines->Count(c.line), before + 1) << lines->Text();
        EXPECT_FALSE(AnyRequestHolds(hostile->Requests(), "X-Injected"));
        EXPECT_TRUE(client->Stop());
    }
    for (const HostileRequest& r : foreign->Requests()) {
        EXPECT_EQ(r.auth, "-") << r.raw;
        EXPECT_NE(r.require, "-") << "only the backchannel came here";
    }
    EXPECT_FALSE(foreign->Requests().empty());
    EXPECT_EQ(lines->Count("the recorder's credentials do not go there"), 1u);
}

// Over TCP the library is the RTSP client itself: it keeps the session alive
// within the time-out the server names, answers the server's own requests as
// a client does (OPTIONS yes, anything else not implemented), streams on, and
// ends the session with a TEARDOWN.
TEST_F(RtspHostileTest, TheSessionIsKeptAliveAndTheServerAnswered) {
    StartRealServer();
    HostileOptions options;
    options.mode = "chatty";
    options.injectAfterSeconds = 0.3;
    std::unique_ptr<HostileRtspServer> chatty = StartHostile(options);
    ASSERT_TRUE(Start(chatty->Url()));
    ASSERT_TRUE(chatty->WaitForInjection(kWaitMs));
    auto count = [&](const char* method, const char* text) {
        const std::vector<HostileRequest> requests = chatty->Requests();
        return std::count_if(requests.begin(), requests.end(), [&](const HostileRequest& r) {
            return r.method == method && r.raw.find(text) != std::string::npos;
        });
    };
    // "timeout=2": a keep-alive every second, with the session named.
    for (int i = 0; i < 100 && count("GET_PARAMETER", "Session: ") < 3; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(count("GET_PARAMETER", "Session: "), 3);
    EXPECT_EQ(count("RTSP/1.0", "CSeq: 900"), 1) << "OPTIONS answered";
    EXPECT_EQ(count("RTSP/1.0", "501 Not Implemented\\r\\nCSeq: 901"), 1) << "ANNOUNCE refused";
    int frames = 0;
    callback.WaitFor([&] { return (frames = callback.frames) > 0; });
    EXPECT_TRUE(callback.WaitFor([&] { return callback.frames >= frames + 10; }));
    EXPECT_EQ(callback.generations.size(), 1u) << "one session throughout";
    EXPECT_TRUE(client->Stop());
    for (int i = 0; i < 100 && count("TEARDOWN", "Session: ") == 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(count("TEARDOWN", "Session: "), 1);
}

// Packets read from memory are told apart by payload type: tracks that share
// one are set up by libavformat itself through the relay, and the video plays.
TEST_F(RtspHostileTest, TracksSharingAPayloadTypeStillPlay) {
    StartRealServer();
    HostileOptions options;
    options.mode = "shared-type";
    std::unique_ptr<HostileRtspServer> shared = StartHostile(options);
    ASSERT_TRUE(Start(shared->Url()));
    EXPECT_TRUE(callback.WaitFor([&] { return callback.frames >= 10; }));
    EXPECT_EQ(lines->Count("share the payload type 96; libavformat sets the session up itself"), 1u)
        << lines->Text();
    EXPECT_TRUE(client->Stop());
}

// A server that offers RTP over UDP only answers TCP with 461: the stream is
// set up over UDP, says so, and later openings (after a break, and the next
// Start of the same object) ask for UDP at once.
TEST_F(RtspTransportTest, UdpWhenTheServerRefusesTcpAndTheChoiceIsKept) {
    RtspServerOptions options;
    options.udpOnly = true;
    StartRealServer(options);
    ASSERT_TRUE(Start(real->Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= 10; }));
    EXPECT_EQ(lines->Count("the server refuses RTP over TCP; setting it up over UDP"), 1u);
    EXPECT_EQ(lines->Count("open over UDP (opening 0)"), 1u) << lines->Text();
    ASSERT_TRUE(real->DropClients());
    ASSERT_TRUE(callback.WaitFor([&] {
        return callback.generations.size() >= 2 && callback.frames >= callback.framesAtInfo[1] + 10;
    }));
    EXPECT_TRUE(client->Stop());
    ASSERT_TRUE(Start(real->Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.generations.size() >= 3; }));
    EXPECT_TRUE(client->Stop());
    EXPECT_EQ(callback.transports,
              (std::vector<uint32_t>{kRtspTransportUdp, kRtspTransportUdp, kRtspTransportUdp}));
    EXPECT_EQ(lines->Count("refuses RTP over TCP"), 1u) << "asked once";
    EXPECT_EQ(lines->Count("RTP packets lost"), 3u) << "one line per UDP session";
}

// When the UDP packets stop, the next opening asks for TCP first again.
TEST_F(RtspTransportTest, BackToTcpWhenUdpGoesSilent) {
    RtspServerOptions options;
    options.udpOnly = true;
    StartRealServer(options);
    ASSERT_TRUE(Start(real->Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= 5; }));
    ASSERT_TRUE(real->Freeze());
    ASSERT_TRUE(
        lines->WaitFor("no UDP packets for 5000 ms; the next opening asks for TCP", 1, kWaitMs));
    ASSERT_TRUE(real->Thaw());
    ASSERT_TRUE(callback.WaitFor([&] { return callback.generations.size() >= 2; }, 15000));
    EXPECT_TRUE(client->Stop());
    EXPECT_EQ(lines->Count("refuses RTP over TCP"), 2u) << lines->Text();
}

// Foreign packets on the stream's UDP ports (junk, and RTP with any sequence
// number, as reordered, duplicated and lost packets look) neither stop the
// stream nor make it grow.
TEST_F(RtspTransportTest, ForeignPacketsOnTheUdpPorts) {
    RtspServerOptions options;
    options.udpOnly = true;
    StartRealServer(options);
    HostileOptions pass;
    pass.mode = "pass";
    std::unique_ptr<HostileRtspServer> hostile = StartHostile(pass);
    ASSERT_TRUE(Start(hostile->Url()));
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= 5; }));
    std::vector<int> ports;
    for (const HostileRequest& r : hostile->Requests()) {
        const size_t at = r.raw.find("client_port=");
        if (r.method == "SETUP" && at != std::string::npos) {
            const int port = std::atoi(r.raw.c_str() + at + 12);
            ports.insert(ports.end(), {port, port + 1});
        }
    }
    ASSERT_FALSE(ports.empty());
    const int64_t before = PeakRssKiB();
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 4000; ++i) {
        uint8_t packet[1200];
        const size_t size = 12 + next() % (sizeof packet - 12);
        for (size_t b = 0; b < size; ++b) {
            packet[b] = static_cast<uint8_t>(next() >> 16);
        }
        if (i % 2 == 0) {
            packet[0] = 0x80;  // RTP version 2 with the video's payload type
            packet[1] = 96;
        }
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(ports[static_cast<size_t>(i) % ports.size()]));
        sendto(udp, packet, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 200 == 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    close(udp);
    int frames = 0;
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        frames = callback.frames;
    }
    ASSERT_TRUE(callback.WaitFor([&] { return callback.frames >= frames + 25; }))
        << "the stream goes on";
    EXPECT_TRUE(client->Stop());
    EXPECT_LT(PeakRssKiB() - before, kRssMarginKiB);
    EXPECT_EQ(lines->Count("RTP packets lost"), static_cast<size_t>(callback.generations.size()));
}

}  // namespace
}  // namespace korb
