// --trace: one line per instruction, written before it runs.
#ifndef EZ80RUN_TRACE_H
#define EZ80RUN_TRACE_H

#include <cstdint>
#include <cstdio>

#include "ez80.h"
#include "ez80_disasm.h"

namespace ez80run {

class Symbols;

// Symbols to show with the address (label+offset), or null.
void trace_symbols(const Symbols *symbols);

// The instruction at the core's PC, whose bytes (ez80::kMaxInsnLength of
// them, read as the CPU would) are given: address, disassembly, registers.
// Once a write has failed, nothing more is written.
void write_trace_line(FILE *out, const ez80::Core &core, const uint8_t *bytes);
// The errno of the write that failed, 0 while none has.
int trace_error();

}  // namespace ez80run

#endif
