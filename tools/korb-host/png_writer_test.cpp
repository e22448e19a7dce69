#include "png_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/picture_probe.h"
#include "testing/program_run.h"

namespace korb::cli {
namespace {

using testing::DecodedPicture;
using testing::DecodeWithFfmpeg;
using testing::ScratchFolder;

TEST(PngChecksumTest, KnownValues) {
    const std::string digits = "123456789";
    const auto* d = reinterpret_cast<const uint8_t*>(digits.data());
    EXPECT_EQ(Crc32(d, digits.size()), 0xCBF43926u);
    // Continuing a CRC over a second piece gives the CRC of the whole.
    EXPECT_EQ(Crc32(d + 4, 5, Crc32(d, 4)), 0xCBF43926u);
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(Adler32(reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()), 0x11E60398u);
    // Long runs of 0xFF push the sums past the modulus many times.
    const std::vector<uint8_t> ones(100000, 0xFF);
    uint32_t a = 1, b = 0;
    for (uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(Adler32(ones.data(), ones.size()), (b << 16) | a);
}

// A picture larger than one stored block (65535 bytes), with padding at the
// end of every row, decodes back to exactly the pixels written.
TEST(PngWriterTest, FfmpegReadsBackEveryPixel) {
    const uint32_t width = 203, height = 157;
    const size_t stride = width * 3 + 7;
    std::vector<uint8_t> rgb(stride * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgb.data() + y * stride + x * 3;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x * 7 + y * 13);
        }
    }
    ScratchFolder folder;
    const std::string path = folder.File("pattern.png");
    std::string error;
    ASSERT_TRUE(WritePngFile(path, rgb.data(), width, height, stride, &error)) << error;

    DecodedPicture picture;
    ASSERT_TRUE(DecodeWithFfmpeg(path, &picture, &error)) << error;
    ASSERT_EQ(picture.width, static_cast<int>(width));
    ASSERT_EQ(picture.height, static_cast<int>(height));
    for (uint32_t y = 0; y < height; ++y) {
        ASSERT_EQ(
            std::memcmp(picture.rgb.data() + y * width * 3, rgb.data() + y * stride, width * 3), 0)
            << "row " << y;
    }
}

TEST(PngWriterTest, RefusesPicturesWithoutAUsableSize) {
    const std::vector<uint8_t> rgb(300, 0);
    EXPECT_TRUE(EncodePng(rgb.data(), 0, 10, 30).empty());
    EXPECT_TRUE(EncodePng(rgb.data(), 10, 0, 30).empty());
    EXPECT_TRUE(EncodePng(rgb.data(), 10, 10, 29).empty());  // stride below width * 3
    EXPECT_TRUE(EncodePng(nullptr, 10, 10, 30).empty());
    EXPECT_FALSE(EncodePng(rgb.data(), 10, 10, 30).empty());
}

TEST(PngWriterTest, WritingIntoAMissingFolderSaysWhy) {
    ScratchFolder folder;
    const std::vector<uint8_t> rgb(12, 0x80);
    std::string error;
    EXPECT_FALSE(WritePngFile(folder.File("missing/dir/out.png"), rgb.data(), 2, 2, 6, &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
}  // namespace korb::cli
