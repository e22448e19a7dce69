#include "http/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "http/digest_test_support.h"

namespace korb {
namespace {

struct Sha256Vector {
    std::string input;
    const char* digest;
};

// The SHA-256 examples of FIPS 180-4 (one block, two blocks, one million
// times 'a'), the empty message, and the 896-bit message of the SHA-2 tests.
const Sha256Vector kFips180Vectors[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
     "pqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

TEST(Sha256Test, ReproducesTheFips180Vectors) {
    for (const Sha256Vector& v : kFips180Vectors) {
        EXPECT_EQ(SHA256Hex(v.input), v.digest) << v.input.size() << " bytes";
    }
}

// Lengths around the 56- and 64-byte block edges and long inputs, fed in one
// piece and in random pieces, against OpenSSL.
TEST(Sha256Test, MatchesOpensslOnRandomInputs) {
    std::mt19937 rng(54321);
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
        const std::string expected = testing::OpensslSha256Hex(data);
        EXPECT_EQ(SHA256Hex(data), expected) << "length " << length;

        SHA256_CTX ctx;
        SHA256Init(&ctx);
        size_t pos = 0;
        while (pos < length) {
            const size_t piece = std::min<size_t>(length - pos, rng() % 100);
            SHA256Update(&ctx, data.data() + pos, piece);
            pos += piece;
        }
        uint8_t digest[32];
        SHA256Final(digest, &ctx);
        char hex[65];
        for (int b = 0; b < 32; ++b) {
            std::snprintf(hex + b * 2, 3, "%02x", digest[b]);
        }
        EXPECT_EQ(std::string(hex), expected) << "pieces, length " << length;
    }
}

}  // namespace
}  // namespace korb
