// The private-profile write on Windows: WritePrivateProfileStringW behind the
// rules every system's writer keeps.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/ini_file.h"
#include "platform/test_process.h"

namespace korb {
namespace {

class IniFileWinTest : public ::testing::Test {
protected:
    std::string Get() const { return folder_.Read("ANR_INFO.ini"); }
    testing::TempFolder folder_{"korb-ini"};
    std::string path_ = folder_.path() + "\\ANR_INFO.ini";
};

TEST_F(IniFileWinTest, WritesUpdatesInPlaceAndReadsBack) {
    folder_.Write("ANR_INFO.ini", "[OTHER]\r\nx=1\r\n[INFO]\r\n10.0.0.1=192.168.1.2\r\n");
    ASSERT_TRUE(WritePrivateProfileString("INFO", "10.0.0.9", "192.168.1.20", path_));
    ASSERT_TRUE(WritePrivateProfileString("INFO", "10.0.0.1", "192.168.1.3", path_));
    const std::string text = Get();
    EXPECT_NE(std::string::npos, text.find("[OTHER]\r\nx=1\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("10.0.0.1=192.168.1.3")) << text;
    EXPECT_EQ(std::string::npos, text.find("192.168.1.2\r")) << text;
    std::string value;
    ASSERT_TRUE(ReadPrivateProfileString("INFO", "10.0.0.9", path_, &value));
    EXPECT_EQ("192.168.1.20", value);
    EXPECT_TRUE(ReadPrivateProfileString("other", "X", path_, &value));  // names without case
    EXPECT_EQ("1", value);
    EXPECT_FALSE(ReadPrivateProfileString("INFO", "10.0.0.7", path_, &value));
}

TEST_F(IniFileWinTest, HostileTextAndMissingFoldersFailAndWriteNothing) {
    folder_.Write("ANR_INFO.ini", "[INFO]\r\n");
    for (const auto& entry : {std::make_pair("IN]FO", "k"), std::make_pair("INFO", "k=v"),
                              std::make_pair("INFO", "k\r\n[X]"), std::make_pair("", "k")}) {
        EXPECT_FALSE(WritePrivateProfileString(entry.first, entry.second, "v", path_));
    }
    EXPECT_FALSE(WritePrivateProfileString("INFO", "k", "v\r\n[EVIL]\r\na=b", path_));
    EXPECT_EQ("[INFO]\r\n", Get());
    EXPECT_FALSE(
        WritePrivateProfileString("INFO", "k", "v", folder_.path() + "\\missing\\ANR_INFO.ini"));
}

}  // namespace
}  // namespace korb
