// Logins and the profile query of the Windows module against the native
// simulator: what the host is handed, what refusals give, and the Digest
// exchange as the recorder sees it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/built_in_recorder.h"
#include "plugin/onvif_set_info_main.h"
#include "sim_module_test.h"

namespace korb::wine {
namespace {

constexpr char kChannelList[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";

TEST_F(SimModuleTest, LoginHandsTheHostTheCamInfoByteForByte) {
    const host::ConnectCall call = Connect(SimLogin(sim_.password()));
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.reason, 0);
    EXPECT_EQ(index_, 0);
    ASSERT_NE(object_, nullptr);
    EXPECT_EQ(call.object, object_);
    ASSERT_TRUE(call.hasCamInfo);
    EXPECT_EQ(e2e::FirstDifferentByte(call.camInfo, e2e::ExpectedCamInfo()), sizeof(CamInfo));
    EXPECT_NE(object_->m_pConnection, nullptr);
    EXPECT_NE(object_->m_pVideo, nullptr);
    EXPECT_NE(object_->m_pIOCtrl, nullptr);
    EXPECT_NE(object_->m_pPTZ, nullptr);
    EXPECT_TRUE(capture_->WaitFor("[DX-KORB] Login OK. IP=127.0.0.1, Index=0", 1, 2000));
}

TEST_F(SimModuleTest, RefusedLoginsTellTheHostWhy) {
    struct Case {
        const char* what;
        bool refusal;  // the recorder refuses the channel list (locked account)
        bool right_password;
        int32_t status;
    } const cases[] = {
        {"refused by the recorder", true, true, 2},
        {"wrong password", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refusal) {
            Json::Value fault(Json::objectValue);
            fault["Path"] = kChannelList;
            fault["Refuse"] = true;
            fault["ResponseCode"] = 1;
            fault["StatusCode"] = 50808;
            fault["ResponseString"] = "locked";
            fault["Times"] = 1;
            ASSERT_TRUE(sim_.AddFault(fault)) << sim_.error();
        }
        const host::ConnectCall call =
            Connect(SimLogin(c.right_password ? sim_.password() : "not-the-password"));
        EXPECT_EQ(call.status, c.status);
        EXPECT_EQ(call.reason, 512);
        EXPECT_EQ(call.object, nullptr);
        EXPECT_FALSE(call.hasCamInfo);
    }
    EXPECT_EQ(index_, -1);
}

// The parameters of a Digest Authorization header, in their order.
std::vector<std::pair<std::string, std::string>> DigestParameters(const std::string& header) {
    std::vector<std::pair<std::string, std::string>> out;
    static const std::regex parameter(R"(\s*([a-z]+)=(\"([^\"]*)\"|[^,\s]*)\s*,?)");
    if (header.compare(0, 7, "Digest ") != 0) {
        return out;
    }
    const std::string rest = header.substr(7);
    for (std::sregex_iterator it(rest.begin(), rest.end(), parameter), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.emplace_back(m[1].str(), m[3].matched ? m[3].str() : m[2].str());
    }
    return out;
}

class DigestTest : public SimModuleTest {
protected:
    DigestTest() : SimModuleTest(true) {}
};

TEST_F(DigestTest, ExchangeAsTheRecorderSeesIt) {
    for (bool opaque : {false, true}) {
        SCOPED_TRACE(opaque ? "with an opaque" : "without an opaque");
        Json::Value settings(Json::objectValue);
        settings["DigestOpaque"] = opaque;
        ASSERT_TRUE(sim_.Settings(settings)) << sim_.error();
        ASSERT_TRUE(sim_.ClearLog());
        ASSERT_EQ(Connect(SimLogin(sim_.password())).status, 0);
        exports().DURerIDisconnect(index_);
        index_ = -1;
        clock_->Advance(61000);  // the next login asks the recorder again

        const std::vector<LoggedRequest> log = sim_.Log();
        ASSERT_GE(log.size(), 2u);
        // The recorder answers the first request of a session with 401.
        EXPECT_EQ(log[0].target, kChannelList);
        EXPECT_EQ(log[0].Header("Authorization"), "");
        EXPECT_EQ(log[0].status, 401);

        std::vector<std::string> names = {"username", "realm", "nonce", "uri",   "algorithm",
                                          "response", "qop",   "nc",    "cnonce"};
        if (opaque) {
            names.push_back("opaque");
        }
        std::string last_nc;
        for (const LoggedRequest& r : log) {
            SCOPED_TRACE(r.method + " " + r.target);
            const std::string authorization = r.Header("Authorization");
            if (authorization.empty()) {
                EXPECT_EQ(r.status, 401);
                continue;
            }
            EXPECT_TRUE(r.authenticated);
            EXPECT_EQ(r.status, 200);
            std::vector<std::string> seen;
            std::map<std::string, std::string> values;
            for (const auto& [name, value] : DigestParameters(authorization)) {
                seen.push_back(name);
                values[name] = value;
            }
            EXPECT_EQ(seen, names) << authorization;
            EXPECT_EQ(values["username"], sim_.user());
            EXPECT_EQ(values["realm"], "KORB-NVR");
            EXPECT_EQ(values["uri"], r.target);
            EXPECT_EQ(values["algorithm"], "MD5");
            EXPECT_EQ(values["qop"], "auth");
            EXPECT_TRUE(std::regex_match(values["response"], std::regex("[0-9a-f]{32}")));
            EXPECT_TRUE(std::regex_match(values["nc"], std::regex("[0-9a-f]{8}")));
            EXPECT_FALSE(values["cnonce"].empty());
            // The count is the module's and grows with every answered
            // challenge (eight digits: the texts compare as the numbers do).
            EXPECT_GT(values["nc"], last_nc);
            last_nc = values["nc"];
        }
    }
}

TEST_F(SimModuleTest, ProfileQueryListsTheRecordersStreams) {
    constexpr size_t kEntries = 40;
    ProfileQuery query;
    std::memset(&query, 0, sizeof(query));
    std::memcpy(query.address, "127.0.0.1", 9);
    query.port = sim_.port();
    std::memcpy(query.userName, sim_.user().data(), sim_.user().size());
    std::memcpy(query.password, sim_.password().data(), sim_.password().size());
    ProfileEntry entries[kEntries];
    std::memset(entries, 0x5A, sizeof(entries));
    ProfileQueryParam param{0, &query, entries, kEntries, 0};
    EXPECT_EQ(exports().DURerISetInfo(366, &param), 1);
    // The built-in recorder's 13 online channels (4, 9 and 13 are offline),
    // two streams each, named by their channel numbers.
    std::vector<std::string> want, got;
    for (int n = 1; n <= 16; ++n) {
        if (n != 4 && n != 9 && n != 13) {
            want.push_back("CH" + std::to_string(n) + "_0");
            want.push_back("CH" + std::to_string(n) + "_1");
        }
    }
    for (size_t i = 0; i < want.size(); ++i) {
        got.emplace_back(entries[i].name, strnlen(entries[i].name, 64));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(static_cast<uint8_t>(entries[26].name[0]), 0x5A);  // nothing past the list
    EXPECT_EQ(capture_->Count("[DX-KORB] OnvifSetInfoMain::GetProfileAndImage"), 1u);
}

// The RTSP client library comes and goes with KORB.dll: loaded while it is
// (the login's camera creates its library object, the disconnect releases
// it), freed once the host unloads KORB.dll, and loaded again when the host
// loads KORB.dll again.
TEST_F(SimModuleTest, RtspLibraryIsFreedWithTheModule) {
    const wchar_t kLibrary[] = L"DrexaRTSP_Client.dll";
    auto loginAndUnload = [&] {
        ASSERT_NO_FATAL_FAILURE(Login());
        EXPECT_EQ(exports().DURerIDisconnect(index_), 0);
        index_ = -1;
        object_ = nullptr;
        module_.reset();
    };
    EXPECT_NE(GetModuleHandleW(L"KORB.dll"), nullptr);
    EXPECT_NE(GetModuleHandleW(kLibrary), nullptr);
    ASSERT_NO_FATAL_FAILURE(loginAndUnload());
    EXPECT_EQ(GetModuleHandleW(L"KORB.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr);

    std::string error;
    module_ = host::PluginModule::Load(Path(), &error, host::LoadOptions{true});
    ASSERT_NE(module_, nullptr) << error;
    EXPECT_NE(GetModuleHandleW(kLibrary), nullptr);
    ASSERT_NO_FATAL_FAILURE(loginAndUnload());
    EXPECT_EQ(GetModuleHandleW(kLibrary), nullptr);
}

}  // namespace
}  // namespace korb::wine
