#include "trace.h"

#include "symbols.h"

namespace ez80run {

namespace {
const Symbols *shown_symbols;
}  // namespace

void trace_symbols(const Symbols *symbols) { shown_symbols = symbols; }

void write_trace_line(FILE *out, const ez80::Core &core, const uint8_t *bytes) {
    const ez80::State &s = core.s;
    const uint32_t pc = core.pc_address();
    char text[ez80::kDisasmTextSize];
    ez80::disassemble(bytes, ez80::kMaxInsnLength, s.adl, pc, text, sizeof text);
    fprintf(out,
            "%06X  %-26s AF=%02X%02X BC=%06X DE=%06X HL=%06X IX=%06X IY=%06X SPS=%04X "
            "SPL=%06X MB=%02X %s%s",
            pc, text, s.a, s.f, s.bc, s.de, s.hl, s.ix, s.iy, s.sps, s.spl, s.mbase, s.adl ? "ADL" : "Z80",
            s.ief1 ? " EI" : "");
    const std::string name = shown_symbols ? shown_symbols->name_of(pc) : "";
    if (!name.empty()) fprintf(out, "  <%s>", name.c_str());
    fputc('\n', out);
}

}  // namespace ez80run
