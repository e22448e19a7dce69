#pragma once
// The frame MD5 and SHA-256 share: the message goes through the hash's
// compression in 64-byte blocks and ends with a 0x80 byte, zeros up to 56
// bytes into a block and the message length in bits. The two differ only in
// their compression and in byte order (MD5 low byte first, SHA-256 high byte
// first), for the length as for the digest's words.
//
// A context has uint32_t state[N], uint64_t bit_count and uint8_t buffer[64];
// compress(state, block) runs one block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace korb {
namespace merkle_damgard {

constexpr size_t kBlockBytes = 64;
constexpr size_t kLengthOffset = kBlockBytes - 8;

enum class ByteOrder { kLowFirst, kHighFirst };

template <typename Context, typename Compress>
void Update(Context* ctx, const void* data, size_t length, Compress compress) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t used = static_cast<size_t>((ctx->bit_count >> 3) % kBlockBytes);
    ctx->bit_count += static_cast<uint64_t>(length) << 3;
    const size_t room = kBlockBytes - used;
    size_t i = 0;
    if (length >= room) {
        std::memcpy(ctx->buffer + used, in, room);
        compress(ctx->state, ctx->buffer);
        for (i = room; i + kBlockBytes <= length; i += kBlockBytes) {
            compress(ctx->state, in + i);
        }
        used = 0;
    }
    if (i < length) {
        std::memcpy(ctx->buffer + used, in + i, length - i);
    }
}

// Pads, writes the state's words to digest in the hash's byte order and
// wipes the context.
template <ByteOrder kOrder, typename Context, typename Compress>
void Final(uint8_t* digest, Context* ctx, Compress compress) {
    auto shift = [](size_t i, size_t width) {
        return 8 * (kOrder == ByteOrder::kLowFirst ? i : width - 1 - i);
    };
    uint8_t bits[8];
    for (size_t i = 0; i < 8; ++i) {
        bits[i] = static_cast<uint8_t>(ctx->bit_count >> shift(i, 8));
    }
    static const uint8_t kPadding[kBlockBytes] = {0x80};
    const size_t used = static_cast<size_t>((ctx->bit_count >> 3) % kBlockBytes);
    const size_t pad =
        used < kLengthOffset ? kLengthOffset - used : kBlockBytes + kLengthOffset - used;
    Update(ctx, kPadding, pad, compress);
    Update(ctx, bits, sizeof(bits), compress);
    constexpr size_t kWords = std::extent<decltype(Context::state)>::value;
    for (size_t i = 0; i < kWords; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            digest[i * 4 + j] = static_cast<uint8_t>(ctx->state[i] >> shift(j, 4));
        }
    }
    std::memset(ctx, 0, sizeof(*ctx));
}

}  // namespace merkle_damgard
}  // namespace korb
