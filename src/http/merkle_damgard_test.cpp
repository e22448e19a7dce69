#include "http/merkle_damgard.h"

#include <gtest/gtest.h>

#include <string>

#include "http/md5.h"
#include "http/sha256.h"
#include "platform/text.h"

namespace korb {
namespace {

struct BlockEdge {
    size_t length;  // of a message of that many 'a'
    const char* md5;
    const char* sha256;
};

// Messages that end just before, at and just after the point where the
// length no longer fits the last block (55/56 and 119/120 bytes) and at the
// block's end (63/64). Digests from Python's hashlib and OpenSSL.
const BlockEdge kBlockEdges[] = {
    {55, "ef1772b6dff9a122358552954ad0df65",
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {56, "3b0c8ac703f828b04c6c197006d17218",
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {63, "b06521f39153d618550606be297466d5",
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {64, "014842d480b571495a4a0363793f7367",
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {119, "8a7bd0732ed6a28ce75f6dabc90e1613",
     "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
    {120, "5f61c0ccad4cac44c75ff505e1f1e537",
     "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
};

// Whole and a byte at a time, so that the buffered path meets every edge too.
TEST(MerkleDamgardTest, BothHashesAtTheBlockEdges) {
    for (const BlockEdge& row : kBlockEdges) {
        const std::string message(row.length, 'a');
        EXPECT_EQ(MD5Hex(message), row.md5) << row.length << " bytes";
        EXPECT_EQ(SHA256Hex(message), row.sha256) << row.length << " bytes";

        MD5_CTX md5;
        MD5Init(&md5);
        SHA256_CTX sha256;
        SHA256Init(&sha256);
        for (char c : message) {
            MD5Update(&md5, &c, 1);
            SHA256Update(&sha256, &c, 1);
        }
        uint8_t md5_digest[16];
        MD5Final(md5_digest, &md5);
        uint8_t sha256_digest[32];
        SHA256Final(sha256_digest, &sha256);
        EXPECT_EQ(LowercaseHex(md5_digest, sizeof(md5_digest)), row.md5)
            << row.length << " bytes, one at a time";
        EXPECT_EQ(LowercaseHex(sha256_digest, sizeof(sha256_digest)), row.sha256)
            << row.length << " bytes, one at a time";
    }
}

}  // namespace
}  // namespace korb
