/*
 * Ends a TCP connection: its stream ends first, unread input is drained, then it closes.
 */
#include "lines/tcp.h"

#include <sys/socket.h>
#include <unistd.h>

namespace ez80run {

void close_connection(int fd) {
    shutdown(fd, SHUT_WR);
    char discard[4096];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {}
    close(fd);
}

}  // namespace ez80run
