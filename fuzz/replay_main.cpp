// Runs a fuzz target over files without libFuzzer, so that the test suite
// replays the seed corpora with the ordinary compilers: each argument is a
// file, or a folder whose regular files are fed in name order.
//
// Folders are read with the large-file interfaces (the build defines
// _FILE_OFFSET_BITS=64): a 32-bit build would otherwise fail readdir and
// stat with EOVERFLOW on file systems with 64-bit inode numbers.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "read_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool list_dir(const std::string &dir, std::vector<std::string> &files) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;  // ., .., hidden files
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        struct stat st;
        const std::string path = dir + "/" + n;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "%s: %s\n", argv[i], strerror(errno));
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!list_dir(argv[i], files)) {
                fprintf(stderr, "%s: cannot read the folder: %s\n", argv[i], strerror(errno));
                return 1;
            }
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        fprintf(stderr, "no input files\n");
        return 1;
    }
    for (const std::string &f : files) {
        std::vector<uint8_t> data;
        if (!ez80util::read_file(f, data)) {
            fprintf(stderr, "%s: %s\n", f.c_str(), strerror(errno));
            return 1;
        }
        fprintf(stderr, "%s (%zu bytes)\n", f.c_str(), data.size());
        // A buffer of exactly the input's size, so that ASan sees a read past it.
        uint8_t *exact = new uint8_t[data.size() + (data.empty() ? 1 : 0)];
        if (!data.empty()) memcpy(exact, data.data(), data.size());
        LLVMFuzzerTestOneInput(exact, data.size());
        delete[] exact;
    }
    fprintf(stderr, "replayed %zu inputs\n", files.size());
    return 0;
}
