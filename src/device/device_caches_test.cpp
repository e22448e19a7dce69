// The cached recorder queries against the simulated recorder: what matters is
// how many requests reach it as the test clock moves on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_caches.h"
#include "device/login_text.h"
#include "device/testing/sim_counts.h"
#include "host_login.h"
#include "platform/clock.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"
#include "recorder_sim.h"

namespace korb {
namespace {

using testing::CapturingSink;
using testing::kLapi;
using testing::Served;

// Request paths by which the tests count what reached the simulator. The stream and audio paths
// are fixed to channel 1; the image tests use several channels and build theirs with ImagePath.
const std::string kInterfaces = std::string(kLapi) + "/Network/Interfaces";
const std::string kSystem = std::string(kLapi) + "/System/DeviceInfo";
const std::string kStreams1 = std::string(kLapi) + "/Channels/1/Media/Video/Streams/DetailInfos";
const std::string kAudio1 = std::string(kLapi) + "/Channels/1/Media/Audio/Capabilities";
const std::string kInputs = std::string(kLapi) + "/IO/InputSwitches/BasicInfos";
const std::string kOutputs = std::string(kLapi) + "/IO/OutputSwitches/BasicInfos";
const std::string kRecordStatus = std::string(kLapi) + "/Channels/System/RecordStatus";

// Status and RunMode follow from the position, not the ID, so a test can tell which input was read
// last: the 16th (i = 15) has Status 1 and RunMode 115. first_id moves only the IDs and names,
// which lets a second recorder hold a list that is recognisably its own.
Json::Value Inputs(int count, int first_id = 1) {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
        Json::Value in(Json::objectValue);
        in["ID"] = first_id + i;
        in["Name"] = "In " + std::to_string(first_id + i);
        in["Status"] = i % 2;
        in["RunMode"] = 100 + i;
        list.append(in);
    }
    return list;
}

// Gives each test its own simulated recorder, debug capture and caches, and a clock that moves
// only when the test advances it, so that lifetimes are checked to the millisecond without
// waiting. caches_ is the last member and so is destroyed first, while the simulator and the sink
// still exist.
class DeviceCachesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Swapped before the assertion below: when the simulator fails to start, googletest skips
        // the test body but still runs TearDown, which then needs previousClock_ to be set.
        previousClock_ = SetClock(&clock_);
        ASSERT_TRUE(sim_.Start(&error_)) << error_;
        login_ = Login(sim_, "127.0.0.1");
    }
    void TearDown() override { SetClock(previousClock_); }

    // Port and credentials come from the given simulator, while the address text is free. A test
    // can thus make two recorders differ in the port alone or in the address text as well.
    static LoginInfo Login(const sim::RecorderSim& sim, const char* address) {
        return host::MakeLogin(address, sim.port(), sim.user(), sim.password());
    }

    ManualClock clock_;
    Clock* previousClock_ = nullptr;
    CapturingSink sink_;
    sim::RecorderSim sim_;
    std::string error_;
    LoginInfo login_{};
    DeviceCaches caches_;
};

TEST_F(DeviceCachesTest, DeviceInformationIsAskedOncePerTenMinutes) {
    const DeviceInfoEntry* first = nullptr;
    ASSERT_TRUE(caches_.GetDeviceInfo(&first, &login_));
    EXPECT_STREQ(first->system.DeviceName, "KORB-NVR-16");
    EXPECT_EQ(first->adapters.Num, 2u);
    EXPECT_STREQ(first->adapters.NetworkInterfaceList[1].MAC, "48:ea:63:10:20:02");

    // One millisecond short of the lifetime the entry still answers, and the single millisecond
    // added further down makes it old. An entry is therefore young only while its age is strictly
    // below 600000 ms.
    clock_.Advance(kDeviceInfoLifetimeMs - 1);
    const DeviceInfoEntry* second = nullptr;
    ASSERT_TRUE(caches_.GetDeviceInfo(&second, &login_));
    // The same address shows that the entry itself was handed out; the two counts below show that
    // neither of its two commands ran again.
    EXPECT_EQ(second, first);
    EXPECT_EQ(Served(sim_, kInterfaces), 1u);
    EXPECT_EQ(Served(sim_, kSystem), 1u);

    // Old now: fetched again into the same entry.
    sim_.UpdateState([](Json::Value& s) { s["DeviceInfo"]["DeviceName"] = "Renamed"; });
    clock_.Advance(1);
    const DeviceInfoEntry* third = nullptr;
    ASSERT_TRUE(caches_.GetDeviceInfo(&third, &login_));
    EXPECT_EQ(third, first);
    EXPECT_STREQ(third->system.DeviceName, "Renamed");
    EXPECT_EQ(Served(sim_, kInterfaces), 2u);
    EXPECT_EQ(Served(sim_, kSystem), 2u);
}

TEST_F(DeviceCachesTest, FailedDeviceInformationRefreshKeepsTheOldEntry) {
    const DeviceInfoEntry* entry = nullptr;
    ASSERT_TRUE(caches_.GetDeviceInfo(&entry, &login_));
    clock_.Advance(kDeviceInfoLifetimeMs);
    // Only one of the two commands fails. The entry must still be left whole, because new adapters
    // beside an old system record would mix two fetches. The fault has no Times limit and stays
    // until ClearFaults.
    sim_.AddFault(sim::Fault::Status(kSystem, 500));
    const DeviceInfoEntry* failed = nullptr;
    EXPECT_FALSE(caches_.GetDeviceInfo(&failed, &login_));
    EXPECT_EQ(failed, nullptr);
    EXPECT_STREQ(entry->system.DeviceName, "KORB-NVR-16");
    EXPECT_EQ(entry->adapters.Num, 2u);

    // Nothing young is left, so the next call asks again and succeeds.
    sim_.ClearFaults();
    ASSERT_TRUE(caches_.GetDeviceInfo(&failed, &login_));
    EXPECT_EQ(failed, entry);
    // The first fetch, the one answered with status 500 and the repeat: a request that fails is
    // counted as well.
    EXPECT_EQ(Served(sim_, kSystem), 3u);
}

TEST_F(DeviceCachesTest, StreamInformationInSteadyUseIsAskedOnceAMinute) {
    const GetVideoStreamInfoListResult* first = nullptr;
    ASSERT_TRUE(caches_.GetStreamInfo(&first, &login_, 1, "CH1_0"));
    EXPECT_EQ(first->Num, 2);
    // At this pace the entry is 30 s old at one read and 60 s old at the next, so every second
    // read renews it. The 6 s renewal spacing has long passed by then and delays nothing.
    for (int i = 0; i < 120; ++i) {  // every 30 s for an hour
        clock_.Advance(30000);
        const GetVideoStreamInfoListResult* again = nullptr;
        ASSERT_TRUE(caches_.GetStreamInfo(&again, &login_, 1, "CH1_0"));
        EXPECT_EQ(again, first);
    }
    // One first fetch and 60 renewals in 3600 s. The last step of the loop was itself a renewal,
    // so the entry is of age zero here and the lifetime steps below start from a known point.
    EXPECT_EQ(Served(sim_, kStreams1), 61u);

    // A change at the recorder shows once the entry is a minute old; a copy
    // is taken under the lock.
    sim_.UpdateState([](Json::Value& s) {
        s["Channels"][0]["VideoStreams"][0]["VideoEncodeInfo"]["BitRate"] = 1234;
    });
    GetVideoStreamInfoListResult copy = {};
    clock_.Advance(kStreamInfoLifetimeMs - 1);
    ASSERT_TRUE(caches_.CopyStreamInfo(&copy, &login_, 1, "CH1_0"));
    EXPECT_NE(copy.VideoStreamInfos[0].BitRate, 1234);
    clock_.Advance(1);
    ASSERT_TRUE(caches_.CopyStreamInfo(&copy, &login_, 1, "CH1_0"));
    EXPECT_EQ(copy.VideoStreamInfos[0].BitRate, 1234);
    EXPECT_EQ(Served(sim_, kStreams1), 62u);

    // After a write the next read asks at once, into the same entry.
    caches_.ForgetStreamInfo(&login_, 1);
    // The clock has not moved since the renewal just above, so the recorder's 6 s spacing is still
    // running. The read goes out all the same, as a fetch after a write does not wait for a turn.
    ASSERT_TRUE(caches_.GetStreamInfo(&first, &login_, 1, "CH1_0"));
    EXPECT_EQ(Served(sim_, kStreams1), 63u);
    const GetVideoStreamInfoListResult* same = nullptr;
    ASSERT_TRUE(caches_.GetStreamInfo(&same, &login_, 1, "CH1_0"));
    EXPECT_EQ(same, first);
    EXPECT_EQ(Served(sim_, kStreams1), 63u);
}

// The channel number in the path counts from 1, while the simulator's Channels array counts from
// 0: channel 2 is changed through Channels[1].
std::string ImagePath(int channel) {
    return std::string(kLapi) + "/Channels/" + std::to_string(channel) + "/Image/Enhance";
}

std::string ChannelName(int channel) {
    return "CH" + std::to_string(channel) + "_0";
}

TEST_F(DeviceCachesTest, ImageEnhanceIsOneAnswerKeptFiveSecondsAndForgottenAfterAWrite) {
    sim_.UpdateState([](Json::Value& s) { s["Channels"][1]["ImageEnhance"]["Contrast"] = 61; });
    GetImageEnhanceResult image = {};
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 2, "CH2_0"));
    EXPECT_EQ(image.Contrast, 61);
    clock_.Advance(kImageEnhanceLifetimeMs - 1);
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 2, "CH2_0"));
    EXPECT_EQ(Served(sim_, ImagePath(2)), 1u);
    clock_.Advance(1);  // five seconds old: asked again
    // Two conditions are met here: the entry is 5000 ms old, and the turn taken by the first fetch
    // ended after 4000 ms. With a spacing longer than the lifetime this read would still get the
    // old answer.
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 2, "CH2_0"));
    EXPECT_EQ(Served(sim_, ImagePath(2)), 2u);

    sim_.UpdateState([](Json::Value& s) { s["Channels"][1]["ImageEnhance"]["Contrast"] = 9; });
    // Without this call the read below would return Contrast 61 from the entry renewed at this
    // same tick.
    caches_.ForgetImageEnhance(&login_, 2);
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 2, "CH2_0"));
    EXPECT_EQ(image.Contrast, 9);
    EXPECT_EQ(Served(sim_, ImagePath(2)), 3u);

    // A failed first fetch is no answer; the next call asks again.
    sim_.AddFault(sim::Fault::Status(ImagePath(3), 500).Times(1));
    // Times(1) uses the fault up on this call. The next one succeeds with the clock standing
    // still, so a failed first fetch neither leaves an entry behind nor makes the caller wait for
    // a turn.
    EXPECT_FALSE(caches_.GetImageEnhance(&image, &login_, 3, "CH3_0"));
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 3, "CH3_0"));
    EXPECT_EQ(Served(sim_, ImagePath(3)), 2u);
}

// Sixteen channels asked every second for ten minutes: the first fetches go
// at once, the renewals one at a time per spacing, oldest first, so every
// channel is renewed in turn and a minute never carries more renewals than
// the recorder's bound.
TEST_F(DeviceCachesTest, RenewalsAreBoundedByTheRecorderAndTakeTurns) {
    constexpr int kChannels = 16;
    auto image_gets = [&] {
        size_t n = 0;
        for (int c = 1; c <= kChannels; ++c) {
            n += Served(sim_, ImagePath(c));
        }
        return n;
    };
    GetImageEnhanceResult image = {};
    for (int c = 1; c <= kChannels; ++c) {
        ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, c, ChannelName(c).c_str()));
    }
    // All sixteen went out at one tick, which shows that first fetches are not spaced. Each still
    // took a turn, and that pushes the first renewal back by 16 * 4 s = 64 s.
    EXPECT_EQ(image_gets(), static_cast<size_t>(kChannels));

    // Changed after channel 16 was first fetched, so the new brightness can reach the test only
    // through that channel's renewal; seen_after_s records the second in which it does.
    sim_.UpdateState([](Json::Value& s) { s["Channels"][15]["ImageEnhance"]["Brightness"] = 7; });
    // 60000 / 4000 = 15 renewals a minute for the whole recorder. Unspaced, sixteen channels
    // renewed every 5 s would make 192.
    const uint64_t per_minute_bound = 60000 / kImageEnhanceRenewSpacingMs;
    std::vector<size_t> renewals_of(kChannels + 1, 0);
    int seen_after_s = -1;
    // Taken after the first fetches, so that the first minute's difference holds renewals alone.
    size_t last = image_gets();
    for (int second = 1; second <= 600; ++second) {
        clock_.Advance(1000);
        for (int c = 1; c <= kChannels; ++c) {
            ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, c, ChannelName(c).c_str()));
            if (c == 16 && image.Brightness == 7 && seen_after_s < 0) {
                seen_after_s = second;
            }
        }
        if (second % 60 == 0) {
            const size_t now = image_gets();
            EXPECT_LE(now - last, per_minute_bound) << "minute " << second / 60;
            last = now;
        }
    }
    for (int c = 1; c <= kChannels; ++c) {
        // 16 first fetches hold the renewals back 64 s; then one each 4 s.
        EXPECT_GE(Served(sim_, ImagePath(c)), 8u) << "channel " << c;
        // From second 64 to second 600 there is room for about 135 renewals, eight or nine for
        // each of the 16 channels. With the first fetch that makes nine or ten, and the bounds
        // leave one to spare on either side.
        EXPECT_LE(Served(sim_, ImagePath(c)), 11u) << "channel " << c;
    }
    // The last channel's turn comes after the other fifteen.
    EXPECT_GT(seen_after_s, 0);
    // 64 s until the first renewal, 16 turns of 4 s in case channel 16 comes last, and 1 s because
    // the test looks once a second: 129 s.
    EXPECT_LE(seen_after_s, 64 + kChannels * 4 + 1);

    // A channel nobody asks for any more does not hold up the others.
    const size_t before = Served(sim_, ImagePath(1));
    // For up to a minute the other fifteen still count as asked lately, and the older ones among
    // them go before channel 1. That leaves 200 - 60 = 140 s with a renewal every 5 s, 28 in all;
    // the check asks for one fewer, 27, to allow for the edges.
    for (int second = 1; second <= 200; ++second) {
        clock_.Advance(1000);
        ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 1, "CH1_0"));
    }
    // Once the others have not been asked for a minute: every 5 s.
    EXPECT_GE(Served(sim_, ImagePath(1)) - before,
              (200u - kRenewAskedLatelyMs / 1000) / (kImageEnhanceLifetimeMs / 1000) - 1);
}

// Two recorders at the same address, told apart by their ports, never share
// an entry.
TEST_F(DeviceCachesTest, RecordersOnTwoPortsOfOneAddressKeepTheirOwnEntries) {
    sim::RecorderSim other;
    ASSERT_TRUE(other.Start(&error_)) << error_;
    sim_.UpdateState([](Json::Value& s) { s["Channels"][0]["ImageEnhance"]["Sharpness"] = 11; });
    other.UpdateState([](Json::Value& s) { s["Channels"][0]["ImageEnhance"]["Sharpness"] = 22; });
    // The address text equals that of login_, so the port is all that keeps the two keys apart.
    const LoginInfo second = Login(other, "127.0.0.1");
    GetImageEnhanceResult image = {};
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &login_, 1, "CH1_0"));
    EXPECT_EQ(image.Sharpness, 11);
    ASSERT_TRUE(caches_.GetImageEnhance(&image, &second, 1, "CH1_0"));
    EXPECT_EQ(image.Sharpness, 22);

    other.UpdateState([](Json::Value& s) {
        s["Channels"][0]["VideoStreams"][0]["VideoEncodeInfo"]["BitRate"] = 777;
    });
    GetVideoStreamInfoListResult streams = {};
    ASSERT_TRUE(caches_.CopyStreamInfo(&streams, &login_, 1, "CH1_0"));
    EXPECT_NE(streams.VideoStreamInfos[0].BitRate, 777);
    ASSERT_TRUE(caches_.CopyStreamInfo(&streams, &second, 1, "CH1_0"));
    EXPECT_EQ(streams.VideoStreamInfos[0].BitRate, 777);
    // One request at each recorder: the second recorder's answer came neither from the first one's
    // entry nor from asking the first one again.
    EXPECT_EQ(Served(sim_, kStreams1), 1u);
    EXPECT_EQ(Served(other, kStreams1), 1u);
}

TEST_F(DeviceCachesTest, AudioCapabilitiesOfChannelZeroAskForChannelOne) {
    const AudioCapsEntry* entry = nullptr;
    ASSERT_TRUE(caches_.GetAudioCaps(&entry, &login_, 0));
    // The entry keeps the channel the caller gave, although the request went to the path of
    // channel 1.
    EXPECT_EQ(entry->channel, 0);
    EXPECT_EQ(Served(sim_, kAudio1), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] DeviceInfo: Index:0, Tick:"), 1u);

    const AudioCapsEntry* again = nullptr;
    clock_.Advance(kAudioCapsLifetimeMs - 1);
    ASSERT_TRUE(caches_.GetAudioCaps(&again, &login_, 0));
    EXPECT_EQ(again, entry);
    // Channel 1 is its own key, asked on its own.
    ASSERT_TRUE(caches_.GetAudioCaps(&again, &login_, 1));
    EXPECT_NE(again, entry);
    EXPECT_EQ(again->channel, 1);
    // Both keys lead to the same path, so the request for channel 1 is the second one there even
    // though channel 0's entry is still young.
    EXPECT_EQ(Served(sim_, kAudio1), 2u);
}

TEST_F(DeviceCachesTest, TwoRecordersAskedInTurnEachGetTheirOwnLists) {
    sim::RecorderSim other;
    ASSERT_TRUE(other.Start(&error_)) << error_;
    other.UpdateState([](Json::Value& s) { s["AlarmInputs"] = Inputs(3, 11); });
    // Another address text is another recorder, whatever it resolves to.
    const LoginInfo other_login = Login(other, "localhost");

    auto lists = std::make_unique<IOListsEntry>();
    ASSERT_TRUE(caches_.GetIOLists(lists.get(), &login_));
    EXPECT_EQ(lists->inputs.Num, 8u);
    EXPECT_EQ(lists->outputs.Num, 4u);
    // The process holds one entry for these lists, so asking another recorder replaces it. Going
    // back to the first recorder below costs it a second request of each kind, although no time
    // has passed.
    ASSERT_TRUE(caches_.GetIOLists(lists.get(), &other_login));
    EXPECT_EQ(lists->inputs.Num, 3u);
    EXPECT_EQ(lists->inputs.BasicInfos[0].ID, 11);
    ASSERT_TRUE(caches_.GetIOLists(lists.get(), &login_));
    EXPECT_EQ(lists->inputs.Num, 8u);
    EXPECT_EQ(lists->inputs.BasicInfos[0].ID, 1);
    EXPECT_EQ(Served(sim_, kInputs), 2u);
    EXPECT_EQ(Served(sim_, kOutputs), 2u);
    EXPECT_EQ(Served(other, kInputs), 1u);

    // The same recorder again within the minute: from the cache.
    ASSERT_TRUE(caches_.GetIOLists(lists.get(), &login_));
    EXPECT_EQ(Served(sim_, kInputs), 2u);
    EXPECT_EQ(LoginAddress(lists->login), "127.0.0.1");
}

TEST_F(DeviceCachesTest, IOListFailuresSayWhichListFailed) {
    auto lists = std::make_unique<IOListsEntry>();
    sim_.AddFault(sim::Fault::Status(kOutputs, 500).Times(1));
    EXPECT_FALSE(caches_.GetIOLists(lists.get(), &login_));
    EXPECT_EQ(sink_.Count("[DX-KORB] Get Output fail\n"), 1u);
    sim_.AddFault(sim::Fault::Status(kInputs, 500).Times(1));
    // The clock does not move between the three calls. Each reaches the recorder because a failure
    // leaves no lists to answer from, and the last one succeeds once both single faults are used
    // up.
    EXPECT_FALSE(caches_.GetIOLists(lists.get(), &login_));
    EXPECT_EQ(sink_.Count("[DX-KORB] Get Input fail\n"), 1u);
    EXPECT_TRUE(caches_.GetIOLists(lists.get(), &login_));
}

// One input list and what GetIOInfo must make of it. The two last values belong to the final input
// counted: with n counted, Inputs gives it Status (n - 1) % 2 and RunMode 100 + n - 1, so 3
// counted means 0 and 102.
struct IOInfoCase {
    const char* name;
    Json::Value inputs;
    uint16_t counted;
    int32_t lastStatus;    // word at 8
    uint16_t lastRunMode;  // word at 1132
};

TEST_F(DeviceCachesTest, IOInfoCountsAtMostSixteenLinesAndStopsAtAnEndingId) {
    Json::Value with_zero = Inputs(6);
    with_zero[3]["ID"] = 0;  // ends the walk: inputs 4 and 5 are not counted
    Json::Value with_hundred = Inputs(6);
    with_hundred[2]["ID"] = 100;
    const IOInfoCase cases[] = {
        {"20 inputs", Inputs(20), 16, 1, 115},  // words from the 16th input
        {"ID 0", with_zero, 3, 0, 102},
        {"ID 100", with_hundred, 2, 1, 101},
    };
    for (const IOInfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.UpdateState([&](Json::Value& s) {
            s["AlarmInputs"] = c.inputs;
            Json::Value outputs(Json::arrayValue);
            for (int id = 1; id <= 20; ++id) {
                Json::Value out(Json::objectValue);
                out["ID"] = id;
                out["Name"] = "Relay " + std::to_string(id);
                out["Status"] = id == 2 ? 1 : 0;
                out["Duration"] = 256 + id;  // the host gets the low byte
                outputs.append(out);
            }
            s["AlarmOutputs"] = outputs;
        });
        // The cases share one recorder, so without this step the second and third would be
        // answered with the lists cached for the case before.
        clock_.Advance(kIOListsLifetimeMs);
        DeviceRecord record;
        record.login = login_;
        IOInfo info;
        // Filled with a pattern that is neither 0 nor -1, so value4 and value1144 pass below only
        // if the call writes them. The input names are then zeroed so that they start out as
        // terminated strings.
        std::memset(&info, 0xAB, sizeof(info));
        std::memset(info.inputNames, 0, sizeof(info.inputNames));
        ASSERT_TRUE(caches_.GetIOInfo(&record, &info));
        EXPECT_EQ(info.inputCount, c.counted);
        EXPECT_EQ(info.outputCount, 16);
        EXPECT_EQ(info.value4, -1);
        EXPECT_EQ(info.value1144, 0u);
        if (c.counted > 0) {
            EXPECT_EQ(info.lastInputStatus, c.lastStatus);
            EXPECT_EQ(info.lastInputRunMode, c.lastRunMode);
            EXPECT_STREQ(info.inputNames[0], "In 1");
        }
        EXPECT_EQ(info.outputStatus[1], 1);
        // Output 1 has Duration 257, which is 0x101, and its low byte is 1.
        EXPECT_EQ(info.outputDuration[0], 1);
        EXPECT_STREQ(info.outputNames[15], "Relay 16");
    }
}

TEST_F(DeviceCachesTest, IOInfoOfAnUnreachableRecorderCountsNothing) {
    DeviceRecord record;
    record.login = login_;
    sim_.Stop();
    IOInfo info{};
    EXPECT_FALSE(caches_.GetIOInfo(&record, &info));
    EXPECT_EQ(info.inputCount, 0);
    EXPECT_EQ(info.outputCount, 0);
    // Set although the call failed: the record above started out zeroed, so -1 can only come from
    // GetIOInfo.
    EXPECT_EQ(info.value4, -1);
}

TEST_F(DeviceCachesTest, RecordStatusBitsFollowTheChannelIds) {
    sim_.UpdateState([](Json::Value& s) {
        Json::Value channels(Json::arrayValue);
        for (int id = 1; id <= 64; ++id) {
            Json::Value c(Json::objectValue);
            c["ID"] = id;
            channels.append(c);
        }
        s["Channels"] = channels;
    });
    // The channels above carry nothing but an ID. Passing the state through SetState fills in the
    // rest, which has to happen before the record status of channels 1 to 64 is set.
    ASSERT_TRUE(sim_.SetState(sim_.State(), &error_)) << error_;  // completes the channels
    for (int id = 1; id <= 64; ++id) {
        sim_.SetRecordStatus(id, id == 1 || id == 32 || id == 33 || id == 40 || id == 64 ? 1 : 0);
    }
    RecStatusInfo status{};
    ASSERT_TRUE(caches_.UpdateRecStatusInfo(&status, &login_, "CH1_0"));
    // Channel ID n sets bit (n - 1) % 32, in the first word up to 32 and in the second from 33 on.
    // IDs 1 and 32 give 0x80000001; 33, 40 and 64 give bits 0, 7 and 31 of the second word,
    // 0x80000081.
    EXPECT_EQ(status.cam_video_rec, 0x80000001u);
    EXPECT_EQ(status.cam_video_rec2, (1u << 0) | (1u << 7) | (1u << 31));
    // The first fetch writes the word as a signed decimal: 0x80000001 is -2147483648 + 1.
    EXPECT_EQ(sink_.Count("[DX-KORB] RecInfos.RecStatus.cam_video_rec=-2147483647\n"), 1u);

    // Refreshed after 3 s: the same lines in hex.
    clock_.Advance(kRecStatusLifetimeMs);
    ASSERT_TRUE(caches_.UpdateRecStatusInfo(&status, &login_, "CH1_0"));
    EXPECT_EQ(sink_.Count("[DX-KORB] RecInfos.RecStatus.cam_video_rec=80000001\n"), 1u);
    EXPECT_EQ(sink_.Count("[DX-KORB] RecInfos.RecStatus.cam_video_rec2=80000081\n"), 1u);
    EXPECT_EQ(Served(sim_, kRecordStatus), 2u);
}

TEST_F(DeviceCachesTest, FailedRecordStatusRefreshAnswersTheOldStatusForThreeSeconds) {
    sim_.SetRecordStatus(2, 1);
    RecStatusInfo status{};
    ASSERT_TRUE(caches_.UpdateRecStatusInfo(&status, &login_, ""));
    const uint32_t recording = status.cam_video_rec;
    EXPECT_NE(recording & 2u, 0u);

    // Five steps of 500 ms reach an age of 2500 ms, still below the lifetime of 3000, so the
    // recorder sees no second request.
    for (int i = 0; i < 5; ++i) {
        clock_.Advance(500);
        ASSERT_TRUE(caches_.UpdateRecStatusInfo(&status, &login_, ""));
    }
    EXPECT_EQ(Served(sim_, kRecordStatus), 1u);

    clock_.Advance(kRecStatusLifetimeMs);
    sim_.AddFault(sim::Fault::Status(kRecordStatus, 500));
    // The call that meets the failure answers false itself; only the calls after it get the old
    // status with true.
    EXPECT_FALSE(caches_.UpdateRecStatusInfo(&status, &login_, ""));
    EXPECT_EQ(sink_.Count("[DX-KORB] UpdateRecStatusInfo: LAPI_GET_RECORD_STATUS Failed.\n"), 1u);

    // Within the next 3 s the old status stands, without asking.
    const size_t asked = sim_.Count(kRecordStatus);
    // The failed refresh started a new period of 3 s. These reads come 1400 and 2800 ms into it,
    // and the 200 ms added afterwards complete the 3000, so the recorder is asked again and fails
    // again.
    for (int i = 0; i < 2; ++i) {
        clock_.Advance(1400);
        RecStatusInfo old{};
        ASSERT_TRUE(caches_.UpdateRecStatusInfo(&old, &login_, ""));
        EXPECT_EQ(old.cam_video_rec, recording);
    }
    EXPECT_EQ(sim_.Count(kRecordStatus), asked);
    clock_.Advance(200);
    EXPECT_FALSE(caches_.UpdateRecStatusInfo(&status, &login_, ""));
    EXPECT_GT(sim_.Count(kRecordStatus), asked);
}

TEST_F(DeviceCachesTest, FirstRecordStatusFailureIsNotCached) {
    sim_.AddFault(sim::Fault::Status(kRecordStatus, 500).Times(1));
    RecStatusInfo status{};
    EXPECT_FALSE(caches_.UpdateRecStatusInfo(&status, &login_, ""));
    // The clock stands still, yet the recorder is asked again: with no earlier status to fall back
    // on, a failure does not start the 3 s in which the old one would stand.
    EXPECT_TRUE(caches_.UpdateRecStatusInfo(&status, &login_, ""));
}

TEST_F(DeviceCachesTest, StreamLocksSerialiseOneKeyAcrossThreads) {
    // Its own caches with a wait of 50 ms; the fixture's would hold the failing attempt below for
    // kDeviceLockWaitMs, ten minutes.
    DeviceCaches caches(50);
    EXPECT_FALSE(caches.LockStream("127.0.0.1", true));  // no such key yet
    caches.CreateStreamLock("127.0.0.1");
    caches.CreateStreamLock("127.0.0.1");  // the same lock stays
    ASSERT_TRUE(caches.LockStream("127.0.0.1", true));
    // While this thread holds the key, another one waits its 50 ms in vain.
    bool got_while_held = true;
    // The join makes the result readable without an atomic and ends the attempt before the key is
    // released below. got_while_held starts as true, so the check passes only if LockStream really
    // answered false.
    std::thread([&] { got_while_held = caches.LockStream("127.0.0.1", true); }).join();
    EXPECT_FALSE(got_while_held);
    EXPECT_EQ(sink_.Count("[DX-KORB] LockStream: lock wait of 50 ms ran out"), 1u);
    ASSERT_TRUE(caches.LockStream("127.0.0.1", false));
    bool got_after = false;
    std::thread([&] {
        got_after = caches.LockStream("127.0.0.1", true);
        if (got_after) {
            // Releasing is allowed only after a wait that succeeded, hence the test of got_after.
            caches.LockStream("127.0.0.1", false);
        }
    }).join();
    EXPECT_TRUE(got_after);
}

TEST_F(DeviceCachesTest, ARecorderThatHangsItsChannelListStallsOnlyItself) {
    const std::string channels = std::string(kLapi) + "/Channels/System/ChannelDetailInfos";
    sim::RecorderSim other;
    ASSERT_TRUE(other.Start(&error_)) << error_;
    // Recorder A answers the 401 round and never the request after it.
    sim_.AddFault(sim::Fault::Hang(channels));
    // Atomic because it is read below while the thread still runs; a_list is a plain variable and
    // is read only after the join.
    std::atomic<bool> a_done{false};
    ChannelList a_list;
    std::thread a([&] {
        int32_t status = 0;
        a_list = caches_.LoginCheck(&login_, &status);
        a_done = true;
    });
    // The second request shows that the thread is inside its exchange and so holds its entry's
    // lock. Starting recorder B's login earlier could let it finish before A hangs, and the test
    // would prove nothing.
    ASSERT_TRUE(sim_.WaitForRequests(2, std::chrono::seconds(10), channels));

    const LoginInfo b = Login(other, "127.0.0.1");
    // Real time, since the test clock stands still here and would not show a stall.
    const auto start = std::chrono::steady_clock::now();
    int32_t status = 0;
    const ChannelList list = caches_.LoginCheck(&b, &status);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Nums, 16);
    EXPECT_FALSE(a_done.load()) << "recorder A's exchange still hangs";
    EXPECT_LT(took, std::chrono::seconds(1));

    // Must come before the join, which would otherwise wait for the hanging exchange. The list is
    // null afterwards because this recorder had no earlier one to keep.
    sim_.Stop();  // lets the hanging exchange fail
    a.join();
    EXPECT_EQ(a_list, nullptr);
}

TEST_F(DeviceCachesTest, RecordersOnOneAddressAreTwoEntries) {
    sim::RecorderSim other;
    ASSERT_TRUE(other.Start(&error_)) << error_;
    other.UpdateState([](Json::Value& s) { s["DeviceInfo"]["DeviceName"] = "Second"; });
    const LoginInfo b = Login(other, "127.0.0.1");  // same address, other port
    const DeviceInfoEntry* first = nullptr;
    const DeviceInfoEntry* second = nullptr;
    ASSERT_TRUE(caches_.GetDeviceInfo(&first, &login_));
    ASSERT_TRUE(caches_.GetDeviceInfo(&second, &b));
    EXPECT_NE(first, second);
    EXPECT_STREQ(first->system.DeviceName, "KORB-NVR-16");
    EXPECT_STREQ(second->system.DeviceName, "Second");
    sim_.SetRecordStatus(1, 1);
    RecStatusInfo a_status{};
    RecStatusInfo b_status{};
    ASSERT_TRUE(caches_.UpdateRecStatusInfo(&a_status, &login_, ""));
    ASSERT_TRUE(caches_.UpdateRecStatusInfo(&b_status, &b, ""));
    EXPECT_EQ(Served(sim_, kRecordStatus), 1u);
    EXPECT_EQ(Served(other, kRecordStatus), 1u);
    int32_t status = 0;
    // Compares the two snapshots by address. Two failed logins would both give null and compare
    // equal, so this also fails when neither recorder answers.
    EXPECT_NE(caches_.LoginCheck(&login_, &status), caches_.LoginCheck(&b, &status));
}

}  // namespace
}  // namespace korb
