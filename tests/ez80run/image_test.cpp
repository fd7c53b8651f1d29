// Firmware files for ez80run: raw images and Intel HEX, and the messages
// that bad ones get.
#include <gtest/gtest.h>

#include <cstdio>

#include "image.h"
#include "runner.h"

using namespace ez80run;

namespace {

// Copies a string's characters into a byte vector, so that Intel HEX text can be passed to
// parse_image, which takes bytes.
std::vector<uint8_t> text(const std::string &s) { return {s.begin(), s.end()}; }

using ez80test::hex_record;

TEST(Image, RawImageIsTakenAsItIs) {
    Image img;
    std::string err;
    const std::vector<uint8_t> raw = {0x5B, 0xC3, 0x06, 0x00, 0x00, 0x3A};
    ASSERT_TRUE(parse_image("fw.bin", raw, img, err)) << err;
    EXPECT_EQ(raw, img.bytes);
}

TEST(Image, RawImageLargerThanTheFlashIsRefused) {
    Image img;
    std::string err;
    // 0x40000 bytes is exactly 256 KB (262144), the most a raw image may hold; one byte more,
    // 262145, is refused, and the message gives that count.
    EXPECT_TRUE(parse_image("full.bin", std::vector<uint8_t>(0x40000, 0xFF), img, err));
    EXPECT_FALSE(parse_image("big.bin", std::vector<uint8_t>(0x40001, 0xFF), img, err));
    EXPECT_EQ("big.bin: image of 262145 bytes is larger than the 256 KB flash", err);
}

TEST(Image, HexRecordsFillTheImageAndGapsAreErased) {
    Image img;
    std::string err;
    const std::string hex =
        ":03000000010203F7\r\n"
        ":020000040001F9\n"  // linear base 0x10000
        ":01000200AA53\n"
        ":00000001FF\n";
    // Trace: the first record puts 01 02 03 at 0 to 2. The type-04 record sets the upper address
    // half to 0x0001, so the next record's offset 0x0002 lands at 0x10002.
    ASSERT_TRUE(parse_image("fw.hex", text(hex), img, err)) << err;
    // The image ends just past the highest byte written, so its size is 0x10003, not a whole
    // flash.
    ASSERT_EQ(0x10003u, img.bytes.size());
    EXPECT_EQ(0x01, img.bytes[0]);
    EXPECT_EQ(0x03, img.bytes[2]);
    // Bytes that no record wrote, between the records and up to the image's end, hold 0xFF, the
    // value of erased flash.
    EXPECT_EQ(0xFF, img.bytes[3]);
    EXPECT_EQ(0xFF, img.bytes[0x10001]);
    EXPECT_EQ(0xAA, img.bytes[0x10002]);
}

TEST(Image, HexIsRecognisedByContentOrName) {
    // Content that starts as a HEX record is enough, even under a .bin name; the uppercase .HEX
    // name is enough, even with binary content.
    EXPECT_TRUE(looks_like_hex("x.bin", text(":00000001FF\n")));
    EXPECT_TRUE(looks_like_hex("X.HEX", {0x00, 0x01}));
    // A leading ':' alone does not count when the bytes after it are not HEX text.
    EXPECT_FALSE(looks_like_hex("x.bin", {':', 0x00, 0xC3}));
}

TEST(Image, BadHexGetsTheFileLineAndReason) {
    const struct {
        std::string hex, message;
    } cases[] = {
        {":00000001FF\n:01000200AA53\n", "f.hex: line 2: data after the end-of-file record"},
        {":03000000010203F7\nhello\n:00000001FF\n", "f.hex: line 2: not an Intel HEX record"},
        {":03000000010G03F7\n", "f.hex: line 1: not an Intel HEX record (bad hex digit)"},
        {":03000000010203F8\n", "f.hex: line 1: checksum mismatch"},
        {":04000000010203F6\n", "f.hex: line 1: record length does not match its byte count"},
        {":00000006FA\n", "f.hex: line 1: unknown record type 6"},
        {":020000040004F6\n:01FFFF000001\n",  // 0x4FFFF: beyond 256 KB
         "f.hex: line 2: data beyond the 256 KB flash (image larger than the flash)"},
        {":03000000010203F7\n", "f.hex: no end-of-file record (truncated Intel HEX file?)"},
        // Bases and offsets that would wrap a 32-bit sum back into the flash.
        {":02000004FFFFFC\n:02FFFF00AABB9B\n:00000001FF\n",
         "f.hex: line 2: data beyond the 256 KB flash (image larger than the flash)"},
        {hex_record(0, 0, {0x00}) + hex_record(4, 0, {0xFF, 0xFF}) +
             hex_record(0, 0xFFF0, std::vector<uint8_t>(16, 0xEE)) + hex_record(1, 0, {}),
         "f.hex: line 3: data beyond the 256 KB flash (image larger than the flash)"},
        {hex_record(2, 0, {0xFF, 0xFF}) + hex_record(0, 0xFFFF, {0x11, 0x22}) + hex_record(1, 0, {}),
         "f.hex: line 2: data beyond the 256 KB flash (image larger than the flash)"},
        {hex_record(2, 0, {0x30, 0x00}) + hex_record(0, 0xFFFF, {0x11}) + hex_record(1, 0, {}),  // 0x3FFFF
         ""},
        // Nothing to run.
        {":00000001FF\n", "f.hex: empty image: no firmware to put in flash"},
        {hex_record(0, 0x100, {}) + hex_record(1, 0, {}), "f.hex: empty image: no firmware to put in flash"},
    };
    for (const auto &c : cases) {
        Image img;
        std::string err;
        // An empty expected message means the case must parse; any other message means it must
        // fail with exactly that text.
        EXPECT_EQ(c.message.empty(), parse_image("f.hex", text(c.hex), img, err)) << c.hex;
        EXPECT_EQ(c.message, err) << c.hex;
        // Even a refused file must leave an image no larger than the flash.
        EXPECT_LE(img.bytes.size(), kFlashSize) << c.hex;
    }
}

TEST(Image, EmptyRawImageIsRefused) {
    Image img;
    std::string err;
    EXPECT_FALSE(parse_image("e.bin", {}, img, err));
    EXPECT_EQ("e.bin: empty image: no firmware to put in flash", err);
}

TEST(Image, MissingFileNamesTheFile) {
    Image img;
    std::string err;
    EXPECT_FALSE(load_image("/nonexistent/fw.bin", img, err));
    // The message is the path, then the system's text for why the file could not be read.
    EXPECT_EQ("/nonexistent/fw.bin: No such file or directory", err);
}

}  // namespace
