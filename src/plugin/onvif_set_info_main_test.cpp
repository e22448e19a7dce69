// The profile query against the recorder simulator, through the process
// dispatcher and the real HTTP transport.
#include "plugin/onvif_set_info_main.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/testing/sim_counts.h"
#include "platform/text.h"
#include "recorder_sim.h"

namespace korb {
namespace {

using testing::Served;

constexpr uint8_t kUntouched = 0xA5;
constexpr size_t kEntries = 16;

std::string LiveUrlPath(int channel, int stream) {
    return "/LAPI/V1.0/Channels/" + std::to_string(channel) + "/Media/Video/Streams/" +
           std::to_string(stream) + "/LiveStreamURL";
}

class ProfileQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(&error)) << error;
        Reset();
    }

    // The recorder's own credentials, an untouched array, a full block.
    void Reset() {
        std::memset(&query_, 0, sizeof(query_));
        CopyTerminated(query_.address, "127.0.0.1");
        query_.port = sim_.port();
        CopyTerminated(query_.userName, sim_.user().c_str());
        CopyTerminated(query_.password, sim_.password().c_str());
        std::memset(entries_, kUntouched, sizeof(entries_));
        param_ = ProfileQueryParam{0, &query_, entries_, kEntries, 0};
    }

    // A recorder of six channels, online at list positions 0, 2 and 5.
    void SixChannelsThreeOnline() {
        Json::Value state;
        const int online[] = {1, 0, 1, 0, 0, 1};
        for (int i = 0; i < 6; ++i) {
            Json::Value channel;
            channel["ID"] = i + 1;
            channel["Status"] = online[i];
            state["Channels"].append(channel);
        }
        std::string error;
        ASSERT_TRUE(sim_.SetState(state, &error)) << error;
    }

    bool Query() { return OnvifSetInfoMain().GetProfileAndImage(366, &param_); }

    // The names written, in order, up to the first entry left as it was.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const ProfileEntry& e : entries_) {
            if (static_cast<uint8_t>(e.name[0]) == kUntouched) {
                break;
            }
            names.emplace_back(e.name, strnlen(e.name, sizeof(e.name)));
        }
        return names;
    }

    // True when no byte but the names of the first `named` entries changed.
    bool RestUntouched(size_t named) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(entries_);
        for (size_t i = 0; i < sizeof(entries_); ++i) {
            const size_t entry = i / sizeof(ProfileEntry);
            const size_t offset = i % sizeof(ProfileEntry);
            const char* name = entries_[entry].name;
            const bool name_byte =
                entry < named && offset <= strnlen(name, sizeof(ProfileEntry::name));
            if (!name_byte && bytes[i] != kUntouched) {
                return false;
            }
        }
        return true;
    }

    sim::RecorderSim sim_;
    ProfileQuery query_;
    ProfileEntry entries_[kEntries];
    ProfileQueryParam param_{};
};

// Names carry the recorder's channel numbers, not a count of the online
// channels: CH1, CH3 and CH6, as the login reads them back.
TEST_F(ProfileQueryTest, OnlineChannelsAreNamedByTheRecordersChannelNumbers) {
    SixChannelsThreeOnline();
    ASSERT_TRUE(Query());
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"CH1_0", "CH1_1", "CH3_0", "CH3_1", "CH6_0", "CH6_1"}));
    EXPECT_TRUE(RestUntouched(6));
    // Each listed stream was asked of its own channel; offline ones were not.
    EXPECT_EQ(Served(sim_, "/LAPI/V1.0/Channels/System/ChannelDetailInfos", "GET"), 1u);
    for (int channel : {1, 3, 6}) {
        EXPECT_EQ(Served(sim_, LiveUrlPath(channel, 0), "GET"), 1u) << channel;
        EXPECT_EQ(Served(sim_, LiveUrlPath(channel, 1), "GET"), 1u) << channel;
    }
    for (int channel : {2, 4, 5}) {
        EXPECT_EQ(Served(sim_, LiveUrlPath(channel, 0), "GET"), 0u) << channel;
    }
}

TEST_F(ProfileQueryTest, StreamWithoutUrlIsLeftOut) {
    SixChannelsThreeOnline();
    sim_.AddFault(sim::Fault::Status("/Streams/1/LiveStreamURL", 500).Regex());
    ASSERT_TRUE(Query());
    EXPECT_EQ(Names(), (std::vector<std::string>{"CH1_0", "CH3_0", "CH6_0"}));
    EXPECT_TRUE(RestUntouched(3));
}

TEST_F(ProfileQueryTest, RefusedStreamIsLeftOutToo) {
    SixChannelsThreeOnline();
    sim_.AddFault(sim::Fault::Refusal(LiveUrlPath(3, 0), 4, 4, "No Such Stream"));
    ASSERT_TRUE(Query());
    EXPECT_EQ(Names(), (std::vector<std::string>{"CH1_0", "CH1_1", "CH3_1", "CH6_0", "CH6_1"}));
}

// Blocks the query refuses before it asks the recorder anything.
TEST_F(ProfileQueryTest, IncompleteParameterBlockFailsWithoutAskingTheRecorder) {
    struct Case {
        const char* what;
        uintptr_t enabled;
        bool withQuery;
        bool withEntries;
    };
    const Case cases[] = {
        {"word 12 is zero", 0, true, true},
        {"no query", kEntries, false, true},
        {"no profile array", kEntries, true, false},
    };
    for (const Case& c : cases) {
        param_ = ProfileQueryParam{0, c.withQuery ? &query_ : nullptr,
                                   c.withEntries ? entries_ : nullptr, c.enabled, 0};
        EXPECT_FALSE(Query()) << c.what;
    }
    EXPECT_FALSE(OnvifSetInfoMain().GetProfileAndImage(366, nullptr));
    EXPECT_TRUE(sim_.Log().empty());
    EXPECT_TRUE(RestUntouched(0));
}

TEST_F(ProfileQueryTest, NothingIsWrittenWithoutAnOnlineChannel) {
    const char kChannelList[] = "/LAPI/V1.0/Channels/System/ChannelDetailInfos";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"channel list refused",
         [&] { sim_.AddFault(sim::Fault::Refusal(kChannelList, 1, 50808, "locked").Times(1)); }},
        {"channel list not answered",
         [&] { sim_.AddFault(sim::Fault::Status(kChannelList, 503).Times(1)); }},
        {"wrong password", [this] { CopyTerminated(query_.password, "not-the-password"); }},
        {"user name filling its field without a terminator",
         [this] { std::memset(query_.userName, 'u', sizeof(query_.userName)); }},
        // Last: the recorder keeps this state.
        {"all channels offline",
         [this] {
             sim_.UpdateState([](Json::Value& state) {
                 for (Json::Value& channel : state["Channels"]) {
                     channel["Status"] = 0;
                 }
             });
         }},
    };
    for (const Case& c : cases) {
        Reset();
        c.prepare();
        EXPECT_FALSE(Query()) << c.what;
        EXPECT_TRUE(RestUntouched(0)) << c.what;
        EXPECT_EQ(Served(sim_, LiveUrlPath(1, 0)), 0u) << c.what;
    }
}

}  // namespace
}  // namespace korb
