#include "lines/backend.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace ez80run {

namespace {
// Small enough that a write to a pipe with room never waits for its reader.
constexpr uint32_t kChunk = 4096;
}  // namespace

ssize_t write_some(int fd, Span bytes, const Stage &stop) {
    for (;;) {
        const ssize_t n = write(fd, bytes.data, bytes.size < kChunk ? bytes.size : kChunk);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -errno;
        pollfd p[2] = {{fd, POLLOUT, 0}, {stop.fd(), POLLIN, 0}};
        poll(p, 2, -1);
        if (p[1].revents) return 0;
    }
}

}  // namespace ez80run
