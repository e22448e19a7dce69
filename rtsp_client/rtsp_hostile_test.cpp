// The staged library against a hostile RTSP server on 127.0.0.1 (and the real
// test server behind it): redirects, huge answers, challenges and control
// URLs with line breaks, credentials asked for by the wrong server, over the
// stream and over the backchannel.
#include <gtest/gtest.h>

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
#include "plugin/host_api/durer_interfaces.h"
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
        Note([&] { generations.push_back(info->generation); });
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

class RtspHostileTest : public ::testing::Test {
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
        const std::vector<HostileRequest> requests = foreign->Requests();
        ASSERT_FALSE(requests.empty());
        for (const HostileRequest& r : requests) {
            EXPECT_EQ(r.auth, "-") << r.raw;
        }
        EXPECT_FALSE(AnyRequestHolds(requests, "secret"));
        EXPECT_FALSE(AnyRequestHolds(requests, "YWRtaW46c2VjcmV0"));  // admin:secret in base64
        const std::string foreignServer = "127.0.0.1:" + std::to_string(foreign->port());
        const std::string line = foreignServer +
                                 " asks for credentials; the recorder's go only "
                                 "to 127.0.0.1:" +
                                 std::to_string(origin->port());
        EXPECT_EQ(lines->Count(line), 1u) << lines->Text();
    }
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
        EXPECT_EQ(lines->Count(c.line), before + 1) << lines->Text();
        const std::vector<HostileRequest> requests = hostile->Requests();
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

}  // namespace
}  // namespace korb
