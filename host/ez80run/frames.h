// The return of the routine that runs when the debugger's `finish` is
// given: the instruction after its CALL or RST (the interrupted one for an
// interrupt handler), reached with the stack back above the slot that held
// that address.
//
// Where the routine was entered, and so where its return address sits, is
// not known when `finish` is given: it may have pushed and popped anything
// since (SDCC's C functions pop their return address to reach their
// arguments). Keeping a shadow call stack all the time would cost every
// call of every run. Instead the steps that follow `finish` are watched,
// one by one, as the debugger's step runs anyway: each call, restart or
// interrupt taken from then on is recorded with its return address and the
// stack pointers before it; a return that goes back to a recorded address
// with the stack at or above that level is an inner one and drops it (and
// those taken after it). The first return that matches no record, with the
// stack back at or above where it was at `finish`, is the routine's own. Calls
// and returns are told from their effect alone, with no decoding: a step
// that lowers a stack pointer and leaves the straight line is a call,
// restart, interrupt or trap; one that raises one and leaves it is a
// RET, RETI or RETN (taken), in any mode and across modes. A record whose
// level the stack has risen past is dropped as dead: a routine that left
// by a jump (a prologue helper that pops its return address) leaves one.
#ifndef EZ80RUN_FRAMES_H
#define EZ80RUN_FRAMES_H

#include <cstdint>
#include <vector>

#include "ez80.h"

namespace ez80run {

// Whether the stack pointers are at or above a level: each compared within
// half its range, so that an SPS that starts at 0 (the first push lands at
// FFFE) and comes back to 0 is back.
inline bool stacks_at_or_above(uint32_t spl, uint32_t sps, uint32_t level_spl, uint32_t level_sps) {
    return ((spl - level_spl) & 0xFFFFFF) < 0x800000 && ((sps - level_sps) & 0xFFFF) < 0x8000;
}

class ReturnWatch {
public:
    // `finish` given: the routine running now is the one to leave.
    void start(const ez80::Core &core);
    // Around each step: true after the step that returned from it.
    void before(const ez80::Core &core);
    bool after(const ez80::Core &core);

private:
    struct Frame {
        uint32_t ret;       // where its return goes
        uint32_t spl, sps;  // the stack pointers before the call
    };
    std::vector<Frame> frames_;  // taken since `finish`, innermost last
    uint32_t spl0_ = 0, sps0_ = 0;
    // Before the step: its address, the stack pointers, the mode.
    uint32_t pc_ = 0, spl_ = 0, sps_ = 0;
    bool adl_ = false, halted_ = false;
};

}  // namespace ez80run

#endif
