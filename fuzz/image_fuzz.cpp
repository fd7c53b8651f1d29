// Fuzz target: ez80run's firmware image loader, raw and Intel HEX.
//
// The first byte picks how the rest is handed over:
//   0  by contents, under a raw-looking name (HEX only if it reads as HEX text)
//   1  under a .hex name, so that any bytes are parsed as HEX
//   2  as HEX after the harness has put right each record's byte count and
//      checksum, so that mutations reach what lies behind the checksum
//   3  the raw size limits: an image of kFlashSize + delta bytes, and
//      check_raw_size on a 64-bit size
//   4  through a file on disk (load_image), its name's suffix picked too
// Every accepted image is re-encoded as HEX and parsed again: the same
// bytes must come back.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image.h"

using ez80run::Image;
using ez80run::kFlashSize;

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail) {
    fprintf(stderr, "image_fuzz: %s: %s\n", what, detail.c_str());
    abort();
}

const char hexdigits[] = "0123456789ABCDEF";

void put_record(std::string &out, uint8_t type, uint16_t addr, const uint8_t *p, unsigned n) {
    std::vector<uint8_t> rec = {uint8_t(n), uint8_t(addr >> 8), uint8_t(addr), type};
    rec.insert(rec.end(), p, p + n);
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = uint8_t(sum + b);
    rec.push_back(uint8_t(-sum));
    out += ':';
    for (uint8_t b : rec) {
        out += hexdigits[b >> 4];
        out += hexdigits[b & 15];
    }
    out += '\n';
}

// The image as HEX: 16-byte data records, extended linear addresses, an end.
// Erased stretches (0xFF) before the last record are left out: the parser
// fills what no record gives with 0xFF.
std::vector<uint8_t> to_hex(const std::vector<uint8_t> &bytes) {
    static const uint8_t erased[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::string out;
    uint32_t upper = 0;
    for (uint32_t off = 0; off < bytes.size(); off += 16) {
        if (off + 16 < bytes.size() && memcmp(bytes.data() + off, erased, 16) == 0) continue;
        if ((off >> 16) != upper) {
            upper = off >> 16;
            const uint8_t ela[2] = {uint8_t(upper >> 8), uint8_t(upper)};
            put_record(out, 0x04, 0, ela, 2);
        }
        const unsigned n = unsigned(std::min<size_t>(16, bytes.size() - off));
        put_record(out, 0x00, uint16_t(off), bytes.data() + off, n);
    }
    put_record(out, 0x01, 0, nullptr, 0);
    return std::vector<uint8_t>(out.begin(), out.end());
}

int digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Puts right the byte count and checksum of every line that is a record
// mark and hex digits; anything else is left as it is.
std::vector<uint8_t> repair(const uint8_t *p, size_t n) {
    std::vector<uint8_t> out(p, p + n);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = pos;
        while (end < out.size() && out[end] != '\n' && out[end] != '\r') ++end;
        const size_t len = end - pos;
        bool ok = len >= 11 && out[pos] == ':' && (len - 1) % 2 == 0;
        for (size_t i = pos + 1; ok && i < end; ++i) ok = digit(out[i]) >= 0;
        if (ok && (len - 1) / 2 - 5 <= 255) {
            std::vector<uint8_t> rec((len - 1) / 2);
            for (size_t i = 0; i < rec.size(); ++i)
                rec[i] = uint8_t(digit(out[pos + 1 + 2 * i]) << 4 | digit(out[pos + 2 + 2 * i]));
            rec.front() = uint8_t(rec.size() - 5);
            uint8_t sum = 0;
            for (size_t i = 0; i + 1 < rec.size(); ++i) sum = uint8_t(sum + rec[i]);
            rec.back() = uint8_t(-sum);
            for (size_t i = 0; i < rec.size(); ++i) {
                out[pos + 1 + 2 * i] = uint8_t(hexdigits[rec[i] >> 4]);
                out[pos + 2 + 2 * i] = uint8_t(hexdigits[rec[i] & 15]);
            }
        }
        pos = end + 1;
    }
    return out;
}

void check_result(const std::string &name, const std::vector<uint8_t> &data, bool ok, const Image &image,
                  const std::string &error) {
    if (!ok) {
        if (error.compare(0, name.size(), name) != 0) fail("a refusal that does not name the file", error);
        return;
    }
    if (image.bytes.empty() || image.bytes.size() > kFlashSize)
        fail("an accepted image of a bad size", std::to_string(image.bytes.size()));
    if (!ez80run::looks_like_hex(name, data) && image.bytes != data) fail("a raw image that is not its file", name);
    Image again;
    std::string error2;
    if (!ez80run::parse_image("again.hex", to_hex(image.bytes), again, error2))
        fail("the image re-encoded as HEX is refused", error2);
    if (again.bytes != image.bytes) fail("the image re-encoded as HEX reads back differently", name);
}

void parse(const std::string &name, const std::vector<uint8_t> &data) {
    Image image;
    std::string error;
    const bool ok = ez80run::parse_image(name, data, image, error);
    check_result(name, data, ok, image, error);
}

void raw_sizes(const uint8_t *p, size_t n) {
    uint8_t b[8] = {};
    memcpy(b, p, std::min<size_t>(n, 8));
    uint64_t big = 0;
    for (int i = 7; i >= 0; --i) big = big << 8 | b[i];
    std::string error;
    const bool fits = ez80run::check_raw_size("fw.bin", big, error);
    if (fits != (big <= kFlashSize)) fail("check_raw_size misjudges", std::to_string(big));
    // An image just around the limit, not HEX (no record mark first).
    const int delta = int(b[0] | b[1] << 8) % 64 - 32;
    // Erased bytes, which keep the re-encoding short.
    std::vector<uint8_t> data(size_t(int(kFlashSize) + delta), 0xFF);
    data[0] = b[2] == ':' ? 0 : b[2];
    parse("fw.bin", data);
    Image image;
    const bool ok = ez80run::parse_image("fw.bin", data, image, error);
    if (ok != (data.size() <= kFlashSize)) fail("a raw image around the limit misjudged", std::to_string(data.size()));
}

std::string temp_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ez80imagefuzz-XXXXXX";
        if (!mkdtemp(&tmpl[0])) fail("mkdtemp", tmpl);
        dir = tmpl;
        atexit([] { rmdir(dir.c_str()); });
    }
    return dir;
}

void from_file(uint8_t suffix, const uint8_t *p, size_t n) {
    static const char *const names[] = {"fw.bin", "fw.hex", "FW.IHX", "fw.ihex"};
    const std::string name = temp_dir() + "/" + names[suffix % 4];
    FILE *f = fopen(name.c_str(), "wb");
    if (!f || fwrite(p, 1, n, f) != n || fclose(f) != 0) fail("cannot write", name);
    Image image;
    std::string error;
    const bool ok = ez80run::load_image(name, image, error);
    check_result(name, std::vector<uint8_t>(p, p + n), ok, image, error);
    unlink(name.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    switch (mode % 5) {
    case 0: parse("fw.bin", std::vector<uint8_t>(p, p + n)); break;
    case 1: parse("fw.hex", std::vector<uint8_t>(p, p + n)); break;
    case 2: parse("fw.ihx", repair(p, n)); break;
    case 3: raw_sizes(p, n); break;
    default:
        if (n > 0) from_file(p[0], p + 1, n - 1);
        break;
    }
    return 0;
}
