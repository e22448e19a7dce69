#pragma once
// A PNG writer for 24-bit RGB pictures with no library behind it: the image
// data goes into zlib "stored" deflate blocks (no compression), framed with
// its own CRC-32 and Adler-32. A snapshot is written once, so size matters
// less than keeping the tool free of a compression library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korb::cli {

// CRC-32 as PNG and zlib's crc32 compute it (reflected 0xEDB88320).
uint32_t Crc32(const uint8_t* data, size_t length, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t length, uint32_t adler = 1);

// The PNG file of an RGB picture whose rows are `stride` bytes apart (at
// least width * 3). Empty when width or height is 0 or the data is short.
std::vector<uint8_t> EncodePng(const uint8_t* rgb, uint32_t width, uint32_t height, size_t stride);

// Writes the PNG to a temporary file beside `path` and renames it over
// `path`, so a reader never sees half a picture. False with *error set.
bool WritePngFile(const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height,
                  size_t stride, std::string* error);

}  // namespace korb::cli
