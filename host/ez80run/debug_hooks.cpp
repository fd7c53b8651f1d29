// The debugger's hooks in the run: the step functions that check its stop
// rules (breakpoints, stepping, next, finish) and the bus handlers that
// check its watchpoints. The debugger sets them between runs (set_rules,
// set_watches); a run without them pays nothing for them.
#include "board.h"

#include <algorithm>
#include <cstring>

#include "chip.h"

namespace ez80run {

__attribute__((noinline)) int Board::step_debug() {
    Board &b = *self;
    const bool was_halted = b.core.s.halted != 0;
    if (b.rules_.finish) b.return_watch_.before(b.core);
    const int r = b.run_one();
    b.debug_check(!was_halted || !b.core.s.halted);
    return r;
}

// Breakpoints alone: the plain step, which looks at the PC first, so that
// its jump into the core stays a jump. The filter is indexed by the low
// bits of the PC register, which are those of the address in either mode.
int Board::step_break() {
    Board &b = *self;
    if (__builtin_expect(b.input_waiting_.load(std::memory_order_relaxed) | b.core.events() |
                             b.debug_.break_filter[b.core.s.pc & 0xFFF],
                         0))
        return step_break_slow();
    return b.core.step();
}

// A breakpoint is seen before its instruction runs, inside the step that
// would run it: that step runs nothing and takes one cycle, a stall.
// Resuming there runs the instruction.
__attribute__((noinline)) int Board::step_break_slow() {
    Board &b = *self;
    const uint32_t pc = b.core.pc_address();
    if (!b.core.s.halted && !(b.debug_.resuming && pc == b.debug_.resume_pc) && b.debug_.break_filter[pc & 0xFFF] &&
        std::binary_search(b.rules_.breaks.begin(), b.rules_.breaks.end(), pc)) {
        if (b.rules_.ignore) {
            --b.rules_.ignore;
        } else {
            b.debug_.cause = BreakCause::Breakpoint;
            b.stop_slice(kStopBreak);
            b.halted_cycles_ += 1;
            return 1;
        }
    }
    b.debug_.resuming = false;
    return b.run_one();
}

// After a step of the debugger's: whether a rule stops the run here.
bool Board::debug_check(bool executed) {
    const ez80::State &s = core.s;
    if (stop_why_ & kStopBreak) return true;  // a watchpoint fired
    if (!executed) return false;
    const uint32_t pc = core.pc_address();
    StopRules &r = rules_;
    BreakCause cause;
    if (r.steps && --r.steps == 0)
        cause = BreakCause::Steps;
    else if (r.next && pc == r.return_pc && stacks_at_or_above(s.spl, s.sps, r.spl, r.sps))
        cause = BreakCause::Next;
    else if (r.finish && return_watch_.after(core))
        cause = BreakCause::Finish;
    else if (!s.halted && debug_.break_filter[pc & 0xFFF] && std::binary_search(r.breaks.begin(), r.breaks.end(), pc) &&
             !(r.ignore && r.ignore--))
        cause = BreakCause::Breakpoint;
    else
        return false;
    debug_.cause = cause;
    stop_slice(kStopBreak);
    return true;
}

void Board::set_rules(const StopRules &rules) {
    rules_ = rules;
    std::sort(rules_.breaks.begin(), rules_.breaks.end());
    memset(debug_.break_filter, 0, sizeof debug_.break_filter);
    for (uint32_t a : rules_.breaks) debug_.break_filter[a & 0xFFF] = 1;
    if (rules_.finish) return_watch_.start(core);
    if (!stop_why_) select_step();
}

void Board::set_watches(const std::vector<Watch> &watches) {
    debug_.watches = watches;
    bool memory = false, io = false;
    memset(watch_pages_read_, 0, sizeof watch_pages_read_);
    memset(watch_pages_write_, 0, sizeof watch_pages_write_);
    for (const Watch &w : debug_.watches) {
        (w.io ? io : memory) = true;
        if (w.io) continue;
        for (uint32_t page = w.first >> ez80::kPageBits; page <= (w.last >> ez80::kPageBits) && page < ez80::kPages;
             ++page) {
            watch_pages_read_[page] |= w.read;
            watch_pages_write_[page] |= w.write;
        }
    }
    core.bus = memory ? watch_memory : bus_next_;
    core.io = io ? watch_io : cfg_.strict_bus && !waves_ ? nullptr : io_next_;
    remap();
}

void Board::on_watch(const Watch &w, uint32_t address, bool write, int data, int result, uint8_t before,
                     bool before_known) {
    if (stop_why_ & kStopBreak) {  // the first access of the step tells, and the bytes it writes
        if (write && !w.io && debug_.hit.write && !debug_.hit.io && debug_.hit.id == w.id && debug_.hit.count < 4)
            debug_.hit.bytes[debug_.hit.count++] = {address, before, peek(address)};
        return;
    }
    debug_.hit.id = w.id;
    debug_.hit.io = w.io;
    debug_.hit.write = write;
    debug_.hit.address = address;
    debug_.hit.before = before;
    debug_.hit.before_known = before_known;
    debug_.hit.after = uint8_t(
        write ? (w.io ? (before_known ? io_next_(int(address), 0, PERIF_IO_READ) : data) : peek(address)) : result);
    debug_.hit.bytes[0] = {address, before, debug_.hit.after};
    debug_.hit.count = 1;
    debug_.cause = BreakCause::Watchpoint;
    stop_slice(kStopBreak);
}

int Board::watch_memory(int address, int data, int kind) {
    Board &b = *self;
    if (kind <= PERIF_MEM_READ) {
        const uint32_t a = uint32_t(address) & 0xFFFFFF;
        const bool write = kind == PERIF_MEM_WRITE;
        for (const Watch &w : b.debug_.watches) {
            if (w.io || a < w.first || a > w.last || !(write ? w.write : w.read)) continue;
            const uint8_t before = write ? b.peek(a) : 0;
            const int r = b.bus_next_(address, data, kind);
            b.on_watch(w, a, write, data, r, before, write);
            return r;
        }
    }
    return b.bus_next_(address, data, kind);
}

int Board::watch_io(int address, int data, int kind) {
    Board &b = *self;
    const uint32_t port = uint32_t(address) & 0xFFFF;
    const bool write = kind == PERIF_IO_WRITE;
    for (const Watch &w : b.debug_.watches) {
        if (!w.io || port < w.first || port > w.last || !(write ? w.write : w.read)) continue;
        const bool known = write && chip::reads_back(port);
        const uint8_t before = known ? uint8_t(b.io_next_(address, 0, PERIF_IO_READ)) : 0;
        const int r = b.io_next_(address, data, kind);
        b.on_watch(w, port, write, data, r, before, known);
        return r;
    }
    return b.io_next_(address, data, kind);
}

}  // namespace ez80run
