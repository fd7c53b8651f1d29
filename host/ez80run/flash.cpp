#include "flash.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "board.h"
#include "exit.h"
#include "term.h"

namespace ez80run {

namespace {

// Writes all of data at `at`; 0 or the errno of the failure.
int write_all(int fd, const std::vector<uint8_t> &data, off_t at) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// Takes the lock that keeps a second run off the image.
void lock_flash(int fd, const std::string &path) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        fail(path + ": in use by another run (the flash image is locked)");
}

}  // namespace

FlashFile check_flash(const std::string &path) {
    FlashFile f;
    f.fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f.fd < 0) {
        if (errno == ENOENT) return f;  // created once every input is checked
        fail(path + ": " + strerror(errno));
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) fail(path + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path + ": not a regular file, so no flash image");
    lock_flash(f.fd, path);
    std::string error;
    if (!check_raw_size(path, uint64_t(st.st_size), error)) fail(error);
    std::vector<uint8_t> data(size_t(st.st_size));
    if (pread(f.fd, data.data(), data.size(), 0) != ssize_t(data.size())) fail(path + ": " + strerror(errno));
    if (is_hex_text(data))
        fail(path +
             ": holds Intel HEX text, not a flash image; to program it into one, "
             "name it as FIRMWARE: ez80run --flash IMAGE " +
             path);
    f.size = st.st_size;
    return f;
}

std::string prepare_flash(const std::string &flash_option, FlashFile &flash, const Image *image) {
    std::string path = flash_option;
    bool created = false;
    if (path.empty()) {
        const char *tmp = getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ez80run-flash-XXXXXX";
        flash.fd = mkstemp(&path[0]);
        if (flash.fd < 0) fail(path + ": cannot create a temporary flash image: " + strerror(errno));
        remove_at_exit(path);
    } else if (flash.fd < 0) {
        flash.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (flash.fd < 0) fail(path + ": " + strerror(errno));
        created = true;
        lock_flash(flash.fd, path);
    }
    int err = image ? write_all(flash.fd, image->bytes, 0) : 0;
    // Flash never programmed reads erased (FF). perif reads the gap that a
    // write past the end of the file leaves as 00, so the file is made to
    // cover the whole flash: one byte programmed high up must not turn the
    // free space below it to 00.
    struct stat st;
    if (!err && fstat(flash.fd, &st) != 0) err = errno;
    if (!err && st.st_size < off_t(kFlashSize))
        err = write_all(flash.fd, std::vector<uint8_t>(kFlashSize - size_t(st.st_size), 0xFF), st.st_size);
    if (err) {
        if (created) unlink(path.c_str());
        fail(path + ": " + strerror(err));
    }
    return path;  // the descriptor stays open: it holds the lock
}

}  // namespace ez80run
