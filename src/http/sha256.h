#pragma once
// SHA-256 (FIPS 180-4) for the Digest computation of servers that offer only
// that algorithm.
#include <cstddef>
#include <cstdint>
#include <string>

namespace korb {

struct SHA256_CTX {
    uint32_t state[8];
    uint64_t bit_count;
    uint8_t buffer[64];
};

void SHA256Init(SHA256_CTX* ctx);
void SHA256Update(SHA256_CTX* ctx, const void* data, size_t length);
void SHA256Final(uint8_t digest[32], SHA256_CTX* ctx);

// 64 lowercase hexadecimal characters, high nibble first.
std::string SHA256Hex(const void* data, size_t length);
std::string SHA256Hex(const std::string& text);

}  // namespace korb
