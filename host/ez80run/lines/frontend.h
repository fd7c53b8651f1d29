// The front end of a serial line: the one piece that talks to the board's
// UART side (its byte rings, board.h), for a backend that talks to the far
// end: the console (stdio.cpp), a TCP client or peer (listen.cpp,
// connect.cpp), a pseudo-terminal (pty.cpp), a file (file.cpp) or nothing
// (none.cpp). A backend never touches the UART.
//
// Two relays of pumpline carry a line, each on a thread of its own. In:
// the backend's receive() (source) reads from the far end into room() and
// returns the count, which take_received() (sink) hands to the UART. Out:
// wait_to_send() (source) returns how many bytes wait, and the backend's
// send() (sink) sends some of to_send() and marks them sent(). A relay
// ends when its source returns kStop.
//
// The end of a run comes in three stages, each a Stage that every line
// shares: input stops (the receiving relays end); closing (what waits goes
// out, or is dropped by a line with nobody to take it: a listening line
// with no client, a pty with no program); stop (the sending relays end).
#ifndef EZ80RUN_LINES_FRONTEND_H
#define EZ80RUN_LINES_FRONTEND_H

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ring.h"

namespace ez80run {

class Board;

// What a relay's source may return besides a count of bytes.
constexpr int32_t kStop = -1;  // the relay ends
constexpr int32_t kEnd = -2;   // the far end's input has ended (stdio)

// A stage of the end: once set, its event stays readable.
struct Stage {
    Event event;
    std::atomic<bool> on{false};
    void set() {
        on.store(true);
        event.signal();
    }
    int fd() const { return event.fd(); }
};

struct EndStages {
    Stage input_stop, closing, stop;
};

class FrontEnd {
public:
    // `name` is what a message about a write error calls the line:
    // "standard output", a file's path, "--uart1 tcp:HOST:PORT".
    FrontEnd(Board &board, int uart, const std::string &name, EndStages &stages);
    int uart() const { return uart_; }
    const std::string &name() const { return name_; }
    EndStages &stages() { return stages_; }

    // Receiving, on the receiving relay's thread. Room in the UART's input
    // ring: waits while there is none; empty once input stops, or when
    // `also` (a descriptor of the backend's, when given) has an event or
    // `timeout_ms` (when not -1) has passed.
    Span room(pollfd *also = nullptr, int timeout_ms = -1);
    bool input_stopped() const { return stages_.input_stop.on.load(); }
    // The far end's escape key: the debugger's prompt.
    void escape();

    // Sending, on the sending relay's thread. The bytes that wait, and
    // those of them that have gone out (or are dropped).
    Span to_send();
    void sent(uint32_t n);
    void drop();  // every waiting byte
    bool closing() const { return stages_.closing.on.load(); }
    // A write error, on the sending relay's thread: reported once (naming
    // the line), the run ends, and whatever the firmware sends from now on
    // is dropped.
    void failed(int error);
    bool has_failed() const { return failed_.load(); }

    // The relays' own ends. wait_to_send() waits for bytes to send and
    // returns their count, 0 when `event_fd` (the backend's, or -1) woke
    // it, or kStop once the sending relay is to end.
    int32_t wait_to_send(int event_fd);
    // Takes what receive() returned: 0 to go on, kStop to end.
    int32_t take_received(int32_t value);

    // On the emulation thread: waits until the UART has handed over every
    // byte it holds and the line has sent them (or dropped them, or
    // failed). Gives up when a signal comes that was not there when it
    // began; false then.
    bool drain();

private:
    Board &board_;
    const int uart_;
    const std::string name_;
    EndStages &stages_;
    ByteRing &in_, &out_;
    std::atomic<bool> failed_{false};
};

}  // namespace ez80run

#endif
