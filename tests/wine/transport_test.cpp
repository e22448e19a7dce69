// The HTTP transport on WinINet as the recorder sees it: the headers each of
// its two exchanges carries, and the long poll held until the recorder has
// something to report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http/http_handler.h"
#include "http/http_request.h"
#include "platform/text.h"
#include "sim_client.h"

namespace korb::wine {
namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        CopyTerminated(request_.IP, "127.0.0.1");
        CopyTerminated(request_.UserName, sim_.user().c_str());
        CopyTerminated(request_.Password, sim_.password().c_str());
        request_.Port = sim_.port();
    }

    std::wstring Url(const std::string& path) const {
        return Widen("http://127.0.0.1:" + std::to_string(sim_.port()) + path);
    }
    void SetBody(const std::string& text) {
        char* body = new char[text.size() + 1];
        std::memcpy(body, text.c_str(), text.size() + 1);
        request_.SetBody(body, static_cast<uint32_t>(text.size()));
    }

    SimClient sim_;
    Http_Request request_;
};

TEST_F(TransportTest, LongPollAsksTheRecorderToCloseAndIsHeldUntilAnEvent) {
    Json::Value settings(Json::objectValue);
    settings["PollTimeoutMs"] = 20000;
    ASSERT_TRUE(sim_.Settings(settings)) << sim_.error();
    SetBody(R"({"AddressType":0,"IPAddress":"127.0.0.1","Port":0,"Duration":60})");
    const std::string path = "/LAPI/V1.0/System/Event/Subscription";
    // Once the answered request is held, an event arrives.
    std::atomic<bool> pushed{false};
    std::thread recorder([&] {
        SimClient side;
        Json::Value event(Json::objectValue);
        event["EventType"] = "KorbWineTestEvent";
        if (side.ok() && side.WaitForRequests(2, std::chrono::seconds(10), path, "POST")) {
            pushed = true;
            side.Call("POST", "/events", event);
        }
    });
    const bool sent =
        GetHttpHandler()->SendHttpRequestUseDigestLongPolling(HTTP_VERB_POST, Url(path), &request_);
    recorder.join();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(pushed.load());
    const std::vector<LoggedRequest> log = sim_.Log();
    ASSERT_EQ(log.size(), 2u);
    for (const LoggedRequest& r : log) {
        SCOPED_TRACE(r.status);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, path);
        EXPECT_EQ(r.Header("Connection"), "close");
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.Header("User-Agent"), "DrexaULAPI");
        EXPECT_EQ(r.body, R"({"AddressType":0,"IPAddress":"127.0.0.1","Port":0,"Duration":60})");
    }
    EXPECT_EQ(log[0].status, 401);
    EXPECT_EQ(log[1].status, 200);
    // The recorder holds only a request that asks it to close: the answer
    // came with the event, not at once.
    EXPECT_NE(std::strstr(request_.ResponseHeap, "KorbWineTestEvent"), nullptr);
}

}  // namespace
}  // namespace korb::wine
