#pragma once
// The staged KORB.dll loaded through the Windows host library, against the
// native recorder simulator that runs beside the test program (sim_client.h).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "e2e/staged_module.h"
#include "host_login.h"
#include "platform/testing/test_tick_file.h"
#include "recording_callbacks.h"
#include "sim_client.h"

namespace korb::wine {

inline Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    return root;
}

class SimModuleTest : public e2e::StagedModuleTest {
protected:
    // use_clock: the module's tick from a file clock the test advances.
    explicit SimModuleTest(bool use_clock = false) {
        // The module's tick from this file (KORB_TEST_CLOCK, mapped at the
        // module's first tick), so that a test can let its caches grow old
        // without waiting.
        if (use_clock) {
            clock_ = std::make_unique<korb::testing::TestTickFile>(40000000);
            clock_->Export();
        }
    }

    void SetUp() override {
        ASSERT_TRUE(sim_.ok()) << sim_.error();
        StagedModuleTest::SetUp();
    }
    void TearDown() override {
        if (index_ >= 0) {
            exports().DURerIDisconnect(index_);
            index_ = -1;
        }
        StagedModuleTest::TearDown();
    }

    LoginInfo SimLogin(const std::string& password, const char* channel = "CH1_0") {
        return host::MakeLogin("127.0.0.1", sim_.port(), sim_.user(), password, channel);
    }

    // One DURerIConnect; the host hears of it exactly once. A camera it
    // gives stays logged in until the test ends.
    host::ConnectCall Connect(LoginInfo login) {
        host::RecordingConnectCallback callback;
        IDURerIObject* object = nullptr;
        const int32_t index = exports().DURerIConnect(&login, &callback, &object);
        EXPECT_EQ(callback.Count(), 1u);
        if (index >= 0) {
            index_ = index;
            object_ = object;
        }
        return callback.Count() > 0 ? callback.Calls()[0] : host::ConnectCall{};
    }
    // Logs in to channel 1 and registers the host's object callback.
    void Login() {
        const host::ConnectCall call = Connect(SimLogin(sim_.password()));
        ASSERT_EQ(call.status, 0);
        ASSERT_NE(object_, nullptr);
        ASSERT_TRUE(object_->SetCallback(&host_));
        ASSERT_TRUE(sim_.ClearLog()) << sim_.error();
    }

    // The authenticated requests of path and method the simulator logged.
    std::vector<LoggedRequest> Received(const std::string& path, const std::string& method) {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& r : sim_.Log()) {
            if (r.authenticated && r.path == path && r.method == method) {
                out.push_back(r);
            }
        }
        return out;
    }

    std::unique_ptr<korb::testing::TestTickFile> clock_;
    SimClient sim_;
    host::RecordingObjectCallback host_;
    IDURerIObject* object_ = nullptr;
    int32_t index_ = -1;
};

}  // namespace korb::wine
