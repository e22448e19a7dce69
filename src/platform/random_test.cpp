#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace korb {
namespace {

TEST(RandomTest, DrawsDifferEveryTime) {
    std::set<std::string> draws;
    int ones = 0;
    for (int i = 0; i < 64; ++i) {
        uint8_t buf[16];
        ASSERT_TRUE(SystemRandomBytes(buf, sizeof(buf)));
        draws.insert(std::string(reinterpret_cast<char*>(buf), sizeof(buf)));
        for (uint8_t b : buf) {
            ones += __builtin_popcount(b);
        }
    }
    EXPECT_EQ(draws.size(), 64u);
    // 8192 bits: far from all zero or all one.
    EXPECT_GT(ones, 3500);
    EXPECT_LT(ones, 4700);
}

TEST(RandomTest, FillsLargeBuffersAndAcceptsEmptyOnes) {
    std::string big(1 << 20, '\0');
    ASSERT_TRUE(SystemRandomBytes(&big[0], big.size()));
    EXPECT_NE(big.find_first_not_of('\0', big.size() - 64), std::string::npos);
    EXPECT_TRUE(SystemRandomBytes(nullptr, 0));
    EXPECT_FALSE(SystemRandomBytes(nullptr, 4));
}

}  // namespace
}  // namespace korb
