// The I/O part against the simulated recorder: activity words, the manual
// alarm as the recorder's state shows it, and the host's IOInfo.
#include "camera/ipcam_io_ctrl.h"

#include <gtest/gtest.h>

#include <memory>

#include "camera/testing/camera_part_test.h"

namespace korb {
namespace {

using testing::CameraPartTest;
using testing::Served;

class IPCamIOCtrlTest : public CameraPartTest {
protected:
    void SetUp() override {
        CameraPartTest::SetUp();
        io_ = std::make_unique<IPCamIOCtrl>(Context());
    }
    // Gives the status the recorder itself holds, or -1 for an ID it does not have, which cannot
    // be mistaken for off.
    int OutputStatus(int id) {
        // The local copy keeps the array alive while the loop walks it.
        const Json::Value state = sim_.State();
        for (const Json::Value& out : state["AlarmOutputs"]) {
            if (out["ID"].asInt() == id) {
                return out["Status"].asInt();
            }
        }
        return -1;
    }

    std::unique_ptr<IPCamIOCtrl> io_;
};

TEST_F(IPCamIOCtrlTest, OutputPinSwitchesTheRecordersOutput) {
    ASSERT_TRUE(io_->SetOutputPinValue(0, 1, 0, 0));
    EXPECT_EQ(OutputStatus(1), 1);
    // Output 3 is turned on behind the part's back first, so that switching pin 2 off has
    // something to change.
    ASSERT_TRUE(sim_.SetOutputStatus(3, 1));
    ASSERT_TRUE(io_->SetOutputPinValue(2, 0, 0, 0));
    EXPECT_EQ(OutputStatus(3), 0);
    ASSERT_TRUE(io_->SetOutputPinValue(1, 5, 0, 0));  // any non-zero value is on
    EXPECT_EQ(OutputStatus(2), 1);
    // Each switch reads the outputs first, as a check that the recorder answers.
    EXPECT_EQ(Served(sim_, Lapi("/IO/OutputSwitches/BasicInfos")), 3u);
    EXPECT_EQ(Served(sim_, Lapi("/IO/OutputSwitches/ManualAlarm"), "PUT"), 3u);
    EXPECT_EQ(sink_.Count("[DX-KORB] IOCtrl : GetIOTrigger\n"), 3u);
}

TEST_F(IPCamIOCtrlTest, OutputPinFailures) {
    // Only the write fails, so the read passes and the second of the two failure messages is
    // expected.
    sim_.AddFault(sim::Fault::Status(Lapi("/IO/OutputSwitches/ManualAlarm"), 500));
    EXPECT_FALSE(io_->SetOutputPinValue(0, 1, 0, 0));
    EXPECT_EQ(sink_.Count("[DX-KORB] SetIOTrigger fail\n"), 1u);
    EXPECT_EQ(OutputStatus(1), 0);

    // An output the recorder does not have is refused by it.
    sim_.ClearFaults();
    // Pin 40 asks for output 41. The read beforehand succeeds, so the refusal comes from the PUT
    // itself.
    EXPECT_FALSE(io_->SetOutputPinValue(40, 1, 0, 0));

    sim_.AddFault(sim::Fault::Status(Lapi("/IO/OutputSwitches/BasicInfos"), 500));
    EXPECT_FALSE(io_->SetOutputPinValue(0, 1, 0, 0));
    EXPECT_EQ(sink_.Count("[DX-KORB] GetIOTrigger fail\n"), 1u);
    // Two PUTs for three attempts: the one answered with 500 and the one for output 41. The last
    // attempt ended at its failed read.
    EXPECT_EQ(Served(sim_, Lapi("/IO/OutputSwitches/ManualAlarm"), "PUT"), 2u);
}

TEST_F(IPCamIOCtrlTest, ActivityWordsCountAndMarkTheActiveLines) {
    for (int id = 1; id <= 8; ++id) {
        sim_.SetInputStatus(id, id == 1 || id == 3 || id == 6 ? 1 : 0);
    }
    sim_.SetOutputStatus(4, 1);
    // Starting at 99 shows that the words are written and not merely left alone.
    uint32_t inputs = 99, outputs = 99;
    ASSERT_TRUE(io_->GetEnabled(0, &inputs, &outputs, 0, 0));
    EXPECT_EQ(inputs, 3u + (1u << 16) + (1u << 18) + (1u << 21));
    EXPECT_EQ(outputs, 1u + (1u << 19));
    EXPECT_EQ(sink_.Count("[DX-KORB] IOCtrl : GetIOBitmask\n"), 1u);
}

TEST_F(IPCamIOCtrlTest, UnreachableRecorderGivesZeroWordsAndFailures) {
    sim_.Stop();
    uint32_t inputs = 99, outputs = 99;
    // True although nothing answered: the host cannot tell this from a recorder without active
    // lines.
    EXPECT_TRUE(io_->GetEnabled(0, &inputs, &outputs, 0, 0));
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(outputs, 0u);
    EXPECT_FALSE(io_->SetOutputPinValue(0, 1, 0, 0));
    IOInfo info{};
    EXPECT_FALSE(io_->GetIODetailSetting(&info, 0, 0));
    EXPECT_EQ(info.inputCount, 0);
    EXPECT_EQ(info.outputCount, 0);
}

TEST_F(IPCamIOCtrlTest, DetailSettingReportsAtMostSixteenOutputs) {
    sim_.UpdateState([](Json::Value& s) {
        Json::Value outputs(Json::arrayValue);
        // Four outputs more than IOInfo reports, so both the count and the last name, at index 15,
        // are tested at the limit.
        for (int id = 1; id <= 20; ++id) {
            Json::Value out(Json::objectValue);
            out["ID"] = id;
            out["Name"] = "Relay " + std::to_string(id);
            outputs.append(out);
        }
        s["AlarmOutputs"] = outputs;
    });
    IOInfo info{};
    ASSERT_TRUE(io_->GetIODetailSetting(&info, 0, 0));
    EXPECT_EQ(info.outputCount, 16);
    EXPECT_EQ(info.inputCount, 8);
    EXPECT_STREQ(info.outputNames[15], "Relay 16");
    EXPECT_FALSE(io_->GetIODetailSetting(nullptr, 0, 0));
}

}  // namespace
}  // namespace korb
