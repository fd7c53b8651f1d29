// What a serial line is wired to, behind its front end (frontend.h): one
// backend per kind of far end, each in a file of its own.
#ifndef EZ80RUN_LINES_BACKEND_H
#define EZ80RUN_LINES_BACKEND_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lines/frontend.h"

namespace ez80run {

class Backend {
public:
    virtual ~Backend() = default;
    // Whether the line receives: only then does its receiving relay run.
    virtual bool receives() const { return false; }
    // The receiving relay's source: fills the front end's room() from the
    // far end and returns the count; or kEnd, or kStop.
    virtual int32_t receive() { return kStop; }
    // The sending relay's sink: sends (some of) the `count` bytes that wait
    // in the front end's to_send() and marks them sent(). Called with 0
    // when event_fd() woke the relay. Once the front end is closing, a line
    // that has nobody to take them drops them.
    virtual void send(int32_t count) = 0;
    // A descriptor that wakes the sending relay for the backend's own
    // business (a client that came or went), or -1.
    virtual int event_fd() const { return -1; }
    // Once both relays have ended: lets the far end take what it was sent,
    // where that is promised, and closes it.
    virtual void finish() {}
};

// Each kind of line; `note` gets what the user needs to know ("UART1 on
// 127.0.0.1:5000"), `error` what went wrong when null is returned.
std::unique_ptr<Backend> stdio_backend(FrontEnd &fe, bool terminal);
std::unique_ptr<Backend> listen_backend(FrontEnd &fe, int port, std::string &note, std::string &error);
std::unique_ptr<Backend> connect_backend(FrontEnd &fe, const std::string &host, int port, double seconds,
                                         std::string &note, std::string &error);
std::unique_ptr<Backend> pty_backend(FrontEnd &fe, std::string &note, std::string &error);
std::unique_ptr<Backend> file_backend(FrontEnd &fe, FILE *file);
std::unique_ptr<Backend> none_backend(FrontEnd &fe);

// Writes some of `bytes` to `fd`, waiting while it takes none (an
// O_NONBLOCK descriptor) unless the stop stage comes: the count written,
// 0 at the stop, or -errno.
ssize_t write_some(int fd, Span bytes, const Stage &stop);

}  // namespace ez80run

#endif
