/*
 * Opens the run's output files in two passes, so that a refused set leaves every existing file as
 * it was. The first pass opens each path, creating it if missing, and compares its device and
 * inode with every input and every earlier output. The second pass empties regular files and wraps
 * each descriptor in a FILE. Any refusal removes the files this call created before fail is
 * called. close_output flushes and closes one output and reports the first error seen.
 */
#include "outputs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exit.h"
#include "hostout.h"

namespace ez80run {

namespace {

// Whether a path names this file (as the file system knows it, so that no
// other spelling of the path gets past).
bool is_file(const std::string &path, const struct stat &file) {
    // Device and inode make two spellings or links of one file match. An empty path, or one stat
    // cannot reach, never matches.
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

}  // namespace

void open_outputs(std::vector<Output> &outputs, const std::vector<Input> &inputs) {
    struct Opened {
        int fd = -1;
        bool created = false;
        struct stat st;
    };
    std::vector<Opened> opened(outputs.size());
    const auto refuse = [&](const std::string &msg) {
        for (size_t k = 0; k < outputs.size(); ++k)
            if (opened[k].created) unlink(outputs[k].path.c_str());
        fail(msg);
    };
    for (size_t k = 0; k < outputs.size(); ++k) {
        const std::string &path = outputs[k].path;
        if (path.empty()) continue;
        Opened &o = opened[k];
        // O_EXCL shows whether this call created the file, so that refuse removes only those.
        o.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
        o.created = o.fd >= 0;
        // An existing file is reopened without O_TRUNC, so nothing is emptied before every check
        // has passed.
        if (!o.created && errno == EEXIST) o.fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (o.fd < 0) refuse(path + ": " + strerror(errno));
        if (fstat(o.fd, &o.st) != 0) refuse(path + ": " + strerror(errno));
        const std::string clash = path + ": " + outputs[k].what + " would overwrite ";
        for (const Input &input : inputs)
            if (is_file(input.path, o.st)) refuse(clash + input.what);
        // Only regular files clash with one another, so two outputs on a device such as /dev/null
        // pass.
        for (size_t j = 0; j < k; ++j)
            if (opened[j].fd >= 0 && S_ISREG(o.st.st_mode) && opened[j].st.st_dev == o.st.st_dev &&
                opened[j].st.st_ino == o.st.st_ino)
                refuse(clash + outputs[j].what);
    }
    for (size_t k = 0; k < outputs.size(); ++k) {
        const Opened &o = opened[k];
        if (o.fd < 0) continue;
        // Truncation waits until all outputs have been checked.
        if (S_ISREG(o.st.st_mode) && ftruncate(o.fd, 0) != 0) refuse(outputs[k].path + ": " + strerror(errno));
        outputs[k].file = fdopen(o.fd, "w");
        if (!outputs[k].file) refuse(outputs[k].path + ": " + strerror(errno));
    }
}

void close_output(FILE *f, int err, const std::string &path, const char *what) {
    // The first error wins: an earlier write's err, then the flush, then the stream's error flag,
    // then fclose.
    if (fflush(f) != 0 && !err) err = errno;
    if (ferror(f) && !err) err = EIO;
    if (fclose(f) != 0 && !err) err = errno;
    if (err) output_failed(path + ": " + what + " could not be written whole", err);
}

}  // namespace ez80run
