// The commands that look at and change the machine: registers, memory,
// I/O ports, the chip's reset, its cycle count, the trace and the symbols.
#include "debugger.h"

#include <errno.h>

namespace ez80run {

namespace {

// A register `set` can change: its name, width in bits, and where it lives.
struct Reg {
    // Matched against the lowercased word given to `set`, so every name in the table is lowercase.
    const char *name;
    // Sets the default limit for `set` and the number of hex digits it echoes: (bits+3)/4, which
    // gives 6 digits for 24 bits and 1 for 1 or 2 bits.
    unsigned bits;
    // Captureless lambdas from the macros and table entries convert to these plain function
    // pointers.
    uint32_t (*get)(const ez80::State &);
    void (*put)(ez80::State &, uint32_t);
    // For example, `im` has 2 bits, which could hold 3, but `most` limits it to 2.
    uint32_t most = 0;  // the largest value the chip has, where not all that `bits` hold
};

// Reads and writes the whole field. The value is stored without a mask, so cmd_set's limit of
// FFFFFF is what keeps it within 24 bits.
#define REG24(n, f)                                                                                  \
    {                                                                                                \
        n, 24, [](const ez80::State &s) { return s.f; }, [](ez80::State &s, uint32_t v) { s.f = v; } \
    }
// Writes keep only the low 8 bits.
#define REG8(n, f)                                                                                                     \
    {                                                                                                                  \
        n, 8, [](const ez80::State &s) { return uint32_t(s.f); }, [](ez80::State &s, uint32_t v) { s.f = uint8_t(v); } \
    }
// Reads or replaces one byte of a wider pair and keeps the other bits. With bc=123456, `set b AB`
// computes (123456 & ~FF00) | AB00 = 12AB56, so B is bits 8 to 15 and the top byte is left as it
// was.
#define HALF(n, f, shift)                                                                      \
    {                                                                                          \
        n, 8, [](const ez80::State &s) { return (s.f >> shift) & 0xFF; },                      \
            [](ez80::State &s, uint32_t v) { s.f = (s.f & ~(0xFFu << shift)) | (v << shift); } \
    }

// clang-format off
const Reg kRegs[] = {
    REG8("a", a), REG8("f", f),
    HALF("b", bc, 8), HALF("c", bc, 0), HALF("d", de, 8), HALF("e", de, 0),
    HALF("h", hl, 8), HALF("l", hl, 0),
    REG24("bc", bc), REG24("de", de), REG24("hl", hl), REG24("ix", ix), REG24("iy", iy),
    {"af", 16, [](const ez80::State &s) { return uint32_t(s.a << 8 | s.f); },
     [](ez80::State &s, uint32_t v) { s.a = uint8_t(v >> 8); s.f = uint8_t(v); }},
    {"af'", 16, [](const ez80::State &s) { return uint32_t(s.a2 << 8 | s.f2); },
     [](ez80::State &s, uint32_t v) { s.a2 = uint8_t(v >> 8); s.f2 = uint8_t(v); }},
    REG24("bc'", bc2), REG24("de'", de2), REG24("hl'", hl2),
    {"sps", 16, [](const ez80::State &s) { return uint32_t(s.sps); },
     [](ez80::State &s, uint32_t v) { s.sps = uint16_t(v); }},
    REG24("spl", spl),
    {"sp", 24, [](const ez80::State &s) { return s.adl ? s.spl : uint32_t(s.sps); },
     [](ez80::State &s, uint32_t v) { if (s.adl) s.spl = v; else s.sps = uint16_t(v); }},
    {"pc", 24, [](const ez80::State &s) { return s.adl ? s.pc : s.pc & 0xFFFF; },
     [](ez80::State &s, uint32_t v) { s.pc = s.adl ? v : v & 0xFFFF; }},
    {"i", 16, [](const ez80::State &s) { return uint32_t(s.i); },
     [](ez80::State &s, uint32_t v) { s.i = uint16_t(v); }},
    {"r", 8, [](const ez80::State &s) { return uint32_t(s.R()); },
     [](ez80::State &s, uint32_t v) { s.set_R(uint8_t(v)); }},
    REG8("mbase", mbase), REG8("mb", mbase),
    {"adl", 1, [](const ez80::State &s) { return uint32_t(s.adl); },
     [](ez80::State &s, uint32_t v) { s.adl = uint8_t(v); }},
    {"madl", 1, [](const ez80::State &s) { return uint32_t(s.madl); },
     [](ez80::State &s, uint32_t v) { s.madl = uint8_t(v); }},
    {"ief1", 1, [](const ez80::State &s) { return uint32_t(s.ief1); },
     [](ez80::State &s, uint32_t v) { s.ief1 = uint8_t(v); }},
    {"ief2", 1, [](const ez80::State &s) { return uint32_t(s.ief2); },
     [](ez80::State &s, uint32_t v) { s.ief2 = uint8_t(v); }},
    {"im", 2, [](const ez80::State &s) { return uint32_t(s.im); },
     [](ez80::State &s, uint32_t v) { s.im = uint8_t(v); }, 2},  // IM 0, 1, 2
};
// clang-format on

}  // namespace

// Names are space-separated in table order, and `mb` and `mbase` each appear.
std::string Debugger::register_names() {
    std::string names;
    for (const Reg &r : kRegs) names += std::string(names.empty() ? "" : " ") + r.name;
    return names;
}

Debugger::Outcome Debugger::cmd_regs(const Args &args) {
    if (!args.empty()) return usage();
    const ez80::State &s = board_.core.s;
    // The PC shown is the one board_.core.pc_address() gives, not the raw `s.pc` field.
    say("PC=%s  %s MADL=%u MBASE=%02X", where(board_.core.pc_address()).c_str(), s.adl ? "ADL" : "Z80", s.madl,
        s.mbase);
    say("AF=%02X%02X BC=%06X DE=%06X HL=%06X IX=%06X IY=%06X", s.a, s.f, s.bc, s.de, s.hl, s.ix, s.iy);
    say("AF'=%02X%02X BC'=%06X DE'=%06X HL'=%06X", s.a2, s.f2, s.bc2, s.de2, s.hl2);
    say("SPS=%04X SPL=%06X I=%04X R=%02X IM=%u IEF1=%u IEF2=%u", s.sps, s.spl, s.i, s.R(), s.im, s.ief1, s.ief2);
    // 16 bytes leaves room for the six flag letters and the terminating NUL.
    char flags[16];
    snprintf(flags, sizeof flags, "%c%c%c%c%c%c", s.f & ez80::FLAG_S ? 'S' : '-', s.f & ez80::FLAG_Z ? 'Z' : '-',
             s.f & ez80::FLAG_H ? 'H' : '-', s.f & ez80::FLAG_PV ? 'P' : '-', s.f & ez80::FLAG_N ? 'N' : '-',
             s.f & ez80::FLAG_C ? 'C' : '-');
    std::string pending;
    // There are 128 even vectors from 00 to FE, one bit each, spread over two 64-bit words of
    // `s.irq`. Vector v selects word v>>7 and bit (v>>1)&63; for example, 82 is word 1, bit 1.
    for (int v = 0; v < 256; v += 2)
        if (s.irq[v >> 7] >> ((v >> 1) & 63) & 1) {
            char t[4];
            snprintf(t, sizeof t, " %02X", v);
            pending += t;
        }
    // A pending NMI is listed after the vectors.
    if (s.pending & ez80::PENDING_NMI) pending += " NMI";
    say("flags %s%s  pending interrupts:%s", flags, s.halted ? "  halted" : "",
        pending.empty() ? " none" : pending.c_str());
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_set(const Args &args) {
    if (args.size() != 2) return usage();
    // Lowercased so that `HL` and `hl` both match.
    const std::string name = lower(args[0]);
    for (const Reg &r : kRegs) {
        // The first matching entry is used; `mb` and `mbase` both reach the same field.
        if (name != r.name) continue;
        ez80::State &s = board_.core.s;
        // The limit is `most` if given; otherwise FFFFFF for 24 bits, or (1<<bits)-1 for narrower
        // registers. So `f` gets FF, `adl` gets 1 and `sps` gets FFFF.
        uint32_t max = r.most ? r.most : r.bits >= 24 ? 0xFFFFFF : (1u << r.bits) - 1;
        // In Z80 mode the `pc` and `sp` entries store only 16 bits, so a larger value is refused
        // here instead of being cut down.
        if (name == "pc" && !s.adl) max = 0xFFFF;
        if (name == "sp" && !s.adl) max = 0xFFFF;
        uint32_t v;
        // A register that may hold an address takes a symbol; a Z80-mode
        // PC or SPS the offset of one in MBASE's bank.
        const bool address = r.bits >= 16 && name != "af" && name != "af'";
        uint32_t base;
        // The lookup uses only the name before '+' and only picks the route. A word that is both a
        // symbol and hex counts as the symbol, and a non-symbol word that contains '+' goes to
        // parse_hex, which refuses it.
        if (address && symbols_.find(args[1].substr(0, args[1].find('+')), base)) {
            if (!parse_address(args[1], v)) return Outcome::Failed;
            // For example, in Z80 mode with MBASE 04, a symbol at 041234 becomes 1234 for `pc`. A
            // symbol in another bank keeps its bank bits and is refused just below.
            if (max == 0xFFFF && v >> 16 == s.mbase && (name == "pc" || name == "sp" || name == "sps")) v &= 0xFFFF;
            if (v > max) {
                say("%s %s (%06X) is out of range (at most %X)", name.c_str(), args[1].c_str(), v, max);
                return Outcome::Failed;
            }
        } else if (!parse_hex(args[1], v, max, name.c_str())) {
            return Outcome::Failed;
        }
        // The echo reads the register back through `get`, so a Z80-mode `pc` shows its 16-bit
        // value padded to 6 digits.
        r.put(s, v);
        say("%s = %0*X", name.c_str(), int((r.bits + 3) / 4), r.get(s));
        return Outcome::Done;
    }
    say("unknown register '%s' (help lists them)", args[0].c_str());
    return Outcome::Failed;
}

Debugger::Outcome Debugger::cmd_x(const Args &args) {
    if (args.empty() || args.size() > 2) return usage();
    // Without a length, 40 hex (64) bytes are shown; the most allowed is 10000.
    uint32_t a, len = 0x40;
    if (!parse_address(args[0], a)) return Outcome::Failed;
    if (args.size() == 2 && !parse_hex(args[1], len, 0x10000, "length")) return Outcome::Failed;
    if (len == 0) {
        say("bad length 0");
        return Outcome::Failed;
    }
    // Since `a` is at most FFFFFF, 1000000 - a is at least 1 and does not wrap. For example,
    // a=FFFFF0 with len 40 is cut to 10.
    const bool clipped = len > 0x1000000 - a;
    if (clipped) len = 0x1000000 - a;
    // Each row shows 16 bytes. The 48-wide field (16 × " XX") keeps the text column aligned on a
    // short last row.
    for (uint32_t line = 0; line < len; line += 16) {
        std::string hex, text;
        for (uint32_t i = line; i < len && i < line + 16; ++i) {
            const uint8_t b = board_.peek(a + i);
            char t[4];
            snprintf(t, sizeof t, " %02X", b);
            hex += t;
            // Only printable ASCII from 20 to 7E is shown as text; every other byte shows as '.'.
            text += b >= 0x20 && b < 0x7F ? char(b) : '.';
        }
        say("%06X %-48s  %s", a + line, hex.c_str(), text.c_str());
    }
    if (clipped) say("(stopped at FFFFFF, the last address)");
    char more[32];
    // After `x 4A12` the repeat becomes `x 004A52 40`, so pressing Enter dumps the next block with
    // the same length.
    snprintf(more, sizeof more, "x %06X %X", (a + len) & 0xFFFFFF, len);
    // A dump cut at FFFFFF leaves the previous repeat as it was.
    if (!clipped) repeat_ = more;
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_write(const Args &args) {
    if (args.size() < 2) return usage();
    uint32_t a;
    if (!parse_address(args[0], a)) return Outcome::Failed;
    std::vector<uint8_t> bytes;
    // Every byte is parsed before anything is written, so a bad word writes nothing.
    for (size_t i = 1; i < args.size(); ++i) {
        uint32_t v;
        if (!parse_hex(args[i], v, 0xFF, "byte")) return Outcome::Failed;
        bytes.push_back(uint8_t(v));
    }
    // The range is checked before the first poke for the same reason.
    if (bytes.size() > 0x1000000 - a) {
        say("%zu bytes from %06X run past FFFFFF, the last address (at most %X)", bytes.size(), a, 0x1000000 - a);
        return Outcome::Failed;
    }
    // Flash, and memory where nothing is, do not take a write: read back
    // to tell.
    std::string refused;
    size_t taken = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t at = a + uint32_t(i);
        // Each byte is written and then read back. A cell that reads back differently is listed,
        // but the remaining bytes are still written.
        board_.poke(at, bytes[i]);
        const uint8_t now = board_.peek(at);
        if (now == bytes[i]) {
            ++taken;
            continue;
        }
        char text[40];
        // The buffer holds at most ", " plus six digits plus " (reads XX, not XX)", which is 28
        // characters and the NUL.
        snprintf(text, sizeof text, "%s%06X (reads %02X, not %02X)", refused.empty() ? "" : ", ", at, now, bytes[i]);
        refused += text;
    }
    if (refused.empty())
        say("wrote %zu byte%s at %s", taken, taken == 1 ? "" : "s", where(a).c_str());
    else
        say("wrote %zu of %zu bytes at %s: not taken at %s", taken, bytes.size(), where(a).c_str(), refused.c_str());
    // A partial write is reported, but the command still counts as done rather than failed.
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_io(const Args &args) {
    if (args.empty() || args.size() > 2) return usage();
    uint32_t port, v;
    // One word reads the port through the I/O bus; a second word writes that value to it.
    if (!parse_hex(args[0], port, 0xFFFF, "port")) return Outcome::Failed;
    if (args.size() == 1) {
        say("io %04X: %02X", port, board_.io_read(port));
        return Outcome::Done;
    }
    if (!parse_hex(args[1], v, 0xFF, "value")) return Outcome::Failed;
    board_.io_write(port, uint8_t(v));
    say("io %04X <- %02X", port, v);
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_cycles(const Args &args) {
    if (!args.empty()) return usage();
    const RunStats st = board_.stats();
    // The executed count is derived as total cycles minus halted cycles.
    say("cycles: %llu (%llu executed, %llu halted)", (unsigned long long)st.cycles,
        (unsigned long long)(st.cycles - st.halted_cycles), (unsigned long long)st.halted_cycles);
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_trace(const Args &args) {
    if (args.size() != 1 || (lower(args[0]) != "on" && lower(args[0]) != "off")) return usage();
    // `on` writes to DebuggerConfig::trace, or to standard error when none is given; `off` passes
    // null. Either word is matched without regard to case.
    board_.set_trace(lower(args[0]) == "on" ? (config_.trace ? config_.trace : stderr) : nullptr);
    say("trace %s", lower(args[0]).c_str());
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_reset(const Args &args) {
    if (!args.empty()) return usage();
    board_.reset();
    // After a reset the board counts as not having run since the reset.
    ran_ = false;
    say("reset: PC %s", where(board_.core.pc_address()).c_str());
    return Outcome::Done;
}

// All or nothing: a file that does not load leaves the symbols as they were.
Debugger::Outcome Debugger::cmd_symbols(const Args &args) {
    if (args.size() != 1) return usage();
    std::string error;
    // The file is loaded into a copy of the current symbols, and the copy replaces them only when
    // the load succeeds.
    Symbols loaded = symbols_;
    if (!loaded.load(args[0], error)) {
        say("%s", error.c_str());
        return Outcome::Failed;
    }
    symbols_ = loaded;
    say("symbols from %s", args[0].c_str());
    return Outcome::Done;
}

}  // namespace ez80run
