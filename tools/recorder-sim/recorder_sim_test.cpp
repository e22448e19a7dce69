// The simulator over real HTTP on 127.0.0.1, driven by libcurl and by raw
// sockets where the exact bytes matter.
#include "recorder_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "sim_auth.h"
#include "sim_test_client.h"

namespace korb::sim {
namespace {

using korb::sim::testing::CurlClient;
using korb::sim::testing::HttpResult;
using std::chrono::milliseconds;

const std::string kPrefix = "/LAPI/V1.0";

// What came back on a raw connection, and whether the server closed it.
struct RawReply {
    std::string data;
    bool closed_by_server = false;
};

// Sends request bytes on a fresh connection and reads until the server
// closes or timeout_ms pass without data.
RawReply RawExchange(int port, const std::string& request, int timeout_ms = 2000) {
    RawReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return reply;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) {
            break;
        }
        char buffer[8192];
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            reply.closed_by_server = true;
            break;
        }
        reply.data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

std::string Between(const std::string& text, const std::string& start, char end) {
    size_t at = text.find(start);
    if (at == std::string::npos) {
        return std::string();
    }
    at += start.size();
    return text.substr(at, text.find(end, at) - at);
}

class RecorderSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        client_.SetLogin(sim_.user(), sim_.password());
    }

    std::string Url(const std::string& lapi_path) const {
        return sim_.BaseUrl() + kPrefix + lapi_path;
    }

    // A fresh Digest nonce from an unauthenticated request.
    std::string FreshNonce() {
        CurlClient anonymous;
        HttpResult r = anonymous.Get(Url("/System/DeviceInfo"));
        return Between(r.headers, "nonce=\"", '"');
    }

    RecorderSim sim_;
    CurlClient client_;
};

// ---- Digest ----

TEST_F(RecorderSimTest, UnauthenticatedRequestGetsDigestChallenge) {
    CurlClient anonymous;
    HttpResult r = anonymous.Get(Url("/Channels/System/ChannelDetailInfos"));
    EXPECT_EQ(r.status, 401);
    const std::string challenge = Between(r.headers, "WWW-Authenticate: ", '\r');
    EXPECT_TRUE(std::regex_match(
        challenge, std::regex("Digest realm=\"KORB-NVR\", nonce=\"[0-9a-f]{32}\", qop=\"auth\"")))
        << challenge;
    ASSERT_EQ(sim_.Log().size(), 1u);
    EXPECT_FALSE(sim_.Log()[0].authenticated);
    EXPECT_EQ(sim_.Log()[0].status, 401);
}

TEST_F(RecorderSimTest, StandardDigestClientReadsTheChannelList) {
    HttpResult r = client_.Get(Url("/Channels/System/ChannelDetailInfos"));
    ASSERT_EQ(r.code, CURLE_OK);
    ASSERT_EQ(r.status, 200);
    const std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].authenticated);
    EXPECT_TRUE(log[1].authenticated);
    EXPECT_EQ(log[1].status, 200);
    EXPECT_NE(log[1].Header("Authorization").find("Digest username=\"admin\""), std::string::npos);
    EXPECT_EQ(r.Data()["Nums"].asInt(), 16);
}

TEST_F(RecorderSimTest, WrongPasswordIsRefused) {
    CurlClient wrong;
    wrong.SetLogin(sim_.user(), sim_.password() + "x");
    HttpResult r = wrong.Get(Url("/System/DeviceInfo"));
    EXPECT_EQ(r.status, 401);
    for (const LoggedRequest& entry : sim_.Log()) {
        EXPECT_FALSE(entry.authenticated);
        EXPECT_EQ(entry.status, 401);
    }
    EXPECT_EQ(sim_.Count(kPrefix + "/System/DeviceInfo"), 2u);
}

// The form of the plug-in's header: decimal nc text, no blank after the
// uri's comma. Each row changes one thing that must make the check fail.
struct DigestCase {
    const char* name;
    std::string password = "admin123";
    std::string realm = "KORB-NVR";
    std::string hashed_method = "GET";
    std::string uri = "/LAPI/V1.0/System/DeviceInfo";
    std::string hashed_nc = "00000010";
    std::string sent_nc = "00000010";
    bool known_nonce = true;
    bool with_qop = true;
    long expected_status = 200;
};

std::string PluginStyleHeader(const DigestCase& c, const std::string& nonce) {
    const std::string cnonce = "0123456789abcdef0123456789abcd10";
    const std::string ha1 = Md5Hex("admin:" + c.realm + ":" + c.password);
    const std::string ha2 = Md5Hex(c.hashed_method + ":" + c.uri);
    const std::string response =
        Md5Hex(ha1 + ":" + nonce + ":" + c.hashed_nc + ":" + cnonce + ":auth:" + ha2);
    std::string h = "Authorization: Digest username=\"admin\", realm=\"" + c.realm +
                    "\", nonce=\"" + nonce + "\", uri=\"" + c.uri +
                    "\",algorithm=MD5, response=\"" + response + "\"";
    if (c.with_qop) {
        h += ", qop=auth";
    }
    return h + ", nc=" + c.sent_nc + ", cnonce=\"" + cnonce + "\"";
}

TEST_F(RecorderSimTest, DigestResponseIsVerifiedOverTheLiteralNcText) {
    auto row = [](const char* name) {
        DigestCase c;
        c.name = name;
        return c;
    };
    std::vector<DigestCase> cases;
    cases.push_back(row("plug-in form is accepted"));
    {
        DigestCase c = row("nc 00000000 is accepted");
        c.hashed_nc = c.sent_nc = "00000000";
        cases.push_back(c);
    }
    {
        DigestCase c = row("wrong password");
        c.password = "admin124";
        c.expected_status = 401;
        cases.push_back(c);
    }
    {
        DigestCase c = row("nc sent differs from nc hashed");
        c.sent_nc = "0000000a";
        c.expected_status = 401;
        cases.push_back(c);
    }
    {
        DigestCase c = row("hashed for another method");
        c.hashed_method = "PUT";
        c.expected_status = 401;
        cases.push_back(c);
    }
    {
        DigestCase c = row("uri of another path");
        c.uri = "/LAPI/V1.0/Network/Interfaces";
        c.expected_status = 401;
        cases.push_back(c);
    }
    {
        DigestCase c = row("wrong realm");
        c.realm = "other";
        c.expected_status = 401;
        cases.push_back(c);
    }
    {
        DigestCase c = row("nonce never issued");
        c.known_nonce = false;
        c.expected_status = 401;
        cases.push_back(c);
    }
    {
        DigestCase c = row("no qop");
        c.with_qop = false;
        c.expected_status = 401;
        cases.push_back(c);
    }
    for (const DigestCase& c : cases) {
        const std::string nonce = c.known_nonce ? FreshNonce() : std::string(32, 'a');
        CurlClient raw;
        HttpResult r =
            raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(c, nonce)});
        EXPECT_EQ(r.status, c.expected_status) << c.name;
        EXPECT_EQ(sim_.Log().back().authenticated, c.expected_status == 200) << c.name;
    }
}

TEST_F(RecorderSimTest, ExpiredNonceIsRefusedAsStale) {
    sim_.SetNonceLifetime(milliseconds(200));
    DigestCase c;
    const std::string nonce = FreshNonce();
    CurlClient raw;
    EXPECT_EQ(
        raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(c, nonce)}).status,
        200);
    std::this_thread::sleep_for(milliseconds(300));
    HttpResult late =
        raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(c, nonce)});
    EXPECT_EQ(late.status, 401);
    EXPECT_NE(late.headers.find("stale=TRUE"), std::string::npos) << late.headers;
    // A standard client takes the new nonce and gets through.
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 200);
}

TEST_F(RecorderSimTest, OpaqueWhenSwitchedOnMustComeBack) {
    sim_.SetDigestOpaque(true);
    HttpResult r = client_.Get(Url("/System/DeviceInfo"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.headers.find("opaque=\""), std::string::npos);
    DigestCase without_opaque;
    CurlClient raw;
    EXPECT_EQ(raw.Request("GET", Url("/System/DeviceInfo"), "",
                          {PluginStyleHeader(without_opaque, FreshNonce())})
                  .status,
              401);
}

// Each form of challenge: a standard client (libcurl) logs in, the headers
// say what the variant is, and an answer in the recorder's usual form (MD5,
// qop auth, the plain realm) gets through only where the variant allows it.
TEST_F(RecorderSimTest, EveryChallengeVariantAdmitsAStandardClientAndOnlyItsOwnForm) {
    struct Case {
        ChallengeVariant variant;
        const char* challenge;  // a regex searched in the 401's header lines
        bool usual_form_accepted;
    };
    const Case cases[] = {
        {ChallengeVariant::kStandard,
         "WWW-Authenticate: Digest realm=\"KORB-NVR\", nonce=\"[0-9a-f]{32}\", qop=\"auth\"\r\n",
         true},
        {ChallengeVariant::kBasicFirst,
         "WWW-Authenticate: Basic realm=\"KORB-NVR\"\r\nWWW-Authenticate: Digest "
         "realm=\"KORB-NVR\"",
         true},
        {ChallengeVariant::kOtherCase,
         "WWW-Authenticate: digest REALM=\"KORB-NVR\", Nonce=\"[0-9a-f]{32}\", QOP=\"auth\", "
         "Algorithm=MD5\r\n",
         true},
        {ChallengeVariant::kEscapedRealm,
         "WWW-Authenticate: Digest realm=\"KORB-NVR \\\\\"main\\\\\" \\\\\\\\ unit\", nonce=",
         false},
        {ChallengeVariant::kNoQop,
         "WWW-Authenticate: Digest realm=\"KORB-NVR\", nonce=\"[0-9a-f]{32}\"\r\n", false},
        {ChallengeVariant::kAuthAndAuthInt, "qop=\"auth,auth-int\"\r\n", true},
        {ChallengeVariant::kSha256Only, "qop=\"auth\", algorithm=SHA-256\r\n", false},
        {ChallengeVariant::kMd5Sess, "qop=\"auth\", algorithm=MD5-sess\r\n", false},
        {ChallengeVariant::kAuthIntOnly, "qop=\"auth-int\"\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string name = ChallengeVariantName(c.variant);
        ChallengeVariant parsed;
        ASSERT_TRUE(ParseChallengeVariant(name, &parsed));
        EXPECT_EQ(parsed, c.variant);
        sim_.SetChallengeVariant(c.variant);
        CurlClient anonymous;
        const HttpResult challenge = anonymous.Get(Url("/System/DeviceInfo"));
        EXPECT_EQ(challenge.status, 401) << name;
        EXPECT_TRUE(std::regex_search(challenge.headers, std::regex(c.challenge)))
            << name << ":\n"
            << challenge.headers;

        CurlClient standard;
        standard.SetLogin(sim_.user(), sim_.password());
        EXPECT_EQ(standard.Get(Url("/System/DeviceInfo")).status, 200) << name;

        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(challenge.headers, m, std::regex("[Nn]once=\"([0-9a-f]{32})\"")));
        DigestCase usual;
        CurlClient raw;
        const HttpResult r =
            raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(usual, m[1])});
        EXPECT_EQ(r.status, c.usual_form_accepted ? 200 : 401) << name;
    }
}

// A recorder that offers Basic alone: one Basic challenge and no Digest, LAPI
// taken in Basic, every Digest answer refused.
TEST_F(RecorderSimTest, BasicOnlyRecorderTakesBasicAlone) {
    ChallengeVariant parsed;
    ASSERT_TRUE(ParseChallengeVariant("basic-only", &parsed));
    EXPECT_EQ(parsed, ChallengeVariant::kBasicOnly);
    sim_.SetChallengeVariant(ChallengeVariant::kBasicOnly);
    CurlClient anonymous;
    const HttpResult challenge = anonymous.Get(Url("/System/DeviceInfo"));
    EXPECT_EQ(challenge.status, 401);
    EXPECT_NE(challenge.headers.find("\r\nWWW-Authenticate: Basic realm=\"KORB-NVR\"\r\n"),
              std::string::npos)
        << challenge.headers;
    EXPECT_EQ(challenge.headers.find("Digest"), std::string::npos) << challenge.headers;

    CurlClient basic;
    basic.SetLogin(sim_.user(), sim_.password(), false);
    EXPECT_EQ(basic.Get(Url("/System/DeviceInfo")).status, 200);
    EXPECT_TRUE(sim_.Log().back().authenticated);
    CurlClient wrong;
    wrong.SetLogin(sim_.user(), "nope", false);
    EXPECT_EQ(wrong.Get(Url("/System/DeviceInfo")).status, 401);

    // A Digest answer, even one computed for a nonce the simulator issued.
    sim_.SetChallengeVariant(ChallengeVariant::kStandard);
    const std::string nonce = FreshNonce();
    sim_.SetChallengeVariant(ChallengeVariant::kBasicOnly);
    DigestCase usual;
    CurlClient raw;
    EXPECT_EQ(
        raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(usual, nonce)}).status,
        401);
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 401);
}

// The lifetime told in the challenge, in whole seconds, only when switched on;
// a client still logs in.
TEST_F(RecorderSimTest, ChallengeTellsTheNonceLifetimeWhenAsked) {
    CurlClient anonymous;
    EXPECT_EQ(anonymous.Get(Url("/System/DeviceInfo")).headers.find("maxage="), std::string::npos);
    sim_.SetNonceLifetime(milliseconds(30500));
    sim_.SetTellNonceLifetime(true);
    const HttpResult told = anonymous.Get(Url("/System/DeviceInfo"));
    EXPECT_TRUE(std::regex_search(
        told.headers, std::regex("WWW-Authenticate: Digest realm=\"KORB-NVR\", "
                                 "nonce=\"[0-9a-f]{32}\", qop=\"auth\", maxage=30\r\n")))
        << told.headers;
    sim_.SetChallengeVariant(ChallengeVariant::kOtherCase);
    EXPECT_NE(anonymous.Get(Url("/System/DeviceInfo")).headers.find(", MaxAge=30"),
              std::string::npos);
    sim_.SetChallengeVariant(ChallengeVariant::kStandard);
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 200);
    EXPECT_TRUE(sim_.State()["Settings"]["TellNonceLifetime"].asBool());
}

// nc as RFC 7616 has it: eight hex digits, from 00000001, each use of a nonce
// above the last one; the answer of a standard client passes.
TEST_F(RecorderSimTest, StrictNonceCountRefusesZeroReplaysAndOtherForms) {
    sim_.SetStrictNonceCount(true);
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 200);
    struct Step {
        const char* nc;
        long status;
    };
    const Step steps[] = {
        {"00000000", 401}, {"00000001", 200}, {"00000001", 401}, {"1", 401},
        {"0000000g", 401}, {"00000009", 200}, {"00000010", 200}, {"0000000f", 401},
    };
    const std::string nonce = FreshNonce();
    for (const Step& step : steps) {
        DigestCase c;
        c.hashed_nc = c.sent_nc = step.nc;
        CurlClient raw;
        EXPECT_EQ(
            raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(c, nonce)}).status,
            step.status)
            << "nc " << step.nc;
    }
}

// A nonce told stale: the valid answer gets 401 with a fresh nonce and
// stale=TRUE, and the next answer with that nonce passes.
TEST_F(RecorderSimTest, StaleNoncesAnsweredEveryNthTimeOrByFault) {
    auto answer = [&](const std::string& nonce) {
        DigestCase c;
        CurlClient raw;
        return raw.Request("GET", Url("/System/DeviceInfo"), "", {PluginStyleHeader(c, nonce)});
    };
    sim_.SetStaleEvery(2);
    EXPECT_EQ(answer(FreshNonce()).status, 200);
    const HttpResult stale = answer(FreshNonce());
    EXPECT_EQ(stale.status, 401);
    EXPECT_NE(stale.headers.find(", stale=TRUE\r\n"), std::string::npos) << stale.headers;
    EXPECT_EQ(answer(Between(stale.headers, "nonce=\"", '"')).status, 200);
    sim_.SetStaleEvery(0);

    sim_.AddFault(Fault::StaleNonce(kPrefix + "/System/DeviceInfo").Times(1));
    const HttpResult faulted = answer(FreshNonce());
    EXPECT_EQ(faulted.status, 401);
    EXPECT_NE(faulted.headers.find(", stale=TRUE\r\n"), std::string::npos) << faulted.headers;
    EXPECT_EQ(sim_.Log().back().fault, "stale");
    EXPECT_EQ(answer(Between(faulted.headers, "nonce=\"", '"')).status, 200);
}

TEST_F(RecorderSimTest, HungRecorderAnswersNothingOnceTheChannelListWentOut) {
    sim_.SetHangAfterChannelList(true);
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 200);  // before the list
    EXPECT_EQ(client_.Get(Url("/Channels/System/ChannelDetailInfos")).status, 200);
    client_.SetTimeoutMs(300);
    const HttpResult after = client_.Get(Url("/System/DeviceInfo"));
    EXPECT_EQ(after.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(sim_.Log().back().fault, "hung-recorder");
    EXPECT_EQ(sim_.Log().back().status, 0);
}

TEST_F(RecorderSimTest, SlowRecorderAnswersEveryValidRequestLate) {
    sim_.SetAnswerDelay(milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    const std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_LT(log[1].time - log[0].time, std::chrono::milliseconds(250)) << "the 401 at once";
}

TEST_F(RecorderSimTest, RecorderOf256ChannelsWithNamesOfTheLongestLength) {
    ASSERT_TRUE(sim_.SetState(RecorderSim::StateWithChannels(256, 63)));
    const HttpResult r = client_.Get(Url("/Channels/System/ChannelDetailInfos"));
    ASSERT_EQ(r.status, 200);
    EXPECT_GT(r.body.size(), 60000u);
    const Json::Value data = r.Data();
    EXPECT_EQ(data["Nums"].asInt(), 256);
    ASSERT_EQ(data["DetailInfos"].size(), 256u);
    for (const Json::Value& c : data["DetailInfos"]) {
        EXPECT_EQ(c["Name"].asString().size(), 63u);
        EXPECT_EQ(c["Status"].asInt(), 1);
    }
    EXPECT_EQ(data["DetailInfos"][255]["ID"].asInt(), 256);
    EXPECT_EQ(data["DetailInfos"][255]["Name"].asString().rfind("Channel 256 ", 0), 0u);
}

// ---- The LAPI answers ----

struct ReadCase {
    const char* path;
    std::vector<const char*> members;  // of "Response" "Data"
};

TEST_F(RecorderSimTest, EveryReadAnswersTheEnvelopeWithItsData) {
    const std::vector<const char*> device_info = {
        "ID",           "DeviceName",      "DeviceType", "DeviceCode",  "DeviceModel",
        "SerialNumber", "FirmwareVersion", "HardwareID", "UbootVersion"};
    const ReadCase cases[] = {
        {"/Channels/System/ChannelDetailInfos", {"Nums", "DetailInfos"}},
        {"/Network/Interfaces", {"Num", "NetworkInterfaceList"}},
        {"/System/DeviceInfo", device_info},
        {"/Channels/1/System/DeviceInfo", device_info},
        {"/Channels/System/DeviceInfos", {"Nums", "DeviceInfos"}},
        {"/Channels/1/Media/Video/Streams/DetailInfos", {"Num", "VideoStreamInfos"}},
        {"/Channels/1/Media/Video/Capabilities",
         {"IsSupportCfg", "EncodeFormatNum", "EncodeFormatList", "MinIFrameInterval",
          "StreamCapabilityNum", "StreamCapabilityList", "VideoModeNum", "VideoModeInfoList",
          "GOPTypeNum"}},
        {"/Channels/1/Media/Audio/Capabilities", {"AudioInNum", "AudioInModeInfoList"}},
        {"/Channels/1/Media/Video/Streams/0/LiveStreamURL", {"URL"}},
        {"/Channels/1/Image/Enhance",
         {"Brightness", "Contrast", "Saturation", "Sharpness", "ImageRotation", "2DNoiseReduce",
          "3DNoiseReduce", "ImageOffset"}},
        {"/Channels/System/RecordStatus", {"Nums", "Statuses"}},
        {"/Channels/1/Storage/Schedule/Record",
         {"Enabled", "IsRedundantStorage", "RecordRule", "WeekPlan"}},
        {"/Channels/1/Smart/WorkingStatus", {"EnableNum", "EnableIDs", "DisableNum", "DisableIDs"}},
        {"/Channels/1/Alarm/MotionDetection/Areas/Rectangle", {"Num"}},
        {"/IO/InputSwitches/BasicInfos", {"Num", "BasicInfos"}},
        {"/IO/InputSwitches/1/LinkageActions", {"ID"}},
        {"/IO/OutputSwitches/BasicInfos", {"Num", "BasicInfos"}},
        {"/IO/OutputSwitches/AlarmStatus", {"Num", "AlarmStatusList"}},
        {"/Channels/1/PTZ/Capabilities", {"IsSupportPTZ", "IsSupportRecordPatrol"}},
        {"/Channels/1/PTZ/Presets", {"Nums", "PresetInfos"}},
        {"/Channels/1/PTZ/RecordedPatrols", {"Num"}},
        {"/Channels/1/Image/FocusInfo", {"Mode", "Scene"}},
    };
    for (const ReadCase& c : cases) {
        HttpResult r = client_.Get(Url(c.path));
        ASSERT_EQ(r.status, 200) << c.path;
        const Json::Value response = r.Parsed()["Response"];
        EXPECT_EQ(response["ResponseURL"].asString(), kPrefix + c.path);
        EXPECT_EQ(response["CreatedID"].asInt(), -1) << c.path;
        EXPECT_TRUE(response["ResponseCode"].isInt() && response["ResponseCode"].asInt() == 0)
            << c.path;
        EXPECT_EQ(response["SubResponseCode"].asInt(), 0) << c.path;
        EXPECT_EQ(response["ResponseString"].asString(), "Succeed") << c.path;
        EXPECT_TRUE(response["StatusCode"].isInt() && response["StatusCode"].asInt() == 0)
            << c.path;
        EXPECT_EQ(response["StatusString"].asString(), "Succeed") << c.path;
        for (const char* member : c.members) {
            EXPECT_TRUE(response["Data"].isMember(member)) << c.path << " lacks " << member;
        }
    }
}

TEST_F(RecorderSimTest, DefaultRecorderHasWhatTheReadersTakeApart) {
    const Json::Value channels = client_.Get(Url("/Channels/System/ChannelDetailInfos")).Data();
    ASSERT_EQ(channels["DetailInfos"].size(), 16u);
    int online = 0;
    for (const Json::Value& c : channels["DetailInfos"]) {
        online += c["Status"].asInt() == 1;
        EXPECT_TRUE(c["ID"].isInt() && c["Status"].isInt() && c["DeviceType"].isInt());
        EXPECT_TRUE(c["Name"].isString() && c["GBID"].isString());
        for (const char* m : {"AddressType", "Address", "Port", "MAC", "AccessAddress"}) {
            EXPECT_TRUE(c["AddressInfo"].isMember(m)) << m;
        }
    }
    EXPECT_GT(online, 0);
    EXPECT_LT(online, 16);

    const Json::Value adapters = client_.Get(Url("/Network/Interfaces")).Data();
    ASSERT_EQ(adapters["Num"].asInt(), 2);
    EXPECT_TRUE(std::regex_match(adapters["NetworkInterfaceList"][1]["MAC"].asString(),
                                 std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}")));

    const Json::Value streams =
        client_.Get(Url("/Channels/1/Media/Video/Streams/DetailInfos")).Data();
    ASSERT_EQ(streams["Num"].asInt(), 2);
    EXPECT_EQ(streams["VideoStreamInfos"][1]["ID"].asInt(), 1);
    EXPECT_TRUE(streams["VideoStreamInfos"][0]["VideoEncodeInfo"]["Resolution"]["Width"].isInt());

    const Json::Value schedule = client_.Get(Url("/Channels/2/Storage/Schedule/Record")).Data();
    EXPECT_EQ(schedule["WeekPlan"]["Num"].asInt(), 7);
    const Json::Value& section = schedule["WeekPlan"]["Days"][0]["TimeSectionInfos"][1];
    EXPECT_EQ(section["Begin"].asString(), "18:00:00");
    EXPECT_TRUE(section["ArmingType"].isInt());

    const Json::Value statuses = client_.Get(Url("/Channels/System/RecordStatus")).Data();
    EXPECT_EQ(statuses["Nums"].asInt(), 16);
    EXPECT_EQ(statuses["Statuses"][3]["ID"].asInt(), 4);
    EXPECT_EQ(statuses["Statuses"][3]["RecordStatus"].asInt(), 0);  // channel 4 is offline

    EXPECT_EQ(client_.Get(Url("/IO/InputSwitches/BasicInfos")).Data()["Num"].asInt(), 8);
    EXPECT_EQ(client_.Get(Url("/IO/OutputSwitches/BasicInfos")).Data()["Num"].asInt(), 4);
    EXPECT_EQ(
        client_.Get(Url("/Channels/1/PTZ/Presets")).Data()["PresetInfos"][0]["Name"].asString(),
        "Gate");

    // The focus reader looks for Mode and Scene directly under "Response".
    const Json::Value focus = client_.Get(Url("/Channels/1/Image/FocusInfo")).Parsed()["Response"];
    EXPECT_TRUE(focus["Mode"].isInt());
    EXPECT_TRUE(focus["Scene"].isInt());
}

TEST_F(RecorderSimTest, ManualAlarmSwitchesAnOutputSeenInListAndStatus) {
    auto output_status = [this](int id) {
        const Json::Value list = client_.Get(Url("/IO/OutputSwitches/BasicInfos")).Data();
        const Json::Value alarm = client_.Get(Url("/IO/OutputSwitches/AlarmStatus")).Data();
        EXPECT_EQ(list["BasicInfos"][id - 1]["ID"].asInt(), id);
        EXPECT_EQ(alarm["AlarmStatusList"][id - 1]["ID"].asInt(), id);
        EXPECT_EQ(list["BasicInfos"][id - 1]["Status"],
                  alarm["AlarmStatusList"][id - 1]["AlarmStatus"]);
        return list["BasicInfos"][id - 1]["Status"].asInt();
    };
    EXPECT_EQ(output_status(2), 0);
    HttpResult on =
        client_.Put(Url("/IO/OutputSwitches/ManualAlarm"),
                    "{\n   \"AlarmAction\" : 1,\n   \"IDs\" : [ 2 ],\n   \"Num\" : 1\n}\n");
    ASSERT_EQ(on.status, 200);
    EXPECT_EQ(on.ResponseCode(), kCodeSucceed);
    EXPECT_EQ(output_status(2), 1);
    EXPECT_EQ(output_status(1), 0);
    client_.Put(Url("/IO/OutputSwitches/ManualAlarm"), R"({"Num":1,"AlarmAction":0,"IDs":[2]})");
    EXPECT_EQ(output_status(2), 0);
}

TEST_F(RecorderSimTest, WritesShowInLaterReads) {
    // Stream list: the writer sends 32 elements; only the first "Num" count.
    Json::Value streams = client_.Get(Url("/Channels/3/Media/Video/Streams/DetailInfos")).Data();
    streams["VideoStreamInfos"][0]["VideoEncodeInfo"]["BitRate"] = 2048;
    streams["VideoStreamInfos"][1]["VideoEncodeInfo"]["Resolution"]["Width"] = 640;
    for (int i = 2; i < 32; ++i) {
        streams["VideoStreamInfos"][i]["ID"] = 0;
    }
    Json::StreamWriterBuilder writer;
    EXPECT_EQ(client_
                  .Put(Url("/Channels/3/Media/Video/Streams/DetailInfos"),
                       Json::writeString(writer, streams))
                  .ResponseCode(),
              kCodeSucceed);
    Json::Value after = client_.Get(Url("/Channels/3/Media/Video/Streams/DetailInfos")).Data();
    EXPECT_EQ(after["Num"].asInt(), 2);
    EXPECT_EQ(after["VideoStreamInfos"][0]["VideoEncodeInfo"]["BitRate"].asInt(), 2048);
    EXPECT_EQ(after["VideoStreamInfos"][1]["VideoEncodeInfo"]["Resolution"]["Width"].asInt(), 640);

    client_.Put(Url("/Channels/3/Image/Enhance"),
                R"({"Brightness":60,"Contrast":0,"Saturation":0,"Sharpness":0,"ImageRotation":0,)"
                R"("2DNoiseReduce":7,"3DNoiseReduce":0,"ImageOffset":0})");
    Json::Value image = client_.Get(Url("/Channels/3/Image/Enhance")).Data();
    EXPECT_EQ(image["Brightness"].asInt(), 60);
    EXPECT_EQ(image["2DNoiseReduce"].asInt(), 7);

    // Switching the schedule off stops the channel's recording.
    Json::Value schedule = client_.Get(Url("/Channels/3/Storage/Schedule/Record")).Data();
    schedule["Enabled"] = 0;
    client_.Put(Url("/Channels/3/Storage/Schedule/Record"), Json::writeString(writer, schedule));
    EXPECT_EQ(client_.Get(Url("/Channels/3/Storage/Schedule/Record")).Data(), schedule);
    EXPECT_EQ(client_.Get(Url("/Channels/System/RecordStatus"))
                  .Data()["Statuses"][2]["RecordStatus"]
                  .asInt(),
              0);

    client_.Put(Url("/Channels/3/Smart/WorkingStatus"),
                R"({"EnableNum":2,"EnableIDs":[4,6,0,0],"DisableNum":0,"DisableIDs":[0,0]})");
    Json::Value smart = client_.Get(Url("/Channels/3/Smart/WorkingStatus")).Data();
    EXPECT_EQ(smart["EnableIDs"].size(), 2u);
    EXPECT_EQ(smart["EnableIDs"][1].asInt(), 6);
    EXPECT_EQ(smart["DisableNum"].asInt(), 0);

    EXPECT_EQ(
        client_.Put(Url("/Channels/1/PTZ/Presets/7"), R"({"ID":7,"Name":"Roof"})").ResponseCode(),
        kCodeSucceed);
    EXPECT_EQ(client_.Put(Url("/Channels/1/PTZ/Presets/7/Goto"), "").ResponseCode(), kCodeSucceed);
    Json::Value presets = client_.Get(Url("/Channels/1/PTZ/Presets")).Data();
    EXPECT_EQ(presets["Nums"].asInt(), 4);
    EXPECT_EQ(presets["PresetInfos"][3]["Name"].asString(), "Roof");
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["CurrentPreset"].asInt(), 7);
    EXPECT_EQ(client_.Request("DELETE", Url("/Channels/1/PTZ/Presets/7")).ResponseCode(),
              kCodeSucceed);
    EXPECT_EQ(client_.Get(Url("/Channels/1/PTZ/Presets")).Data()["Nums"].asInt(), 3);

    client_.Put(Url("/Channels/1/PTZ/PTZCtrl"), R"({"PTZCmd":1026,"Para1":5,"Para2":5,"Para3":0})");
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["LastCommand"]["PTZCmd"].asInt(), 1026);
    client_.Put(Url("/Channels/1/PTZ/RecordedPatrols/2/Start"), "");
    EXPECT_EQ(sim_.Channel(1)["PTZ"]["ActivePatrol"]["Kind"].asString(), "RecordedPatrol");
    client_.Put(Url("/Channels/1/PTZ/Patrols/0/Stop"), "");
    EXPECT_TRUE(sim_.Channel(1)["PTZ"]["ActivePatrol"].isNull());

    client_.Put(Url("/Channels/2/Image/FocusInfo"), R"({"Mode":2,"Scene":1})");
    Json::Value focus = client_.Get(Url("/Channels/2/Image/FocusInfo")).Parsed()["Response"];
    EXPECT_EQ(focus["Mode"].asInt(), 2);
    EXPECT_EQ(focus["Data"]["Scene"].asInt(), 1);
}

TEST_F(RecorderSimTest, BadRequestsAreRefusedWithoutChangingTheState) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        long http_status;
        int response_code;
    };
    const Case cases[] = {
        {"PUT", "/IO/OutputSwitches/ManualAlarm", "not json", 200, kCodeInvalidJson},
        {"PUT", "/IO/OutputSwitches/ManualAlarm", R"({"Num":1,"AlarmAction":1,"IDs":[2]} x)", 200,
         kCodeInvalidJson},
        {"PUT", "/IO/OutputSwitches/ManualAlarm", "", 200, kCodeInvalidJson},
        {"PUT", "/IO/OutputSwitches/ManualAlarm", R"({"Num":1,"AlarmAction":1,"IDs":[9]})", 200,
         kCodeInvalidParam},
        {"PUT", "/IO/OutputSwitches/ManualAlarm", R"({"Num":2,"AlarmAction":1,"IDs":[1,9]})", 200,
         kCodeInvalidParam},
        {"PUT", "/Channels/1/Image/Enhance", R"({"Brightness":"high"})", 200, kCodeInvalidParam},
        {"PUT", "/Channels/1/Media/Video/Streams/DetailInfos",
         R"({"Num":1,"VideoStreamInfos":[{"ID":7}]})", 200, kCodeInvalidParam},
        {"PUT", "/Channels/1/Storage/Schedule/Record", R"({"WeekPlan":{"Days":[{"ID":"x"}]}})", 200,
         kCodeInvalidParam},
        {"PUT", "/Channels/1/PTZ/Presets/9/Goto", "", 200, kCodeInvalidParam},
        {"PUT", "/Channels/1/PTZ/RecordedPatrols/-1/StopRecord", "", 200, kCodeInvalidParam},
        {"GET", "/Channels/17/Image/Enhance", "", 200, kCodeInvalidParam},
        {"GET", "/Channels/0/Media/Video/Streams/DetailInfos", "", 200, kCodeInvalidParam},
        {"GET", "/Channels/1/Media/Video/Streams/5/LiveStreamURL", "", 200, kCodeInvalidParam},
        {"GET", "/Channels/3/PTZ/Presets", "", 200, kCodeNotSupported},
        {"GET", "/Channels/99999999999/Image/Enhance", "", 200, kCodeInvalidParam},
        {"GET", "/No/Such/Thing", "", 404, kCodeNotSupported},
        {"DELETE", "/Channels/System/RecordStatus", "", 405, kCodeNotSupported},
    };
    const Json::Value before = sim_.State();
    for (const Case& c : cases) {
        HttpResult r = client_.Request(c.method, Url(c.path), c.body);
        EXPECT_EQ(r.status, c.http_status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(r.ResponseCode(), c.response_code) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(r.Parsed()["Response"]["ResponseURL"].asString(), kPrefix + c.path);
    }
    EXPECT_EQ(sim_.State(), before);
}

TEST_F(RecorderSimTest, BodyPaddedWithZeroBytesIsAccepted) {
    std::string body = R"({"Duration":60,"Type":65535})";
    body.resize(256, '\0');
    HttpResult r = client_.Request("POST", Url("/System/Event/Subscription"), body);
    EXPECT_EQ(r.ResponseCode(), kCodeSucceed);
    EXPECT_EQ(sim_.Log().back().body.size(), 256u);
}

TEST_F(RecorderSimTest, LiveStreamUrlIsConfigurablePerChannelAndStream) {
    ASSERT_TRUE(sim_.SetLiveStreamUrl(3, 1, "rtsp://127.0.0.1:8554/cam3sub"));
    EXPECT_EQ(client_.Get(Url("/Channels/3/Media/Video/Streams/1/LiveStreamURL"))
                  .Data()["URL"]
                  .asString(),
              "rtsp://127.0.0.1:8554/cam3sub");
    EXPECT_EQ(client_.Get(Url("/Channels/3/Media/Video/Streams/0/LiveStreamURL"))
                  .Data()["URL"]
                  .asString(),
              "rtsp://127.0.0.1:554/unicast/c3/s0/live");
    EXPECT_FALSE(sim_.SetLiveStreamUrl(17, 0, "rtsp://127.0.0.1/x"));
}

TEST_F(RecorderSimTest, TypedHelpersChangeWhatIsAnswered) {
    ASSERT_TRUE(sim_.SetChannelStatus(1, 0));
    ASSERT_TRUE(sim_.SetOutputStatus(4, 1));
    ASSERT_TRUE(sim_.SetInputStatus(1, 1));
    const Json::Value channels = client_.Get(Url("/Channels/System/ChannelDetailInfos")).Data();
    EXPECT_EQ(channels["DetailInfos"][0]["Status"].asInt(), 0);
    EXPECT_EQ(client_.Get(Url("/Channels/System/RecordStatus"))
                  .Data()["Statuses"][0]["RecordStatus"]
                  .asInt(),
              0);
    EXPECT_EQ(client_.Get(Url("/IO/OutputSwitches/AlarmStatus"))
                  .Data()["AlarmStatusList"][3]["AlarmStatus"]
                  .asInt(),
              1);
    EXPECT_EQ(
        client_.Get(Url("/IO/InputSwitches/BasicInfos")).Data()["BasicInfos"][0]["Status"].asInt(),
        1);
    EXPECT_FALSE(sim_.SetOutputStatus(5, 1));
}

TEST_F(RecorderSimTest, PartialStateIsCompletedAndWrongTypesAreRejected) {
    Json::Value state;
    state["Channels"][0]["ID"] = 1;
    state["Channels"][0]["Status"] = 0;
    state["Channels"][1]["ID"] = 2;
    ASSERT_TRUE(sim_.SetState(state));
    const Json::Value channels = client_.Get(Url("/Channels/System/ChannelDetailInfos")).Data();
    EXPECT_EQ(channels["Nums"].asInt(), 2);
    EXPECT_EQ(channels["DetailInfos"][0]["Status"].asInt(), 0);
    EXPECT_EQ(channels["DetailInfos"][1]["Name"].asString(), "Camera 02");
    EXPECT_EQ(client_.Get(Url("/IO/OutputSwitches/BasicInfos")).Data()["Num"].asInt(), 4);

    Json::Value wrong;
    wrong["Channels"][0]["ID"] = 1;
    wrong["Channels"][0]["VideoStreams"] = "none";
    std::string error;
    EXPECT_FALSE(sim_.SetState(wrong, &error));
    EXPECT_NE(error.find("VideoStreams"), std::string::npos) << error;
    EXPECT_EQ(sim_.State()["Channels"].size(), 2u);
}

// ---- Event subscription and long polling ----

TEST_F(RecorderSimTest, SubscriptionAnswersAtOnce) {
    HttpResult r = client_.Request("POST", Url("/System/Event/Subscription"),
                                   R"({"Type":65535,"Duration":60})");
    const Json::Value data = r.Data();
    EXPECT_EQ(data["ID"].asInt(), 1);
    EXPECT_EQ(data["Reference"].asString(),
              sim_.BaseUrl() + kPrefix + "/System/Event/Subscription/1");
    EXPECT_EQ(data["TerminationTime"].asInt64() - data["CurrentTime"].asInt64(), 60);
    EXPECT_FALSE(data.isMember("Events"));
    EXPECT_EQ(client_.Request("DELETE", Url("/System/Event/Subscription/1")).ResponseCode(),
              kCodeSucceed);
}

TEST_F(RecorderSimTest, LongPollIsHeldUntilAnEvent) {
    sim_.SetPollTimeout(milliseconds(5000));
    auto poll = std::async(std::launch::async, [this] {
        CurlClient c;
        c.SetLogin(sim_.user(), sim_.password());
        return c.Request("POST", Url("/System/Event/Subscription"),
                         R"({"Type":65535,"Duration":30})", {"Connection: close"});
    });
    ASSERT_TRUE(
        sim_.WaitForRequests(2, milliseconds(3000), kPrefix + "/System/Event/Subscription"));
    EXPECT_EQ(poll.wait_for(milliseconds(100)), std::future_status::timeout);
    Json::Value event;
    event["Type"] = "MotionAlarm";
    sim_.PushEvent(event);
    HttpResult r = poll.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Data()["Events"][0]["Type"].asString(), "MotionAlarm");
    EXPECT_TRUE(r.Data()["ID"].isInt());
    EXPECT_NE(r.headers.find("Connection: close"), std::string::npos);
}

TEST_F(RecorderSimTest, LongPollWithoutEventEndsAtThePollTimeout) {
    sim_.SetPollTimeout(milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    HttpResult r = client_.Request("POST", Url("/System/Event/Subscription"),
                                   R"({"Type":65535,"Duration":30})", {"Connection: close"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Data()["Events"].isArray());
    EXPECT_EQ(r.Data()["Events"].size(), 0u);
}

// ---- Faults ----

TEST_F(RecorderSimTest, StatusFaultForOneRequestLeavesTheStateAlone) {
    const std::string path = kPrefix + "/IO/OutputSwitches/ManualAlarm";
    sim_.AddFault(Fault::Status(path, 500).Times(1));
    const char* body = R"({"Num":1,"AlarmAction":1,"IDs":[1]})";
    HttpResult first = client_.Put(Url("/IO/OutputSwitches/ManualAlarm"), body);
    EXPECT_EQ(first.status, 500);
    EXPECT_NE(first.ResponseCode(), kCodeSucceed);
    EXPECT_EQ(sim_.State()["AlarmOutputs"][0]["Status"].asInt(), 0);
    EXPECT_EQ(sim_.Log().back().fault, "status");
    EXPECT_EQ(client_.Put(Url("/IO/OutputSwitches/ManualAlarm"), body).status, 200);
    EXPECT_EQ(sim_.State()["AlarmOutputs"][0]["Status"].asInt(), 1);
}

TEST_F(RecorderSimTest, ContentFaultsChangeTheAnswer) {
    const std::string path = kPrefix + "/System/DeviceInfo";
    struct Case {
        const char* name;
        Fault fault;
        long status;
        std::function<void(const HttpResult&)> check;
    };
    const Case cases[] = {
        {"garbage", Fault::RawBody(path, "<html>garbage"), 200,
         [](const HttpResult& r) { EXPECT_EQ(r.body, "<html>garbage"); }},
        {"refused login", Fault::Refusal(path, 1, 50808, "Locked"), 200,
         [](const HttpResult& r) {
             const Json::Value response = r.Parsed()["Response"];
             EXPECT_EQ(response["ResponseCode"].asInt(), 1);
             EXPECT_EQ(response["StatusCode"].asInt(), 50808);
             EXPECT_EQ(response["ResponseString"].asString(), "Locked");
             EXPECT_EQ(response["Data"].size(), 0u);
         }},
        {"599 keeps the answer", Fault::Status(path, 599), 599,
         [](const HttpResult& r) { EXPECT_TRUE(r.Data().isMember("HardwareID")); }},
        {"oversized", Fault::Oversized(path, 70000), 200,
         [](const HttpResult& r) {
             EXPECT_GE(r.body.size(), 70000u);
             EXPECT_TRUE(r.Data().isMember("HardwareID"));
         }},
    };
    for (const Case& c : cases) {
        const int id = sim_.AddFault(c.fault);
        HttpResult r = client_.Get(Url("/System/DeviceInfo"));
        EXPECT_EQ(r.status, c.status) << c.name;
        c.check(r);
        sim_.RemoveFault(id);
    }
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 200);
}

TEST_F(RecorderSimTest, AnswerIsCutAfterTheGivenBytes) {
    const std::string path = kPrefix + "/Channels/System/ChannelDetailInfos";
    for (const Fault& fault : {Fault::CloseAfter(path, 40), Fault::ResetAfter(path, 40)}) {
        const int id = sim_.AddFault(fault);
        HttpResult r = client_.Get(Url("/Channels/System/ChannelDetailInfos"));
        EXPECT_NE(r.code, CURLE_OK) << fault.reset;
        const LoggedRequest last = sim_.Log().back();
        EXPECT_EQ(last.fault, fault.reset ? "reset" : "close");
        // The 401 answer before it came whole; this one stopped at 40 bytes.
        const size_t second = r.headers.rfind("HTTP/1.1 200");
        ASSERT_NE(second, std::string::npos) << r.headers;
        EXPECT_LE(r.headers.size() - second + r.body.size(), 40u);
        sim_.RemoveFault(id);
    }
}

TEST_F(RecorderSimTest, HangingRequestIsReleasedByStop) {
    const std::string path = kPrefix + "/System/DeviceInfo";
    sim_.AddFault(Fault::Hang(path));
    auto request = std::async(std::launch::async, [this] {
        CurlClient c;
        c.SetLogin(sim_.user(), sim_.password());
        c.SetTimeoutMs(20000);
        return c.Get(Url("/System/DeviceInfo"));
    });
    ASSERT_TRUE(sim_.WaitForRequests(2, milliseconds(3000), path));
    EXPECT_EQ(request.wait_for(milliseconds(200)), std::future_status::timeout);
    const auto start = std::chrono::steady_clock::now();
    sim_.Stop();
    ASSERT_EQ(request.wait_for(milliseconds(3000)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
    HttpResult r = request.get();
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_NE(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(sim_.Log().back().status, 0);
    EXPECT_EQ(sim_.Log().back().fault, "hang");
}

TEST_F(RecorderSimTest, UnauthorizedForeverRefusesGoodCredentials) {
    sim_.AddFault(Fault::UnauthorizedForever(kPrefix + "/System/DeviceInfo"));
    EXPECT_EQ(client_.Get(Url("/System/DeviceInfo")).status, 401);
    EXPECT_TRUE(sim_.Log().back().authenticated);
    EXPECT_EQ(sim_.Log().back().status, 401);
    EXPECT_EQ(client_.Get(Url("/Network/Interfaces")).status, 200);
}

TEST_F(RecorderSimTest, FaultsMatchByPrefixRegexMethodAndBeforeAuth) {
    sim_.AddFault(Fault::Status(kPrefix + "/IO/", 503).Prefix().ForMethod("GET"));
    sim_.AddFault(Fault::Status("Channels/[0-9]+/PTZ/", 502).Regex());
    EXPECT_EQ(client_.Get(Url("/IO/InputSwitches/BasicInfos")).status, 503);
    EXPECT_EQ(client_.Get(Url("/IO/OutputSwitches/AlarmStatus")).status, 503);
    EXPECT_EQ(
        client_.Put(Url("/IO/OutputSwitches/ManualAlarm"), R"({"Num":1,"AlarmAction":0,"IDs":[1]})")
            .status,
        200);
    EXPECT_EQ(client_.Get(Url("/Channels/2/PTZ/Presets")).status, 502);
    EXPECT_EQ(client_.Get(Url("/Channels/2/Image/FocusInfo")).status, 200);

    // Without BeforeAuth the 401 round is untouched; with it the first
    // request already gets the fault.
    sim_.AddFault(Fault::Status(kPrefix + "/System/DeviceInfo", 503).BeforeAuth().Times(1));
    CurlClient anonymous;
    EXPECT_EQ(anonymous.Get(Url("/System/DeviceInfo")).status, 503);
    EXPECT_EQ(anonymous.Get(Url("/System/DeviceInfo")).status, 401);
}

TEST_F(RecorderSimTest, DelayedAnswerStillArrives) {
    sim_.AddFault(Fault::Delay(kPrefix + "/System/DeviceInfo", 300));
    const auto start = std::chrono::steady_clock::now();
    HttpResult r = client_.Get(Url("/System/DeviceInfo"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(sim_.Log().back().fault, "delay");
}

// ---- Request log ----

TEST_F(RecorderSimTest, LogKeepsHeadersInReceivedOrderAndSpelling) {
    const std::string request =
        "GET /LAPI/V1.0/System/DeviceInfo HTTP/1.1\r\n"
        "Host: 127.0.0.1:" +
        std::to_string(sim_.port()) +
        "\r\n"
        "User-Agent: DrexaULAPI\r\n"
        "Connection:keep-alive\r\n"
        "Cache-Control: no-cache\r\n"
        "Accept-Encoding: gzip, deflate\r\n"
        "Accept: text/html, application/xhtml+xml\r\n"
        "Connection: close\r\n"
        "\r\n";
    RawReply reply = RawExchange(sim_.port(), request);
    EXPECT_EQ(reply.data.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << reply.data;
    EXPECT_TRUE(reply.closed_by_server);
    ASSERT_EQ(sim_.Log().size(), 1u);
    const LoggedRequest entry = sim_.Log()[0];
    const HeaderList expected = {
        {"Host", "127.0.0.1:" + std::to_string(sim_.port())},
        {"User-Agent", "DrexaULAPI"},
        {"Connection", "keep-alive"},
        {"Cache-Control", "no-cache"},
        {"Accept-Encoding", "gzip, deflate"},
        {"Accept", "text/html, application/xhtml+xml"},
        {"Connection", "close"},
    };
    EXPECT_EQ(entry.headers, expected);
    EXPECT_EQ(entry.raw_head, request.substr(0, request.size() - 2));
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.target, "/LAPI/V1.0/System/DeviceInfo");
    EXPECT_EQ(entry.sequence, 1u);
}

TEST_F(RecorderSimTest, AnswersAreNeverCompressed) {
    HttpResult r = client_.Request("GET", Url("/Channels/System/ChannelDetailInfos"), "",
                                   {"Accept-Encoding: gzip, deflate, br"});
    EXPECT_EQ(r.headers.find("Content-Encoding"), std::string::npos);
    EXPECT_EQ(r.Data()["Nums"].asInt(), 16);
}

TEST_F(RecorderSimTest, LogCanBeCountedWaitedForAndCleared) {
    // Fresh clients: each request takes a 401 round first.
    CurlClient().Get(Url("/System/DeviceInfo"));
    CurlClient first;
    first.SetLogin(sim_.user(), sim_.password());
    first.Get(Url("/System/DeviceInfo"));
    CurlClient second;
    second.SetLogin(sim_.user(), sim_.password());
    second.Put(Url("/Channels/1/Image/FocusInfo"), R"({"Mode":1})");
    EXPECT_EQ(sim_.Count(), 5u);
    EXPECT_EQ(sim_.Count(kPrefix + "/System/DeviceInfo"), 3u);
    EXPECT_EQ(sim_.Count(kPrefix + "/Channels/1/Image/FocusInfo", "PUT"), 2u);
    EXPECT_EQ(sim_.Count("", "DELETE"), 0u);
    EXPECT_TRUE(sim_.WaitForRequests(5, milliseconds(50)));
    EXPECT_FALSE(sim_.WaitForRequests(6, milliseconds(50)));
    sim_.ClearLog();
    EXPECT_EQ(sim_.Count(), 0u);
}

// ---- CGI path ----

TEST_F(RecorderSimTest, CgiPathChecksBasicAuthentication) {
    const std::string url = sim_.BaseUrl() + "/cgi-bin/setcruise.cgi?startcruise=0";
    CurlClient basic;
    basic.SetLogin(sim_.user(), sim_.password(), false);
    HttpResult ok = basic.Get(url);
    EXPECT_EQ(ok.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok.headers;
    const LoggedRequest entry = sim_.Log().back();
    EXPECT_TRUE(entry.authenticated);
    EXPECT_EQ(entry.target, "/cgi-bin/setcruise.cgi?startcruise=0");
    EXPECT_EQ(entry.Header("Authorization"), "Basic YWRtaW46YWRtaW4xMjM=");
    EXPECT_EQ(entry.Header("Host"), "127.0.0.1:" + std::to_string(sim_.port()));

    CurlClient wrong;
    wrong.SetLogin(sim_.user(), "nope", false);
    HttpResult refused = wrong.Get(url);
    EXPECT_EQ(refused.headers.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << refused.headers;
    EXPECT_NE(refused.headers.find("WWW-Authenticate: Basic realm="), std::string::npos);
    EXPECT_FALSE(sim_.Log().back().authenticated);
}

std::string CgiRequest(int port, const std::string& path, const std::string& credentials) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic " +
           credentials + "\r\n\r\n";
}

TEST_F(RecorderSimTest, CgiAnswerOnAPlainSocketEndsWithTheConnection) {
    const std::string path = "/cgi-bin/com/ptz.cgi?gotoserverautopanno=1";
    RawReply reply =
        RawExchange(sim_.port(), CgiRequest(sim_.port(), path, "YWRtaW46YWRtaW4xMjM="));
    EXPECT_TRUE(reply.closed_by_server);
    EXPECT_NE(reply.data.find("200 OK"), std::string::npos);

    sim_.AddFault(Fault::Oversized(path, 5000).Times(1));
    reply = RawExchange(sim_.port(), CgiRequest(sim_.port(), path, "YWRtaW46YWRtaW4xMjM="));
    EXPECT_GT(reply.data.size(), 4096u);

    sim_.AddFault(Fault::CloseAfter(path, 20).Times(1));
    reply = RawExchange(sim_.port(), CgiRequest(sim_.port(), path, "YWRtaW46YWRtaW4xMjM="));
    EXPECT_TRUE(reply.closed_by_server);
    EXPECT_EQ(reply.data.size(), 20u);
    EXPECT_EQ(reply.data.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(RecorderSimStartTest, PortInUseOrBadStateFailsToStart) {
    RecorderSim first;
    ASSERT_TRUE(first.Start());
    RecorderSimOptions same_port;
    same_port.port = first.port();
    RecorderSim second(same_port);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find(std::to_string(first.port())), std::string::npos) << error;

    RecorderSimOptions bad_state;
    bad_state.state = "not an object";
    RecorderSim third(bad_state);
    EXPECT_FALSE(third.Start(&error));
    EXPECT_FALSE(first.Start(&error));  // once only
    EXPECT_EQ(first.AddFault(Fault::Status("/x", 500).Times(0)), -1);
    EXPECT_EQ(first.AddFault(Fault::Status("(", 500).Regex()), -1);
}

}  // namespace
}  // namespace korb::sim
