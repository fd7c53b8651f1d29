/*
 * Parses ez80run's command line and builds its --help text from one table, kOptionTable, in which
 * each entry carries a name, an argument kind, the runs it applies to, its help text and a setter.
 * parse_options turns the table into getopt_long's long options, with id 256 plus the table index,
 * and a short option string. It runs each matched entry's setter on an Options value, then checks
 * the one positional FIRMWARE, the two UARTs and whether each given option fits the chosen run.
 * usage_text walks the same table, filling the braces in each help text through help_of and
 * wrapping the words with entry. check_ram separately tests --ram against a MemoryMap.
 */
#include "options.h"

#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "exit.h"

namespace ez80run {

namespace {

// Inclusive bounds for --clock, in Hz: 1 Hz up to 10 GHz.
constexpr double kMinClock = 1, kMaxClock = 10e9;  // Hz

// Whole-string unsigned parse in `base`: trailing characters or an overflow (ERANGE) fail, so "10"
// in base 16 gives 16 but "10x" fails.
bool parse_u64(const char *s, uint64_t &v, int base = 10) {
    char *end;
    errno = 0;
    // Refused up front because strtoull would take "-1" and return the largest value instead of
    // failing.
    if (!*s || *s == '-') return false;
    v = strtoull(s, &end, base);
    return !errno && !*end;
}

// A number of 0 or more; one too large for a double is infinite, one too
// small the least there is, so that neither turns into 0.
bool parse_number(const char *s, double &v) {
    char *end;
    errno = 0;
    v = strtod(s, &end);
    // An underflow sets ERANGE and leaves a tiny value or 0; this keeps it as DBL_MIN with its
    // sign. So "--timeout 1e-400" does not turn into 0, which means no limit. An overflow gives an
    // infinite value and is kept.
    if (errno == ERANGE && std::fabs(v) < 1) v = std::copysign(DBL_MIN, v);
    // *s refuses the empty string; v >= 0 also refuses "-1e-400", which the line above made
    // -DBL_MIN.
    return *s && !*end && v >= 0;  // NaN fails the compare
}

// BASE:SIZE, both in hex, e.g. "100000:80000" gives base 0x100000 and size 0x80000. base is
// checked against 0x1000000 before the last test, so 0x1000000 - base cannot wrap, and the end is
// never past 16 MB.
void set_ram(Options &o, const char *arg) {
    uint64_t base, size;
    const char *colon = strchr(arg, ':');
    if (!colon || !parse_u64(std::string(arg, size_t(colon - arg)).c_str(), base, 16) ||
        !parse_u64(colon + 1, size, 16) || size == 0 || base % 0x10000 || size % 0x10000 || base >= 0x1000000 ||
        size > 0x1000000 - base)
        usage_error(std::string("--ram ") + arg +
                    ": expected BASE:SIZE in hex, 64 KB aligned, "
                    "within 16 MB");
    // Both values fit in 24 bits after the checks above.
    o.board.ram_base = uint32_t(base);
    o.board.ram_size = uint32_t(size);
}

// One setter per UART index, so the table's plain function pointers can name set_uart<0> and
// set_uart<1>.
template <int uart> void set_uart(Options &o, const char *arg) {
    if (!parse_line(arg, o.uart[uart]))
        usage_error("--uart" + std::to_string(uart) + " " + arg + ": expected " + line_forms_text());
}

// "B=5A" or "b=0x5a": a port letter A to D in either case, '=', and hex levels up to FF.
void set_gpio(Options &o, const char *arg) {
    uint64_t n;
    const char p = char(toupper(static_cast<unsigned char>(arg[0])));
    // p is tested first so that an empty argument's arg[1] is never read. Without "X=", v is "",
    // which parse_u64 refuses.
    const char *v = p && arg[1] == '=' ? arg + 2 : "";
    if (!strncasecmp(v, "0x", 2)) v += 2;
    if (p < 'A' || p > 'D' || !parse_u64(v, n, 16) || n > 0xFF)
        usage_error(std::string("--gpio ") + arg + ": expected PORT=LEVELS, e.g. B=5A");
    // The port letter becomes an index 0 to 3.
    o.board.gpio_in[p - 'A'] = uint8_t(n);
}

// 0 is refused, since the count must be positive.
void set_max_cycles(Options &o, const char *arg) {
    if (!parse_u64(arg, o.limits.max_cycles) || !o.limits.max_cycles)
        usage_error(std::string("--max-cycles ") + arg + ": expected a positive count");
}

void set_timeout(Options &o, const char *arg) {
    // 0 is no limit, as timeout(1) takes it; so is inf.
    if (!parse_number(arg, o.limits.timeout))
        usage_error(std::string("--timeout ") + arg + ": expected seconds, 0 or more (0 or inf: no limit)");
    // An overflow such as "1e999" is infinite after parse_number, so it becomes no limit as well.
    if (std::isinf(o.limits.timeout)) o.limits.timeout = 0;
}

void set_clock(Options &o, const char *arg) {
    // Beyond this range the waveforms' timestamps and the statistics lose
    // their meaning.
    if (!parse_number(arg, o.limits.clock_hz) || o.limits.clock_hz < kMinClock || o.limits.clock_hz > kMaxClock)
        usage_error(std::string("--clock ") + arg + ": expected a frequency from 1 Hz to 10 GHz");
    // The clock is kept both in the limits and in the board's configuration.
    o.board.clock_hz = o.limits.clock_hz;
}

// Checked against UINT32_MAX before narrowing to unsigned. 0 is refused because Options takes 0 as
// no limit.
void set_max_tests(Options &o, const char *arg) {
    uint64_t n;
    if (!parse_u64(arg, n) || !n || n > UINT32_MAX)
        usage_error(std::string("--max-tests ") + arg + ": expected a positive count");
    o.max_tests = unsigned(n);
}

}  // namespace

using A = OptionEntry;
// clang-format off
const OptionEntry kOptionTable[] = {
    {"flash", 0, A::Required, "FILE", "a file", kBoardRun,
     "use FILE as the flash image in place: created if missing, FIRMWARE (or, for a missing or empty FILE, the "
     "monitor) programmed into it, a shorter file filled up to 256 KB with erased bytes (FF), kept afterwards. "
     "Without --flash the firmware runs from a temporary image removed at exit",
     [](Options &o, const char *a) { o.flash = a; }},
    {"plugins", 0, A::Required, "DIR", "a directory", kBoardRun,
     "load libperif.so, libmemtile.so, libpumpline.so from DIR (default: the directory of ez80run)",
     [](Options &o, const char *a) { o.plugins = a; }},
    {"ram", 0, A::Required, "BASE:SIZE", "BASE:SIZE", kBoardRun,
     "external RAM in hex, 64 KB aligned, within 16 MB and clear of the flash window and the internal SRAM as "
     "they lie at reset (000000-01FFFF, FFE000-FFFFFF) (default {ram})",
     set_ram},
    {"strict-bus", 0, A::None, nullptr, nullptr, kBoardRun,
     "send every memory access through the plug-ins; by default the core reads and writes external RAM directly "
     "where perif would pass the access on to memtile unchanged, and reads the flash window from the image, "
     "charging its wait states",
     [](Options &o, const char *) { o.board.strict_bus = true; }},
    {"uart0", 0, A::Required, "LINE", nullptr, kBoardRun, "what UART0 is wired to (default stdio), LINE one of:",
     set_uart<0>},
    {"uart1", 0, A::Required, "LINE", nullptr, kBoardRun, "the same for UART1 (default none)", set_uart<1>},
    {"gpio", 0, A::Required, "PORT=LEVELS", "PORT=LEVELS", kBoardRun,
     "input levels of a GPIO port, e.g. B=5A (default 00)", set_gpio},
    {"gpio-trace", 0, A::None, nullptr, nullptr, kBoardRun, "print GPIO output changes as they happen (stderr)",
     [](Options &o, const char *) { o.board.gpio_trace = true; }},
    {"max-cycles", 0, A::Required, "N", "a count", kBothRuns, "stop after N emulated cycles", set_max_cycles},
    {"timeout", 0, A::Required, "SECONDS", "seconds", kBothRuns,
     "stop after SECONDS of wall time (0 or inf: no limit)", set_timeout},
    {"clock", 0, A::Required, "HZ", "a frequency", kBothRuns,
     "emulated clock for pacing, --stats, --vcd and the firmware's host control port, from 1 Hz to 10 GHz "
     "(default {clock})",
     set_clock},
    {"realtime", 0, A::None, nullptr, nullptr, kBoardRun,
     "pace emulated time to the wall clock (default when standard input is a terminal or a UART is on a pty)",
     [](Options &o, const char *) { o.realtime = 1; }},
    {"no-realtime", 0, A::None, nullptr, nullptr, kBoardRun, "run as fast as possible (default otherwise)",
     [](Options &o, const char *) { o.realtime = 0; }},
    {"stats", 0, A::None, nullptr, nullptr, kBothRuns,
     "print instructions, cycles executed and halted, and speed at exit (stderr)",
     [](Options &o, const char *) { o.stats = true; }},
    {"trace", 0, A::Optional, "FILE", nullptr, kBothRuns,
     "one line per instruction, before it runs: address, disassembly, registers (standard error, or FILE)",
     [](Options &o, const char *a) {
         // getopt passes an optional argument only as "--trace=FILE". A bare --trace gives a null
         // `a` and leaves trace_file empty, which the help text calls standard error.
         o.trace = true;
         if (a) o.trace_file = a;
     }},
    {"vcd", 0, A::Required, "FILE", "a file", kBoardRun,
     "write the board's lines to FILE as a Value Change Dump, in emulated time (--clock): GPIO pin levels and "
     "directions, UART0/1 TX and RX as serial frames at the programmed rate, SPI SCK, MOSI and MISO, and a pulse "
     "at each timer's end of count. perif reports bytes, not bit timing: an instruction's changes are drawn at "
     "its end, and the timers and UART divisors are followed from the CPU's register writes",
     [](Options &o, const char *a) { o.vcd = a; }},
    {"quiet", 0, A::None, nullptr, nullptr, kBothRuns, "no stop line at the end",
     [](Options &o, const char *) { o.quiet = true; }},
    {"debug", 0, A::None, nullptr, nullptr, kBoardRun, "stop at the (ez80) prompt before the first instruction",
     [](Options &o, const char *) { o.debug = true; }},
    {"symbols", 0, A::Required, "FILE", "a file", kBoardRun,
     "symbols for the debugger and the trace: the output of nm (z80-unknown-coff-nm) for the firmware",
     [](Options &o, const char *a) { o.symbols = a; }},
    {"script", 0, A::Required, "FILE", "a file", kBoardRun,
     "debugger commands, run before the run starts and then at each stop (repeatable); output to standard "
     "error, or to the --script-log FILE",
     [](Options &o, const char *a) { o.scripts.push_back(a); }},
    {"script-log", 0, A::Required, "FILE", "a file", kBoardRun,
     "write the output of the --script commands to FILE",
     [](Options &o, const char *a) { o.script_log = a; }},
    {"cpm", 0, A::Required, "FILE.COM", "a file", kCpmRun,
     "run a CP/M program on the bare core (Z80 mode); of the other options only {cpm} apply to it",
     [](Options &o, const char *a) { o.cpm = a; }},
    {"max-tests", 0, A::Required, "N", "a count", kCpmRun,
     "with --cpm: stop after N result lines (lines with OK or ERROR, as the Z80 exercisers print one per test)",
     set_max_tests},
    {"stop-on-trap", 0, A::None, nullptr, nullptr, kCpmRun,
     "with --cpm: stop at an illegal instruction (exit status 1) rather than skip it and go on",
     [](Options &o, const char *) { o.stop_on_trap = true; }},
    {"version", 0, A::None, nullptr, nullptr, kNoRun, "the version of ez80run",
     [](Options &, const char *) {
         // Runs inside the parsing loop, so the process exits before any later argument is looked
         // at.
         printf("ez80run %s\n", EZ80RUN_VERSION);
         exit(kExitClean);
     }},
    {"help", 'h', A::None, nullptr, nullptr, kNoRun, "this text",
     [](Options &, const char *) {
         // Exits the same way as --version, after printing the full usage_text.
         fputs(usage_text().c_str(), stdout);
         exit(kExitClean);
     }},
};
// clang-format on
const size_t kOptionCount = sizeof kOptionTable / sizeof kOptionTable[0];

namespace {

// Printed above the option list.
const char kIntro[] =
    "usage: ez80run [OPTIONS] [FIRMWARE]\n"
    "Runs eZ80 firmware from a flash image, the console on UART0. FIRMWARE is a raw\n"
    "image (file offset = flash offset) or Intel HEX; without it the bundled monitor\n"
    "boots.\n";

// Follows the option list and comes before the exit statuses.
const char kEnds[] =
    "The run ends on HALT with interrupts disabled; on a limit above; on the\n"
    "firmware's exit through the host control port (a write of N to I/O port 70);\n"
    "on the debugger's quit; or, when a UART is on stdio and standard input is not\n"
    "a terminal, at its end (or at an escape byte in it) once the firmware has read\n"
    "every byte before it and idles in HALT with interrupts enabled; a last line\n"
    "without a line end gets a CR so that it runs. On a terminal the escape key\n"
    "(Ctrl-]) opens the debugger's prompt: quit ends the run, continue goes on.\n"
    "With no UART on stdio, standard input is not read, but for the escape key on\n"
    "a terminal (Ctrl-C then signals as usual). Bytes from every line go into the\n"
    "UART one at a time, each once the firmware has read the one before: none is\n"
    "lost. A line says how the run ended, on standard error, unless --quiet.\n";

// Placed after the exit statuses.
const char kDrain[] =
    "Before it exits, ez80run waits until every byte the firmware sent has gone\n"
    "out on its line, however slow the reader; a tcp:PORT line with no client and\n"
    "a pty with no program drop what waits for them.\n";

// The last paragraph of --help.
const char kRefused[] =
    "Refused before anything is written: an empty image, or one larger than the\n"
    "256 KB flash (FIRMWARE or --flash FILE); a --flash FILE that holds Intel HEX\n"
    "text (name it as FIRMWARE to program it) or is not a regular file, or that\n"
    "another run is using; a --trace, --vcd or --script-log FILE, or a file:PATH\n"
    "line, that is the flash image, FIRMWARE, the symbols, a script, a plug-in\n"
    "or another of these outputs (a device such as /dev/null may be shared).\n";

// Help lines stay shorter than kWidth columns; an option's help text starts at column kColumn.
constexpr size_t kWidth = 80, kColumn = 22;

// `head` at `indent`, then `text` from `column` on, in words that keep each
// line shorter than kWidth; a head that reaches the column puts the text
// below.
std::string entry(size_t indent, const std::string &head, size_t column, const std::string &text) {
    // With indent 2, "--trace[=FILE]" (14 characters) makes 16, and 16 + 2 <= 22, so it is padded
    // to column 22. A head of 21 characters makes 23 > 22, so its text starts on the next line.
    std::string out = std::string(indent, ' ') + head;
    if (out.size() + 2 > column)
        out += "\n" + std::string(column, ' ');
    else
        out.resize(column, ' ');
    size_t at = 0, used = column;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // Steps past the space. After the last word, `at` is past the end and the loop stops.
        at = end + 1;
        // A word moves to a new line when a space plus the word would reach kWidth. With used 75
        // and a 4-letter word, 75 + 1 + 4 = 80 wraps. The first word on a line is placed even if
        // it is longer.
        if (!first && used + 1 + word.size() >= kWidth) {
            out += "\n" + std::string(column, ' ');
            used = column;
            first = true;
        }
        if (!first) out += ' ', ++used;
        out += word;
        used += word.size();
        first = false;
    }
    return out + "\n";
}

// "--a, --b and --c".
std::string cpm_options() {
    // Names every option marked for a CP/M run other than --cpm itself, in table order.
    std::vector<std::string> names;
    for (size_t k = 0; k < kOptionCount; ++k)
        if ((kOptionTable[k].runs & kCpmRun) && strcmp(kOptionTable[k].name, "cpm") != 0)
            names.push_back(std::string("--") + kOptionTable[k].name);
    std::string text;
    // The first name has no separator, the last gets " and ", the others ", ": three names give
    // "--a, --b and --c", and one name gives just that name.
    for (size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : k + 1 < names.size() ? ", " : " and ") + names[k];
    return text;
}

}  // namespace

std::string help_of(const char *help) {
    // A default-built BoardConfig supplies the defaults that --help shows.
    const BoardConfig board;
    char ram[32], clock[32], connect[32];
    // Hex without "0x", the same form set_ram reads back.
    snprintf(ram, sizeof ram, "%X:%X", board.ram_base, board.ram_size);
    snprintf(clock, sizeof clock, "%.0f", board.clock_hz);
    snprintf(connect, sizeof connect, "%g", kConnectSeconds);
    const std::pair<const char *, std::string> values[] = {
        {"{cpm}", cpm_options()}, {"{ram}", ram}, {"{clock}", clock}, {"{connect}", connect}};
    std::string text = help;
    for (const auto &v : values)
        for (size_t at; (at = text.find(v.first)) != std::string::npos;) text.replace(at, strlen(v.first), v.second);
    return text;
}

namespace {

// getopt_long returns 256 plus the table index for a long option (see parse_options) and the
// character itself for a short one. optopt carries the same ids. Any other id aborts.
const OptionEntry &entry_of(int id) {
    if (id >= 256 && size_t(id - 256) < kOptionCount) return kOptionTable[id - 256];
    for (size_t k = 0; k < kOptionCount; ++k)
        if (kOptionTable[k].short_name && kOptionTable[k].short_name == id) return kOptionTable[k];
    abort();
}

}  // namespace

// For example "-h, --help", "--ram BASE:SIZE" or "--trace[=FILE]".
std::string option_form(const OptionEntry &e) {
    std::string text = e.short_name ? std::string("-") + e.short_name + ", --" : "--";
    text += e.name;
    if (e.arg == OptionEntry::Required) text += std::string(" ") + e.argument;
    if (e.arg == OptionEntry::Optional) text += std::string("[=") + e.argument + "]";
    return text;
}

std::string usage_text() {
    std::string text = std::string(kIntro) + "\n";
    bool forms_shown = false;
    for (size_t k = 0; k < kOptionCount; ++k) {
        const OptionEntry &e = kOptionTable[k];
        text += entry(2, option_form(e), kColumn, help_of(e.help));
        // The line forms are listed once, below the first option with a required argument and no
        // `needs` text. In the table's order that is --uart0, whose help ends in "one of:".
        if (e.arg == OptionEntry::Required && !e.needs && !forms_shown) {
            for (size_t f = 0; f < kLineFormCount; ++f)
                text += entry(kColumn + 2, kLineForms[f].form, kColumn + 17, help_of(kLineForms[f].meaning));
            forms_shown = true;
        }
    }
    text += std::string("\n") + kEnds + "\nExit status:\n";
    for (size_t k = 0; k < kExitStatusCount; ++k)
        text += entry(2, exit_status_text(kExitStatuses[k]), kColumn, kExitStatuses[k].meaning);
    return text + "\n" + kDrain + "\n" + kRefused;
}

Options parse_options(int argc, char **argv) {
    std::vector<option> longopts;
    std::string shorts = ":";  // ':' tells a missing argument (':') from an unknown option ('?')
    for (size_t k = 0; k < kOptionCount; ++k) {
        const OptionEntry &e = kOptionTable[k];
        const int arg = e.arg == OptionEntry::Required   ? required_argument
                        : e.arg == OptionEntry::Optional ? optional_argument
                                                         : no_argument;
        // Ids start at 256, above every char value, so a long option's id never equals a short
        // option's letter.
        longopts.push_back({e.name, arg, nullptr, int(256 + k)});
        if (e.short_name) shorts += std::string(1, e.short_name) + (arg == required_argument ? ":" : "");
    }
    longopts.push_back({nullptr, 0, nullptr, 0});
    Options o;
    // UART0 defaults to stdio before the options are read, so a --uart0 given later replaces it.
    o.uart[0].kind = LineSpec::Stdio;
    std::vector<const OptionEntry *> given;
    // getopt prints nothing itself; each error goes through usage_error below.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shorts.c_str(), longopts.data(), nullptr)) != -1) {
        if (c == ':') {
            const OptionEntry &e = entry_of(optopt);
            usage_error(std::string("'--") + e.name + "' needs " + (e.needs ? e.needs : line_forms_text()));
        }
        if (c == '?') {
            // optopt of 256 or more is a long option given "=VALUE" although it takes no argument.
            if (optopt >= 256) usage_error(std::string("'--") + entry_of(optopt).name + "' takes no argument");
            if (optopt) usage_error(std::string("unknown option '-") + char(optopt) + "'");
            const std::string word = argv[optind - 1];
            // An unknown long option leaves optopt at 0. The word is cut at '=', so "--foo=1" is
            // reported as '--foo'.
            usage_error("unknown option '" + word.substr(0, word.find('=')) + "'");
        }
        const OptionEntry &e = entry_of(c);
        // Kept so that the check against the run kind can run once the whole line is known, since
        // --cpm may come after the options it rules out.
        given.push_back(&e);
        // Setters run in command-line order, so a repeated option ends with its last value
        // (--realtime then --no-realtime leaves 0). --script appends instead.
        e.set(o, optarg);
    }
    // At most one positional argument is taken; a second is an error.
    if (optind < argc) o.firmware = argv[optind++];
    if (optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    if (o.uart[0].kind == LineSpec::Stdio && o.uart[1].kind == LineSpec::Stdio)
        usage_error("--uart0 and --uart1 cannot both be stdio: give UART0 another line");
    // --cpm alone decides the run kind.
    const Runs run = o.cpm.empty() ? kBoardRun : kCpmRun;
    if (run == kCpmRun && !o.firmware.empty()) usage_error("--cpm runs on the bare core: no FIRMWARE with it");
    for (const OptionEntry *e : given)
        if (!(e->runs & run))
            usage_error(
                std::string("--") + e->name +
                (run == kCpmRun ? " does not apply to a --cpm run, on the bare core" : " applies to a --cpm run only"));
    return o;
}

// External RAM where perif puts the SRAM or the flash window at reset would
// be hidden from the start.
void check_ram(const BoardConfig &board, const MemoryMap &map) {
    // Stays empty until a bank overlaps.
    char where[64] = "";
    // Walks the 64 KB banks the RAM covers: 100000:80000 gives banks 0x10 to 0x17. set_ram keeps
    // base plus size within 0x1000000.
    for (uint32_t bank = board.ram_base >> 16; bank < (board.ram_base + board.ram_size) >> 16; ++bank) {
        // The SRAM is the top 8 KB of its bank. The flash window is reported as its even and odd
        // pair of banks: bank 3 gives 020000-03FFFF.
        if (map.sram(bank))
            snprintf(where, sizeof where, "the internal SRAM (%06X-%06X)", bank << 16 | 0xE000, bank << 16 | 0xFFFF);
        else if (map.window(bank))
            snprintf(where, sizeof where, "the flash window (%06X-%06X)", (bank & ~1u) << 16,
                     (bank | 1) << 16 | 0xFFFF);
        // The first overlapping bank ends the run with a usage error.
        if (*where) {
            char ram[32];
            snprintf(ram, sizeof ram, "%X:%X", board.ram_base, board.ram_size);
            usage_error(std::string("--ram ") + ram + ": overlaps " + where + ", which would hide part of it");
        }
    }
}

}  // namespace ez80run
