// Firmware images for the flash: raw bytes (file offset = flash offset) or
// Intel HEX, checked completely before anything is written anywhere.
#ifndef EZ80RUN_IMAGE_H
#define EZ80RUN_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace ez80run {

constexpr uint32_t kFlashSize = 0x40000;  // what programming can reach

struct Image {
    // Flash contents from offset 0; bytes that no record gave are 0xFF
    // (erased flash).
    std::vector<uint8_t> bytes;
};

// Parses a firmware file. On failure returns false and sets `error` to a
// message that names the file and what is wrong (a line number for HEX).
// An image with no bytes at all is refused.
bool load_image(const std::string &path, Image &image, std::string &error);

// The same for contents already in memory; `name` is used in messages.
bool parse_image(const std::string &name, const std::vector<uint8_t> &data, Image &image, std::string &error);

// Whether a raw image of `size` bytes fits the flash; if not, sets `error`.
bool check_raw_size(const std::string &name, uint64_t size, std::string &error);

// Whether the data is Intel HEX text: a record mark first, and nothing but
// printable text and line ends.
bool is_hex_text(const std::vector<uint8_t> &data);

// Whether a firmware file is Intel HEX rather than a raw image: by its
// name (.hex, .ihx, .ihex) or its contents.
bool looks_like_hex(const std::string &name, const std::vector<uint8_t> &data);

}  // namespace ez80run

#endif
