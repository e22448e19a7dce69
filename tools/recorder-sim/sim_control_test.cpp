// The control interface: what a test in another process can do to the
// simulator, and what it is refused.
#include <gtest/gtest.h>

#include <string>

#include "recorder_sim.h"
#include "sim_control.h"
#include "sim_test_client.h"

namespace korb::sim {
namespace {

using korb::sim::testing::CurlClient;
using korb::sim::testing::HttpResult;

class SimControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        ASSERT_TRUE(control_.Start("127.0.0.1", 0, &error)) << error;
        recorder_.SetLogin(sim_.user(), sim_.password());
    }

    HttpResult Control(const std::string& method, const std::string& path,
                       const std::string& body = std::string()) {
        return control_client_.Request(
            method, "http://127.0.0.1:" + std::to_string(control_.port()) + path, body);
    }
    HttpResult Recorder(const std::string& path) {
        return recorder_.Get(sim_.BaseUrl() + "/LAPI/V1.0" + path);
    }

    RecorderSim sim_;
    SimControl control_{&sim_};
    CurlClient control_client_;
    CurlClient recorder_;
};

TEST_F(SimControlTest, FaultsSettingsAndStateReachTheSimulator) {
    EXPECT_EQ(Control("GET", "/settings").Parsed()["Password"].asString(), "admin123");
    EXPECT_EQ(Control("GET", "/settings").Parsed()["Port"].asInt(), sim_.port());

    HttpResult added =
        Control("POST", "/faults", R"({"Path":"/LAPI/V1.0/System/DeviceInfo","Status":503})");
    ASSERT_EQ(added.status, 200);
    EXPECT_GE(added.Parsed()["ID"].asInt(), 0);
    EXPECT_EQ(Recorder("/System/DeviceInfo").status, 503);
    EXPECT_EQ(Control("DELETE", "/faults").status, 200);
    EXPECT_EQ(Recorder("/System/DeviceInfo").status, 200);

    EXPECT_EQ(Control("PUT", "/outputs/2", R"({"Status":1})").status, 200);
    EXPECT_EQ(sim_.State()["AlarmOutputs"][1]["Status"].asInt(), 1);
    EXPECT_EQ(Control("PUT", "/channels/2/record-status", R"({"Status":0})").status, 200);
    EXPECT_EQ(Control("GET", "/channels/2").Parsed()["RecordStatus"],
              sim_.Channel(2)["RecordStatus"]);
    EXPECT_EQ(Control("PUT", "/outputs/99", R"({"Status":1})").status, 404);

    EXPECT_EQ(Control("PUT", "/settings", R"({"Password":"changed"})").status, 200);
    EXPECT_EQ(sim_.password(), "changed");
    EXPECT_EQ(Control("PUT", "/settings", R"({"TellNonceLifetime":true,"Challenge":"basic-only"})")
                  .status,
              200);
    EXPECT_TRUE(sim_.State()["Settings"]["TellNonceLifetime"].asBool());
    EXPECT_EQ(sim_.State()["Settings"]["DigestVariant"].asString(), "basic-only");
    EXPECT_EQ(Control("PUT", "/settings", R"({"TellNonceLifetime":1})").status, 400);
}

TEST_F(SimControlTest, LogComesInArrivalOrderWithHeadersAsReceived) {
    ASSERT_EQ(Recorder("/System/DeviceInfo").status, 200);
    EXPECT_TRUE(Control("GET", "/wait?count=2&path=/LAPI/V1.0/System/DeviceInfo&timeout_ms=1000")
                    .Parsed()["Reached"]
                    .asBool());
    EXPECT_FALSE(Control("GET", "/wait?count=3&timeout_ms=10").Parsed()["Reached"].asBool());
    const Json::Value log = Control("GET", "/log").Parsed();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["Status"].asInt(), 401);
    EXPECT_FALSE(log[0]["Authenticated"].asBool());
    EXPECT_EQ(log[1]["Status"].asInt(), 200);
    EXPECT_TRUE(log[1]["Authenticated"].asBool());
    EXPECT_EQ(log[1]["Target"].asString(), "/LAPI/V1.0/System/DeviceInfo");
    EXPECT_EQ(log[1]["Headers"][0][0].asString(), "Host");
    EXPECT_EQ(log[1]["RawHead"].asString().substr(0, 43),
              "GET /LAPI/V1.0/System/DeviceInfo HTTP/1.1\r\n");
    EXPECT_EQ(Control("DELETE", "/log").status, 200);
    EXPECT_EQ(sim_.Log().size(), 0u);
}

TEST_F(SimControlTest, UnusableRequestsAreRefusedAndChangeNothing) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        long status;
    } const cases[] = {
        {"POST", "/faults", "not json", 400},
        {"POST", "/faults", R"({"Path":"/x","Match":"glob"})", 400},
        {"POST", "/faults", R"({"Path":"/x","Status":"500"})", 400},
        {"POST", "/faults", R"({"Path":"(","Match":"regex"})", 400},
        {"PUT", "/outputs/1", R"({"Status":"on"})", 400},
        {"PUT", "/state", R"({"Channels":"none"})", 400},
        {"GET", "/channels/77", "", 404},
        {"GET", "/nowhere", "", 404},
    };
    const Json::Value before = sim_.State();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        EXPECT_EQ(Control(c.method, c.path, c.body).status, c.status);
    }
    EXPECT_EQ(sim_.State(), before);
    EXPECT_EQ(Recorder("/System/DeviceInfo").status, 200);
}

}  // namespace
}  // namespace korb::sim
