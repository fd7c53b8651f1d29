// Reload timers: six 16-bit down-counters clocked from the cycle count.
//
// Timer n's ports follow each other: TMRn_CTL, then TMRn_DR_L/TMRn_RR_L and
// TMRn_DR_H/TMRn_RR_H (reads see the down-counter, writes the reload value).
#include "perif_internal.h"

namespace perif {

uint8_t timers_enabled;

namespace {

enum : uint8_t {
    CTL_EN = 0x01,
    CTL_RST_EN = 0x02,      // load the counter from the reload value
    CTL_CLK_THRU = 0x04,    // count through zero instead of ending there
    CTL_DIV_SHIFT = 3,      // bits 4..3: 4 << (2 * field) cycles per tick
    CTL_CONTINUOUS = 0x10,  // also the high bit of the divisor field
    CTL_IRQ_EN = 0x40,
};

struct Timer {
    uint8_t CTL;
    uint16_t DR;  // down-counter
    uint16_t RR;  // reload value, write-only to the CPU
    bool eoc;     // end of count seen; kept, never shown on a port
};

struct Timers {
    Timer tmr[6];
    // The cycle count at the last update in which any timer ticked; one stamp
    // for all six, so a tick of one timer restarts the wait of the others.
    uint32_t tick_stamp;
    // At most the smallest divisor among the enabled timers: most updates
    // end at one compare with it, as no timer can tick before it passes.
    uint32_t min_divisor;
};

Timers timers;

constexpr unsigned STRIDE = TMR1_CTL - TMR0_CTL;
enum : unsigned { CTL = 0, DR_L = TMR0_DR_L - TMR0_CTL, DR_H = TMR0_DR_H - TMR0_CTL };

inline uint32_t divisor(uint8_t ctl) { return 4u << (2 * ((ctl >> CTL_DIV_SHIFT) & 3)); }

// With no timer enabled the update has nothing to do; the loop still calls
// it after this many cycles, which costs nothing worth counting.
constexpr uint32_t IDLE_COUNTDOWN = 1u << 30;

}  // namespace

// The cycles left before the update can tick, from the cycle count as it
// stands (inside a step: at its start, which is what the loop counts the
// step's cycles from). A wait already over gives 0: the update runs after
// the current or next step, as it would after every step.
uint32_t timers_wait() {
    if (!timers_enabled) return IDLE_COUNTDOWN;
    const uint32_t elapsed = cycles() - timers.tick_stamp;  // modulo 2^32
    return elapsed >= timers.min_divisor ? 0 : timers.min_divisor - elapsed;
}

namespace {

// Keeps timers_enabled and min_divisor in step with TMRn_CTL bit 0.
void set_enabled(unsigned n, bool on) {
    if (on)
        timers_enabled |= uint8_t(1u << n);
    else
        timers_enabled &= uint8_t(~(1u << n));
    uint32_t least = 256;
    for (unsigned i = 0; i < 6; ++i) {
        const uint32_t d = divisor(timers.tmr[i].CTL);
        if ((timers_enabled & (1u << i)) && d < least) least = d;
    }
    timers.min_divisor = least;
    rearm();
}

// Rare next to the ticks themselves, so kept out of the update loop.
__attribute__((noinline)) void end_of_count(unsigned n, uint8_t ctl) {
    Timer &t = timers.tmr[n];
    t.eoc = true;
    if (!(ctl & CTL_CONTINUOUS)) {
        t.CTL &= uint8_t(~CTL_EN);
        set_enabled(n, false);
    }
    if (ctl & CTL_IRQ_EN) request_interrupt(uint8_t(PERIF_VEC_TIMER(n)));
    // The request may have re-entered the plug-in, so look at the register
    // as it is now.
    if (t.CTL & (CTL_CONTINUOUS | CTL_RST_EN)) t.DR = t.RR;
}

}  // namespace

void timers_reset() {
    timers = Timers{};  // min_divisor 0: a bound that never skips an update
    timers_enabled = 0;
    rearm();
}

int timers_read(uint8_t port) {
    const unsigned i = port - TMR0_CTL;
    const Timer &t = timers.tmr[i / STRIDE];
    switch (i % STRIDE) {
    case CTL: return t.CTL;
    case DR_L: return t.DR & 0xFF;
    default: return t.DR >> 8;
    }
}

void timers_write(uint8_t port, uint8_t data) {
    const unsigned i = port - TMR0_CTL, n = i / STRIDE;
    Timer &t = timers.tmr[n];
    switch (i % STRIDE) {
    case CTL:
        t.CTL = data;
        set_enabled(n, data & CTL_EN);
        if (data & CTL_RST_EN) t.DR = t.RR;
        break;
    case DR_L: t.RR = uint16_t((t.RR & 0xFF00) | data); break;  // TMRn_RR_L
    default: t.RR = uint16_t((t.RR & 0x00FF) | (data << 8)); break;
    }
}

namespace {

__attribute__((noinline)) void tick(uint32_t now, uint32_t elapsed) {
    bool ticked = false;
    // Timers in ascending order, so that the lowest-numbered end of count
    // requests first. The mask is re-read because a request may re-enter
    // and start or stop timers further on.
    for (unsigned left = timers_enabled, n; left; left = timers_enabled & (~0u << (n + 1))) {
        n = unsigned(__builtin_ctz(left));
        Timer &t = timers.tmr[n];
        const uint8_t ctl = t.CTL;
        if (elapsed < divisor(ctl)) continue;
        ticked = true;
        if (t.DR != 0 || (ctl & CTL_CLK_THRU)) --t.DR;
        if (t.DR == 0) end_of_count(n, ctl);
    }
    if (ticked) timers.tick_stamp = now;
}

}  // namespace

// Runs after a step once the countdown has run out; the rule is that of an
// update after every step while some timer is enabled, which ticks once
// the least divisor has passed since the last tick. The countdown also
// runs out at the end of a slice and after a rebinding: those updates find
// nothing due, just as the updates between ticks would. At most one tick per
// timer and update: cycles beyond the divisor are not carried over.
void timers_update() {
    const uint32_t now = cycles();
    const uint32_t elapsed = now - timers.tick_stamp;  // modulo 2^32
    if (timers_enabled && elapsed >= timers.min_divisor) tick(now, elapsed);
    rearm();
}

}  // namespace perif
