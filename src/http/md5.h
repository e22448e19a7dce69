#pragma once
// MD5 (RFC 1321) for the Digest computation.
#include <cstddef>
#include <cstdint>
#include <string>

namespace korb {

struct MD5_CTX {
    uint32_t state[4];
    uint64_t bit_count;
    uint8_t buffer[64];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const void* data, size_t length);
void MD5Final(uint8_t digest[16], MD5_CTX* ctx);

// 32 lowercase hexadecimal characters, high nibble first.
std::string MD5Hex(const void* data, size_t length);
std::string MD5Hex(const std::string& text);

}  // namespace korb
