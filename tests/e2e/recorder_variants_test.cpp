// Logins through the staged module against recorders as real ones behave:
// every form of Digest challenge that real recorders, cameras and RFC 7616
// servers send, with a strict nonce count, each giving the complete camera
// information; the forms the plug-in does not speak fail with their line.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <ostream>
#include <string>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "recorder_sim.h"
#include "recording_callbacks.h"

namespace korb::e2e {
namespace {

// The fields of an Authorization header, names as sent, quotes removed.
std::map<std::string, std::string> DigestFields(const std::string& value) {
    std::map<std::string, std::string> fields;
    size_t pos = value.find(' ');
    while (pos != std::string::npos && pos < value.size()) {
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == ',')) {
            ++pos;
        }
        const size_t eq = value.find('=', pos);
        if (eq == std::string::npos) {
            break;
        }
        const std::string name = value.substr(pos, eq - pos);
        pos = eq + 1;
        std::string v;
        if (pos < value.size() && value[pos] == '"') {
            for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
                if (value[pos] == '\\' && pos + 1 < value.size()) {
                    ++pos;
                }
                v.push_back(value[pos]);
            }
            ++pos;
        } else {
            const size_t comma = value.find(',', pos);
            v = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            pos = comma;
        }
        fields[name] = v;
    }
    return fields;
}

class RecorderVariantTest : public StagedModuleTest {
protected:
    void SetUp() override {
        StagedModuleTest::SetUp();
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        sim_.SetStrictNonceCount(true);
    }

    host::ConnectCall Login(const char* channel, int32_t* index) {
        LoginInfo login =
            host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), sim_.password(), channel);
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        *index = exports().DURerIConnect(&login, &callback, &object);
        EXPECT_EQ(callback.Count(), 1u);
        return callback.Count() > 0 ? callback.Calls()[0] : host::ConnectCall{};
    }

    // The built-in recorder's information, all of it.
    static void ExpectCompleteCameraInformation(const CamInfo& info, const std::string& what) {
        EXPECT_STREQ(info.modelName, "KORB-NVR-16") << what;
        EXPECT_EQ(info.cameraCount, 16u) << what;
        EXPECT_EQ(info.inputCount, 8u) << what;
        EXPECT_EQ(info.outputCount, 4u) << what;
        const uint8_t mac[6] = {0x48, 0xea, 0x63, 0x10, 0x20, 0x01};
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.mac[0]), 6),
                  std::string(reinterpret_cast<const char*>(mac), 6))
            << what;
        EXPECT_STREQ(info.cameras[0].name, "Camera 01") << what;
    }

    sim::RecorderSim sim_;
};

struct VariantCase {
    sim::ChallengeVariant variant;
    const char* algorithm;  // in the answer
    bool qop;               // qop, nc and cnonce in the answer
};

void PrintTo(const VariantCase& c, std::ostream* os) {
    *os << sim::ChallengeVariantName(c.variant);
}

class ChallengeVariantLoginTest : public RecorderVariantTest,
                                  public ::testing::WithParamInterface<VariantCase> {};

// The first login of a fresh process: its first Digest answer counts from
// 00000001, as a strict server wants, and the camera information is whole.
TEST_P(ChallengeVariantLoginTest, LogsInWithCompleteCameraInformation) {
    const VariantCase& c = GetParam();
    const std::string name = sim::ChallengeVariantName(c.variant);
    sim_.SetChallengeVariant(c.variant);
    int32_t index = -1;
    const host::ConnectCall call = Login("CH1_0", &index);
    ASSERT_EQ(call.status, 0) << name << "\n" << capture_->Text();
    EXPECT_GE(index, 0);
    ExpectCompleteCameraInformation(call.camInfo, name);

    bool first = true;
    for (const sim::LoggedRequest& r : sim_.Log()) {
        if (!r.HasHeader("Authorization")) {
            continue;
        }
        EXPECT_TRUE(r.authenticated) << name << ": " << r.Header("Authorization");
        auto f = DigestFields(r.Header("Authorization"));
        EXPECT_EQ(f["algorithm"], c.algorithm) << name;
        EXPECT_EQ(f.count("qop") + f.count("nc") + f.count("cnonce"), c.qop ? 3u : 0u) << name;
        if (first && c.qop) {
            EXPECT_EQ(f["nc"], "00000001") << name;
            EXPECT_EQ(f["cnonce"].substr(30), "01") << name;
        }
        first = false;
    }
    EXPECT_FALSE(first) << "no Digest answer was sent";
    exports().DURerIDisconnect(index);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ChallengeVariantLoginTest,
    ::testing::Values(VariantCase{sim::ChallengeVariant::kStandard, "MD5", true},
                      VariantCase{sim::ChallengeVariant::kBasicFirst, "MD5", true},
                      VariantCase{sim::ChallengeVariant::kOtherCase, "MD5", true},
                      VariantCase{sim::ChallengeVariant::kEscapedRealm, "MD5", true},
                      VariantCase{sim::ChallengeVariant::kNoQop, "MD5", false},
                      VariantCase{sim::ChallengeVariant::kAuthAndAuthInt, "MD5", true},
                      VariantCase{sim::ChallengeVariant::kSha256Only, "SHA-256", true}),
    [](const ::testing::TestParamInfo<VariantCase>& info) {
        std::string n = sim::ChallengeVariantName(info.param.variant);
        for (char& ch : n) {
            ch = ch == '-' ? '_' : ch;
        }
        return n;
    });

// A recorder whose nonces go stale mid-login (every second valid answer):
// each stale answer gets one more round with the new nonce, and the login
// has the whole camera information.
TEST_F(RecorderVariantTest, NoncesGoneStaleMidLoginAreAnsweredAgain) {
    sim_.SetStaleEvery(2);
    int32_t index = -1;
    const host::ConnectCall call = Login("CH1_0", &index);
    ASSERT_EQ(call.status, 0) << capture_->Text();
    ExpectCompleteCameraInformation(call.camInfo, "stale every second answer");
    const size_t stale = capture_->Count("[DX-KORB] The recorder's nonce went stale");
    EXPECT_GE(stale, 2u);
    EXPECT_EQ(capture_->Count("called its new nonce stale too"), 0u);
    exports().DURerIDisconnect(index);
}

// The channel list of 256 channels with names of the longest length (over
// 100 kB) arrives whole: the first and the last channel log in.
TEST_F(RecorderVariantTest, RecorderOf256ChannelsLogsInToItsFirstAndLastChannel) {
    Json::Value state = sim::RecorderSim::StateWithChannels(256, 63);
    // Only the last channel's entry has DeviceType 2, which sets word 2580.
    state["Channels"][0]["DeviceType"] = 1;
    state["Channels"][1]["DeviceType"] = 1;
    state["Channels"][255]["DeviceType"] = 2;
    std::string error;
    ASSERT_TRUE(sim_.SetState(state, &error)) << error;
    for (const char* channel : {"CH1_0", "CH256_0"}) {
        int32_t index = -1;
        const host::ConnectCall call = Login(channel, &index);
        ASSERT_EQ(call.status, 0) << channel << "\n" << capture_->Text();
        EXPECT_EQ(call.camInfo.cameraCount, 256u) << channel;
        EXPECT_STREQ(call.camInfo.modelName, "KORB-NVR-16") << channel;
        EXPECT_EQ(call.camInfo.inputCount, 8u) << channel;
        EXPECT_EQ(std::string(call.camInfo.cameras[15].name),
                  state["Channels"][15]["Name"].asString().substr(0, 31))
            << channel;
        // Word 2580 comes from the camera's own channel entry.
        EXPECT_EQ(call.camInfo.value2580, std::string(channel) == "CH256_0" ? 1u : 0u) << channel;
        exports().DURerIDisconnect(index);
    }
    for (const sim::LoggedRequest& r : sim_.Log()) {
        EXPECT_NE(r.status, 0) << r.target;
    }
    EXPECT_EQ(capture_->Count("exceeds the limit"), 0u);
    EXPECT_EQ(capture_->Count("not a JSON envelope"), 0u);
}

}  // namespace
}  // namespace korb::e2e
