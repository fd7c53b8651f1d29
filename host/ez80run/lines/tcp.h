// What the two TCP lines share.
#ifndef EZ80RUN_LINES_TCP_H
#define EZ80RUN_LINES_TCP_H

#include <cstdint>

namespace ez80run {

// Bytes sent to a socket in one call, at most.
constexpr uint32_t kSendChunk = 16384;

// Ends a connection so that the peer gets everything sent to it: the end
// of the stream after the data, and no reset for input left unread (a
// reset would drop what is still on its way).
void close_connection(int fd);

}  // namespace ez80run

#endif
