// The host's login record as the device layer first reads it.
#include "device/login_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host_api/defaults/login_defaults.h"

namespace korb {
namespace {

TEST(LoginText, TextsEndAtTheZeroOrTheFieldsEnd) {
    LoginInfo login;
    InitLoginInfo(&login);
    std::memset(login.userName, 'u', sizeof(login.userName));  // full, no terminator
    std::strcpy(login.password, "pw");
    EXPECT_EQ(LoginAddress(login), "127.0.0.1");
    EXPECT_EQ(LoginUserName(login), std::string(sizeof(login.userName), 'u'));
    EXPECT_EQ(LoginPassword(login), "pw");
}

TEST(LoginText, SetLoginInfoTakesLoginAndChannelName) {
    LoginInfo login;
    InitLoginInfo(&login);
    std::memset(login.address, 'x', sizeof(login.address));  // full, no terminator
    std::strcpy(login.userName, "operator");
    std::strcpy(login.password, "pw");
    login.port = 9000;
    const std::string long_name = "CH4_1" + std::string(40, 'z');
    login.ChannelName = long_name.c_str();

    LapiRequest r;
    SetLoginInfo(&r, &login);
    EXPECT_EQ(std::string(r.IP), std::string(255, 'x'));
    EXPECT_STREQ(r.UserName, "operator");
    EXPECT_STREQ(r.Password, "pw");
    EXPECT_EQ(r.Port, 9000);
    EXPECT_EQ(std::string(r.ChannelName), long_name.substr(0, 31));
    EXPECT_EQ(r.Channel, 4);
    EXPECT_EQ(r.Stream, 1);
}

TEST(LoginText, SetLoginInfoWithEmptyChannelNameKeepsChannel) {
    LoginInfo login;
    InitLoginInfo(&login);
    login.ChannelName = "";
    LapiRequest r;
    std::strcpy(r.ChannelName, "CH2_1");
    r.Channel = 2;
    r.Stream = 1;
    SetLoginInfo(&r, &login);
    EXPECT_STREQ(r.ChannelName, "CH2_1");
    EXPECT_EQ(r.Channel, 2);
    EXPECT_EQ(r.Stream, 1);
}

}  // namespace
}  // namespace korb
