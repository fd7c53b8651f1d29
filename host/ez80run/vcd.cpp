#include "vcd.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "perif.h"

namespace ez80run {

namespace {

// Register bits, by the chip's names.
constexpr uint8_t LCTL_PEN = 0x08, LCTL_EPS = 0x10, LCTL_FPE = 0x20, LCTL_SB = 0x40, LCTL_DLAB = 0x80,
                  LCTL_STOP2 = 0x04;
constexpr uint8_t SPI_CTL_CPOL = 0x08, SPI_CTL_CPHA = 0x04, SPI_CTL_MASK = 0xBC;
constexpr uint8_t TMR_EN = 0x01, TMR_RST_EN = 0x02, TMR_CLK_THRU = 0x04, TMR_CONTINUOUS = 0x10;
constexpr unsigned kTimerStride = PERIF_TMR1_CTL - PERIF_TMR0_CTL;
constexpr unsigned kGpioStride = PERIF_PB_DR - PERIF_PA_DR;
constexpr unsigned kUartStride = PERIF_UART1_RBR - PERIF_UART0_RBR;
enum { DR, DDR, ALT1, ALT2 };
// Half bits of an SPI byte: a lead-in at the idle level with bit 0 set up,
// then each bit's leading and trailing clock edge; the next byte leads in
// half a bit after the last edge.
constexpr unsigned kSpiEdges = 17;

inline uint32_t tmr_divisor(uint8_t ctl) { return 4u << (2 * ((ctl >> 3) & 3)); }

inline unsigned pin_mode(const uint8_t *p, unsigned i) {
    return ((p[ALT2] >> i) & 1) << 2 | ((p[ALT1] >> i) & 1) << 1 | ((p[DDR] >> i) & 1);
}

}  // namespace

struct Waves::Signal {
    const char *scope;
    std::string name;
    int width;
    uint32_t value;
};

// ------------------------------------------------------------ lines

void Waves::Line::push(const Frame &f) {
    if (size == ring.size()) {
        std::vector<Frame> bigger(ring.size() * 2);
        for (size_t i = 0; i < size; ++i) bigger[i] = at(i);
        ring.swap(bigger);
        head = 0;
    }
    ring[(head + size) & (ring.size() - 1)] = f;
    ++size;
    ++unstarted;
}

uint64_t Waves::Line::due() const {
    if (size == unstarted) return UINT64_MAX;
    const Frame &f = ring[head];
    return f.start + uint64_t(edge) * f.bit;
}

// ------------------------------------------------------------ set-up

Waves::Waves(FILE *out, double clock_hz, const uint8_t gpio_in[4]) : out_(out) {
    // The coarsest of 1 ns, 100 ps, 10 ps and 1 ps (below 1 kHz, of all
    // these) that holds a cycle exactly in at most a million units: a time
    // stays within 64 bits for 10^13 cycles and more, whatever the clock.
    static const struct {
        long double ps;
        const char *name;
    } kUnits[] = {{1e12L, "1s"},   {1e11L, "100ms"}, {1e10L, "10ms"}, {1e9L, "1ms"},  {1e8L, "100us"},
                  {1e7L, "10us"},  {1e6L, "1us"},    {1e5L, "100ns"}, {1e4L, "10ns"}, {1e3L, "1ns"},
                  {1e2L, "100ps"}, {1e1L, "10ps"},   {1, "1ps"}};
    constexpr long double kMaxUnits = 1e6L;
    const long double ps_per_cycle = 1e12L / (long double)clock_hz;
    const char *timescale = nullptr;
    for (const auto &u : kUnits) {
        if (u.ps > 1e3L && ps_per_cycle <= 1e9L) continue;  // nothing coarser than 1 ns down to 1 kHz
        const long double per = ps_per_cycle / u.ps, whole = std::round(per);
        if (whole >= 1 && whole <= kMaxUnits && std::fabs(per - whole) < 1e-9L * per) {
            units_per_cycle_ = uint32_t(whole);
            timescale = u.name;
            break;
        }
    }
    // None holds a cycle exactly: the finest that keeps to the limit, each
    // time rounded.
    for (size_t k = std::size(kUnits); !timescale && k-- > 0;) {
        if (ps_per_cycle / kUnits[k].ps > kMaxUnits && k > 0) continue;
        rounded_units_per_cycle_ = ps_per_cycle / kUnits[k].ps;
        timescale = kUnits[k].name;
    }
    memcpy(gpio_in_, gpio_in, sizeof gpio_in_);
    reset(0);

    for (int p = 0; p < 4; ++p) signals_.push_back({"gpio", std::string("P") + char('A' + p), 8, 0});
    for (int p = 0; p < 4; ++p) signals_.push_back({"gpio", std::string("P") + char('A' + p) + "_oe", 8, 0});
    for (const char *uart : {"uart0", "uart1"}) {
        signals_.push_back({uart, "TX", 1, 1});
        signals_.push_back({uart, "RX", 1, 1});
    }
    signals_.push_back({"spi", "SCK", 1, 0});
    signals_.push_back({"spi", "MOSI", 1, 0});
    signals_.push_back({"spi", "MISO", 1, 0});
    for (int n = 0; n < 6; ++n) signals_.push_back({"timers", "TMR" + std::to_string(n), 1, 0});

    char clock[64];
    snprintf(clock, sizeof clock, "$comment ez80run, a %.9g Hz clock $end\n", clock_hz);
    put(clock);
    put("$timescale ");
    put(timescale);
    put(" $end\n$scope module board $end\n");
    const char *scope = nullptr;
    for (size_t id = 0; id < signals_.size(); ++id) {
        const Signal &s = signals_[id];
        if (!scope || strcmp(scope, s.scope) != 0) {
            if (scope) put("$upscope $end\n");
            put("$scope module ");
            put(s.scope);
            put(" $end\n");
            scope = s.scope;
        }
        char line[96];
        snprintf(line, sizeof line, "$var wire %d %c %s%s $end\n", s.width, char('!' + id), s.name.c_str(),
                 s.width > 1 ? " [7:0]" : "");
        put(line);
    }
    put("$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    draw_gpio(0);
    for (size_t id = 0; id < signals_.size(); ++id) put_value(int(id), signals_[id].value);
    put("$end\n");
    time_written_ = true;
    gpio_dirty_ = false;
}

Waves::~Waves() = default;

// The state perif_reset leaves (perif.h). Frames already on a line and
// pulses go on.
void Waves::reset(uint64_t now) {
    for (auto &p : gpio_) {
        p[DR] = 0x00;
        p[DDR] = 0xFF;
        p[ALT1] = p[ALT2] = 0x00;
    }
    gpio_dirty_ = true;
    for (int u = 0; u < 2; ++u) {
        lctl_[u] = 0;
        divisor_[u] = 2;
    }
    spi_ctl_ = 0x04;
    spi_brg_ = 0;
    spi_bits_ = spi_mosi_ = spi_miso_ = 0;
    for (Timer &t : tmr_) {
        t.ctl = 0;
        t.dr = t.rr = 0;
    }
    timers_on_ = 0;
    tick_stamp_ = 0;
    reset_at_ = now;
    changed_ = true;
}

void Waves::timers_changed() {
    least_divisor_ = 256;
    for (int n = 0; n < 6; ++n)
        if (timers_on_ & (1u << n)) least_divisor_ = std::min(least_divisor_, tmr_divisor(tmr_[n].ctl));
}

// ------------------------------------------------------------ what the board hears

void Waves::io_write(uint32_t port, uint8_t data) {
    if (port - PERIF_PORT_FIRST >= 0x80) return;
    changed_ = true;
    if (port <= PERIF_TMR5_RR_H) {
        const unsigned n = (port - PERIF_TMR0_CTL) / kTimerStride;
        Timer &t = tmr_[n];
        switch ((port - PERIF_TMR0_CTL) % kTimerStride) {
        case 0:
            t.ctl = data;
            timers_on_ = uint8_t((timers_on_ & ~(1u << n)) | (data & TMR_EN) << n);
            if (data & TMR_RST_EN) t.dr = t.rr;
            timers_changed();
            break;
        case 1: t.rr = uint16_t((t.rr & 0xFF00) | data); break;
        default: t.rr = uint16_t((t.rr & 0x00FF) | data << 8); break;
        }
    } else if (port >= PERIF_PA_DR && port <= PERIF_PD_ALT2) {
        gpio_[(port - PERIF_PA_DR) / kGpioStride][(port - PERIF_PA_DR) % kGpioStride] = data;
        gpio_dirty_ = true;
    } else if (port == PERIF_SPI_BRG_L) {
        spi_brg_ = uint16_t((spi_brg_ & 0xFF00) | data);
    } else if (port == PERIF_SPI_BRG_H) {
        spi_brg_ = uint16_t((spi_brg_ & 0x00FF) | data << 8);
    } else if (port == PERIF_SPI_CTL) {
        spi_ctl_ = data & SPI_CTL_MASK;
    } else if ((port >= PERIF_UART0_RBR && port <= PERIF_UART0_SPR) ||
               (port >= PERIF_UART1_RBR && port <= PERIF_UART1_SPR)) {
        const int u = port >= PERIF_UART1_RBR;
        const unsigned reg = port - PERIF_UART0_RBR - u * kUartStride;
        const bool dlab = lctl_[u] & LCTL_DLAB;
        if (reg == PERIF_UART0_BRG_L - PERIF_UART0_RBR && dlab)
            divisor_[u] = uint16_t((divisor_[u] & 0xFF00) | data);
        else if (reg == PERIF_UART0_BRG_H - PERIF_UART0_RBR && dlab)
            divisor_[u] = uint16_t((divisor_[u] & 0x00FF) | data << 8);
        else if (reg == PERIF_UART0_LCTL - PERIF_UART0_RBR)
            lctl_[u] = data;
    }
}

// perifgpiocall takes the level into the data bit of inputs and of
// open-drain and open-source pins while released.
void Waves::gpio_levels_taken(int port) {
    uint8_t *p = gpio_[port];
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned mode = pin_mode(p, i);
        const bool d = (p[DR] >> i) & 1;
        if (mode == 1 || (mode == 2 && d) || (mode == 3 && !d))
            p[DR] = uint8_t((p[DR] & ~(1u << i)) | (gpio_in_[port] & (1u << i)));
    }
    gpio_dirty_ = changed_ = true;
}

Waves::Frame Waves::uart_frame(int uart, uint8_t byte) const {
    const uint8_t lctl = lctl_[uart];
    const unsigned data = 5 + (lctl & 3);
    const uint8_t word = uint8_t(byte & ((1u << data) - 1));
    unsigned n = 1;  // the start bit, 0
    uint16_t levels = uint16_t(word << n);
    n += data;
    if (lctl & LCTL_PEN) {
        const bool odd_ones = __builtin_popcount(word) & 1;
        bool parity = (lctl & LCTL_EPS) ? odd_ones : !odd_ones;
        if (lctl & LCTL_FPE) parity = !parity;
        levels = uint16_t(levels | parity << n++);
    }
    const unsigned stops = (lctl & LCTL_STOP2) ? 2 : 1;
    for (unsigned k = 0; k < stops; ++k) levels = uint16_t(levels | 1u << n++);
    return {0, 16u * std::max<uint32_t>(divisor_[uart], 1), levels, uint8_t(n)};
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
    spi_mosi_ = uint8_t(spi_mosi_ | (mosi & 1) << spi_bits_);
    spi_miso_ = uint8_t(spi_miso_ | (miso & 1) << spi_bits_);
    if (++spi_bits_ < 8) return;
    const uint8_t mode = uint8_t(((spi_ctl_ & SPI_CTL_CPOL) ? 1 : 0) | ((spi_ctl_ & SPI_CTL_CPHA) ? 2 : 0));
    lines_[kSpiLine].push({0, std::max<uint32_t>(spi_brg_, 1), uint16_t(spi_mosi_ | spi_miso_ << 8), mode});
    spi_bits_ = spi_mosi_ = spi_miso_ = 0;
    changed_ = true;
}

// ------------------------------------------------------------ drawing

void Waves::draw(uint64_t now) {
    changed_ = false;
    for (Line &l : lines_)
        if (l.unstarted) begin_frames(now);
    if (due_ <= now) flush(now);
    if (timers_on_) update_timers(now);
    if (gpio_dirty_) draw_gpio(now);
    for (int u = 0; u < 2; ++u) {
        const bool brk = lctl_[u] & LCTL_SB;
        if (brk == brk_[u]) continue;
        brk_[u] = brk;
        change(kUart + 2 * u, brk ? 0 : tx_level_[u], now);
    }
    const uint32_t cpol = (spi_ctl_ & SPI_CTL_CPOL) ? 1 : 0;
    if (lines_[kSpiLine].size == 0 && signals_[kSck].value != cpol) change(kSck, cpol, now);
}

// Frames written in the step just ended start at its end, or when the
// line is free.
void Waves::begin_frames(uint64_t now) {
    for (int l = 0; l < kLines; ++l) {
        Line &line = lines_[l];
        for (size_t i = line.size - line.unstarted; i < line.size; ++i) {
            Frame &f = line.at(i);
            f.start = std::max(now, line.free_at);
            line.free_at = f.start + uint64_t(f.bit) * (l == kSpiLine ? kSpiEdges : f.count);
        }
        line.unstarted = 0;
    }
    recompute_due();
}

void Waves::recompute_due() {
    due_ = UINT64_MAX;
    for (const Line &l : lines_) due_ = std::min(due_, l.due());
    for (const Timer &t : tmr_)
        if (t.fall) due_ = std::min(due_, t.fall);
}

// Every edge and pulse end up to `until`, in time order.
void Waves::flush(uint64_t until) {
    for (;;) {
        uint64_t best = UINT64_MAX;
        int which = -1;
        for (int l = 0; l < kLines; ++l) {
            const uint64_t d = lines_[l].due();
            if (d < best) best = d, which = l;
        }
        for (int n = 0; n < 6; ++n)
            if (tmr_[n].fall && tmr_[n].fall < best) best = tmr_[n].fall, which = kLines + n;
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
        const uint32_t cpol = f.count & 1, cpha = (f.count >> 1) & 1;
        const bool leading = edge & 1;
        change(kSck, leading ? !cpol : cpol, t);
        // Data changes on the leading edge with CPHA 1, else on the trailing one.
        int bit = -1;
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
    if (++line.edge < edges) return;
    line.edge = 0;
    line.head = (line.head + 1) & (line.ring.size() - 1);
    --line.size;
}

// perif's timer update (perif.h), on the registers as written: at each
// end of the count the timer's pulse.
void Waves::update_timers(uint64_t now) {
    const uint32_t count = uint32_t(now - reset_at_), elapsed = count - tick_stamp_;
    bool ticked = false;
    for (int n = 0; n < 6; ++n) {
        Timer &t = tmr_[n];
        if (!(timers_on_ & (1u << n)) || elapsed < tmr_divisor(t.ctl)) continue;
        ticked = true;
        if (t.dr != 0 || (t.ctl & TMR_CLK_THRU)) --t.dr;
        if (t.dr != 0) continue;
        if (!(t.ctl & TMR_CONTINUOUS)) {
            t.ctl &= uint8_t(~TMR_EN);
            timers_on_ &= uint8_t(~(1u << n));
        }
        if (!(t.ctl & TMR_EN)) timers_changed();
        if (t.ctl & (TMR_CONTINUOUS | TMR_RST_EN)) t.dr = t.rr;
        change(kTmr + n, 1, now);
        t.fall = now + 1;
        due_ = std::min(due_, t.fall);
    }
    if (ticked) tick_stamp_ = count;
}

// A pin's level: the port's where it drives the pin, else the outside's.
void Waves::draw_gpio(uint64_t now) {
    for (int port = 0; port < 4; ++port) {
        const uint8_t *p = gpio_[port];
        uint32_t level = 0, oe = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const bool d = (p[DR] >> i) & 1, outside = (gpio_in_[port] >> i) & 1;
            bool v = outside;
            switch (pin_mode(p, i)) {
            case 0: v = d; break;
            case 2: v = d && outside; break;  // open drain: drives 0 only
            case 3: v = d || outside; break;  // open source: drives 1 only
            default: break;
            }
            const unsigned mode = pin_mode(p, i);
            level |= uint32_t(v) << i;
            oe |= uint32_t(mode == 0 || mode == 2 || mode == 3) << i;
        }
        if (time_written_) {
            change(kPins + port, level, now);
            change(kOe + port, oe, now);
        } else {
            signals_[kPins + port].value = level;
            signals_[kOe + port].value = oe;
        }
    }
    gpio_dirty_ = false;
}

bool Waves::finish(uint64_t now) {
    step_end(now);
    flush(UINT64_MAX - 1);
    uint64_t end = std::max(now, last_time_);
    for (const Line &l : lines_) end = std::max(end, l.free_at);
    if (end > last_time_) time(end);
    spill();
    if (!error_ && fflush(out_) != 0) error_ = errno ? errno : EIO;
    return !error_ && !ferror(out_);
}

// ------------------------------------------------------------ the file

void Waves::change(int id, uint32_t value, uint64_t t) {
    Signal &s = signals_[size_t(id)];
    if (s.value == value) return;
    s.value = value;
    time(t);
    put_value(id, value);
}

void Waves::time(uint64_t t) {
    if (time_written_ && t <= last_time_) return;
    last_time_ = t;
    time_written_ = true;
    put("#");
    // Past 2^64 units (some 10^13 cycles at least) the time stays there.
    const long double units =
        units_per_cycle_ ? (long double)t * units_per_cycle_ : std::round((long double)t * rounded_units_per_cycle_);
    put_number(units < 18446744073709551615.0L ? uint64_t(units) : UINT64_MAX);
    put("\n");
}

void Waves::put_value(int id, uint32_t value) {
    const Signal &s = signals_[size_t(id)];
    char text[16];
    size_t n = 0;
    if (s.width == 1) {
        text[n++] = char('0' + (value & 1));
    } else {
        text[n++] = 'b';
        for (int i = s.width - 1; i >= 0; --i) text[n++] = char('0' + ((value >> i) & 1));
        text[n++] = ' ';
    }
    text[n++] = char('!' + id);
    text[n++] = '\n';
    put(text, n);
}

void Waves::put_number(uint64_t v) {
    char text[24];
    size_t n = sizeof text;
    do text[--n] = char('0' + v % 10);
    while (v /= 10);
    put(text + n, sizeof text - n);
}

void Waves::put(const char *s) { put(s, strlen(s)); }

void Waves::put(const char *s, size_t n) {
    if (used_ + n > sizeof buf_) spill();
    memcpy(buf_ + used_, s, n);
    used_ += n;
}

void Waves::spill() {
    if (used_ && !error_ && fwrite(buf_, 1, used_, out_) != used_) error_ = errno ? errno : EIO;
    used_ = 0;
}

}  // namespace ez80run
