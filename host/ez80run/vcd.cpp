/*
 * Turns what the emulated board does into waveforms, written through a VcdFile. The calls made
 * during a step (io_write, gpio_levels_taken, uart_tx, uart_rx, spi_bit) update a shadow copy of
 * the registers or queue frames on five lines: TX and RX of each UART, and SPI. They also set
 * changed_. step_end then calls draw. draw gives the queued frames their start cycles, writes
 * every edge and timer pulse end that is due in time order, steps the timers and redraws the pins.
 * due_ holds the earliest pending edge so that most steps skip drawing, and finish writes out
 * whatever is still queued.
 */
#include "vcd.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "chip.h"
#include "perif.h"

namespace ez80run {

namespace {

namespace gpio = chip::gpio;
namespace spi = chip::spi;
namespace tmr = chip::tmr;
namespace uart = chip::uart;
// Half bits of an SPI byte: a lead-in at the idle level with bit 0 set up,
// then each bit's leading and trailing clock edge; the next byte leads in
// half a bit after the last edge.
constexpr unsigned kSpiEdges = 17;

}  // namespace

// ------------------------------------------------------------ lines

void Waves::Line::push(const Frame &f) {
    // A full ring doubles, so its size stays a power of two and the masks in at() stay valid.
    // Copying through at() unwraps it: with 64 slots and head 10, slots 10..63 and 0..9 land in
    // 0..63 of the new ring, which is why head becomes 0.
    if (size == ring.size()) {
        std::vector<Frame> bigger(ring.size() * 2);
        for (size_t i = 0; i < size; ++i) bigger[i] = at(i);
        ring.swap(bigger);
        head = 0;
    }
    // The slot after the newest frame: with 64 slots, head 60 and size 10, it is (60 + 10) & 63 =
    // 6.
    ring[(head + size) & (ring.size() - 1)] = f;
    ++size;
    // The frame has no start cycle yet; begin_frames gives it one at the next draw.
    ++unstarted;
}

uint64_t Waves::Line::due() const {
    // Unstarted frames are always the newest, so the head frame has a start whenever size >
    // unstarted; an empty line also returns the value that never wins a minimum.
    if (size == unstarted) return UINT64_MAX;
    const Frame &f = ring[head];
    // Edge k of the oldest frame falls k bit times after its start: with start 1000, bit 160 and
    // edge 3 it is 1480.
    return f.start + uint64_t(edge) * f.bit;
}

// ------------------------------------------------------------ set-up

Waves::Waves(FILE *out, double clock_hz, const uint8_t gpio_in[4]) : file_(out, clock_hz) {
    memcpy(gpio_in_, gpio_in, sizeof gpio_in_);
    // Sets the registers before any signal is declared, because draw_gpio below reads them.
    reset(0);
    // In the order of the signal ids.
    for (int p = 0; p < 4; ++p) file_.add("gpio", std::string("P") + char('A' + p), 8, 0);
    for (int p = 0; p < 4; ++p) file_.add("gpio", std::string("P") + char('A' + p) + "_oe", 8, 0);
    for (const char *u : {"uart0", "uart1"}) {
        file_.add(u, "TX", 1, 1);
        file_.add(u, "RX", 1, 1);
    }
    file_.add("spi", "SCK", 1, 0);
    file_.add("spi", "MOSI", 1, 0);
    file_.add("spi", "MISO", 1, 0);
    for (int n = 0; n < 6; ++n) file_.add("timers", "TMR" + std::to_string(n), 1, 0);
    // A change before file_.start() only sets the time-0 value, so the dump begins with the pins'
    // real levels.
    draw_gpio(0);  // the pins' levels at time 0
    file_.start();
}

Waves::~Waves() = default;

// The state perif_reset leaves. Frames already on a line and pulses go on.
void Waves::reset(uint64_t now) {
    for (auto &p : gpio_) memcpy(p, gpio::RESET, sizeof p);
    gpio_dirty_ = true;
    for (int u = 0; u < 2; ++u) {
        lctl_[u] = 0;
        divisor_[u] = uint16_t(uart::BRG_H_RESET << 8 | uart::BRG_L_RESET);
    }
    spi_ctl_ = spi::CTL_RESET;
    spi_brg_ = 0;
    spi_bits_ = spi_mosi_ = spi_miso_ = 0;
    for (Timer &t : tmr_) {
        t.CTL = tmr::CTL_RESET;
        t.DR = t.RR = 0;
    }
    timers_on_ = 0;
    // Timer counting restarts from this cycle: update_timers measures from reset_at_, and
    // tick_stamp_ is relative to it.
    tick_stamp_ = 0;
    reset_at_ = now;
    // Forces a draw at the next step_end, so the reset register values reach the pins.
    changed_ = true;
}

void Waves::timers_changed() {
    // step_end skips timer updates until this many cycles have passed since tick_stamp_.
    least_divisor_ = tmr::least_divisor(timers_on_, [this](unsigned n) { return tmr_[n].CTL; });
}

// ------------------------------------------------------------ what the board hears

void Waves::io_write(uint32_t port, uint8_t data) {
    // The subtraction is unsigned, so a port below PERIF_PORT_FIRST wraps to a large value; this
    // one test keeps only the 0x80 ports from PERIF_PORT_FIRST on.
    if (port - PERIF_PORT_FIRST >= 0x80) return;
    changed_ = true;
    if (port <= PERIF_TMR5_RR_H) {
        // The timer index and the register within that timer's block, counted from PERIF_TMR0_CTL.
        const unsigned n = (port - PERIF_TMR0_CTL) / tmr::STRIDE;
        if (tmr::write(tmr_[n], (port - PERIF_TMR0_CTL) % tmr::STRIDE, data)) {
            // When tmr::write returns true, timer n's bit in timers_on_ is replaced from the
            // written CTL_EN bit, and the least divisor is recomputed.
            timers_on_ = uint8_t((timers_on_ & ~(1u << n)) | (data & tmr::CTL_EN) << n);
            timers_changed();
        }
    } else if (port >= PERIF_PA_DR && port <= PERIF_PD_ALT2) {
        // Four registers a port, in the order DR, DDR, ALT1, ALT2.
        gpio_[(port - PERIF_PA_DR) / gpio::STRIDE][(port - PERIF_PA_DR) % gpio::STRIDE] = data;
        gpio_dirty_ = true;
    } else if (port == PERIF_SPI_BRG_L) {
        spi_brg_ = uint16_t((spi_brg_ & 0xFF00) | data);
    } else if (port == PERIF_SPI_BRG_H) {
        spi_brg_ = uint16_t((spi_brg_ & 0x00FF) | data << 8);
    } else if (port == PERIF_SPI_CTL) {
        // Only the writable control bits are kept.
        spi_ctl_ = data & spi::CTL_WRITABLE;
    } else if ((port >= PERIF_UART0_RBR && port <= PERIF_UART0_SPR) ||
               (port >= PERIF_UART1_RBR && port <= PERIF_UART1_SPR)) {
        // u is 0 or 1, and reg is the offset within that UART's register block.
        const int u = port >= PERIF_UART1_RBR;
        const unsigned reg = port - PERIF_UART0_RBR - u * uart::STRIDE;
        const bool dlab = lctl_[u] & uart::LCTL_DLAB;
        // The divisor halves are taken only while DLAB is set in that UART's line control; other
        // writes to these ports are ignored here, since bytes arrive through uart_tx and uart_rx.
        if (reg == uart::BRG_L && dlab)
            divisor_[u] = uint16_t((divisor_[u] & 0xFF00) | data);
        else if (reg == uart::BRG_H && dlab)
            divisor_[u] = uint16_t((divisor_[u] & 0x00FF) | data << 8);
        else if (reg == uart::LCTL)
            lctl_[u] = data;
    }
}

// perifgpiocall takes the level into the data bit of inputs and of
// open-drain and open-source pins while released.
void Waves::gpio_levels_taken(int port) {
    // A pin's data bit takes the outside level only where gpio::takes_level accepts its mode and
    // current bit; the flags make the next draw show it.
    uint8_t *p = gpio_[port];
    for (unsigned i = 0; i < 8; ++i)
        if (gpio::takes_level(gpio::pin_mode(p, i), (p[gpio::DR] >> i) & 1))
            p[gpio::DR] = uint8_t((p[gpio::DR] & ~(1u << i)) | (gpio_in_[port] & (1u << i)));
    gpio_dirty_ = changed_ = true;
}

// Bit 0 is the start bit (0), followed by the data bits, the parity bit if any, and stop bits at
// 1. With 8 data bits, no parity and one stop bit, 0x41 gives levels 0x82 | 0x200 = 0x282 and a
// count of 10.
Waves::Frame Waves::uart_frame(int uart, uint8_t byte) const {
    const uint8_t lctl = lctl_[uart];
    // Bits above the word length are cleared so they cannot spill into the parity or stop
    // positions.
    const uint8_t word = byte & uart::word_mask(lctl);
    unsigned n = 1;  // the start bit, 0
    uint16_t levels = uint16_t(word << n);
    n += uart::data_bits(lctl);
    if (lctl & uart::LCTL_PEN) levels = uint16_t(levels | uart::parity_bit(lctl, word) << n++);
    for (unsigned k = 0; k < uart::stop_bits(lctl); ++k) levels = uint16_t(levels | 1u << n++);
    return {0, uart::bit_cycles(divisor_[uart]), levels, uint8_t(n)};
}

void Waves::uart_tx(int uart, uint8_t byte) {
    lines_[2 * uart].push(uart_frame(uart, byte));
    changed_ = true;
}

void Waves::uart_rx(int uart, uint8_t byte) {
    lines_[2 * uart + 1].push(uart_frame(uart, byte));
    changed_ = true;
}

void Waves::spi_bit(int mosi, int miso) {
    // Bits gather least significant first; CPOL and CPHA are read when the eighth bit arrives.
    spi_mosi_ = uint8_t(spi_mosi_ | (mosi & 1) << spi_bits_);
    spi_miso_ = uint8_t(spi_miso_ | (miso & 1) << spi_bits_);
    if (++spi_bits_ < 8) return;
    const uint8_t mode = uint8_t(((spi_ctl_ & spi::CTL_CPOL) ? 1 : 0) | ((spi_ctl_ & spi::CTL_CPHA) ? 2 : 0));
    // bit holds half-bit cycles and count holds the mode, so fire and begin_frames treat this line
    // apart.
    lines_[kSpiLine].push({0, spi::half_bit_cycles(spi_brg_), uint16_t(spi_mosi_ | spi_miso_ << 8), mode});
    spi_bits_ = spi_mosi_ = spi_miso_ = 0;
    changed_ = true;
}

// ------------------------------------------------------------ drawing

void Waves::draw(uint64_t now) {
    // Cleared first, so that calls made during drawing are the only thing that can set it again.
    changed_ = false;
    // begin_frames starts every line at once, so after the first call every unstarted is 0 and the
    // test fails for the rest.
    for (Line &l : lines_)
        if (l.unstarted) begin_frames(now);
    // Edges up to now go out before the timer and pin changes at now, which keeps the times handed
    // to the file in ascending order.
    if (due_ <= now) flush(now);
    if (timers_on_) update_timers(now);
    if (gpio_dirty_) draw_gpio(now);
    // On a change of send break, TX goes to 0, or back to the level the frames last left it at.
    for (int u = 0; u < 2; ++u) {
        const bool brk = lctl_[u] & uart::LCTL_SB;
        if (brk == brk_[u]) continue;
        brk_[u] = brk;
        change(kUart + 2 * u, brk ? 0 : tx_level_[u], now);
    }
    const uint32_t cpol = (spi_ctl_ & spi::CTL_CPOL) ? 1 : 0;
    // SCK returns to the idle level only when no SPI byte is queued, so a CPOL write in the middle
    // of a byte does not cut into it.
    if (lines_[kSpiLine].size == 0 && file_.value(kSck) != cpol) change(kSck, cpol, now);
}

// Frames written in the step just ended start at its end, or when the
// line is free.
void Waves::begin_frames(uint64_t now) {
    for (int l = 0; l < kLines; ++l) {
        Line &line = lines_[l];
        for (size_t i = line.size - line.unstarted; i < line.size; ++i) {
            Frame &f = line.at(i);
            // A frame starts at the end of this step or when the one before it ends, whichever is
            // later, so fast writes queue one after another.
            f.start = std::max(now, line.free_at);
            // A UART frame lasts count bits, an SPI byte 17 half bits: ten bits of 160 cycles
            // started at 1000 leave the line free at 2600.
            line.free_at = f.start + uint64_t(f.bit) * (l == kSpiLine ? kSpiEdges : f.count);
        }
        line.unstarted = 0;
    }
    recompute_due();
}

void Waves::recompute_due() {
    due_ = UINT64_MAX;
    for (const Line &l : lines_) due_ = std::min(due_, l.due());
    // A fall of 0 means no pulse is pending.
    for (const Timer &t : tmr_)
        if (t.fall) due_ = std::min(due_, t.fall);
}

// Every edge and pulse end up to `until`, in time order.
void Waves::flush(uint64_t until) {
    for (;;) {
        uint64_t best = UINT64_MAX;
        int which = -1;
        // The earliest edge wins; on a tie the lower line wins, and any line wins over a timer
        // pulse end, because the timer test is strict.
        for (int l = 0; l < kLines; ++l) {
            const uint64_t d = lines_[l].due();
            if (d < best) best = d, which = l;
        }
        for (int n = 0; n < 6; ++n)
            if (tmr_[n].fall && tmr_[n].fall < best) best = tmr_[n].fall, which = kLines + n;
        // Stops when nothing is pending or the next event lies beyond until.
        if (which < 0 || best > until) break;
        if (which >= kLines) {
            change(kTmr + which - kLines, 0, best);
            tmr_[which - kLines].fall = 0;
        } else {
            fire(which, best);
        }
    }
    recompute_due();
}

void Waves::fire(int l, uint64_t t) {
    Line &line = lines_[l];
    const Frame &f = line.at(0);
    const unsigned edge = line.edge;
    unsigned edges;
    if (l < kUartLines) {
        const int u = l / 2;
        const uint32_t level = (f.levels >> edge) & 1;
        if (l & 1) {
            change(kUart + l, level, t);
        } else {
            tx_level_[u] = uint8_t(level);
            change(kUart + l, brk_[u] ? 0 : level, t);
        }
        edges = f.count;
    } else {
        // The mode comes back out of count. A byte has 17 edges: edge 0 is the lead-in at idle,
        // odd edges are leading (SCK not CPOL), and even edges from 2 on are trailing (SCK at
        // CPOL).
        const uint32_t cpol = f.count & 1, cpha = (f.count >> 1) & 1;
        const bool leading = edge & 1;
        change(kSck, leading ? !cpol : cpol, t);
        // Data changes on the leading edge with CPHA 1, else on the trailing one.
        int bit = -1;
        // Edge 0 sets up bit 0. With CPHA 1, leading edges 3, 5, ... 15 show bits 1..7, and edge 1
        // repeats bit 0, which the file does not rewrite. With CPHA 0, trailing edges 2..14 show
        // bits 1..7, and edge 16 only returns SCK to idle.
        if (edge == 0)
            bit = 0;
        else if (leading && cpha)
            bit = int(edge / 2);
        else if (!leading && !cpha && edge < 16)
            bit = int(edge / 2);
        if (bit >= 0) {
            change(kMosi, (f.levels >> bit) & 1, t);
            change(kMiso, (f.levels >> (8 + bit)) & 1, t);
        }
        edges = kSpiEdges;
    }
    // After the frame's last edge it leaves the line: head moves on and size drops.
    if (++line.edge < edges) return;
    line.edge = 0;
    line.head = (line.head + 1) & (line.ring.size() - 1);
    --line.size;
}

// perif's timer update, on the registers as written: at each end of the
// count the timer's pulse.
void Waves::update_timers(uint64_t now) {
    // Cycles since reset, kept to 32 bits; the difference with tick_stamp_ in unsigned arithmetic
    // holds across a wrap.
    const uint32_t count = uint32_t(now - reset_at_);
    // At a timer's end of count: a timer whose enable bit ctl_at_end clears leaves timers_on_, the
    // reload applies if chip::tmr says so, and the pulse rises now and falls one cycle later.
    const auto at_end = [this, now](unsigned n, uint8_t ctl) {
        Timer &t = tmr_[n];
        t.CTL = tmr::ctl_at_end(ctl);
        if (!(t.CTL & tmr::CTL_EN)) {
            timers_on_ &= uint8_t(~(1u << n));
            timers_changed();
        }
        if (tmr::reloads_at_end(t.CTL)) t.DR = t.RR;
        change(kTmr + int(n), 1, now);
        t.fall = now + 1;
        // Lowering due_ makes step_end draw the fall at the next cycle.
        due_ = std::min(due_, t.fall);
    };
    // tick_stamp_ moves to count only when tmr::update returns true; otherwise the next call
    // measures the elapsed cycles from the same stamp.
    if (tmr::update(tmr_, timers_on_, count - tick_stamp_, at_end)) tick_stamp_ = count;
}

// A pin's level: the port's where it drives the pin, else the outside's.
void Waves::draw_gpio(uint64_t now) {
    for (int port = 0; port < 4; ++port) {
        const uint8_t *p = gpio_[port];
        uint32_t level = 0;
        for (unsigned i = 0; i < 8; ++i)
            level |= uint32_t(gpio::level(gpio::pin_mode(p, i), (p[gpio::DR] >> i) & 1, (gpio_in_[port] >> i) & 1))
                     << i;
        change(kPins + port, level, now);
        change(kOe + port, gpio::driving(p), now);
    }
    gpio_dirty_ = false;
}

bool Waves::finish(uint64_t now) {
    // Draws what this last step changed, including the start cycles of frames queued in it.
    step_end(now);
    flush(UINT64_MAX - 1);
    uint64_t end = now;
    // The dump runs to the end of the last queued frame, so its final edges show in full.
    for (const Line &l : lines_) end = std::max(end, l.free_at);
    return file_.finish(end);
}

}  // namespace ez80run
