// Reload timers: six 16-bit down-counters clocked from the cycle count.
//
// Timer n's ports follow each other: TMRn_CTL, then TMRn_DR_L/TMRn_RR_L and
// TMRn_DR_H/TMRn_RR_H (reads see the down-counter, writes the reload value).
#include "perif_internal.h"

namespace perif {

uint8_t timers_enabled;

namespace {

using namespace chip::tmr;

struct Timer : Registers {
    bool eoc;  // end of count seen; kept, never shown on a port
};

struct Timers {
    Timer tmr[COUNT];
    // The cycle count at the last update in which any timer ticked; one stamp
    // for all six, so a tick of one timer restarts the wait of the others.
    uint32_t tick_stamp;
    // At most the smallest divisor among the enabled timers: most updates
    // end at one compare with it, as no timer can tick before it passes.
    uint32_t min_divisor;
};

Timers timers;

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
    timers.min_divisor = least_divisor(timers_enabled, [](unsigned i) { return timers.tmr[i].CTL; });
    rearm();
}

// Rare next to the ticks themselves, so kept out of the update loop.
__attribute__((noinline)) void end_of_count(unsigned n, uint8_t ctl) {
    Timer &t = timers.tmr[n];
    t.eoc = true;
    if (stops_at_end(ctl)) {
        t.CTL &= uint8_t(~CTL_EN);
        set_enabled(n, false);
    }
    if (ctl & CTL_IRQ_EN) request_interrupt(uint8_t(PERIF_VEC_TIMER(n)));
    // The request may have re-entered the plug-in, so look at the register
    // as it is now.
    if (reloads_at_end(t.CTL)) t.DR = t.RR;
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
    if (chip::tmr::write(t, i % STRIDE, data)) set_enabled(n, data & CTL_EN);
}

namespace {

__attribute__((noinline)) void tick(uint32_t now, uint32_t elapsed) {
    // A request at an end of the count may re-enter and start or stop
    // timers further on: the rule reads the enabled set again.
    if (chip::tmr::update(timers.tmr, timers_enabled, elapsed, end_of_count)) timers.tick_stamp = now;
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
