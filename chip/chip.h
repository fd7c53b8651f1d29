// The on-chip peripherals' register fields, reset values and rules, once,
// for the plug-in that implements them (perif) and for a host that follows
// them from outside (ez80run's idle fast-forward, its waveforms, its
// watchpoints). Everything is constexpr or inline: perif's hot paths
// compile to what they would with the constants written in place.
//
// Port addresses are perif.h's (PERIF_<register>); here are the fields
// within the registers, by the chip manual's names where it has them, and
// the place of each register among its unit's ports. Not a public header: the ABI is
// perif.h's alone, and a host outside this tree reads the rules there.
//
// Choices where the manual is silent or the model is coarser:
//  - a timer's tick: one stamp for all six; an update ticks every enabled
//    timer whose divisor has passed since the last tick of any, once
//    (cycles beyond the divisor are not carried over);
//  - TMR_CTL bit 4 is both the high bit of the clock divisor and the
//    continuous mode;
//  - a UART keeps no line status but DR, THRE and TEMT (no errors, no
//    break detection), and records only receive, transmit-empty and
//    transmission-complete sources in the IIR.
#ifndef EZ80_CHIP_H
#define EZ80_CHIP_H

#include <stdint.h>

#include "perif.h"

namespace chip {

// ------------------------------------------------------------ reload timers

namespace tmr {

constexpr unsigned COUNT = 6;
constexpr unsigned STRIDE = PERIF_TMR1_CTL - PERIF_TMR0_CTL;  // timer n's ports from timer 0's
// A register's place among its timer's ports: reads see the down-counter,
// writes set the reload value.
enum : unsigned { CTL = 0, DR_L = 1, RR_L = 1, DR_H = 2, RR_H = 2 };
inline constexpr int port(unsigned n, int timer0_port) { return timer0_port + int(n * STRIDE); }

// TMRn_CTL
constexpr uint8_t CTL_EN = 0x01;
constexpr uint8_t CTL_RST_EN = 0x02;    // load the counter from the reload value
constexpr uint8_t CTL_CLK_THRU = 0x04;  // count through zero instead of ending there
constexpr uint8_t CTL_CLK_DIV = 0x18;   // 4 << (2 * field) cycles a tick
constexpr unsigned CTL_CLK_DIV_SHIFT = 3;
constexpr uint8_t CTL_CONTINUOUS = 0x10;  // also the high bit of CTL_CLK_DIV
constexpr uint8_t CTL_IRQ_EN = 0x40;
// Every register of every timer resets to 0, the reload value too.
constexpr uint8_t CTL_RESET = 0x00;

constexpr uint32_t SLOWEST = 256;  // the largest divisor
inline constexpr uint32_t divisor(uint8_t ctl) { return 4u << (2 * ((ctl & CTL_CLK_DIV) >> CTL_CLK_DIV_SHIFT)); }

// The least divisor among the timers whose bit is set in `enabled`
// (SLOWEST when none is); ctl_of(n) gives timer n's TMRn_CTL. No timer can
// tick before it has passed.
template <class CtlOf> constexpr uint32_t least_divisor(unsigned enabled, CtlOf ctl_of) {
    uint32_t least = SLOWEST;
    for (unsigned n = 0; n < COUNT; ++n)
        if ((enabled >> n) & 1) {
            const uint32_t d = divisor(uint8_t(ctl_of(n)));
            if (d < least) least = d;
        }
    return least;
}

// A timer's registers as the rules below use them (perif's and the
// host's own copies have these members).
struct Registers {
    uint8_t CTL;
    uint16_t DR;  // down-counter
    uint16_t RR;  // reload value, write-only to the CPU
};

// A CPU write to register `reg` (CTL, RR_L, RR_H) of timer t. True when it
// was TMRn_CTL, whose enable the caller follows.
template <class Timer> constexpr bool write(Timer &t, unsigned reg, uint8_t data) {
    switch (reg) {
    case CTL:
        t.CTL = data;
        if (data & CTL_RST_EN) t.DR = t.RR;
        return true;
    case RR_L: t.RR = uint16_t((t.RR & 0xFF00) | data); return false;
    default: t.RR = uint16_t((t.RR & 0x00FF) | (data << 8)); return false;
    }
}

// At the end of the count: a timer not in continuous mode stops, ...
inline constexpr bool stops_at_end(uint8_t ctl) { return !(ctl & CTL_CONTINUOUS); }
inline constexpr uint8_t ctl_at_end(uint8_t ctl) { return stops_at_end(ctl) ? uint8_t(ctl & ~CTL_EN) : ctl; }
// ... it requests its vector with CTL_IRQ_EN, and then, by TMRn_CTL as it
// is after the request, the counter takes the reload value.
inline constexpr bool reloads_at_end(uint8_t ctl) { return ctl & (CTL_CONTINUOUS | CTL_RST_EN); }

// One update: every timer enabled in `enabled` whose divisor is at most
// `elapsed` (the cycles since the last tick of any) counts down once, in
// ascending order, so that the lowest-numbered end of the count comes
// first; at_end(n, ctl) runs at timer n's end of the count with the
// TMRn_CTL it ticked with. The enabled set is read again after each timer,
// as at_end may start or stop those further on. True when any ticked: the
// caller moves the stamp to now.
template <class Timer, class AtEnd>
inline bool update(Timer (&timers)[COUNT], const uint8_t &enabled, uint32_t elapsed, AtEnd at_end) {
    bool ticked = false;
    for (unsigned left = enabled, n; left; left = enabled & (~0u << (n + 1))) {
        n = unsigned(__builtin_ctz(left));
        Timer &t = timers[n];
        const uint8_t ctl = t.CTL;
        if (elapsed < divisor(ctl)) continue;
        ticked = true;
        if (t.DR != 0 || (ctl & CTL_CLK_THRU)) --t.DR;
        if (t.DR == 0) at_end(n, ctl);
    }
    return ticked;
}

}  // namespace tmr

// ------------------------------------------------------------ GPIO ports A-D

namespace gpio {

constexpr unsigned STRIDE = PERIF_PB_DR - PERIF_PA_DR;
// A register's place among its port's ports.
enum : unsigned { DR = 0, DDR = 1, ALT1 = 2, ALT2 = 3 };
// Px_DR, Px_DDR, Px_ALT1, Px_ALT2 after a reset: every pin an input.
constexpr uint8_t RESET[4] = {0x00, 0xFF, 0x00, 0x00};

// A pin's mode: ALT2, ALT1 and DDR bits, high to low.
enum Mode : unsigned {
    OUTPUT = 0,
    INPUT = 1,
    OPEN_DRAIN = 2,   // drives 0, released at 1
    OPEN_SOURCE = 3,  // drives 1, released at 0
    RISING_EDGE = 4,  // interrupt, armed by DR = 1
    NO_FUNCTION = 5,
    LEVEL = 6,     // interrupt while the level equals DR
    MISMATCH = 7,  // interrupt while the level differs from DR
};

// `regs`: one port's Px_DR, Px_DDR, Px_ALT1, Px_ALT2.
inline constexpr Mode pin_mode(const uint8_t *regs, unsigned pin) {
    return Mode(((regs[ALT2] >> pin) & 1) << 2 | ((regs[ALT1] >> pin) & 1) << 1 | ((regs[DDR] >> pin) & 1));
}
// The pins in modes that drive the line (output, open drain, open source).
inline constexpr uint8_t driving(const uint8_t *regs) {
    return uint8_t((~regs[ALT2] & ~regs[ALT1] & ~regs[DDR]) | (~regs[ALT2] & regs[ALT1]));
}
inline constexpr bool drives(Mode m) { return m == OUTPUT || m == OPEN_DRAIN || m == OPEN_SOURCE; }
// Whether the level on the pin goes into its DR bit `d`: an input, and an
// open-drain or open-source pin while released.
inline constexpr bool takes_level(Mode m, bool d) {
    return m == INPUT || (m == OPEN_DRAIN && d) || (m == OPEN_SOURCE && !d);
}
// The level on the pin: its DR bit where the port drives it, else what
// the outside drives.
inline constexpr bool level(Mode m, bool d, bool outside) {
    switch (m) {
    case OUTPUT: return d;
    case OPEN_DRAIN: return d && outside;
    case OPEN_SOURCE: return d || outside;
    default: return outside;
    }
}

}  // namespace gpio

// ------------------------------------------------------------ chip selects, SRAM

namespace memory {

constexpr uint8_t CS_CTL_EN = 0x08;
constexpr uint8_t CS_CTL_IO = 0x10;   // an I/O chip select, else memory
constexpr uint8_t RAM_CTL_EN = 0x80;  // the only bit RAM_CTL keeps

}  // namespace memory

// ------------------------------------------------------------ SPI

namespace spi {

// SPI_CTL
constexpr uint8_t CTL_CPHA = 0x04;
constexpr uint8_t CTL_CPOL = 0x08;
constexpr uint8_t CTL_MASTER_EN = 0x10;
constexpr uint8_t CTL_SPI_EN = 0x20;
constexpr uint8_t CTL_IRQ_EN = 0x80;
constexpr uint8_t CTL_WRITABLE = CTL_IRQ_EN | CTL_SPI_EN | CTL_MASTER_EN | CTL_CPOL | CTL_CPHA;
constexpr uint8_t CTL_RESET = CTL_CPHA;  // SPI_BRG and SPI_SR reset to 0
// The clock runs at the system clock / (2 x SPI_BRG), 0 counting as 1:
// the cycles of each half of a bit.
inline constexpr uint32_t half_bit_cycles(uint16_t brg) { return brg ? brg : 1u; }
// SPI_SR
constexpr uint8_t SR_SPIF = 0x80;  // a byte has been shifted in; reading SPI_SR clears it

}  // namespace spi

// ------------------------------------------------------------ UART0, UART1

namespace uart {

constexpr unsigned STRIDE = PERIF_UART1_RBR - PERIF_UART0_RBR;
// A register's place among its UART's ports; LCTL_DLAB turns the first
// two into the divisor's.
enum : unsigned {
    RBR = 0,
    THR = 0,
    BRG_L = 0,
    IER = 1,
    BRG_H = 1,
    IIR = 2,
    FCTL = 2,
    LCTL = 3,
    MCTL = 4,
    LSR = 5,
    MSR = 6,
    SPR = 7
};
inline constexpr int port(int uart, int uart0_port) { return uart0_port + uart * int(STRIDE); }

// UARTn_IER: the enable of each source the model records
constexpr uint8_t IER_RIE = 0x01;   // receive data, IIR code 2
constexpr uint8_t IER_TIE = 0x02;   // transmit buffer empty, IIR code 1
constexpr uint8_t IER_TCIE = 0x10;  // transmission complete, IIR code 5
// UARTn_IIR
constexpr uint8_t IIR_INTBIT = 0x01;     // set: no source recorded
constexpr unsigned IIR_INSTS_SHIFT = 1;  // bits 3..1: the source's code
enum : unsigned { INSTS_TX = 1, INSTS_RX = 2, INSTS_TC = 5 };
constexpr uint8_t IIR_FSTS = 0x80;  // FIFO mode, on reads
// UARTn_FCTL
constexpr uint8_t FCTL_FIFOEN = 0x01;
constexpr unsigned FCTL_TRIG_SHIFT = 6;  // bits 7..6: receive trigger level 1, 4, 8, 14
// UARTn_LCTL
constexpr uint8_t LCTL_CHAR = 0x03;  // data bits less 5
constexpr uint8_t LCTL_STOP = 0x04;  // two stop bits
constexpr uint8_t LCTL_PEN = 0x08;   // parity
constexpr uint8_t LCTL_EPS = 0x10;   // even parity
constexpr uint8_t LCTL_FPE = 0x20;   // the parity bit inverted
constexpr uint8_t LCTL_SB = 0x40;    // send break: TX held low
constexpr uint8_t LCTL_DLAB = 0x80;  // ports 0 and 1 reach the divisor
// UARTn_MCTL; an output's line is low while its bit is set
constexpr uint8_t MCTL_DTR = 0x01;
constexpr uint8_t MCTL_RTS = 0x02;
constexpr uint8_t MCTL_OUT1 = 0x04;
constexpr uint8_t MCTL_OUT2 = 0x08;
constexpr uint8_t MCTL_LOOP = 0x10;
constexpr uint8_t MCTL_WRITABLE = 0x7F;
// UARTn_LSR
constexpr uint8_t LSR_DR = 0x01;    // a received byte waits
constexpr uint8_t LSR_THRE = 0x20;  // the transmit holding register (or FIFO) is empty
constexpr uint8_t LSR_TEMT = 0x40;  // the transmitter is empty, always with THRE here
// UARTn_MSR
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;

// After a reset: a divisor of 2, no source recorded, everything else 0.
constexpr uint8_t BRG_L_RESET = 0x02, BRG_H_RESET = 0x00, IIR_RESET = IIR_INTBIT;

// The frame of a byte: a start bit, the data bits LSB first, the parity
// bit with LCTL_PEN, and the stop bits; each bit lasts 16 cycles of the
// divisor (BRG_H:BRG_L), 0 counting as 1.
constexpr uint32_t CLOCKS_PER_BIT = 16;
inline constexpr unsigned data_bits(uint8_t lctl) { return 5 + (lctl & LCTL_CHAR); }
inline constexpr uint8_t word_mask(uint8_t lctl) { return uint8_t((1u << data_bits(lctl)) - 1); }
inline constexpr unsigned stop_bits(uint8_t lctl) { return (lctl & LCTL_STOP) ? 2 : 1; }
inline constexpr bool parity_bit(uint8_t lctl, uint8_t word) {
    bool odd_ones = false;
    for (unsigned b = word & word_mask(lctl); b; b &= b - 1) odd_ones = !odd_ones;
    const bool parity = (lctl & LCTL_EPS) ? odd_ones : !odd_ones;
    return (lctl & LCTL_FPE) ? !parity : parity;
}
inline constexpr uint32_t bit_cycles(uint16_t divisor) { return CLOCKS_PER_BIT * (divisor ? divisor : 1u); }

}  // namespace uart

// ------------------------------------------------------------ flash controller

namespace flash {

// FLASH_CTRL
constexpr uint8_t CTRL_FLASH_EN = 0x08;  // the window is on
constexpr unsigned CTRL_WAIT_SHIFT = 5;  // bits 7..5: wait states a window access
constexpr uint8_t CTRL_WRITABLE = 0xE8;
// FLASH_KEY: these two, in this order, let the next FLASH_FDIV or
// FLASH_PROT write through.
constexpr uint8_t KEY1 = 0xB6, KEY2 = 0x49;
// FLASH_IRQ
constexpr uint8_t IRQ_DONE_IEN = 0x80;
constexpr uint8_t IRQ_ERR_IEN = 0x40;
constexpr uint8_t IRQ_DONE = 0x20;   // a byte was programmed or erased
constexpr uint8_t IRQ_WRVIO = 0x08;  // a FLASH_DATA write was refused
constexpr uint8_t IRQ_PGVIO = 0x02;  // a page-erase byte was refused
constexpr uint8_t IRQ_MASSVIO = 0x01;
// FLASH_PGCTL
constexpr uint8_t PGCTL_MASSERASE = 0x01;
constexpr uint8_t PGCTL_PGERASE = 0x02;
// FLASH_PAGE
constexpr uint8_t PAGE_INFO = 0x80;  // the information page

constexpr uint32_t WINDOW_SIZE = 0x20000;  // two banks from FLASH_ADDR_U
constexpr uint32_t BLOCK_SIZE = 0x4000;    // one FLASH_PROT bit each, from 0

}  // namespace flash

// ------------------------------------------------------------ reads

// Whether reading an internal port gives what a write stored there and
// changes nothing: false for the timers' counters, the UARTs' RBR, IIR,
// LSR and MSR, SPI_SR and SPI_RBR, FLASH_KEY, FLASH_DATA and FLASH_IRQ.
// (Reading a Px_DR tells the host, which may drive the pins; the port
// itself changes nothing.) Ports outside 0080-00FF are not the chip's.
inline constexpr bool reads_back(uint32_t port) {
    if (port < PERIF_PORT_FIRST || port > 0xFF) return true;
    if (port <= PERIF_TMR5_RR_H) return (port - PERIF_TMR0_CTL) % tmr::STRIDE == tmr::CTL;
    switch (port) {
    case PERIF_UART0_RBR:
    case PERIF_UART0_IIR:
    case PERIF_UART0_LSR:
    case PERIF_UART0_MSR:
    case PERIF_UART1_RBR:
    case PERIF_UART1_IIR:
    case PERIF_UART1_LSR:
    case PERIF_UART1_MSR:
    case PERIF_SPI_SR:
    case PERIF_SPI_RBR:
    case PERIF_FLASH_KEY:
    case PERIF_FLASH_DATA:
    case PERIF_FLASH_IRQ: return false;
    default: return true;
    }
}

}  // namespace chip

#endif
