// What watches the run without changing it: the instruction trace
// (--trace) and the waveforms (--vcd). A new traced signal is drawn in
// vcd.cpp; the board only hands it what it sees here.
#include "board.h"

#include "trace.h"
#include "vcd.h"

namespace ez80run {

void Board::set_trace(FILE *trace) {
    cfg_.trace = trace;
    if (!stop_why_ && p_.perif_loaded()) select_step();
}

// --vcd: the waveforms follow the registers from the writes, taken before
// perif, whose callbacks may already act on them.
int Board::io_recorded(int address, int data, int kind) {
    Board &b = *self;
    if (kind == PERIF_IO_WRITE) b.waves_->io_write(uint32_t(address), uint8_t(data));
    return b.cfg_.strict_bus ? b.p_.mac4ez80dll(address, data, kind) : io_watching_map(address, data, kind);
}

// perif_execute_cc one step at a time, so that the waveforms know the cycle
// count (wait states included) at the end of every step.
uint32_t Board::run_recorded(uint32_t budget) {
    uint32_t sum = 0;
    do {
        const uint32_t cycles = p_.perif_execute();
        if (!cycles) break;  // no step function: the slice was stopped
        sum += cycles;
        waves_->step_end(cycles_ + sum);
    } while (sum < budget && !stop_why_);
    return sum;
}

// Traced, or input to deliver: every check of run_one.
int Board::step_traced() { return self->run_one(); }

void Board::trace_line() {
    const ez80::State &s = core.s;
    const uint32_t pc = core.pc_address();
    uint8_t bytes[ez80::kMaxInsnLength];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = peek(s.adl ? (pc + i) & 0xFFFFFF : (pc & 0xFF0000) | ((pc + i) & 0xFFFF));
    write_trace_line(cfg_.trace, core, bytes);
}

}  // namespace ez80run
