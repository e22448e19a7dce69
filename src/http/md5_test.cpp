#include "http/md5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "http/digest_test_support.h"

namespace korb {
namespace {

struct Md5Vector {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Vector kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, ReproducesTheRfc1321Suite) {
    for (const Md5Vector& v : kRfc1321Suite) {
        EXPECT_EQ(MD5Hex(std::string(v.input)), v.digest) << '"' << v.input << '"';
    }
}

// Lengths around the 56- and 64-byte block edges and long inputs, fed in one
// piece and in random pieces, against OpenSSL.
TEST(Md5Test, MatchesOpensslOnRandomInputs) {
    std::mt19937 rng(12345);
    std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4096};
    std::uniform_int_distribution<size_t> any_length(0, 3000);
    for (int i = 0; i < 200; ++i) {
        lengths.push_back(any_length(rng));
    }
    for (size_t length : lengths) {
        std::string data(length, '\0');
        for (char& c : data) {
            c = static_cast<char>(rng());
        }
        const std::string expected = testing::OpensslMd5Hex(data);
        EXPECT_EQ(MD5Hex(data), expected) << "length " << length;

        MD5_CTX ctx;
        MD5Init(&ctx);
        size_t pos = 0;
        while (pos < length) {
            size_t piece = std::min<size_t>(length - pos, rng() % 100);
            MD5Update(&ctx, data.data() + pos, piece);
            pos += piece;
        }
        uint8_t digest[16];
        MD5Final(digest, &ctx);
        char hex[33];
        for (int b = 0; b < 16; ++b) {
            std::snprintf(hex + b * 2, 3, "%02x", digest[b]);
        }
        EXPECT_EQ(std::string(hex), expected) << "pieces, length " << length;
    }
}

}  // namespace
}  // namespace korb
