// The board's lines as a Value Change Dump (--vcd), for a waveform viewer.
//
// Signals (scope board):
//   gpio.PA..PD     8 bits: the level on each pin, the port's where it
//                   drives the pin, else the --gpio input level
//   gpio.PA_oe..    8 bits: 1 where the pin is an output (modes 0, 2, 3)
//   uart0/uart1.TX  the transmit line, bit by bit at the programmed rate
//   uart0/uart1.RX  the receive line, the far end's bytes likewise
//   spi.SCK, MOSI, MISO
//   timers.TMR0..5  a pulse one cycle wide at each end of the count
// Time is the emulated clock (--clock), in the timescale vcdfile.h chooses.
//
// What perif tells its host is bytes and register writes, not line timing,
// so the waveforms are drawn from what the board sees:
//  - a change an instruction makes (a port write, a byte written or taken)
//    is drawn at the cycle at which the instruction ends;
//  - a UART byte is framed as its UART's line control and divisor stood
//    when the byte was written: start bit, data LSB first, parity, stop
//    bits, 16 x divisor cycles a bit (a divisor of 0 counts as 1). perif
//    hands a written byte over at once, so bytes written faster than the
//    line runs queue on the drawn line, after each other. A byte from the
//    far end is drawn from when it is handed to the UART on; a real line
//    would end its frame there. Send break (LCTL bit 6) holds TX low;
//  - an SPI byte is clocked out at 2 x SPI_BRG cycles a bit (BRG 0 counts
//    as 1), SCK idling at CPOL, data changing on the trailing edge with
//    CPHA 0 and on the leading one with CPHA 1, least significant bit
//    first as perif shifts it; MISO is what the loop-back device returns;
//  - no port and no callback shows a timer's end of count or the UART
//    divisor, so both are followed from the CPU's register writes and the
//    cycle count, by perif's own rules (chip/chip.h).
// Nothing here runs unless --vcd is given.
#ifndef EZ80RUN_VCD_H
#define EZ80RUN_VCD_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "vcdfile.h"

namespace ez80run {

class Waves {
public:
    // Writes the header at once; `gpio_in` are the pins' outside levels.
    Waves(FILE *out, double clock_hz, const uint8_t gpio_in[4]);
    ~Waves();
    Waves(const Waves &) = delete;
    Waves &operator=(const Waves &) = delete;

    // Within a step, as they happen (drawn at the step's end):
    void io_write(uint32_t port, uint8_t data);  // before perif takes it
    void gpio_levels_taken(int port);            // perifgpiocall fed --gpio levels in
    void uart_tx(int uart, uint8_t byte);        // taken from the UART
    void uart_rx(int uart, uint8_t byte);        // handed to the UART
    void spi_bit(int mosi, int miso);
    // perif_reset, at cycle `now`.
    void reset(uint64_t now);
    // A step has ended at cycle `now` (perif has updated its timers). Most
    // steps change no line: they cost this one test.
    void step_end(uint64_t now) {
        if (changed_ || due_ <= now || (timers_on_ && uint32_t(now - reset_at_) - tick_stamp_ >= least_divisor_))
            draw(now);
    }
    // The run has ended at `now`: what is still on the lines is drawn out.
    // False when the file could not be written.
    bool finish(uint64_t now);
    // The errno of the write that failed (nothing more is written after
    // it), or 0.
    int error() const { return file_.error(); }

private:
    struct Frame {  // one serial frame, or one SPI byte
        uint64_t start;
        uint32_t bit;     // UART: cycles a bit; SPI: cycles a half bit
        uint16_t levels;  // UART: bit i's level; SPI: MOSI byte | MISO byte << 8
        uint8_t count;    // UART: bits in the frame; SPI: CPOL | CPHA << 1
    };
    // Frames waiting on one line, oldest first; grows only when full.
    struct Line {
        std::vector<Frame> ring = std::vector<Frame>(64);
        size_t head = 0, size = 0, unstarted = 0;  // the last `unstarted` have no start yet
        unsigned edge = 0;                         // next edge of the oldest frame
        uint64_t free_at = 0;                      // where the last frame ends
        void push(const Frame &f);
        Frame &at(size_t i) { return ring[(head + i) & (ring.size() - 1)]; }
        uint64_t due() const;
    };
    enum { kUartLines = 4, kSpiLine = 4, kLines = 5 };  // line 2u: TX of UART u, 2u + 1: its RX

    void draw(uint64_t now);
    void begin_frames(uint64_t now);
    void flush(uint64_t until);
    void fire(int line, uint64_t t);
    void update_timers(uint64_t now);
    void draw_gpio(uint64_t now);
    void change(int id, uint32_t value, uint64_t t) { file_.change(id, value, t); }
    Frame uart_frame(int uart, uint8_t byte) const;

    VcdFile file_;

    // The registers the waveforms depend on, as the CPU has written them.
    uint8_t gpio_[4][4];  // Px_DR, Px_DDR, Px_ALT1, Px_ALT2
    uint8_t gpio_in_[4];
    bool gpio_dirty_ = true;
    uint8_t lctl_[2];
    uint16_t divisor_[2];
    bool brk_[2] = {false, false};
    uint8_t tx_level_[2] = {1, 1};  // TX as the frames leave it, break aside
    uint8_t spi_ctl_;
    uint16_t spi_brg_;
    uint8_t spi_bits_ = 0, spi_mosi_ = 0, spi_miso_ = 0;
    struct Timer {
        uint8_t CTL;
        uint16_t DR, RR;    // as chip::tmr's rules name them
        uint64_t fall = 0;  // when its pulse ends, 0: none
    } tmr_[6];
    uint32_t tick_stamp_ = 0;
    uint64_t reset_at_ = 0;
    uint8_t timers_on_ = 0;
    uint32_t least_divisor_ = 4;  // of the timers on: none ticks before it passes
    void timers_changed();
    bool changed_ = true;  // a register or a line has changed since the last draw

    Line lines_[kLines];
    uint64_t due_ = UINT64_MAX;  // earliest edge or pulse end waiting
    void recompute_due();
    // Signal ids.
    // Line l of a UART is signal kUart + l.
    enum { kPins = 0, kOe = 4, kUart = 8, kSck = 12, kMosi, kMiso, kTmr, kSignals = kTmr + 6 };
};

}  // namespace ez80run

#endif
