#include "trace.h"

#include <errno.h>

#include "symbols.h"

namespace ez80run {

namespace {
const Symbols *shown_symbols;
int failure;  // errno of the first write that failed
}  // namespace

void trace_symbols(const Symbols *symbols) { shown_symbols = symbols; }

int trace_error() { return failure; }

// A trace with a gap is no trace: after a write fails nothing more is
// written. A failed write shows in the result of the call that sent the
// buffer out, so every call's result is looked at (a compare each).
void write_trace_line(FILE *out, const ez80::Core &core, const uint8_t *bytes) {
    if (failure) return;
    const ez80::State &s = core.s;
    const uint32_t pc = core.pc_address();
    char text[ez80::kDisasmTextSize];
    ez80::disassemble(bytes, ez80::kMaxInsnLength, s.adl, pc, text, sizeof text);
    int ok = fprintf(out,
                     "%06X  %-26s AF=%02X%02X BC=%06X DE=%06X HL=%06X IX=%06X IY=%06X SPS=%04X "
                     "SPL=%06X MB=%02X %s%s",
                     pc, text, s.a, s.f, s.bc, s.de, s.hl, s.ix, s.iy, s.sps, s.spl, s.mbase, s.adl ? "ADL" : "Z80",
                     s.ief1 ? " EI" : "") >= 0;
    const std::string name = shown_symbols ? shown_symbols->name_of(pc) : "";
    if (!name.empty()) ok &= fprintf(out, "  <%s>", name.c_str()) >= 0;
    ok &= fputc('\n', out) != EOF;
    if (!ok) failure = errno ? errno : EIO;
}

}  // namespace ez80run
