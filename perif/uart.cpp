// UART0 and UART1: registers, FIFOs, modem lines and the host's line side.
//
// There is no bit timing: bytes move only when the CPU touches a port or the
// host calls perif_transmitUART / perif_receiveUART. The port operations call
// the modem-line callbacks but never request interrupts; only the line side
// records sources in the IIR and requests the UART's vector.
#include <string.h>

#include "perif_internal.h"

namespace perif {

namespace {

using namespace chip::uart;

constexpr unsigned FIFO_SIZE = 16;

// Priority of each IIR source code (bits 3..1); lower is more urgent.
constexpr uint8_t iir_rank[8] = {5, 4, 1, 0, 7, 3, 2, 6};
constexpr uint8_t fifo_trigger[4] = {1, 4, 8, 14};

struct Side {
    uint8_t holding;          // RBR (receive side) or THR (transmit side) without FIFO
    bool full;                // holding written and not yet taken
    uint8_t fifo[FIFO_SIZE];  // element 0 is the oldest byte
    uint8_t count;
};

enum : unsigned { RX = 0, TX = 1 };

struct Uart {
    uint8_t BRG_L, BRG_H;
    uint8_t IER, IIR, FCTL, LCTL, MCTL, SPR;
    bool data_ready;
    Side side[2];  // side[RX]: far end to CPU; side[TX]: CPU to far end
};

Uart uart[2];

// The host's arrays (entry 0 UART0, entry 1 UART1), kept by pointer so that
// later changes to an entry take effect. Not part of any reset.
struct Lines {
    perif_uart_out_fn const *rts, *dtr;
    perif_uart_in_fn const *cts, *dcd, *dsr, *ri;
};

Lines lines;

// Line level of a modem-control output: 1 while its bit is clear.
inline int level(uint8_t mctl, uint8_t bit) { return (mctl & bit) ? 0 : 1; }

inline void call_out(perif_uart_out_fn const *slot, unsigned n, int lvl) {
    if (!slot) return;
    const perif_uart_out_fn f = slot[n];
    if (f) f(lvl);
}

inline uint8_t call_in(perif_uart_in_fn const *slot, unsigned n, int lvl, uint8_t bit) {
    if (!slot) return 0;
    const perif_uart_in_fn f = slot[n];
    return (f && f(lvl) != 0) ? bit : 0;
}

// Takes the oldest byte; only the bytes behind it move, so the positions
// past the count keep what they held.
inline uint8_t fifo_take(Side &s) {
    const uint8_t b = s.fifo[0];
    if (s.count > 0) {
        --s.count;
        memmove(s.fifo, s.fifo + 1, s.count);
    }
    return b;
}

// A full FIFO drops the new byte, as an overrun loses it on the chip.
inline void fifo_put(Side &s, uint8_t b) {
    if (s.count < FIFO_SIZE) s.fifo[s.count++] = b;
}

inline bool fifo_mode(const Uart &u) { return u.FCTL & FCTL_FIFOEN; }

// Whether code would replace what the IIR holds now.
inline bool may_record(const Uart &u, unsigned code) {
    static constexpr uint8_t enable[8] = {0, IER_TIE, IER_RIE, 0, 0, IER_TCIE, 0, 0};
    return (u.IER & enable[code]) && iir_rank[(u.IIR >> 1) & 7] >= iir_rank[code];
}

// Records a source in the IIR and requests the UART's vector; the IIR keeps
// the code whether or not the request reaches the host.
bool uart_raise(unsigned n, unsigned code) {
    Uart &u = uart[n];
    if (!may_record(u, code)) return false;
    u.IIR = uint8_t(IIR_INTBIT | (code << IIR_INSTS_SHIFT));
    request_interrupt(uint8_t(PERIF_VEC_UART(n)));
    return true;
}

uint8_t read_rbr(unsigned n) {
    Uart &u = uart[n];
    if (!(u.MCTL & MCTL_LOOP)) call_out(lines.rts, n, level(u.MCTL, MCTL_RTS));
    // In loopback the CPU reads back what it wrote to the THR.
    Side &s = u.side[(u.MCTL & MCTL_LOOP) ? TX : RX];
    if (fifo_mode(u)) {
        const bool had = s.count > 0;
        const uint8_t b = fifo_take(s);
        if (had && s.count == 0) u.data_ready = false;
        return b;
    }
    u.data_ready = false;
    s.full = false;
    return s.holding;
}

void write_thr(unsigned n, uint8_t data) {
    Uart &u = uart[n];
    Side &s = u.side[TX];
    const uint8_t d = data & word_mask(u.LCTL);
    if (fifo_mode(u)) {
        fifo_put(s, d);
    } else {
        s.holding = d;
        s.full = true;
    }
    // The host's only notice that the CPU wrote a byte, also when a full
    // FIFO had to drop it.
    if (!(u.MCTL & MCTL_LOOP)) call_out(lines.dtr, n, level(u.MCTL, MCTL_DTR));
}

uint8_t read_lsr(const Uart &u) {
    const Side &s = u.side[(u.MCTL & MCTL_LOOP) ? RX : TX];
    const bool empty = fifo_mode(u) ? s.count == 0 : !s.full;
    return uint8_t((empty ? LSR_THRE | LSR_TEMT : 0) | (u.data_ready ? LSR_DR : 0));
}

uint8_t read_msr(unsigned n) {
    const uint8_t m = uart[n].MCTL;
    if (m & MCTL_LOOP)
        return uint8_t((m & MCTL_RTS ? MSR_CTS : 0) | (m & MCTL_DTR ? MSR_DSR : 0) | (m & MCTL_OUT1 ? MSR_RI : 0) |
                       (m & MCTL_OUT2 ? MSR_DCD : 0));
    // Each input hears the output that loopback would connect to it.
    uint8_t msr = call_in(lines.cts, n, level(m, MCTL_RTS), MSR_CTS);
    msr |= call_in(lines.dsr, n, level(m, MCTL_DTR), MSR_DSR);
    msr |= call_in(lines.ri, n, level(m, MCTL_OUT1), MSR_RI);
    msr |= call_in(lines.dcd, n, level(m, MCTL_OUT2), MSR_DCD);
    return msr;
}

inline unsigned uart_of(uint8_t port) { return port >= UART1_RBR; }

inline unsigned register_of(uint8_t port) { return port - (uart_of(port) ? UART1_RBR : UART0_RBR); }

}  // namespace

void uart_reset() {
    for (Uart &u : uart) {
        u.BRG_L = BRG_L_RESET;
        u.BRG_H = BRG_H_RESET;
        u.IER = 0x00;
        u.IIR = IIR_RESET;
        u.FCTL = u.LCTL = u.MCTL = u.SPR = 0x00;
        u.data_ready = false;
        for (Side &s : u.side) {  // the holding bytes survive a reset
            s.full = false;
            memset(s.fifo, 0, sizeof s.fifo);
            s.count = 0;
        }
    }
}

int uart_read(uint8_t port) {
    const unsigned n = uart_of(port);
    Uart &u = uart[n];
    const bool dlab = u.LCTL & LCTL_DLAB;
    switch (register_of(port)) {
    case RBR: return dlab ? u.BRG_L : read_rbr(n);
    case IER: return dlab ? u.BRG_H : u.IER;
    case IIR: {
        const uint8_t iir = uint8_t(u.IIR | (fifo_mode(u) ? IIR_FSTS : 0));
        u.IIR = IIR_INTBIT;  // reading it clears the recorded source
        return iir;
    }
    case LCTL: return u.LCTL;
    case MCTL: return u.MCTL;
    case LSR: return read_lsr(u);
    case MSR: return read_msr(n);
    default: return u.SPR;
    }
}

void uart_write(uint8_t port, uint8_t data) {
    const unsigned n = uart_of(port);
    Uart &u = uart[n];
    const bool dlab = u.LCTL & LCTL_DLAB;
    switch (register_of(port)) {
    case RBR:
        if (dlab)
            u.BRG_L = data;
        else
            write_thr(n, data);
        break;
    case IER:
        if (dlab)
            u.BRG_H = data;
        else
            u.IER = data;
        break;
    case IIR: u.FCTL = data; break;  // switching FIFO mode moves no data
    case LCTL: u.LCTL = data; break;
    case MCTL:
        u.MCTL = data & MCTL_WRITABLE;
        // Both outputs are announced on every write, changed or not.
        call_out(lines.rts, n, level(data, MCTL_RTS));
        call_out(lines.dtr, n, level(data, MCTL_DTR));
        break;
    case SPR: u.SPR = data; break;
    default: break;  // LSR and MSR are read-only
    }
}

}  // namespace perif

using namespace perif;

PERIF_EXPORT void perif_transmitUART(int n, int data) {
    if (uint32_t(n) > 1) return;
    Uart &u = uart[n];
    Side &s = u.side[RX];
    const uint8_t d = uint8_t(data) & word_mask(u.LCTL);
    u.data_ready = true;
    if (fifo_mode(u)) {
        fifo_put(s, d);
        if (s.count == fifo_trigger[u.FCTL >> FCTL_TRIG_SHIFT]) uart_raise(unsigned(n), INSTS_RX);
    } else {
        s.holding = d;  // a byte the CPU has not read is overwritten
        s.full = true;
        uart_raise(unsigned(n), INSTS_RX);
    }
    // Once more in both modes, so that every delivered byte is announced
    // whatever the trigger level.
    uart_raise(unsigned(n), INSTS_RX);
}

PERIF_EXPORT int perif_receiveUART(int n) {
    if (uint32_t(n) > 1) return 0xFF;
    Uart &u = uart[n];
    Side &s = u.side[TX];
    if (fifo_mode(u)) {
        if (s.count == 0) uart_raise(unsigned(n), INSTS_TC);
        if (s.count == 0) return 0xFF;  // the request may have re-entered
        const uint8_t b = fifo_take(s);
        if (!s.full) uart_raise(unsigned(n), INSTS_TX);
        return b;
    }
    if (!s.full && uart_raise(unsigned(n), INSTS_TX)) return 0xFF;
    // Nothing waiting but no source to record either: the stale THR byte.
    s.full = false;
    uart_raise(unsigned(n), INSTS_TC);
    return s.holding;
}

PERIF_EXPORT void perif_setmsgcbUART(perif_uart_out_fn const *rts, perif_uart_out_fn const *dtr,
                                     perif_uart_in_fn const *cts, perif_uart_in_fn const *dcd,
                                     perif_uart_in_fn const *dsr, perif_uart_in_fn const *ri) {
    lines = Lines{rts, dtr, cts, dcd, dsr, ri};
}
