#include "debugger.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include "ez80_disasm.h"
#include "hostout.h"
#include "printable.h"
#include "read_file.h"
#include "term.h"

namespace ez80run {

namespace {

std::vector<std::string> split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A register `set` can change: its name, width in bits, and where it lives.
struct Reg {
    const char *name;
    unsigned bits;
    uint32_t (*get)(const ez80::State &);
    void (*put)(ez80::State &, uint32_t);
};

#define REG24(n, f)                                                                                  \
    {                                                                                                \
        n, 24, [](const ez80::State &s) { return s.f; }, [](ez80::State &s, uint32_t v) { s.f = v; } \
    }
#define REG8(n, f)                                                                                                     \
    {                                                                                                                  \
        n, 8, [](const ez80::State &s) { return uint32_t(s.f); }, [](ez80::State &s, uint32_t v) { s.f = uint8_t(v); } \
    }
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
     [](ez80::State &s, uint32_t v) { s.im = uint8_t(v); }},
};
// clang-format on

const char kHelp[] =
    "Addresses are hex or a symbol (SYMBOL+OFFSET too); LEN, PORT and values are\n"
    "hex; N (a count) is decimal.\n"
    "  break ADDR, b ADDR       stop before the instruction at ADDR\n"
    "  tbreak ADDR              the same, once\n"
    "  watch ADDR[:LEN] [r|w|rw]  stop after an access to memory (w if not given)\n"
    "  watch io PORT[:LEN] [r|w|rw]  the same for I/O ports\n"
    "  delete [N], d [N]        delete breakpoint or watchpoint N, or all\n"
    "  info break, i b          list them\n"
    "  continue [N], c [N]      run on (stopping at the Nth breakpoint hit)\n"
    "  step [N], s [N]          run N instructions (default 1)\n"
    "  next, n                  one instruction, over a CALL or RST\n"
    "  finish, fin              run until the current routine returns\n"
    "  until ADDR, u ADDR       run until ADDR\n"
    "  regs, info registers     all registers, the modes and pending interrupts\n"
    "  set REG VALUE            change a register (a f b c d e h l bc de hl ix iy af\n"
    "                           af' bc' de' hl' sp sps spl pc i r mbase adl madl\n"
    "                           ief1 ief2 im)\n"
    "  x ADDR [LEN]             dump LEN bytes (default 40)\n"
    "  write ADDR BYTE...       write bytes as the CPU would\n"
    "  dis [ADDR] [N]           disassemble N instructions (default: PC, 8; N up to\n"
    "                           4096)\n"
    "  io PORT [VALUE]          read or write an I/O port as the CPU would\n"
    "  reset                    reset the chip\n"
    "  cycles                   emulated cycles so far\n"
    "  trace on|off             the instruction trace\n"
    "  symbols FILE             load symbols (nm output)\n"
    "  quit [CODE], q [CODE]    end the run, with exit status CODE (default 0)\n";

}  // namespace

Debugger::Debugger(Board &board, Symbols &symbols, const DebuggerConfig &config)
    : board_(board), symbols_(symbols), config_(config) {}

bool Debugger::read_scripts(const std::vector<std::string> &paths, std::vector<std::string> &lines,
                            std::string &error) {
    for (const std::string &path : paths) {
        std::vector<uint8_t> bytes;
        if (!ez80util::read_file(path, bytes)) {  // a directory fails here too
            error = path + ": " + strerror(errno);
            return false;
        }
        std::istringstream f(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(f, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#') continue;
            lines.push_back(line);
        }
    }
    return true;
}

// Whole, however long; what came from outside (symbols, typed words) shown
// printable.
void Debugger::say(const char *format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    out_ += printable(text);
    out_ += '\n';
}

void Debugger::flush() {
    if (out_.empty()) return;
    if (config_.log) {
        // A log with a gap misleads: after a failed write nothing more goes in.
        if (!log_error_ && (fputs(out_.c_str(), config_.log) == EOF || fflush(config_.log) != 0))
            log_error_ = errno ? errno : EIO;
    } else {
        host_text(out_);
    }
    out_.clear();
}

std::string Debugger::where(uint32_t address) const {
    char text[8];
    snprintf(text, sizeof text, "%06X", address & 0xFFFFFF);
    const std::string name = symbols_.name_of(address);
    return name.empty() ? text : std::string(text) + " (" + name + ")";
}

void Debugger::start(bool prompt) {
    commands_ready_ = prompt;
    commands();
}

// Script lines first; then the prompt, on a terminal, where it is wanted.
void Debugger::commands() {
    for (;;) {
        std::string line;
        if (script_next_ < config_.script.size()) {
            line = config_.script[script_next_++];
            say("(ez80) %s", line.c_str());
        } else if (config_.terminal && commands_ready_) {
            flush();
            if (!prompt_) prompt_.reset(new Prompt);
            const bool got = prompt_->read("(ez80) ", line);
            if (!got) {  // the input ended, or a signal ends the run
                quit_ = true;
                out_ += board_.signal_number() ? "\n" : "quit\n";
                break;
            }
        } else {
            // The run goes on; on a terminal the prompt answers the next stop.
            if (config_.terminal)
                apply(StopRules());
            else
                drop_points();  // nobody can answer a stop
            break;
        }
        const bool runs = execute(line);
        flush();
        if (runs || quit_) break;
    }
    flush();
}

// A stop that nobody can answer only goes on again: each would be logged,
// perhaps millions of times. Said once, when it first happens.
void Debugger::drop_points() {
    until_set_ = false;
    if (!points_.empty()) {
        points_.clear();
        board_.set_watches({});
        say("no script line and no terminal is left to answer a stop: breakpoints and watchpoints deleted, "
            "the run goes on");
    }
    apply(StopRules());
}

void Debugger::stopped() {
    report_stop();
    apply(StopRules());  // what stopped it is done with: breakpoints alone, until told
    commands_ready_ = true;
    commands();
}

void Debugger::apply(StopRules rules) {
    for (const Point &p : points_)
        if (!p.watch) rules.breaks.push_back(p.address);
    if (until_set_) rules.breaks.push_back(until_);
    board_.set_rules(rules);
}

std::string Debugger::disassemble(uint32_t address, bool adl, ez80::Disasm &d) {
    uint8_t bytes[ez80::kMaxInsnLength];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = board_.peek(adl ? (address + i) & 0xFFFFFF : (address & 0xFF0000) | ((address + i) & 0xFFFF));
    char text[ez80::kDisasmTextSize];
    d = ez80::disassemble(bytes, sizeof bytes, adl, address, text, sizeof text);
    if (!d.length) d.length = 1;
    std::string s = text;
    // A jump or call target gets its symbol.
    if (d.has_target && (d.flow == ez80::Flow::Jump || d.flow == ez80::Flow::Call)) {
        const uint32_t target =
            d.target_in_mbase ? uint32_t(board_.core.s.mbase) << 16 | (d.target & 0xFFFF) : d.target;
        const std::string name = symbols_.name_of(target);
        if (!name.empty()) s += " <" + name + ">";
    }
    return s;
}

void Debugger::list(uint32_t address, unsigned count) {
    const ez80::State &s = board_.core.s;
    const bool adl = s.adl;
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
        say("%s %06X%-20s %-18s %s", address == pc ? "=>" : "  ", address, label.c_str(), bytes.c_str(), text.c_str());
        address = adl ? (address + len) & 0xFFFFFF : (address & 0xFF0000) | ((address + len) & 0xFFFF);
    }
}

void Debugger::report_stop() {
    const uint32_t pc = board_.core.pc_address();
    switch (board_.break_cause()) {
    case BreakCause::Escape: say("stopped by %s at PC %s", kEscapeName, where(pc).c_str()); break;
    case BreakCause::Breakpoint: {
        if (until_set_ && pc == until_) {
            say("stopped at %s", where(pc).c_str());
            break;
        }
        for (auto it = points_.begin(); it != points_.end(); ++it) {
            if (it->watch || it->address != pc) continue;
            say("breakpoint %d at %s", it->id, where(pc).c_str());
            if (it->temporary) points_.erase(it);
            break;
        }
        break;
    }
    case BreakCause::Watchpoint: {
        const WatchHit &h = board_.watch_hit();
        char port[8];
        snprintf(port, sizeof port, "%04X", h.address);
        const std::string place = std::string(h.io ? "io " : "") + (h.write ? "write " : "read ") +
                                  (h.io ? std::string(port) : where(h.address));
        if (h.write && h.before_known)
            say("watchpoint %d: %s: %02X -> %02X", h.id, place.c_str(), h.before, h.after);
        else
            say("watchpoint %d: %s: %02X", h.id, place.c_str(), h.after);
        break;
    }
    case BreakCause::Steps:
    case BreakCause::Next:
    case BreakCause::Finish: break;
    }
    until_set_ = false;
    list(pc, 1);
}

bool Debugger::parse_hex(const std::string &word, uint32_t &value, uint32_t max, const char *what) {
    std::string w = word;
    if (w.size() > 2 && (w.compare(0, 2, "0x") == 0 || w.compare(0, 2, "0X") == 0)) w = w.substr(2);
    char *end;
    errno = 0;
    const unsigned long long v =
        w.empty() || !isxdigit(static_cast<unsigned char>(w[0])) ? 0 : strtoull(w.c_str(), &end, 16);
    if (w.empty() || !isxdigit(static_cast<unsigned char>(w[0])) || *end || errno) {
        say("bad %s '%s': expected hex", what, word.c_str());
        return false;
    }
    if (v > max) {
        say("%s %s is out of range (at most %X)", what, word.c_str(), max);
        return false;
    }
    value = uint32_t(v);
    return true;
}

bool Debugger::parse_count(const std::string &word, uint64_t &value, uint64_t max) {
    char *end;
    errno = 0;
    value = strtoull(word.c_str(), &end, 10);
    if (word.empty() || !isdigit(static_cast<unsigned char>(word[0])) || *end || value == 0) {
        say("bad count '%s': expected a positive decimal number", word.c_str());
        return false;
    }
    if (errno || value > max) {
        say("count %s is out of range (at most %llu)", word.c_str(), (unsigned long long)max);
        return false;
    }
    return true;
}

// Whether `length` units from `first` stay within the last one; if not,
// says so.
bool Debugger::fits(uint32_t first, uint64_t length, uint32_t last, const char *unit) {
    if (length <= uint64_t(last) - first + 1) return true;
    const int digits = last > 0xFFFF ? 6 : 4;
    say("length %llX from %0*X runs past %0*X, the last %s (at most %X)", (unsigned long long)length, digits, first,
        digits, last, unit, last - first + 1);
    return false;
}

// A symbol (with +OFFSET), or hex. A word that is both is the symbol.
bool Debugger::parse_address(const std::string &word, uint32_t &address) {
    const size_t plus = word.find('+');
    const std::string name = word.substr(0, plus);
    uint32_t base;
    if (symbols_.find(name, base)) {
        uint32_t offset = 0;
        if (plus != std::string::npos && !parse_hex(word.substr(plus + 1), offset, 0xFFFFFF, "offset")) return false;
        address = (base + offset) & 0xFFFFFF;
        return true;
    }
    const bool hex = !word.empty() && word.find_first_not_of("0123456789abcdefABCDEFxX") == std::string::npos;
    if (!hex || plus != std::string::npos) {
        say(symbols_.empty() ? "no symbol '%s': no symbols loaded (--symbols FILE), and not a hex address"
                             : "no symbol '%s', and not a hex address",
            name.c_str());
        return false;
    }
    return parse_hex(word, address, 0xFFFFFF, "address");
}

bool Debugger::execute(const std::string &line) {
    std::vector<std::string> args = split(line);
    if (args.empty()) return false;
    const std::string typed = args[0], cmd = lower(typed);
    args.erase(args.begin());
    const auto usage = [&](const char *form) {
        say("usage: %s", form);
        return false;
    };
    const ez80::State &s = board_.core.s;

    if (cmd == "break" || cmd == "b" || cmd == "br") return cmd_break(args, false);
    if (cmd == "tbreak" || cmd == "tb") return cmd_break(args, true);
    if (cmd == "watch") return cmd_watch(args);
    if (cmd == "delete" || cmd == "d") return cmd_delete(args);
    if ((cmd == "info" || cmd == "i") && args.size() == 1) {
        const std::string what = lower(args[0]);
        if (what == "break" || what == "b" || what == "breakpoints" || what == "watch" || what == "watchpoints") {
            cmd_info_break();
            return false;
        }
        if (what == "registers" || what == "r" || what == "reg") {
            cmd_regs();
            return false;
        }
    }
    if (cmd == "info" || cmd == "i") return usage("info break|registers");
    if (cmd == "regs" || cmd == "registers") {
        cmd_regs();
        return false;
    }
    if (cmd == "set") return cmd_set(args);
    if (cmd == "x") return cmd_x(args);
    if (cmd == "write") return cmd_write(args);
    if (cmd == "dis" || cmd == "disassemble") return cmd_dis(args);
    if (cmd == "io") return cmd_io(args);
    if (cmd == "help" || cmd == "h" || cmd == "?") {
        cmd_help();
        return false;
    }
    if (cmd == "cycles") {
        const RunStats st = board_.stats();
        say("cycles: %llu (%llu executed, %llu halted)", (unsigned long long)st.cycles,
            (unsigned long long)(st.cycles - st.halted_cycles), (unsigned long long)st.halted_cycles);
        return false;
    }
    if (cmd == "trace") {
        if (args.size() != 1 || (lower(args[0]) != "on" && lower(args[0]) != "off")) return usage("trace on|off");
        board_.set_trace(lower(args[0]) == "on" ? (config_.trace ? config_.trace : stderr) : nullptr);
        say("trace %s", lower(args[0]).c_str());
        return false;
    }
    if (cmd == "reset") {
        if (!args.empty()) return usage("reset");
        board_.reset();
        say("reset: PC %s", where(board_.core.pc_address()).c_str());
        return false;
    }
    if (cmd == "symbols") {
        if (args.size() != 1) return usage("symbols FILE");
        std::string error;
        Symbols loaded = symbols_;
        if (!loaded.load(args[0], error)) {
            say("%s", error.c_str());
            return false;
        }
        symbols_ = loaded;
        say("symbols from %s", args[0].c_str());
        return false;
    }
    if (cmd == "quit" || cmd == "q") {
        uint64_t code = 0;
        if (args.size() > 1) return usage("quit [CODE]");
        if (!args.empty()) {
            char *end;
            code = strtoull(args[0].c_str(), &end, 10);
            if (args[0].empty() || *end || code > 255) {
                say("bad exit status '%s': expected 0-255", args[0].c_str());
                return false;
            }
        }
        quit_ = true;
        quit_code_ = int(code);
        return false;
    }

    // Commands that run the board.
    StopRules rules;
    if (cmd == "continue" || cmd == "c" || cmd == "cont") {
        uint64_t n = 1;
        if (args.size() > 1 || (args.size() == 1 && !parse_count(args[0], n, uint64_t(UINT_MAX) + 1)))
            return args.size() > 1 ? usage("continue [N]") : false;
        rules.ignore = unsigned(n - 1);
    } else if (cmd == "step" || cmd == "s" || cmd == "stepi" || cmd == "si") {
        uint64_t n = 1;
        if (args.size() > 1 || (args.size() == 1 && !parse_count(args[0], n)))
            return args.size() > 1 ? usage("step [N]") : false;
        rules.steps = n;
    } else if (cmd == "next" || cmd == "n" || cmd == "nexti" || cmd == "ni") {
        if (!args.empty()) return usage("next");
        ez80::Disasm d;
        const uint32_t pc = board_.core.pc_address();
        disassemble(pc, s.adl, d);
        if (d.flow == ez80::Flow::Call || d.flow == ez80::Flow::Rst) {
            rules.next = true;
            rules.return_pc = s.adl ? (pc + d.length) & 0xFFFFFF : (pc & 0xFF0000) | ((pc + d.length) & 0xFFFF);
            rules.spl = s.spl;
            rules.sps = s.sps;
        } else {
            rules.steps = 1;
        }
    } else if (cmd == "finish" || cmd == "fin") {
        if (!args.empty()) return usage("finish");
        rules.finish = true;
        rules.spl = s.spl;
        rules.sps = s.sps;
    } else if (cmd == "until" || cmd == "u") {
        if (args.size() != 1) return usage("until ADDR");
        uint32_t a;
        if (!parse_address(args[0], a)) return false;
        until_ = a;
        until_set_ = true;
    } else {
        say("unknown command '%s' (help lists the commands)", typed.c_str());
        return false;
    }
    apply(rules);
    return true;
}

bool Debugger::cmd_break(const std::vector<std::string> &args, bool temporary) {
    if (args.size() != 1) {
        say("usage: %s ADDR|SYMBOL", temporary ? "tbreak" : "break");
        return false;
    }
    uint32_t a;
    if (!parse_address(args[0], a)) return false;
    Point p{};
    p.id = next_id_++;
    p.temporary = temporary;
    p.address = a;
    points_.push_back(p);
    say("%s %d at %s", temporary ? "temporary breakpoint" : "breakpoint", p.id, where(a).c_str());
    return false;
}

bool Debugger::cmd_watch(const std::vector<std::string> &args) {
    std::vector<std::string> a = args;
    const bool io = !a.empty() && lower(a[0]) == "io";
    if (io) a.erase(a.begin());
    const char *form = io ? "watch io PORT[:LEN] [r|w|rw]" : "watch ADDR[:LEN] [r|w|rw]";
    if (a.empty() || a.size() > 2) {
        say("usage: %s", form);
        return false;
    }
    Watch w{};
    w.write = true;
    if (a.size() == 2) {
        const std::string k = lower(a[1]);
        if (k != "r" && k != "w" && k != "rw") {
            say("bad access '%s': expected r, w or rw", a[1].c_str());
            return false;
        }
        w.read = k != "w";
        w.write = k != "r";
    }
    const size_t colon = a[0].find(':');
    uint32_t first, len = 1;
    if (io ? !parse_hex(a[0].substr(0, colon), first, 0xFFFF, "port") : !parse_address(a[0].substr(0, colon), first))
        return false;
    if (colon != std::string::npos && !parse_hex(a[0].substr(colon + 1), len, io ? 0x10000 : 0x1000000, "length"))
        return false;
    if (len == 0) {
        say("bad length 0");
        return false;
    }
    if (!fits(first, len, io ? 0xFFFF : 0xFFFFFF, io ? "port" : "address")) return false;
    w.io = io;
    w.first = first;
    w.last = first + len - 1;
    w.id = next_id_++;
    Point p{};
    p.id = w.id;
    p.watch = true;
    p.w = w;
    points_.push_back(p);
    std::vector<Watch> all;
    for (const Point &q : points_)
        if (q.watch) all.push_back(q.w);
    board_.set_watches(all);
    const char *kind = w.read && w.write ? "rw" : w.read ? "r" : "w";
    if (io)
        say("watchpoint %d: io %04X:%X %s", w.id, first, len, kind);
    else
        say("watchpoint %d: %s:%X %s", w.id, where(first).c_str(), len, kind);
    return false;
}

bool Debugger::cmd_delete(const std::vector<std::string> &args) {
    if (args.size() > 1) {
        say("usage: delete [N]");
        return false;
    }
    if (args.empty()) {
        points_.clear();
    } else {
        uint64_t n;
        if (!parse_count(args[0], n)) return false;
        const auto it =
            std::find_if(points_.begin(), points_.end(), [&](const Point &p) { return uint64_t(p.id) == n; });
        if (it == points_.end()) {
            say("no breakpoint or watchpoint %s", args[0].c_str());
            return false;
        }
        points_.erase(it);
        say("deleted %d", int(n));
    }
    std::vector<Watch> all;
    for (const Point &q : points_)
        if (q.watch) all.push_back(q.w);
    board_.set_watches(all);
    apply(StopRules());
    return false;
}

void Debugger::cmd_info_break() {
    if (points_.empty()) {
        say("no breakpoints or watchpoints");
        return;
    }
    say("Num  Type        Where");
    for (const Point &p : points_) {
        if (!p.watch) {
            say("%-4d %-11s %s", p.id, p.temporary ? "tbreak" : "breakpoint", where(p.address).c_str());
            continue;
        }
        const Watch &w = p.w;
        const char *kind = w.read && w.write ? "rw" : w.read ? "r" : "w";
        if (w.io)
            say("%-4d %-11s io %04X:%X %s", p.id, "watchpoint", w.first, w.last - w.first + 1, kind);
        else
            say("%-4d %-11s %s:%X %s", p.id, "watchpoint", where(w.first).c_str(), w.last - w.first + 1, kind);
    }
}

void Debugger::cmd_regs() {
    const ez80::State &s = board_.core.s;
    say("PC=%s  %s MADL=%u MBASE=%02X", where(board_.core.pc_address()).c_str(), s.adl ? "ADL" : "Z80", s.madl,
        s.mbase);
    say("AF=%02X%02X BC=%06X DE=%06X HL=%06X IX=%06X IY=%06X", s.a, s.f, s.bc, s.de, s.hl, s.ix, s.iy);
    say("AF'=%02X%02X BC'=%06X DE'=%06X HL'=%06X", s.a2, s.f2, s.bc2, s.de2, s.hl2);
    say("SPS=%04X SPL=%06X I=%04X R=%02X IM=%u IEF1=%u IEF2=%u", s.sps, s.spl, s.i, s.R(), s.im, s.ief1, s.ief2);
    char flags[16];
    snprintf(flags, sizeof flags, "%c%c%c%c%c%c", s.f & ez80::FLAG_S ? 'S' : '-', s.f & ez80::FLAG_Z ? 'Z' : '-',
             s.f & ez80::FLAG_H ? 'H' : '-', s.f & ez80::FLAG_PV ? 'P' : '-', s.f & ez80::FLAG_N ? 'N' : '-',
             s.f & ez80::FLAG_C ? 'C' : '-');
    std::string pending;
    for (int v = 0; v < 256; v += 2)
        if (s.irq[v >> 7] >> ((v >> 1) & 63) & 1) {
            char t[4];
            snprintf(t, sizeof t, " %02X", v);
            pending += t;
        }
    if (s.pending & ez80::PENDING_NMI) pending += " NMI";
    say("flags %s%s  pending interrupts:%s", flags, s.halted ? "  halted" : "",
        pending.empty() ? " none" : pending.c_str());
}

bool Debugger::cmd_set(const std::vector<std::string> &args) {
    if (args.size() != 2) {
        say("usage: set REG VALUE");
        return false;
    }
    const std::string name = lower(args[0]);
    for (const Reg &r : kRegs) {
        if (name != r.name) continue;
        ez80::State &s = board_.core.s;
        uint32_t max = r.bits >= 24 ? 0xFFFFFF : (1u << r.bits) - 1;
        if (name == "pc" && !s.adl) max = 0xFFFF;
        if (name == "sp" && !s.adl) max = 0xFFFF;
        uint32_t v;
        if (!parse_hex(args[1], v, max, name.c_str())) return false;
        r.put(s, v);
        say("%s = %0*X", name.c_str(), int((r.bits + 3) / 4), r.get(s));
        return false;
    }
    say("unknown register '%s' (help lists them)", args[0].c_str());
    return false;
}

bool Debugger::cmd_x(const std::vector<std::string> &args) {
    if (args.empty() || args.size() > 2) {
        say("usage: x ADDR [LEN]");
        return false;
    }
    uint32_t a, len = 0x40;
    if (!parse_address(args[0], a)) return false;
    if (args.size() == 2 && !parse_hex(args[1], len, 0x10000, "length")) return false;
    const bool clipped = len > 0x1000000 - a;
    if (clipped) len = 0x1000000 - a;
    for (uint32_t line = 0; line < len; line += 16) {
        std::string hex, text;
        for (uint32_t i = line; i < len && i < line + 16; ++i) {
            const uint8_t b = board_.peek(a + i);
            char t[4];
            snprintf(t, sizeof t, " %02X", b);
            hex += t;
            text += b >= 0x20 && b < 0x7F ? char(b) : '.';
        }
        say("%06X %-48s  %s", a + line, hex.c_str(), text.c_str());
    }
    if (clipped) say("(stopped at FFFFFF, the last address)");
    return false;
}

bool Debugger::cmd_write(const std::vector<std::string> &args) {
    if (args.size() < 2) {
        say("usage: write ADDR BYTE...");
        return false;
    }
    uint32_t a;
    if (!parse_address(args[0], a)) return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < args.size(); ++i) {
        uint32_t v;
        if (!parse_hex(args[i], v, 0xFF, "byte")) return false;
        bytes.push_back(uint8_t(v));
    }
    if (bytes.size() > 0x1000000 - a) {
        say("%zu bytes from %06X run past FFFFFF, the last address (at most %X)", bytes.size(), a, 0x1000000 - a);
        return false;
    }
    // Flash, and memory where nothing is, do not take a write: read back
    // to tell.
    std::string refused;
    size_t taken = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t at = a + uint32_t(i);
        board_.poke(at, bytes[i]);
        const uint8_t now = board_.peek(at);
        if (now == bytes[i]) {
            ++taken;
            continue;
        }
        char text[40];
        snprintf(text, sizeof text, "%s%06X (reads %02X, not %02X)", refused.empty() ? "" : ", ", at, now, bytes[i]);
        refused += text;
    }
    if (refused.empty())
        say("wrote %zu byte%s at %s", taken, taken == 1 ? "" : "s", where(a).c_str());
    else
        say("wrote %zu of %zu bytes at %s: not taken at %s", taken, bytes.size(), where(a).c_str(), refused.c_str());
    return false;
}

bool Debugger::cmd_dis(const std::vector<std::string> &args) {
    if (args.size() > 2) {
        say("usage: dis [ADDR] [N]");
        return false;
    }
    uint32_t a = board_.core.pc_address();
    uint64_t n = 8;
    if (!args.empty() && !parse_address(args[0], a)) return false;
    if (args.size() == 2 && !parse_count(args[1], n, kMaxListed)) return false;
    list(a, unsigned(n));
    return false;
}

bool Debugger::cmd_io(const std::vector<std::string> &args) {
    if (args.empty() || args.size() > 2) {
        say("usage: io PORT [VALUE]");
        return false;
    }
    uint32_t port, v;
    if (!parse_hex(args[0], port, 0xFFFF, "port")) return false;
    if (args.size() == 1) {
        say("io %04X: %02X", port, board_.io_read(port));
        return false;
    }
    if (!parse_hex(args[1], v, 0xFF, "value")) return false;
    board_.io_write(port, uint8_t(v));
    say("io %04X <- %02X", port, v);
    return false;
}

void Debugger::cmd_help() { out_ += kHelp; }

}  // namespace ez80run
