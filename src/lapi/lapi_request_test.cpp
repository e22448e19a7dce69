#include "lapi/lapi_request.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korb {
namespace {

TEST(LapiRequest, FreshRequestHasDefaults) {
    LapiRequest r;
    EXPECT_EQ(r.Port, 80);
    EXPECT_EQ(r.Channel, 1);
    EXPECT_EQ(r.Stream, 0);
    EXPECT_EQ(r.StatusCode, 0);
    EXPECT_EQ(r.Command, 0);
    EXPECT_STREQ(r.IP, "");
    EXPECT_EQ(r.Body, nullptr);
    EXPECT_EQ(r.ResponseHeap, nullptr);
    EXPECT_EQ(r.Result, nullptr);
}

TEST(LapiRequest, SetLoginCutsEachTextToItsField) {
    const std::string address(300, 'a');
    const std::string user(70, 'u');
    const std::string password(70, 'p');
    LapiRequest r;
    r.SetLogin(address.c_str(), user.c_str(), password.c_str(), 8081);
    EXPECT_EQ(std::string(r.IP), address.substr(0, 255));
    EXPECT_EQ(std::string(r.UserName), user.substr(0, 63));
    EXPECT_EQ(std::string(r.Password), password.substr(0, 63));
    EXPECT_EQ(r.Port, 8081);
}

struct ChannelNameCase {
    const char* name;
    int32_t stream_before;
    int32_t channel;
    int32_t stream;
};

void PrintTo(const ChannelNameCase& c, std::ostream* os) {
    *os << (c.name ? c.name : "null");
}

class ChannelNameTest : public ::testing::TestWithParam<ChannelNameCase> {};

TEST_P(ChannelNameTest, ScansChannelAndStream) {
    const ChannelNameCase& c = GetParam();
    LapiRequest r;
    r.Channel = 9;
    r.Stream = c.stream_before;
    r.SetChannelName(c.name);
    EXPECT_EQ(r.Channel, c.channel);
    EXPECT_EQ(r.Stream, c.stream);
    EXPECT_STREQ(r.ChannelName, "");  // never changed by the scan
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelNameTest,
    ::testing::Values(ChannelNameCase{"CH3_1", 0, 3, 1}, ChannelNameCase{"CH7", 5, 7, 5},
                      ChannelNameCase{"CH12_0x", 4, 12, 0}, ChannelNameCase{"cam1", 5, 1, 0},
                      ChannelNameCase{"", 5, 1, 0}, ChannelNameCase{nullptr, 5, 1, 0}));

char* Buffer(const char* text) {
    char* b = new char[std::strlen(text) + 1];
    std::strcpy(b, text);
    return b;
}

TEST(LapiRequest, CopyTakesEverythingButTheOwnedBuffers) {
    LapiRequest source;
    source.SetLogin("10.0.0.1", "u", "p", 81);
    source.SetCommand(407, 3, 0x1234);
    source.SetChannelName("CH5_1");
    source.StatusCode = 50801;
    source.URL = L"http://10.0.0.1:81/LAPI/V1.0/x";
    source.SetBody(Buffer("body"), 4);
    source.SetResponseHeap(Buffer("response"));
    source.SetResult(std::calloc(1, 16));

    {
        LapiRequest copy(source);
        EXPECT_STREQ(copy.IP, "10.0.0.1");
        EXPECT_EQ(copy.Port, 81);
        EXPECT_EQ(copy.Command, 407);
        EXPECT_EQ(copy.Param1, 3);
        EXPECT_EQ(copy.Param2, 0x1234u);
        EXPECT_EQ(copy.Channel, 5);
        EXPECT_EQ(copy.Stream, 1);
        EXPECT_EQ(copy.StatusCode, 50801);
        EXPECT_EQ(copy.URL, source.URL);
        EXPECT_EQ(copy.Body, nullptr);
        EXPECT_EQ(copy.ResponseHeap, nullptr);
        EXPECT_EQ(copy.Result, nullptr);
        copy.SetResponseHeap(Buffer("copy's own"));
    }
    // The source's buffers survive the copy's destruction.
    EXPECT_EQ(std::string(source.Body, source.BodyLength), "body");
    EXPECT_STREQ(source.ResponseHeap, "response");
    EXPECT_NE(source.Result, nullptr);

    // Assignment releases what the target owned (the leak checker watches).
    LapiRequest target;
    target.SetBody(Buffer("old"), 3);
    target.SetResponseHeap(Buffer("old"));
    target.SetResult(std::calloc(1, 16));
    target = source;
    EXPECT_EQ(target.Body, nullptr);
    EXPECT_EQ(target.ResponseHeap, nullptr);
    EXPECT_EQ(target.Result, nullptr);
    EXPECT_STREQ(target.IP, "10.0.0.1");
}

TEST(LapiRequest, StoringABufferReleasesThePreviousOne) {
    LapiRequest r;
    r.SetBody(Buffer("one"), 3);
    r.SetBody(Buffer("two"), 3);
    r.SetResponseHeap(Buffer("one"));
    r.SetResponseHeap(Buffer("two"));
    r.SetResult(std::calloc(1, 8));
    r.SetResult(std::calloc(1, 8));
    EXPECT_EQ(std::string(r.Body, 3), "two");
    EXPECT_STREQ(r.ResponseHeap, "two");
}

}  // namespace
}  // namespace korb
