// The board's side of UART0 and UART1: the rings the serial lines (lines.h)
// exchange bytes through, the bytes a UART holds back for want of room,
// and input delivered as the firmware listens. The one place that talks to
// perif's UARTs for the lines; a backend only pushes to and pops from the
// rings.
#include "board.h"

#include "chip.h"
#include "vcd.h"

namespace ez80run {

namespace {
using chip::uart::LCTL_DLAB;
using chip::uart::LSR_DR;
using chip::uart::LSR_THRE;
using chip::uart::MCTL_LOOP;
}  // namespace

// No system call and no lock: this runs inside the firmware's THR writes.
void Board::take_output(int uart) {
    if (p_.mac4ez80dll(chip::uart::port(uart, PERIF_UART0_MCTL), 0, PERIF_IO_READ) & MCTL_LOOP) return;
    ByteRing &q = uart_out[uart];
    bool held = false;
    while (!(p_.mac4ez80dll(chip::uart::port(uart, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_THRE)) {
        if (!q.room()) {
            held = true;  // the transmitter stays busy until there is room
            break;
        }
        const uint8_t byte = uint8_t(p_.perif_receiveUART(uart));
        q.push(byte);
        if (waves_) waves_->uart_tx(uart, byte);
    }
    uart_.held[uart].store(held, std::memory_order_relaxed);
}

bool Board::sending(int uart) {
    return !(p_.mac4ez80dll(chip::uart::port(uart, PERIF_UART0_MCTL), 0, PERIF_IO_READ) & MCTL_LOOP) &&
           !(p_.mac4ez80dll(chip::uart::port(uart, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_THRE);
}

void Board::publish_lines() {
    for (int u = 0; u < 2; ++u) {
        uart_out[u].wake_consumer();
        uart_in[u].wake_producer();
    }
}

void Board::input_arrived() {
    input_waiting_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> l(wake_m_);
        wake_event_ = true;
    }
    wake_cv_.notify_all();
}

// Whether the firmware has input to get from the UART's far end: a byte, or
// the end of the input.
bool Board::input_pending(int uart) const {
    return !uart_in[uart].empty() || (uart_in[uart].at_end() && !uart_.end_taken[uart]);
}

// Called at the start of a step, where the pending vector is 0, so that the
// UART's request cannot be lost to one passed earlier. One UART per step:
// in one step a second UART's higher vector would not pass. Bytes that a
// UART held back go out here too, once there is room, for the same reason:
// taking one may request the transmit interrupt.
void Board::deliver_input() {
    for (int u = 0; u < 2; ++u)
        if (uart_.held[u].load(std::memory_order_relaxed) && uart_out[u].room()) take_output(u);
    bool waiting = false;
    for (unsigned i = 0; i < 2; ++i) {
        const int u = int((uart_.next_uart + i) & 1);
        if (!input_pending(u)) continue;
        waiting = true;
        // Hold the byte until the firmware listens: it has chosen a word
        // format (LCTL left its reset value, the divisor latch closed) and
        // has read the previous byte (DR clear).
        const int lctl = p_.mac4ez80dll(chip::uart::port(u, PERIF_UART0_LCTL), 0, PERIF_IO_READ);
        if (lctl == 0 || (lctl & LCTL_DLAB)) continue;
        if (p_.mac4ez80dll(chip::uart::port(u, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_DR) continue;
        uint8_t v;
        if (uart_in[u].pop(v)) {
            p_.perif_transmitUART(u, v);
            if (waves_) waves_->uart_rx(u, v);
        } else if (uart_in[u].at_end()) {
            uart_.end_taken[u] = true;
            uart_.input_ended = true;
        } else {
            continue;
        }
        uart_.next_uart = unsigned(u + 1);
        break;
    }
    if (!waiting) {
        input_waiting_.store(false, std::memory_order_relaxed);
        // A producer may have pushed after the emptiness test.
        if (input_pending(0) || input_pending(1)) input_waiting_.store(true);
    }
}

}  // namespace ez80run
