// What the plug-in gives away and what outside text can do to its requests:
// credentials never reach a debug line or the wire in clear, the Digest
// cnonce comes from the system's random source, and control characters in an
// address, a user name, a channel designation or a URL cannot add a header
// or change a request line.
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/login_text.h"
#include "fixtures/rtsp_server_fixture.h"
#include "host_login.h"
#include "http/digest_auth.h"
#include "http/digest_test_support.h"
#include "http/http_handler.h"
#include "http/http_handler_imp.h"
#include "http/http_test_support.h"
#include "lapi/lapi_interface.h"
#include "lapi/lapi_request.h"
#include "platform/text.h"
#include "plugin_module.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"
#include "stderr_capture.h"

namespace {

// The system's random source as this binary sees it: a thread that arms it
// gets a known pattern and a count of the calls; everyone else the kernel's.
thread_local bool t_random_armed = false;
thread_local int t_random_calls = 0;

}  // namespace

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (t_random_armed) {
        ++t_random_calls;
        auto* bytes = static_cast<unsigned char*>(buffer);
        for (size_t i = 0; i < length; ++i) {
            bytes[i] = static_cast<unsigned char>(0xA0 + i);
        }
        return static_cast<ssize_t>(length);
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

namespace korb {
namespace {

using sim::LoggedRequest;
using sim::RecorderSim;

constexpr char kDeviceInfo[] = "/LAPI/V1.0/System/DeviceInfo";
// The hex of the armed pattern's first 15 bytes: the cnonce's random part.
constexpr char kPatternHex[] = "a0a1a2a3a4a5a6a7a8a9aaabacadae";

std::string Base64(const std::string& in) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= static_cast<unsigned char>(in[i + 2]);
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < in.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? k[v & 63] : '=';
    }
    return out;
}

// Everything of a request as it arrived: request line, headers, body.
std::string Wire(const LoggedRequest& r) {
    return r.raw_head + r.body;
}

void ExpectNoInjectedHeader(const RecorderSim& sim) {
    for (const LoggedRequest& r : sim.Log()) {
        EXPECT_FALSE(r.HasHeader("X-Injected")) << r.raw_head;
        // The request line and every header line as sent: one line each.
        EXPECT_EQ(r.raw_head.find("\nX-Injected"), std::string::npos) << r.raw_head;
        EXPECT_EQ(r.target.find_first_of("\r\n"), std::string::npos) << r.target;
    }
}

// --- the staged module with its debug output on --------------------------

class ModuleSecretsTest : public ::testing::Test {
protected:
    static constexpr const char* kUser = "guard";
    static constexpr const char* kPassword = "Zq7-Secret!pw-4481";
    static constexpr const char* kWrongPassword = "Wrong-Secret-9931";

    void SetUp() override {
        capture_ = std::make_unique<host::StderrCapture>(false);
        ASSERT_TRUE(capture_->ok());
        std::string error;
        module_ = host::PluginModule::Load(host::StagedPluginPath(KORB_STAGE_DIR), &error,
                                           host::LoadOptions{true});
        ASSERT_NE(module_, nullptr) << error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        sim_.SetCredentials(kUser, kPassword);
    }
    void TearDown() override {
        sim_.Stop();
        module_.reset();
        if (capture_) {
            capture_->Stop();
        }
    }

    host::ConnectCall Connect(const char* password, const char* channel, int32_t* index) {
        LoginInfo login = host::MakeLogin("127.0.0.1", sim_.port(), kUser, password, channel);
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        *index = module_->exports().DURerIConnect(&login, &callback, &object);
        EXPECT_EQ(callback.Count(), 1u);
        return callback.Count() > 0 ? callback.Calls()[0] : host::ConnectCall{};
    }

    std::unique_ptr<host::StderrCapture> capture_;
    std::unique_ptr<host::PluginModule> module_;
    RecorderSim sim_;
};

// A full run with debug output on: a login, live video from an RTSP server
// that asks for the same account (Digest), record-status reports, a PTZ
// move and a CGI request (Basic), the same login answered from the caches, a
// wrong password, disconnects. Neither password, nor the Basic credentials,
// nor the Digest HA1 (as good as the password to the recorder) shows in any
// line of the module or the RTSP library; none goes to the recorder in clear.
TEST_F(ModuleSecretsTest, CredentialsNeverInTheDebugOutputOrOnTheWire) {
    test::RtspServerOptions options;
    options.auth = "digest";
    options.user = kUser;
    options.password = kPassword;
    test::RtspServer rtsp(options);
    ASSERT_TRUE(rtsp.Start()) << rtsp.error();
    ASSERT_TRUE(sim_.SetLiveStreamUrl(1, 0, rtsp.Url()));

    int32_t index = -1;
    LoginInfo login = host::MakeLogin("127.0.0.1", sim_.port(), kUser, kPassword, "CH1_0");
    host::RecordingConnectCallback callback;
    host::RecordingObjectCallback events;
    IDURerIObject* object = nullptr;
    index = module_->exports().DURerIConnect(&login, &callback, &object);
    ASSERT_GE(index, 0);
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->SetCallback(&events));
    uint8_t events_on[8] = {};
    events_on[4] = 1;
    EXPECT_TRUE(object->m_pConnection->Extend(376, events_on, nullptr));
    ASSERT_TRUE(object->m_pVideo->GetStream(true, 0, nullptr));
    EXPECT_TRUE(events.WaitForCalls(host::ObjectSlot::kVideoRaw, 5, 15000));
    EXPECT_TRUE(object->m_pPTZ->SetPTZAction(0, 1, 1, nullptr));
    const uint8_t cruise[] = {0, 26};
    EXPECT_TRUE(object->m_pPTZ->SetPTZActionByCmd(0, cruise, 2, nullptr));
    EXPECT_TRUE(object->m_pVideo->GetStream(false, 0, nullptr));

    int32_t second = -1;
    EXPECT_EQ(Connect(kPassword, "CH2_0", &second).status, 0);
    int32_t refused = 0;
    EXPECT_NE(Connect(kWrongPassword, "CH1_0", &refused).status, 0);
    module_->exports().DURerIDisconnect(second);
    module_->exports().DURerIDisconnect(index);

    const std::string text = capture_->Text();
    ASSERT_NE(text.find("[DX-KORB] Login OK. IP=127.0.0.1"), std::string::npos) << text;
    ASSERT_NE(text.find("GetStream RTSP_Start"), std::string::npos);
    for (const std::string& secret :
         {std::string(kPassword), std::string(kWrongPassword),
          Base64(std::string(kUser) + ":" + kPassword),
          testing::OpensslMd5Hex(std::string(kUser) + ":KORB-NVR:" + kPassword)}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "debug output holds " << secret;
        for (const LoggedRequest& r : sim_.Log()) {
            // The CGI path's Basic credentials are the one place it must go.
            if (r.path.rfind("/LAPI/", 0) == 0) {
                EXPECT_EQ(Wire(r).find(secret), std::string::npos) << r.raw_head;
            }
        }
    }
}

// A designation with CR LF is read for its numbers; nothing of it reaches a
// request line or a header.
TEST_F(ModuleSecretsTest, ChannelDesignationWithLineBreaksAddsNoHeader) {
    int32_t index = -1;
    EXPECT_EQ(Connect(kPassword, "CH2_0\r\nX-Injected: 1", &index).status, 0);
    module_->exports().DURerIDisconnect(index);
    EXPECT_FALSE(sim_.Log().empty());
    ExpectNoInjectedHeader(sim_);
}

// An address with CR LF is no address: the login fails before anything goes
// out.
TEST_F(ModuleSecretsTest, AddressWithLineBreaksSendsNothing) {
    LoginInfo login = host::MakeLogin("127.0.0.1\r\nX-Injected: 1", sim_.port(), kUser, kPassword);
    host::RecordingConnectCallback callback;
    IDURerIObject* object = nullptr;
    EXPECT_EQ(module_->exports().DURerIConnect(&login, &callback, &object), -1);
    EXPECT_EQ(callback.Count(), 1u);
    EXPECT_EQ(object, nullptr);
    EXPECT_TRUE(sim_.Log().empty());
}

// --- the transport of this binary ----------------------------------------

class TransportSecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
    }
    void TearDown() override { sim_.Stop(); }

    void Aim(LapiRequest* r, const std::string& user, const std::string& path = kDeviceInfo) {
        CopyTerminated(r->IP, "127.0.0.1");
        CopyTerminated(r->UserName, user.c_str());
        CopyTerminated(r->Password, sim_.password().c_str());
        r->Port = sim_.port();
        r->URL = Widen(sim_.BaseUrl() + path);
    }
    bool Get(LapiRequest* r) {
        return GetHttpHandler()->SendHttpRequestUseDigest(HTTP_VERB_GET, r->URL, r);
    }

    RecorderSim sim_;
};

TEST_F(TransportSecurityTest, CnonceComesFromTheSystemRandomSource) {
    LapiRequest request;
    Aim(&request, sim_.user());
    t_random_armed = true;
    t_random_calls = 0;
    const bool ok = Get(&request);
    t_random_armed = false;
    EXPECT_TRUE(ok);
    EXPECT_EQ(t_random_calls, 1);
    std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_EQ(log.size(), 2u);
    const std::string cnonce = testing::ParseDigestFields(log[1].Header("Authorization"))["cnonce"];
    EXPECT_EQ(cnonce.substr(0, 30), kPatternHex);

    // Left to the kernel, no two headers share their random part.
    std::set<std::string> parts;
    for (int i = 0; i < 64; ++i) {
        parts.insert(DigestCnonceRandom());
    }
    EXPECT_EQ(parts.size(), 64u);
}

// Text that ends a line cannot start a header of its own or split the
// request line, wherever it comes from.
TEST_F(TransportSecurityTest, LineBreaksInUserNameAddNoHeader) {
    LapiRequest user;
    Aim(&user, sim_.user() + "\r\nX-Injected: 1");
    EXPECT_FALSE(Get(&user));  // not the recorder's user: refused, but nothing injected
    EXPECT_EQ(sim_.Log().size(), 2u);
    ExpectNoInjectedHeader(sim_);
}

TEST_F(TransportSecurityTest, LineBreaksInTheUrlStayInTheRequestLine) {
    testing::ScriptedRecorder peer({testing::Ok("{}")});
    ASSERT_TRUE(peer.Start());
    LapiRequest request;
    testing::AimAt(&request, peer.port());
    request.URL = testing::LapiUrl(peer.port(), "/LAPI/V1.0/System/DeviceInfo\r\nX-Injected: 1");
    EXPECT_TRUE(Get(&request));
    const std::vector<testing::ReceivedRequest> received = peer.Requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/LAPI/V1.0/System/DeviceInfo%0D%0AX-Injected:%201");
    EXPECT_EQ(received[0].CountHeader("X-Injected"), 0);
}

TEST_F(TransportSecurityTest, AddressWithLineBreaksSendsNothing) {
    LapiRequest request;
    Aim(&request, sim_.user());
    CopyTerminated(request.IP, "127.0.0.1\r\nX-Injected: 1");
    EXPECT_FALSE(Get(&request));
    EXPECT_FALSE(GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, request.URL,
                                                                       &request));
    EXPECT_TRUE(sim_.Log().empty());
}

// Through the dispatcher: the designation's numbers make the URL.
TEST_F(TransportSecurityTest, DesignationWithLineBreaksOnlyGivesItsNumbers) {
    LoginInfo login = host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(),
                                      "CH1_0\r\nX-Injected: 1");
    LapiRequest request;
    SetLoginInfo(&request, &login);
    request.SetCommand(415, 0, 0);
    EXPECT_TRUE(GetLAPIInterface()->Execute(&request));
    std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, "/LAPI/V1.0/Channels/1/Media/Video/Streams/0/LiveStreamURL");
    ExpectNoInjectedHeader(sim_);
}

}  // namespace
}  // namespace korb
