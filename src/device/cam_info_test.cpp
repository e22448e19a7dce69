// CamInfo assembly from scripted recorder answers: one baseline compared byte
// for byte, then the cases that change one source at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "device/device_manager.h"
#include "device/mac_text.h"
#include "device/testing/scripted_dispatcher.h"
#include "host_login.h"
#include "platform/clock.h"
#include "platform/testing/capturing_sink.h"
#include "platform/testing/manual_clock.h"

namespace korb {
namespace {

using testing::ScriptedDispatcher;

// What the recorder answers, before it is handed to the dispatcher.
struct Scenario {
    // The default is a recorder that answers everything. Cases change it instead of building their
    // own, so a new default here shifts the values expected by the baseline and by the cases that
    // rely on it.
    Scenario()
        : channels(std::make_unique<GetChannelDetailInfosResult>()),
          adapters(std::make_unique<GetNetworkInterfacesResult>()),
          system(std::make_unique<GetDeviceInfoResult>()),
          outputs(std::make_unique<IOOutputBasicInfosResult>()),
          inputs(std::make_unique<IOInputBasicInfosResult>()) {
        SetChannels(4);
        // Set after SetChannels, which clears the whole record: a case that calls SetChannels
        // again loses both types and must set them anew if it needs them.
        channels->DetailInfos[0].DeviceType = 1;
        channels->DetailInfos[1].DeviceType = 2;
        CopyText(system->Info.DeviceName, "NVR-Alpha");
        CopyText(system->Info.FirmwareVersion, "V2.1_2022_7_15");
        SetAdapters({"48:ea:63:10:20:01", "48-EA-63-10-20-02"});
        SetOutputs(4);
        SetInputs(8);
    }

    // Clears the field first and copies at most N - 1 bytes, so the text is terminated however
    // long it is and nothing of an earlier text remains. In a field of 4 bytes, "abcdef" becomes
    // "abc" and a zero.
    template <size_t N>
    static void CopyText(char (&field)[N], const std::string& text) {
        std::memset(field, 0, N);
        std::memcpy(field, text.data(), std::min(text.size(), N - 1));
    }
    // nums is the count the recorder reports, filled the number of entries that carry data; a
    // negative filled means as many as nums. The entries are capped at the record's capacity, the
    // reported count is not: SetChannels(600, 256) reports 600 channels with at most 256 entries
    // behind them.
    void SetChannels(int nums, int filled = -1) {
        std::memset(channels.get(), 0, sizeof(*channels));
        channels->Nums = nums;
        const int n = std::min<int>(filled < 0 ? nums : filled, kChannelDetailCapacity);
        for (int i = 0; i < n; ++i) {
            channels->DetailInfos[i].ID = i + 1;
            channels->DetailInfos[i].Status = 1;
            CopyText(channels->DetailInfos[i].Name, "Cam " + std::to_string(i));
        }
    }
    // Num serves as the write position and ends up as the count. The texts go in as given,
    // malformed ones too, since their parsing is what the MAC cases test. The list must not be
    // longer than the record's capacity.
    void SetAdapters(std::initializer_list<const char*> macs) {
        std::memset(adapters.get(), 0, sizeof(*adapters));
        for (const char* mac : macs) {
            CopyText(adapters->NetworkInterfaceList[adapters->Num++].MAC, mac);
        }
    }
    // IDs run from 1 because the walk over an I/O list takes an ID of 0 as its end. The names stay
    // empty, so "Output 1" in the baseline comes from the code under test.
    void SetOutputs(int n) {
        std::memset(outputs.get(), 0, sizeof(*outputs));
        outputs->Num = n;
        for (int i = 0; i < n; ++i) {
            outputs->BasicInfos[i].ID = i + 1;
        }
    }
    void SetInputs(int n) {
        std::memset(inputs.get(), 0, sizeof(*inputs));
        inputs->Num = n;
        for (int i = 0; i < n; ++i) {
            inputs->BasicInfos[i].ID = i + 1;
        }
    }

    std::unique_ptr<GetChannelDetailInfosResult> channels;
    std::unique_ptr<GetNetworkInterfacesResult> adapters;
    std::unique_ptr<GetDeviceInfoResult> system;
    std::unique_ptr<IOOutputBasicInfosResult> outputs;
    std::unique_ptr<IOInputBasicInfosResult> inputs;
    // Counts from 1: 1 reads entry 0 and 2 reads entry 1. A 0 also reads entry 0.
    int32_t channel = 1;
    // Each flag leaves its commands without a scripted answer: 405 and 408 here, 407 for
    // channelListFails, 429 and 425 for ioFails.
    bool deviceInfoFails = false;
    bool channelListFails = false;
    bool ioFails = false;
};

class CamInfoTest : public ::testing::Test {
protected:
    void SetUp() override { previousClock_ = SetClock(&clock_); }
    void TearDown() override { SetClock(previousClock_); }

    // Builds the CamInfo of a camera on the scenario's channel the way the
    // facade does: zeroed, BuildCamInfo, then FillCamInfoExtra.
    bool Build(const Scenario& scenario, CamInfo* info) {
        // Local to one build, like the manager below, so no answer cached by an earlier build can
        // stand in for a command left unscripted.
        ScriptedDispatcher lapi;
        if (!scenario.channelListFails) {
            lapi.Answer(407, *scenario.channels);
        }
        if (!scenario.deviceInfoFails) {
            lapi.Answer(405, *scenario.adapters);
            lapi.Answer(408, *scenario.system);
        }
        if (!scenario.ioFails) {
            lapi.Answer(429, *scenario.outputs);
            lapi.Answer(425, *scenario.inputs);
        }
        DeviceManager manager(nullptr);
        DeviceRecord record;
        record.login = host::MakeLogin("127.0.0.1", 80, "admin", "secret");
        record.channel = scenario.channel;
        // Callers pass an uninitialised record. Clearing it by size covers padding as well, which
        // the byte comparison and the IsZero checks read.
        std::memset(info, 0, sizeof(*info));
        const bool built = manager.BuildCamInfo(&record, info, nullptr);
        manager.FillCamInfoExtra(&record, info, &record.login);
        return built;
    }

    ManualClock clock_;
    Clock* previousClock_ = nullptr;
    testing::CapturingSink sink_;
};

TEST_F(CamInfoTest, BaselineRecordByteForByte) {
    Scenario scenario;
    // Entry 1 goes offline, which separates two counts: cameraCount drops to 3, while channelMask
    // keeps all four bits. The three camera slots are still filled by position, Cam 0 to Cam 2,
    // with the offline one among them.
    scenario.channels->DetailInfos[1].Status = 0;
    CamInfo info;
    ASSERT_TRUE(Build(scenario, &info));

    CamInfo expected{};
    // V2.1_2022_7_15 is read as 2, 01, 22, 07 and 15: after the first, each part takes two digits,
    // and the year gives its last two.
    expected.firmwareVersion = 201220715;
    expected.constant730 = 730;
    expected.cameraCount = 3;
    expected.inputCount = 8;
    expected.outputCount = 4;
    for (uint32_t i = 0; i < 3; ++i) {
        expected.cameras[i].index = i;
        std::snprintf(expected.cameras[i].name, 32, "Cam %u", i);
    }
    for (int k = 0; k < 8; ++k) {
        std::snprintf(expected.inputNames[k], 32, "Input %d", k + 1);
    }
    for (int k = 0; k < 4; ++k) {
        std::snprintf(expected.outputNames[k], 32, "Output %d", k + 1);
    }
    std::strcpy(expected.modelName, "NVR-Alpha");
    const uint8_t mac1[6] = {0x48, 0xea, 0x63, 0x10, 0x20, 0x01};
    const uint8_t mac2[6] = {0x48, 0xea, 0x63, 0x10, 0x20, 0x02};
    std::memcpy(expected.mac[0], mac1, 6);
    std::memcpy(expected.mac[1], mac2, 6);
    std::strcpy(expected.brand, "Drexa_2");
    expected.value2522 = 1;
    expected.value2534 = 65535;
    const uint8_t bytes[5] = {1, 7, 1, 0, 18};
    std::memcpy(expected.bytes2556, bytes, 5);
    expected.value2568 = 256;
    expected.value2580 = 0;  // entry 0 has DeviceType 1
    expected.flags2592 = (1u << 27) | (1u << 25);
    expected.flags2604 = 1u << 17;
    expected.channelMask = 0xF;  // Status 0 and 1 both count
    // These words vary with the source: 2676 and 2692 stay zero for channel 0, and 2684 does
    // without device information, where 2704 is set instead.
    expected.words2676[CamInfoWord(2676)] = 1;
    expected.words2676[CamInfoWord(2680)] = 1;
    expected.words2676[CamInfoWord(2684)] = 1;
    expected.words2676[CamInfoWord(2692)] = 1;

    // Comparing bytes instead of fields also catches a write to a reserved area or to a field not
    // listed above. The first difference ends the test and names its offset in the record.
    const auto* got = reinterpret_cast<const uint8_t*>(&info);
    const auto* want = reinterpret_cast<const uint8_t*>(&expected);
    for (size_t i = 0; i < sizeof(CamInfo); ++i) {
        ASSERT_EQ(got[i], want[i]) << "byte " << i;
    }
    EXPECT_EQ(sink_.Count("[DX_KORB] num_camera=3\n"), 1u);
}

// One variation: setup changes the default scenario before the build, check looks at what came
// out. The name becomes part of the test name, so it must be unique and made of letters and
// digits.
struct CamInfoCase {
    const char* name;
    std::function<void(Scenario&)> setup;
    std::function<void(bool built, const CamInfo&)> check;
};

void PrintTo(const CamInfoCase& c, std::ostream* os) {
    *os << c.name;
}

class CamInfoCaseTest : public CamInfoTest, public ::testing::WithParamInterface<CamInfoCase> {};

TEST_P(CamInfoCaseTest, Fills) {
    Scenario scenario;
    GetParam().setup(scenario);
    CamInfo info;
    const bool built = Build(scenario, &info);
    GetParam().check(built, info);
}

bool IsZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

const uint8_t kMacA[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

INSTANTIATE_TEST_SUITE_P(
    Cases, CamInfoCaseTest,
    ::testing::Values(
        CamInfoCase{
            "FirmwareWithoutLeadingV",
            [](Scenario& s) { Scenario::CopyText(s.system->Info.FirmwareVersion, "NVR-B3801"); },
            [](bool built, const CamInfo& c) {
                EXPECT_TRUE(built);
                // Without a leading V nothing is taken from the text, and the digits 3801 must not
                // leak into the result. The next case ends in the same six digits, 211103, because
                // its text gives no date.
                EXPECT_EQ(c.firmwareVersion, 100211103u);
            }},
        CamInfoCase{"FirmwarePartlyGiven",
                    [](Scenario& s) { Scenario::CopyText(s.system->Info.FirmwareVersion, "V3.4"); },
                    [](bool, const CamInfo& c) { EXPECT_EQ(c.firmwareVersion, 304211103u); }},
        CamInfoCase{"CountTwentyGivesTwentyWithSixteenEntries",
                    [](Scenario& s) { s.SetChannels(20); },
                    [](bool, const CamInfo& c) {
                        // The count can exceed the 16 entries the record holds, so index 15 is the
                        // last one filled and cameraCount is no bound for cameras.
                        EXPECT_EQ(c.cameraCount, 20);
                        EXPECT_STREQ(c.cameras[15].name, "Cam 15");
                        EXPECT_EQ(c.cameras[15].index, 15u);
                    }},
        CamInfoCase{"CountBelowSixteenCountsOnlineEntries",
                    [](Scenario& s) {
                        // Ten channels, one with Status 0 and one with Status 2, leave eight with
                        // Status 1, and only those are counted.
                        s.SetChannels(10);
                        s.channels->DetailInfos[4].Status = 0;
                        s.channels->DetailInfos[7].Status = 2;
                    },
                    [](bool, const CamInfo& c) {
                        EXPECT_EQ(c.cameraCount, 8);
                        // Entries by position, whatever their status.
                        EXPECT_STREQ(c.cameras[4].name, "Cam 4");
                        EXPECT_STREQ(c.cameras[7].name, "Cam 7");
                        // The count of 8 also decides how many entries are written: 0 to 7, so Cam
                        // 8 and Cam 9 are dropped although both are online.
                        EXPECT_TRUE(IsZero(&c.cameras[8], sizeof(CamInfoCamera) * 8));
                        // Status below 2 counts in the mask.
                        EXPECT_EQ(c.channelMask, 0x3FFu & ~(1u << 7));
                    }},
        CamInfoCase{"CountSixHundredGivesFiveHundredTwelve",
                    [](Scenario& s) { s.SetChannels(600, 256); },
                    [](bool, const CamInfo& c) {
                        EXPECT_EQ(c.cameraCount, 512);
                        EXPECT_EQ(c.channelMask, 0xFFFFFFFFu);
                    }},
        CamInfoCase{"FiveAdaptersGiveFourMacsAndTheBrandStays",
                    [](Scenario& s) {
                        s.SetAdapters({"00:00:00:00:00:01", "00:00:00:00:00:02",
                                       "00:00:00:00:00:03", "00:00:00:00:00:04",
                                       "00:00:00:00:00:05"});
                    },
                    [](bool, const CamInfo& c) {
                        for (int m = 0; m < 4; ++m) {
                            EXPECT_EQ(c.mac[m][5], m + 1);
                        }
                        // The fifth address must be dropped: reserved2484 stays zero and the brand
                        // keeps its text, with zeros behind its 7 characters.
                        EXPECT_TRUE(IsZero(c.reserved2484, sizeof(c.reserved2484)));
                        EXPECT_STREQ(c.brand, "Drexa_2");
                        EXPECT_TRUE(IsZero(c.brand + 7, 5));
                    }},
        CamInfoCase{"MacWithColons", [](Scenario& s) { s.SetAdapters({"00:1a:2b:3c:4d:5e"}); },
                    [](bool, const CamInfo& c) { EXPECT_EQ(std::memcmp(c.mac[0], kMacA, 6), 0); }},
        CamInfoCase{"MacWithHyphens", [](Scenario& s) { s.SetAdapters({"00-1A-2B-3C-4D-5E"}); },
                    [](bool, const CamInfo& c) { EXPECT_EQ(std::memcmp(c.mac[0], kMacA, 6), 0); }},
        CamInfoCase{"MacAsBareHex", [](Scenario& s) { s.SetAdapters({"001a2b3c4d5e"}); },
                    [](bool, const CamInfo& c) { EXPECT_EQ(std::memcmp(c.mac[0], kMacA, 6), 0); }},
        CamInfoCase{"MalformedMacLeavesItsSlotZero",
                    [](Scenario& s) {
                        s.SetAdapters({"00:1a:2b", "001a2b3c4d", "00:1a:2b:3c:4d:5e"});
                    },
                    [](bool, const CamInfo& c) {
                        // Twelve bytes are slots 0 and 1. The good third address stays in slot 2:
                        // slots follow the adapter order and are not closed up.
                        EXPECT_TRUE(IsZero(c.mac[0], 12));
                        EXPECT_EQ(std::memcmp(c.mac[2], kMacA, 6), 0);
                    }},
        CamInfoCase{"EmptyDeviceNameGivesTheDefaultModel",
                    [](Scenario& s) { Scenario::CopyText(s.system->Info.DeviceName, ""); },
                    [](bool, const CamInfo& c) { EXPECT_STREQ(c.modelName, "RIRODAR"); }},
        CamInfoCase{"LongDeviceNameIsCut",
                    [](Scenario& s) {
                        Scenario::CopyText(s.system->Info.DeviceName, std::string(40, 'M'));
                    },
                    [](bool, const CamInfo& c) {
                        EXPECT_EQ(std::string(c.modelName), std::string(31, 'M'));
                    }},
        CamInfoCase{"ChannelZeroReadsEntryZeroAndIsNotLocal",
                    [](Scenario& s) {
                        s.channel = 0;
                        s.channels->DetailInfos[0].DeviceType = 2;
                    },
                    [](bool, const CamInfo& c) {
                        EXPECT_EQ(c.flags2592 & (1u << 25), 0u);
                        EXPECT_NE(c.flags2592 & (1u << 27), 0u);
                        EXPECT_EQ(c.value2580, 1u);
                        EXPECT_EQ(c.words2676[CamInfoWord(2676)], 0u);
                        EXPECT_EQ(c.words2676[CamInfoWord(2692)], 0u);
                    }},
        CamInfoCase{"ChannelTwoReadsEntryOne", [](Scenario& s) { s.channel = 2; },
                    [](bool, const CamInfo& c) {
                        EXPECT_EQ(c.flags2592 & (1u << 25), 0u);  // DeviceType 2
                        EXPECT_EQ(c.value2580, 1u);
                    }},
        CamInfoCase{"TwentyInputsGiveSixteen", [](Scenario& s) { s.SetInputs(20); },
                    [](bool, const CamInfo& c) {
                        EXPECT_EQ(c.inputCount, 16);
                        EXPECT_STREQ(c.inputNames[15], "Input 16");
                    }},
        CamInfoCase{"NoIOListsGiveNoLines", [](Scenario& s) { s.ioFails = true; },
                    [](bool built, const CamInfo& c) {
                        // The I/O lists are optional: losing them empties the line counts and
                        // names but does not fail the build.
                        EXPECT_TRUE(built);
                        EXPECT_EQ(c.inputCount, 0);
                        EXPECT_EQ(c.outputCount, 0);
                        EXPECT_TRUE(IsZero(c.inputNames, sizeof(c.inputNames)));
                        EXPECT_TRUE(IsZero(c.outputNames, sizeof(c.outputNames)));
                    }},
        CamInfoCase{"NoDeviceInformationLeavesTheHeadZeroButFillsTheMask",
                    [](Scenario& s) { s.deviceInfoFails = true; },
                    [](bool built, const CamInfo& c) {
                        EXPECT_FALSE(built);
                        // The failed BuildCamInfo leaves the head zero, and FillCamInfoExtra,
                        // which Build calls regardless, still fills the mask from the channel
                        // list: four channels give 0xF.
                        EXPECT_TRUE(IsZero(&c, offsetof(CamInfo, channelMask)));
                        EXPECT_EQ(c.channelMask, 0xFu);
                        EXPECT_EQ(c.words2676[CamInfoWord(2680)], 1u);
                        EXPECT_EQ(c.words2676[CamInfoWord(2684)], 0u);
                        EXPECT_EQ(c.words2676[CamInfoWord(2704)], 1u);
                    }},
        CamInfoCase{"NoChannelListWritesNothing", [](Scenario& s) { s.channelListFails = true; },
                    [](bool built, const CamInfo& c) {
                        // Without the channel list neither step writes a byte, so the record is as
                        // Build cleared it.
                        EXPECT_FALSE(built);
                        EXPECT_TRUE(IsZero(&c, sizeof(c)));
                    }}),
    [](const ::testing::TestParamInfo<CamInfoCase>& info) { return std::string(info.param.name); });

// Beyond the three spellings, the table fixes the edges: further digits after the sixth byte are
// ignored, as in 001a2b3c4d5e77, while 11 digits or five groups are too few, and a character among
// the first six bytes that is not a hex digit refuses the text.
TEST(MacTextTest, ThreeFormsAndWhatIsRefused) {
    struct Case {
        const char* text;
        bool parsed;
    };
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e", true},    {"00-1a-2b-3c-4d-5e", true},
        {"001A2B3C4D5E", true},         {"001a2b3c4d5e77", true},
        {"00:1a:2b:3c:4d:5e:ff", true}, {"00:1a:2b:3c:4d", false},
        {"001a2b3c4d5", false},         {"", false},
        {"zz:1a:2b:3c:4d:5e", false},   {"001a2b3c4d5g", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset of 9 shows whether a refused text wrote to the output: 001a2b3c4d5g fails at
        // its last digit, so the bytes before it must not have been stored by then.
        uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(ParseMacText(c.text, mac), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(std::memcmp(mac, kMacA, 6), 0);
        } else {
            EXPECT_EQ(mac[0], 9);  // untouched
        }
    }
}

}  // namespace
}  // namespace korb
