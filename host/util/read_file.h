// Reading a whole file into memory: firmware images, CP/M programs, test
// data.
#ifndef EZ80_READ_FILE_H
#define EZ80_READ_FILE_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ez80util {

// Reads all of the file at `path` into `out`. False on failure, with errno
// telling why.
inline bool read_file(const std::string &path, std::vector<uint8_t> &out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    errno = err;
    return !failed;
}

}  // namespace ez80util

#endif
