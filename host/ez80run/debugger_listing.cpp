// Disassembly with symbols: `dis`, and the line that shows where a stop
// left the PC.
#include "debugger.h"

namespace ez80run {

std::string Debugger::disassemble(uint32_t address, bool adl, ez80::Disasm &d) {
    // A full maximum-length window is read, whatever the instruction's real length turns out to
    // be.
    uint8_t bytes[ez80::kMaxInsnLength];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = board_.peek(adl ? (address + i) & 0xFFFFFF : (address & 0xFF0000) | ((address + i) & 0xFFFF));
    char text[ez80::kDisasmTextSize];
    d = ez80::disassemble(bytes, sizeof bytes, adl, address, text, sizeof text);
    // A length of 0 is made 1, so list always moves forward.
    if (!d.length) d.length = 1;
    std::string s = text;
    // A jump, call or restart target gets its symbol.
    if (d.has_target && (d.flow == ez80::Flow::Jump || d.flow == ez80::Flow::Call || d.flow == ez80::Flow::Rst)) {
        const uint32_t target =
            d.target_in_mbase ? uint32_t(board_.core.s.mbase) << 16 | (d.target & 0xFFFF) : d.target;
        const std::string name = symbols_.name_of(target);
        if (!name.empty()) s += " <" + name + ">";
    }
    return s;
}

void Debugger::list(uint32_t address, unsigned count, int mode) {
    // A mode of -1 follows the CPU's ADL bit; 1 or 0 forces ADL or Z80 decoding.
    const bool adl = mode < 0 ? board_.core.s.adl != 0 : mode != 0;
    const uint32_t pc = board_.core.pc_address();
    for (unsigned k = 0; k < count; ++k) {
        ez80::Disasm d;
        const std::string text = disassemble(address, adl, d);
        const unsigned len = d.length;
        std::string bytes;
        for (unsigned i = 0; i < len; ++i) {
            char b[4];
            snprintf(b, sizeof b, "%02X ",
                     board_.peek(adl ? (address + i) & 0xFFFFFF : (address & 0xFF0000) | ((address + i) & 0xFFFF)));
            bytes += b;
        }
        std::string label = symbols_.name_of(address);
        if (!label.empty()) label = " <" + label + ">";
        // "=>" marks the line at the current PC.
        say("%s %06X%-20s %-18s %s", address == pc ? "=>" : "  ", address, label.c_str(), bytes.c_str(), text.c_str());
        // The next address wraps the same way the bytes were read.
        address = adl ? (address + len) & 0xFFFFFF : (address & 0xFF0000) | ((address + len) & 0xFFFF);
    }
}

Debugger::Outcome Debugger::cmd_dis(const Args &args) { return dis(args, -1); }
Debugger::Outcome Debugger::cmd_dis_adl(const Args &args) { return dis(args, 1); }
Debugger::Outcome Debugger::cmd_dis_z80(const Args &args) { return dis(args, 0); }

// nm's symbols do not tell the mode code was assembled for: the CPU's
// mode, unless the command names one.
Debugger::Outcome Debugger::dis(const Args &args, int mode) {
    if (args.size() > 2) return usage();
    // With no words, 8 instructions are listed from the PC.
    uint32_t a = board_.core.pc_address();
    uint64_t n = 8;
    if (!args.empty() && !parse_address(args[0], a)) return Outcome::Failed;
    // parse_count keeps the count between 1 and kMaxListed, so the cast to unsigned cannot
    // truncate it.
    if (args.size() == 2 && !parse_count(args[1], n, kMaxListed)) return Outcome::Failed;
    list(a, unsigned(n), mode);
    return Outcome::Done;
}

}  // namespace ez80run
