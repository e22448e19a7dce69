// The camera's PTZ part on its own: the capability record, requests by
// action, index, command bytes and fine direction, and the preset-name cache
// over time. LAPI goes to a fake dispatcher.
#include "ptz/ipcam_ptz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device_record.h"
#include "host_login.h"
#include "platform/clock.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"
#include "ptz/testing/ptz_fake_dispatcher.h"

namespace korb {
namespace {

using testing::CapturingSink;
using testing::PtzCall;
using testing::PtzFakeDispatcher;

PresetInfo Preset(int32_t id, const char* name) {
    PresetInfo p = {};
    p.ID = id;
    std::snprintf(p.Name, sizeof(p.Name), "%s", name);
    return p;
}

class IPCamPTZTest : public ::testing::Test {
protected:
    IPCamPTZTest() {
        previousClock_ = SetClock(&clock_);
        login_ = host::MakeLogin("10.0.0.9", 8081, "admin", "secret", channelText_);
        record_.login = login_;
        std::strcpy(record_.channelName, channelText_);
        record_.channel = 2;
        // As the camera object leaves its login copy: pointing at the
        // record's own text, not at the host's.
        login_.ChannelName = record_.channelName;
        CameraContext camera;
        camera.index = 0;
        camera.login = &login_;
        camera.record = &record_;
        ptz_ = std::make_unique<IPCamPTZ>(camera);
    }
    ~IPCamPTZTest() override { SetClock(previousClock_); }

    // The PTZCtrl codes sent since the last look.
    std::vector<uint32_t> TakeCodes() {
        std::vector<uint32_t> codes;
        for (const PtzCall& c : lapi_.Calls()) {
            EXPECT_EQ(c.command, 433);
            codes.push_back(c.ctrl.PTZCmd);
        }
        lapi_.Clear();
        return codes;
    }

    char channelText_[8] = "CH2_0";
    ManualClock clock_{0};
    Clock* previousClock_ = nullptr;
    CapturingSink sink_;
    PtzFakeDispatcher lapi_;
    LoginInfo login_;
    DeviceRecord record_;
    std::unique_ptr<IPCamPTZ> ptz_;
};

TEST_F(IPCamPTZTest, GetPTZInfoFillsTheFixedCapabilities) {
    HostPTZInfo info;
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_TRUE(ptz_->GetPTZInfo(&info, 0, 0));
    EXPECT_EQ(info.words[0], 1u);
    EXPECT_EQ(info.words[1], 4800u);
    EXPECT_EQ(info.words[2], 0u);
    EXPECT_EQ(info.words[3], 3u);
    EXPECT_EQ(info.words[4], 0u);
    char expected[32] = "DX_UKORB";
    EXPECT_EQ(std::memcmp(info.name, expected, sizeof(expected)), 0);
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCamPTZ: GetPTZInfo\n"), 1u);
    EXPECT_FALSE(ptz_->GetPTZInfo(nullptr, 0, 0));
}

TEST_F(IPCamPTZTest, ActionsByNumberAndByIndex) {
    EXPECT_TRUE(ptz_->SetPTZAction(0, 0, 3, nullptr));
    EXPECT_EQ(TakeCodes(), std::vector<uint32_t>{1026});
    EXPECT_EQ(sink_.Count("[DX-KORB] IPCamPTZ: SetPTZAction by Action\n"), 1u);

    // The host counts presets from 0.
    EXPECT_TRUE(ptz_->SetPTZActionByIndex(0, 9, 0, 0, 0, 0, 0));
    std::vector<PtzCall> calls = lapi_.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, 438);
    EXPECT_EQ(calls[0].param1, 1);
    EXPECT_EQ(calls[0].channel, 2);
    EXPECT_EQ(calls[0].ip, "10.0.0.9");
    EXPECT_EQ(calls[0].port, 8081);
    lapi_.Clear();

    EXPECT_FALSE(ptz_->SetPTZAction(0, 26, 1, nullptr));
    EXPECT_TRUE(lapi_.Calls().empty());
}

struct BytesCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    int32_t command;  // 0: nothing sent
    uint32_t code;    // PTZCmd, for 433
    int32_t param1;   // for other commands
};

TEST_F(IPCamPTZTest, CommandBytesByLength) {
    const BytesCase cases[] = {
        {"zoom in at the fixed speed", {0x33, 4, 7}, true, 433, 770, 0},
        {"zoom stop", {0x33, 4, 0}, true, 433, 2305, 0},
        {"up, four bytes", {0, 0, 9, 0}, true, 433, 1026, 0},
        {"preset go, four bytes", {0, 9, 3, 0}, true, 438, 0, 3},
        {"preset go, eight bytes", {0, 9, 5, 0, 0, 0, 0, 0}, true, 438, 0, 5},
        {"fine direction 0xFF stops pan and tilt", {0, 0xFF, 0, 0, 0}, true, 433, 2305, 0},
        {"fine direction 6 moves right", {0, 6, 0, 0, 0}, true, 433, 1282, 0},
        {"action 100 has no object", {0, 100, 1}, false, 0, 0, 0},
        {"action 51 has no object", {0, 51, 1}, false, 0, 0, 0},
        {"nine bytes, action 52 has no object", {0, 52, 1, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
        {"nine bytes, other code", {0, 4, 1, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
        {"one byte", {0}, false, 0, 0, 0},
        {"six bytes", {0, 4, 1, 0, 0, 0}, false, 0, 0, 0},
        {"seven bytes", {0, 4, 1, 0, 0, 0, 0}, false, 0, 0, 0},
        {"ten bytes", {0, 4, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
    };
    for (const BytesCase& c : cases) {
        SCOPED_TRACE(c.name);
        lapi_.Clear();
        EXPECT_EQ(ptz_->SetPTZActionByCmd(0, c.bytes.data(), static_cast<int32_t>(c.bytes.size()),
                                          nullptr),
                  c.ok);
        const std::vector<PtzCall> calls = lapi_.Calls();
        if (c.command == 0) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, c.command);
        if (c.command == 433) {
            EXPECT_EQ(calls[0].ctrl.PTZCmd, c.code);
        } else {
            EXPECT_EQ(calls[0].param1, c.param1);
        }
    }
    EXPECT_FALSE(ptz_->SetPTZActionByCmd(0, nullptr, 3, nullptr));
    const uint8_t bytes[] = {0, 4, 7};
    EXPECT_FALSE(ptz_->SetPTZActionByCmd(0, bytes, -3, nullptr));
    EXPECT_GE(sink_.Count("[DX-KORB] IPCamPTZ: SetPTZAction by Cmd\n"), std::size(cases));
}

// Each fine direction code and the PTZCtrl code its move (value 1) or stop
// (value 0) sends.
struct DetailCase {
    int32_t code;
    uint32_t ptzCmd;
    int32_t value;
};

TEST_F(IPCamPTZTest, DetailMoveMapsTheFineDirectionCodes) {
    std::vector<DetailCase> cases;
    const uint32_t moves[] = {2050, 2052, 1282, 1796, 1794, 1284, 1026, 1028};
    for (int32_t code = 0; code < 24; ++code) {
        cases.push_back({code, moves[code / 3], 1});
    }
    cases.push_back({24, 2305, 0});  // pan and tilt stop
    cases.push_back({25, 2305, 0});  // zoom in's stop code
    cases.push_back({26, 771, 0});   // zoom out's stop code
    for (int32_t other : {27, 100, 127, -1, -128}) {
        cases.push_back({other, 2305, 0});
    }
    for (const DetailCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_TRUE(ptz_->DetailMove(5, c.code));
        EXPECT_EQ(TakeCodes(), std::vector<uint32_t>{c.ptzCmd});
        const std::string line = "[DX-KORB] DetailMove: Action=" + std::to_string(c.code) +
                                 ", InputValue=" + std::to_string(c.value) + "\n";
        EXPECT_EQ(sink_.Count(line), 1u);
    }
    // Through the five command bytes the code is byte 1, signed.
    const uint8_t bytes[] = {0, 0x80, 0, 0, 0};
    EXPECT_TRUE(ptz_->SetPTZActionByCmd(0, bytes, 5, nullptr));
    EXPECT_EQ(TakeCodes(), std::vector<uint32_t>{2305});
    EXPECT_EQ(sink_.Count("[DX-KORB] DetailMove: Action=-128, InputValue=0\n"), 2u);
}

TEST_F(IPCamPTZTest, PresetNamesComeFromACacheThatLastsFiveSeconds) {
    lapi_.SetPresets(3, {Preset(1, "Door"), Preset(2, "Yard"), Preset(7, "Gate")});
    char name[64] = {};
    EXPECT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    EXPECT_STREQ(name, "Door");
    EXPECT_EQ(lapi_.Count(49), 1u);
    const std::vector<PtzCall> calls = lapi_.Calls();
    EXPECT_EQ(calls[0].channel, 2);
    EXPECT_EQ(calls[0].param1, 0);
    EXPECT_EQ(calls[0].ip, "10.0.0.9");

    // The recorder changes its list; within five seconds the cache answers.
    lapi_.SetPresets(3, {Preset(1, "Front"), Preset(2, "Back"), Preset(7, "Gate")});
    clock_.Advance(4999);
    EXPECT_TRUE(ptz_->GetPresetName(6, name, 0, 0));
    EXPECT_STREQ(name, "Gate");
    EXPECT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    EXPECT_STREQ(name, "Door");
    EXPECT_EQ(lapi_.Count(49), 1u);

    clock_.Advance(1);
    EXPECT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    EXPECT_STREQ(name, "Front");
    EXPECT_EQ(lapi_.Count(49), 2u);
}

TEST_F(IPCamPTZTest, AMissingPresetSucceedsAndLeavesTheBufferAlone) {
    lapi_.SetPresets(1, {Preset(1, "Door")});
    char name[64] = "untouched";
    EXPECT_TRUE(ptz_->GetPresetName(4, name, 0, 0));
    EXPECT_STREQ(name, "untouched");
    EXPECT_TRUE(ptz_->GetPresetName(4, name, 0, 0));
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(lapi_.Count(49), 1u);
    EXPECT_FALSE(ptz_->GetPresetName(0, nullptr, 0, 0));
}

TEST_F(IPCamPTZTest, AFailedFetchFailsLeavesTheBufferAndIsNotCached) {
    lapi_.FailCommand(49);
    char name[64] = "untouched";
    EXPECT_FALSE(ptz_->GetPresetName(0, name, 0, 0));
    EXPECT_STREQ(name, "untouched");
    lapi_.SucceedAll();
    lapi_.SetPresets(1, {Preset(1, "Door")});
    EXPECT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    EXPECT_STREQ(name, "Door");
    EXPECT_EQ(lapi_.Count(49), 2u);
}

TEST_F(IPCamPTZTest, ARecorderCountAboveTheCapacityIsReadOnlyUpToTheEntriesKept) {
    std::vector<PresetInfo> entries;
    for (int32_t id = 1; id <= 256; ++id) {
        entries.push_back(Preset(id, ("P" + std::to_string(id)).c_str()));
    }
    lapi_.SetPresets(300, entries);
    char name[64] = "untouched";
    EXPECT_TRUE(ptz_->GetPresetName(255, name, 0, 0));
    EXPECT_STREQ(name, "P256");
    std::strcpy(name, "untouched");
    EXPECT_TRUE(ptz_->GetPresetName(299, name, 0, 0));
    EXPECT_STREQ(name, "untouched");
}

TEST_F(IPCamPTZTest, PresetNamesAskForTheCamerasChannelNotTheHostsText) {
    std::strcpy(channelText_, "CH9_1");
    lapi_.SetPresets(0, {});
    char name[64] = {};
    EXPECT_TRUE(ptz_->GetPresetName(0, name, 0, 0));
    ASSERT_EQ(lapi_.Calls().size(), 1u);
    EXPECT_EQ(lapi_.Calls()[0].channel, 2);
    EXPECT_EQ(lapi_.Calls()[0].stream, 0);
}

}  // namespace
}  // namespace korb
