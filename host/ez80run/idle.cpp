// Idle: a CPU halted until an interrupt. Its cycles pass in chunks that
// end where perif's timers tick, so that a halted firmware costs little and
// every tick and interrupt still falls on its own cycle.
#include "board.h"

#include <algorithm>

#include "chip.h"

namespace ez80run {

namespace {
namespace tmr = chip::tmr;
// Single halted cycles spent looking for a timer tick before giving up on
// chunks (a tick that changes no down-counter cannot be seen).
constexpr unsigned kIdleProbes = 2 * 256 + 16;
}  // namespace

// After a step that began halted: a cycle spent halted, unless it took an
// interrupt. A CPU that nothing can wake ends the run at once; one that
// waits for an interrupt goes idle.
int Board::halted_cycle(int cycles) {
    const ez80::State &s = core.s;
    if (!s.halted) return cycles;
    halted_cycles_ += uint32_t(cycles);
    if (!s.ief1 && !(s.pending & ez80::PENDING_NMI))
        stop_slice(kStopHalt);
    else if (!s.pending && !idle_ && !rules_.steps)  // stepping takes every cycle as it comes
        enter_idle();
    return cycles;
}

void Board::enter_idle() {
    idle_ = true;
    idle_clock_.aligned = false;
    idle_clock_.probes = 0;
    uint8_t ctl[tmr::COUNT], enabled = 0;
    for (unsigned n = 0; n < tmr::COUNT; ++n) {
        // Every counter, so that one stopped since the last idling is no tick.
        idle_clock_.dr[n][0] = uint8_t(p_.mac4ez80dll(tmr::port(n, PERIF_TMR0_DR_L), 0, PERIF_IO_READ));
        idle_clock_.dr[n][1] = uint8_t(p_.mac4ez80dll(tmr::port(n, PERIF_TMR0_DR_H), 0, PERIF_IO_READ));
        ctl[n] = uint8_t(p_.mac4ez80dll(tmr::port(n, PERIF_TMR0_CTL), 0, PERIF_IO_READ));
        if (ctl[n] & tmr::CTL_EN) enabled = uint8_t(enabled | 1u << n);
    }
    idle_clock_.divisor = enabled ? tmr::least_divisor(enabled, [&ctl](unsigned n) { return ctl[n]; }) : 0;
    stop_slice(kStopIdle);  // run() installs the idle step with the room of a slice
}

// perif ticks every enabled timer whose divisor has passed since the last
// tick of any, one tick per update. The divisors are powers of 4, so once
// a tick has been seen, chunks of the least divisor end exactly where the
// ticks fall, and so where a timer's interrupt is requested. Until then,
// single cycles, watching the down-counters for the tick.
int Board::step_idle() {
    Board &b = *self;
    const ez80::State &s = b.core.s;
    IdleClock &c = b.idle_clock_;
    if (b.input_waiting_.load(std::memory_order_relaxed)) b.deliver_input();
    if (!s.halted || s.pending || !c.room) {
        b.idle_ = false;
        b.select_step();
        return b.step_fn_();
    }
    uint32_t chunk = 1;
    if (!c.divisor) {
        chunk = c.room;  // no timer runs: nothing happens but input
    } else if (c.aligned) {
        chunk = std::min(c.divisor - c.phase, c.room);
        c.phase = (c.phase + chunk) % c.divisor;
    } else if (c.probes < kIdleProbes) {
        ++c.probes;
        bool ticked = false;
        for (unsigned n = 0; n < tmr::COUNT; ++n) {
            for (int k = 0; k < 2; ++k) {
                const uint8_t dr = uint8_t(b.p_.mac4ez80dll(tmr::port(n, PERIF_TMR0_DR_L) + k, 0, PERIF_IO_READ));
                ticked |= dr != c.dr[n][k];
                c.dr[n][k] = dr;
            }
        }
        if (ticked) {  // at the end of the last step: this one starts a period
            c.aligned = true;
            chunk = std::min(c.divisor, c.room);
            c.phase = chunk % c.divisor;
        }
    }
    c.room -= chunk;
    b.halted_cycles_ += chunk;
    return int(chunk);
}

}  // namespace ez80run
