#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lapi/commands/lapi_records.h"
#include "lapi/testing/lapi_test_support.h"

namespace korb {
namespace {

using testing::Envelope;
using testing::LapiFixture;
using testing::LapiUrl;

std::string Repeat(const std::string& text, int times, const std::string& separator = ",") {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += (i == 0 ? "" : separator) + text;
    }
    return out;
}

class ChannelListTest : public LapiFixture {
protected:
    bool RunWith(const std::string& data, bool ok = true) {
        http.Answer(LapiUrl("Channels/System/ChannelDetailInfos"), Envelope(data), ok);
        return Run(407);
    }
    const GetChannelDetailInfosResult* result() const {
        return ResultAs<GetChannelDetailInfosResult>();
    }
};

TEST_F(ChannelListTest, ReadsEveryMemberOfAnEntry) {
    ASSERT_TRUE(RunWith(R"({"Nums":1,"DetailInfos":[{"ID":2,"Name":"Gate","ChannelType":3,
        "Status":1,"StreamNums":2,"DeviceType":5,"AllowDistribution":6,"AddType":7,
        "AccessProtocol":8,"OffReason":9,"RemoteIndex":10,"Manufacturer":"Acme",
        "DeviceModel":"X1","GBID":"3402","IsPoEPort":1,"AddressInfo":{"AddressType":11,
        "Address":"192.168.1.9","Port":80,"MAC":"00:11:22:33:44:55",
        "AccessAddress":"rtsp://x"}}]})"));
    ASSERT_NE(result(), nullptr);
    const ChannelDetailEntry& e = result()->DetailInfos[0];
    EXPECT_EQ(result()->Nums, 1);
    EXPECT_EQ(e.ID, 2);
    EXPECT_STREQ(e.Name, "Gate");
    EXPECT_EQ(e.ChannelType, 3);
    EXPECT_EQ(e.Status, 1);
    EXPECT_EQ(e.StreamNums, 2);
    EXPECT_EQ(e.DeviceType, 5);
    EXPECT_EQ(e.AllowDistribution, 6);
    EXPECT_EQ(e.AddType, 7);
    EXPECT_EQ(e.AccessProtocol, 8);
    EXPECT_EQ(e.OffReason, 9);
    EXPECT_EQ(e.RemoteIndex, 10);
    EXPECT_STREQ(e.Manufacturer, "Acme");
    EXPECT_STREQ(e.DeviceModel, "X1");
    EXPECT_STREQ(e.GBID, "3402");
    EXPECT_EQ(e.AddressType, 11);
    EXPECT_STREQ(e.Address, "192.168.1.9");
    EXPECT_EQ(e.Port, 80);
    EXPECT_STREQ(e.MAC, "00:11:22:33:44:55");
    EXPECT_STREQ(e.AccessAddress, "rtsp://x");
    EXPECT_EQ(e.IsPoEPort, 1);
}

TEST_F(ChannelListTest, CountAndEntriesAreIndependent) {
    ASSERT_TRUE(RunWith(R"({"Nums":4,"DetailInfos":[)" + Repeat(R"({"ID":1})", 6) + "]}"));
    EXPECT_EQ(result()->Nums, 4);
    EXPECT_EQ(result()->DetailInfos[5].ID, 1);
    EXPECT_EQ(result()->DetailInfos[6].ID, 0);
}

TEST_F(ChannelListTest, ListBeyondCapacityStopsAt256) {
    ASSERT_TRUE(RunWith(R"({"Nums":300,"DetailInfos":[)" + Repeat(R"({"ID":7})", 300) + "]}"));
    EXPECT_EQ(result()->DetailInfos[255].ID, 7);
}

TEST_F(ChannelListTest, OddMembersAreAbsentAndTextsAreCut) {
    ASSERT_TRUE(RunWith(R"({"Nums":3,"DetailInfos":[
        {"ID":1,"Status":true},
        5,
        {"ID":3,"Status":"1","DeviceType":1.0,"Name":")" +
                        std::string(70, 'n') +
                        R"(","GBID":"12345678901234567890","AddressInfo":{"AccessAddress":")" +
                        std::string(200, 'a') + R"("}},
        {"ID":4,"AddressInfo":"none","Manufacturer":["x"]}]})"));
    const GetChannelDetailInfosResult* r = result();
    EXPECT_EQ(r->DetailInfos[0].Status, 0);
    EXPECT_EQ(r->DetailInfos[1].ID, 0);  // not an object, keeps its place
    EXPECT_EQ(r->DetailInfos[2].ID, 3);
    EXPECT_EQ(r->DetailInfos[2].Status, 0);
    EXPECT_EQ(r->DetailInfos[2].DeviceType, 0);
    EXPECT_EQ(std::string(r->DetailInfos[2].Name), std::string(63, 'n'));
    EXPECT_STREQ(r->DetailInfos[2].GBID, "1234567890123456");
    EXPECT_EQ(std::string(r->DetailInfos[2].AccessAddress), std::string(127, 'a'));
    EXPECT_EQ(r->DetailInfos[3].ID, 4);
    EXPECT_STREQ(r->DetailInfos[3].Address, "");
    EXPECT_STREQ(r->DetailInfos[3].Manufacturer, "");
}

struct FailingListCase {
    const char* name;
    std::string data;
    bool transport_ok;
};

void PrintTo(const FailingListCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelListFailureTest : public ChannelListTest,
                               public ::testing::WithParamInterface<FailingListCase> {};

TEST_P(ChannelListFailureTest, HandsOverNoRecord) {
    EXPECT_FALSE(RunWith(GetParam().data, GetParam().transport_ok));
    EXPECT_EQ(result(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelListFailureTest,
    ::testing::Values(FailingListCase{"NumsZero", R"({"Nums":0,"DetailInfos":[{"ID":1}]})", true},
                      FailingListCase{"NumsMissing", R"({"DetailInfos":[{"ID":1}]})", true},
                      FailingListCase{"NumsAsText", R"({"Nums":"2"})", true},
                      FailingListCase{"DataNotAnObject", R"([{"Nums":1}])", true},
                      FailingListCase{"TransportFails", R"({"Nums":1})", false}),
    [](const ::testing::TestParamInfo<FailingListCase>& info) { return info.param.name; });

class NetworkInterfacesTest : public LapiFixture {
protected:
    bool RunWith(const std::string& data, bool ok = true) {
        http.Answer(LapiUrl("Network/Interfaces"), Envelope(data, 0, 0), ok);
        return Run(405);
    }
    const GetNetworkInterfacesResult* result() const {
        return ResultAs<GetNetworkInterfacesResult>();
    }
};

TEST_F(NetworkInterfacesTest, FillsUpToTheCountAndTheCapacity) {
    ASSERT_TRUE(RunWith(R"({"Num":2,"NetworkInterfaceList":[{"MAC":"00-11-22-33-44-55"}]})"));
    EXPECT_EQ(result()->Num, 2u);
    EXPECT_STREQ(result()->NetworkInterfaceList[0].MAC, "00-11-22-33-44-55");
    EXPECT_STREQ(result()->NetworkInterfaceList[1].MAC, "");
    EXPECT_STREQ(result()->Head.ResponseString, "Succeed");

    ASSERT_TRUE(
        RunWith(R"({"Num":40,"NetworkInterfaceList":[)" + Repeat(R"({"MAC":"m"})", 40) + "]}"));
    EXPECT_EQ(result()->Num, 40u);
    EXPECT_STREQ(result()->NetworkInterfaceList[31].MAC, "m");

    ASSERT_TRUE(RunWith(R"({"Num":0})"));
    EXPECT_EQ(result()->Num, 0u);
}

TEST_F(NetworkInterfacesTest, ReaderFailureLeavesAnAllZeroRecord) {
    EXPECT_FALSE(RunWith(R"({"NetworkInterfaceList":[{"MAC":"m"}]})"));
    ASSERT_NE(result(), nullptr);
    const GetNetworkInterfacesResult zero = {};
    EXPECT_EQ(std::memcmp(result(), &zero, sizeof(zero)), 0);  // head included
}

TEST_F(NetworkInterfacesTest, TransportFailureLeavesNoRecord) {
    EXPECT_FALSE(RunWith(R"({"Num":1})", false));
    EXPECT_EQ(result(), nullptr);
}

const char kDevice[] = R"({"ID":1,"DeviceName":"NVR","DeviceType":2,"DeviceCode":3,
    "DeviceModel":"KR-16","SerialNumber":"SN9","FirmwareVersion":"B3","HardwareID":"H1",
    "UbootVersion":"U7"})";

TEST_F(LapiFixture, SystemAndChannelDeviceInfoReadAllNineMembers) {
    request.SetChannelName("CH2_0");
    http.Answer(LapiUrl("System/DeviceInfo"), Envelope(kDevice));
    http.Answer(LapiUrl("Channels/2/System/DeviceInfo"), Envelope(kDevice));
    for (int32_t command : {408, 409}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(Run(command));
        const DeviceInfo& d = ResultAs<GetDeviceInfoResult>()->Info;
        EXPECT_EQ(d.ID, 1);
        EXPECT_STREQ(d.DeviceName, "NVR");
        EXPECT_EQ(d.DeviceType, 2);
        EXPECT_EQ(d.DeviceCode, 3);
        EXPECT_STREQ(d.DeviceModel, "KR-16");
        EXPECT_STREQ(d.SerialNumber, "SN9");
        EXPECT_STREQ(d.FirmwareVersion, "B3");
        EXPECT_STREQ(d.HardwareID, "H1");
        EXPECT_STREQ(d.UbootVersion, "U7");
    }
}

TEST_F(LapiFixture, DeviceInfoNeedsEveryMember) {
    for (const char* data : {R"({"ID":1,"DeviceName":"N","DeviceType":2,"DeviceCode":3,
             "DeviceModel":"M","SerialNumber":"S","FirmwareVersion":"F","UbootVersion":"U"})",
                             R"({"ID":1,"DeviceName":"N","DeviceType":"2"})"}) {
        http.Answer(LapiUrl("System/DeviceInfo"), Envelope(data));
        EXPECT_FALSE(Run(408));
        EXPECT_EQ(request.Result, nullptr);
    }
}

TEST_F(LapiFixture, DeviceListKeepsWhatAFailingElementFilled) {
    http.Answer(LapiUrl("Channels/System/DeviceInfos"),
                Envelope(std::string(R"({"Nums":3,"DeviceInfos":[{"ID":4,"DeviceName":"A",
                    "DeviceType":5,"DeviceCode":6,"DeviceModel":"B","FirmwareVersion":"F"},)") +
                         kDevice + "," + kDevice + "]}"));
    ASSERT_TRUE(Run(410));
    const GetDeviceInfosResult* r = ResultAs<GetDeviceInfosResult>();
    EXPECT_EQ(r->Nums, 3);
    EXPECT_EQ(r->DeviceInfos[0].ID, 4);
    EXPECT_STREQ(r->DeviceInfos[0].DeviceModel, "B");
    EXPECT_STREQ(r->DeviceInfos[0].FirmwareVersion, "");  // after the missing SerialNumber
    EXPECT_STREQ(r->DeviceInfos[1].UbootVersion, "U7");
    EXPECT_STREQ(r->DeviceInfos[2].UbootVersion, "U7");

    // Only the first Nums elements are read; Nums 0 fails.
    http.Answer(
        LapiUrl("Channels/System/DeviceInfos"),
        Envelope(std::string(R"({"Nums":1,"DeviceInfos":[)") + kDevice + "," + kDevice + "]}"));
    ASSERT_TRUE(Run(410));
    EXPECT_STREQ(ResultAs<GetDeviceInfosResult>()->DeviceInfos[1].DeviceName, "");
    http.Answer(LapiUrl("Channels/System/DeviceInfos"), Envelope(R"({"Nums":0})"));
    EXPECT_FALSE(Run(410));
    EXPECT_EQ(request.Result, nullptr);
}

}  // namespace
}  // namespace korb
