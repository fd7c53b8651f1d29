/*
 * Joins one UART's buffers on the board to the relay threads of its backend. The receiving relay
 * fills in_ through room and take_received, and the sending relay empties out_ through
 * wait_to_send, to_send and sent. Each wait polls the buffer's event together with an EndStages
 * descriptor, so an input stop or a stop cuts it short. drain runs on the emulation thread and
 * pulls output out of the board until it has all gone.
 */
#include "lines/frontend.h"

#include <poll.h>

#include "board.h"
#include "hostout.h"

namespace ez80run {

FrontEnd::FrontEnd(Board &board, int uart, const std::string &name, EndStages &stages)
    : board_(board), uart_(uart), name_(name), stages_(stages), in_(board.uart_in[uart]), out_(board.uart_out[uart]) {}

Span FrontEnd::room(pollfd *also, int timeout_ms) {
    for (;;) {
        if (input_stopped()) return {};
        const Span s = in_.space();
        if (s.size) return s;
        if (in_.want_room()) continue;
        pollfd p[3] = {{in_.room_event().fd(), POLLIN, 0}, {stages_.input_stop.fd(), POLLIN, 0}, {-1, 0, 0}};
        if (also) p[2] = *also;
        const int ready = poll(p, also ? 3 : 2, timeout_ms);
        in_.room_event().clear();
        if (also) also->revents = p[2].revents;
        // If the caller's descriptor woke the poll, or the timeout passed, the current room is
        // returned even when it is empty, so the caller can act; a wake from room_event only loops
        // back.
        if ((also && p[2].revents) || (ready == 0 && timeout_ms >= 0)) return in_.space();
    }
}

void FrontEnd::escape() { board_.escape(); }

int32_t FrontEnd::take_received(int32_t value) {
    if (value == kStop) return kStop;
    // kEnd ends the input and a positive value counts the bytes now in the room; 0 or any other
    // negative returns without waking the board.
    if (value == kEnd)
        in_.end();
    else if (value > 0)
        in_.produce(uint32_t(value));
    else
        return 0;
    board_.input_arrived();
    return 0;
}

Span FrontEnd::to_send() { return out_.data(); }

void FrontEnd::sent(uint32_t n) {
    out_.consume(n);
    // Room again: a UART that holds bytes back hands them over at the next
    // slice, and a drain that waits looks again.
    if (board_.output_held(uart_)) board_.input_arrived();
    out_.wake_producer();
}

void FrontEnd::drop() { sent(out_.size()); }

void FrontEnd::failed(int error) {
    // The exchange makes the report, write_failed and the drop happen only on the first failure,
    // however many callers fail.
    if (failed_.exchange(true)) return;
    output_failed(name_, error);
    board_.write_failed();
    drop();
}

int32_t FrontEnd::wait_to_send(int event_fd) {
    for (;;) {
        if (stages_.stop.on.load()) return kStop;
        if (failed_.load()) drop();
        const uint32_t n = out_.size();
        if (n) return int32_t(n);
        if (out_.want_data()) continue;
        pollfd p[3] = {{out_.data_event().fd(), POLLIN, 0}, {stages_.stop.fd(), POLLIN, 0}, {event_fd, POLLIN, 0}};
        poll(p, event_fd >= 0 ? 3 : 2, -1);
        out_.data_event().clear();
        // Returning 0 tells the backend's send that event_fd woke the relay, not new data.
        if (event_fd >= 0 && p[2].revents) return 0;
    }
}

bool FrontEnd::drain() {
    const int signal0 = board_.signal_number();
    for (;;) {
        board_.take_output(uart_);
        board_.publish_lines();
        // A failed line counts as drained, since its bytes are dropped.
        if (failed_.load() || (out_.empty() && !board_.sending(uart_))) return true;
        // A signal that came during the wait ends it with false, so a slow reader cannot hold up
        // the end.
        if (board_.signal_number() != signal0) return false;
        if (out_.want_empty()) continue;
        pollfd p = {out_.room_event().fd(), POLLIN, 0};
        poll(&p, 1, 100);  // and a look at the signals now and then
        out_.room_event().clear();
    }
}

}  // namespace ez80run
