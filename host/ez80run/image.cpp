/*
 * Turns a firmware file's bytes into a flash image. load_image reads the file and hands the bytes
 * to parse_image, which takes Intel HEX when the name's suffix or the contents say so, and
 * otherwise keeps the bytes as a raw image. HEX text goes through parse_hex line by line: each
 * record is checked for form, length and checksum before its data is placed at base plus offset. A
 * raw image is checked only against kFlashSize. Either way an empty result is refused, and each
 * failure returns false with a message naming the file.
 */
#include "image.h"

#include "read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ez80run {

namespace {

// Gives the value 0 to 15 of one hex digit in either case, or -1, which parse_hex treats as a bad
// record.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only the name's side is lowered before the compare, so suffix must be given in lower case;
// "FW.HEX" matches ".hex".
bool ends_with(const std::string &s, const char *suffix) {
    const size_t n = strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

std::string at_line(const std::string &name, unsigned line) { return name + ": line " + std::to_string(line) + ": "; }

bool parse_hex(const std::string &name, const std::vector<uint8_t> &data, Image &image, std::string &error) {
    // From extended address records. Sums are taken in 64 bits, so that no
    // base and offset can wrap past the bound below.
    uint64_t base = 0;
    // Set by a type 01 record. Any non-blank line after it is refused, and if it never comes the
    // parse fails at the end.
    bool ended = false;
    unsigned line = 0;
    size_t pos = 0;
    image.bytes.clear();
    while (pos < data.size()) {
        size_t end = pos;
        while (end < data.size() && data[end] != '\n') ++end;
        std::string text(data.begin() + long(pos), data.begin() + long(end));
        pos = end + 1;
        ++line;
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
        if (text.empty()) continue;
        if (ended) {
            error = at_line(name, line) + "data after the end-of-file record";
            return false;
        }
        // The shortest record is the mark plus ten digits (count, two address bytes, type,
        // checksum), so 11 characters; the digits after the mark must come in pairs.
        if (text[0] != ':' || text.size() < 11 || (text.size() - 1) % 2 != 0) {
            error = at_line(name, line) + "not an Intel HEX record";
            return false;
        }
        std::vector<uint8_t> rec;
        for (size_t i = 1; i < text.size(); i += 2) {
            const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
            if (hi < 0 || lo < 0) {
                error = at_line(name, line) + "not an Intel HEX record (bad hex digit)";
                return false;
            }
            rec.push_back(uint8_t(hi << 4 | lo));
        }
        const unsigned count = rec[0];
        // The count plus five fixed bytes; for example, count 16 needs 21 bytes, which is 43
        // characters with the mark.
        if (rec.size() != count + 5u) {
            error = at_line(name, line) + "record length does not match its byte count";
            return false;
        }
        uint8_t sum = 0;
        // The checksum byte makes all of a record's bytes sum to 0 modulo 256, so the sum taken
        // over every byte, checksum included, must be 0.
        for (uint8_t b : rec) sum = uint8_t(sum + b);
        if (sum != 0) {
            error = at_line(name, line) + "checksum mismatch";
            return false;
        }
        const uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
        const uint8_t *payload = rec.data() + 4;
        switch (rec[3]) {
        case 0x00: {  // data
            const uint64_t start = base + offset;
            // For example, a type 04 value of 0x0003 gives base 0x30000; with offset 0xFFF0 and 16
            // bytes, start is 0x3FFF0 and the end is exactly 0x40000, which fits, while one byte
            // more fails.
            if (start + count > kFlashSize) {
                error = name + ": line " + std::to_string(line) +
                        ": data beyond the 256 KB flash (image larger than the flash)";
                return false;
            }
            if (count == 0) break;  // places nothing
            // The image grows only to the highest byte written, and gaps stay 0xFF. Records may
            // come in any order, and a later one overwrites an earlier one.
            if (image.bytes.size() < start + count) image.bytes.resize(size_t(start + count), 0xFF);
            memcpy(image.bytes.data() + start, payload, count);
            break;
        }
        case 0x01: ended = true; break;  // end of file
        case 0x02:                       // extended segment address
        case 0x04:                       // extended linear address
            if (count != 2) {
                error = at_line(name, line) + "address record must hold 2 bytes";
                return false;
            }
            // Type 02 shifts its value left 4 (0x1000 becomes 0x10000); type 04 gives the upper 16
            // bits (0x0003 becomes 0x30000). The new base replaces the old one for the data
            // records that follow.
            base = uint64_t(payload[0] << 8 | payload[1]) << (rec[3] == 0x02 ? 4 : 16);
            break;
        case 0x03:  // start addresses: the CPU always starts at 0
        case 0x05: break;
        default: error = at_line(name, line) + "unknown record type " + std::to_string(rec[3]); return false;
        }
    }
    if (!ended) {
        error = name + ": no end-of-file record (truncated Intel HEX file?)";
        return false;
    }
    return true;
}

}  // namespace

bool is_hex_text(const std::vector<uint8_t> &data) {
    if (data.empty() || data[0] != ':') return false;
    for (uint8_t b : data)
        if (!(b == '\r' || b == '\n' || b == '\t' || (b >= 0x20 && b < 0x7F))) return false;
    return true;
}

bool looks_like_hex(const std::string &name, const std::vector<uint8_t> &data) {
    // A HEX suffix forces HEX parsing even for binary contents, which then fail as not a record.
    return ends_with(name, ".hex") || ends_with(name, ".ihx") || ends_with(name, ".ihex") || is_hex_text(data);
}

bool parse_image(const std::string &name, const std::vector<uint8_t> &data, Image &image, std::string &error) {
    if (looks_like_hex(name, data)) {
        if (!parse_hex(name, data, image, error)) return false;
    } else if (!check_raw_size(name, data.size(), error)) {
        return false;
    } else {
        image.bytes = data;
    }
    if (image.bytes.empty()) {
        // Erased flash would run as code: nothing but a spin.
        error = name + ": empty image: no firmware to put in flash";
        return false;
    }
    return true;
}

bool check_raw_size(const std::string &name, uint64_t size, std::string &error) {
    if (size <= kFlashSize) return true;
    error = name + ": image of " + std::to_string(size) + " bytes is larger than the 256 KB flash";
    return false;
}

bool load_image(const std::string &path, Image &image, std::string &error) {
    std::vector<uint8_t> data;
    if (!ez80util::read_file(path, data)) {
        error = path + ": " + strerror(errno);
        return false;
    }
    return parse_image(path, data, image, error);
}

}  // namespace ez80run
