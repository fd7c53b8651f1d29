// ez80run: runs eZ80 firmware from a flash image on the eZ80 core, with the
// peripheral plug-ins loaded exactly as any host loads them, and the console
// on UART0.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "board.h"
#include "cpm.h"
#include "debugger.h"
#include "hostout.h"
#include "read_file.h"
#include "image.h"
#include "lines.h"
#include "plugins.h"
#include "symbols.h"
#include "term.h"
#include "trace.h"
#include "vcd.h"

// The linked-in monitor; a size of 0 means this build has none, and a FIRMWARE must then be named.
extern const unsigned char ez80run_monitor[];
extern const unsigned ez80run_monitor_size;

namespace ez80run {
namespace {

// Printed to standard output by --help and -h; usage_error points to it instead of printing it.
const char kUsage[] =
    "usage: ez80run [OPTIONS] [FIRMWARE]\n"
    "Runs eZ80 firmware from a flash image, the console on UART0. FIRMWARE is a raw\n"
    "image (file offset = flash offset) or Intel HEX; without it the bundled monitor\n"
    "boots.\n"
    "\n"
    "  --flash FILE        use FILE as the flash image in place: created if missing,\n"
    "                      FIRMWARE (or, for a missing or empty FILE, the monitor)\n"
    "                      programmed into it, a shorter file filled up to 256 KB\n"
    "                      with erased bytes (FF), kept afterwards. Without --flash\n"
    "                      the firmware runs from a temporary image removed at exit\n"
    "  --plugins DIR       load libperif.so, libmemtile.so, libpumpline.so from DIR\n"
    "                      (default: the directory of ez80run)\n"
    "  --ram BASE:SIZE     external RAM in hex, 64 KB aligned, within 16 MB and clear\n"
    "                      of the flash window and the internal SRAM as they lie at\n"
    "                      reset (000000-01FFFF, FFE000-FFFFFF) (default 400000:80000)\n"
    "  --strict-bus        send every memory access through the plug-ins; by default\n"
    "                      the core reads and writes external RAM directly where perif\n"
    "                      would pass the access on to memtile unchanged, and reads\n"
    "                      the flash window from the image, charging its wait states\n"
    "  --uart0 LINE        what UART0 is wired to (default stdio), LINE one of:\n"
    "                        stdio          standard input and output\n"
    "                        tcp:PORT       listen on 127.0.0.1:PORT for one client at\n"
    "                                       a time (0 picks a free port; printed)\n"
    "                        tcp:HOST:PORT  connect to HOST:PORT, waiting up to 10 s\n"
    "                                       for it to listen, before the run starts\n"
    "                        pty            a pseudo-terminal, its path printed, for a\n"
    "                                       terminal program (picocom, minicom, screen)\n"
    "                        file:PATH      transmit to the file PATH; nothing received\n"
    "                        none           transmit to nowhere; nothing received\n"
    "  --uart1 LINE        the same for UART1 (default none)\n"
    "  --gpio PORT=LEVELS  input levels of a GPIO port, e.g. B=5A (default 00)\n"
    "  --gpio-trace        print GPIO output changes as they happen (stderr)\n"
    "  --max-cycles N      stop after N emulated cycles\n"
    "  --timeout SECONDS   stop after SECONDS of wall time (0 or inf: no limit)\n"
    "  --clock HZ          emulated clock for pacing, --stats, --vcd and the\n"
    "                      firmware's host control port, from 1 Hz to 10 GHz\n"
    "                      (default 20000000)\n"
    "  --realtime          pace emulated time to the wall clock (default when\n"
    "                      standard input is a terminal or a UART is on a pty)\n"
    "  --no-realtime       run as fast as possible (default otherwise)\n"
    "  --stats             print instructions, cycles executed and halted, and speed\n"
    "                      at exit (stderr)\n"
    "  --trace[=FILE]      one line per instruction, before it runs: address,\n"
    "                      disassembly, registers (standard error, or FILE)\n"
    "  --vcd FILE          write the board's lines to FILE as a Value Change Dump,\n"
    "                      in emulated time (--clock): GPIO pin levels and\n"
    "                      directions, UART0/1 TX and RX as serial frames at the\n"
    "                      programmed rate, SPI SCK, MOSI and MISO, and a pulse at\n"
    "                      each timer's end of count. perif reports bytes, not\n"
    "                      bit timing: an instruction's changes are drawn at its\n"
    "                      end, and the timers and UART divisors are followed from\n"
    "                      the CPU's register writes\n"
    "  --quiet             no stop line at the end\n"
    "  --debug             stop at the (ez80) prompt before the first instruction\n"
    "  --symbols FILE      symbols for the debugger and the trace: the output of nm\n"
    "                      (z80-unknown-coff-nm) for the firmware\n"
    "  --script FILE       debugger commands, run before the run starts and then at\n"
    "                      each stop (repeatable); output to standard error, or to\n"
    "  --script-log FILE   FILE\n"
    "  --cpm FILE.COM      run a CP/M program on the bare core (Z80 mode); of the\n"
    "                      options above only --max-cycles, --timeout, --clock,\n"
    "                      --stats, --trace and --quiet apply to it, and these two:\n"
    "  --max-tests N       stop after N result lines (lines with OK or ERROR, as\n"
    "                      the Z80 exercisers print one per test)\n"
    "  --stop-on-trap      stop at an illegal instruction (exit status 1) rather\n"
    "                      than skip it and go on\n"
    "  --version           the version of ez80run\n"
    "  -h, --help          this text\n"
    "\n"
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
    "lost. A line says how the run ended, on standard error, unless --quiet.\n"
    "\n"
    "Exit status: 0 for a clean end (HALT with interrupts disabled, the end of\n"
    "piped input, quit); N for the firmware's exit N; 124 for --timeout and\n"
    "--max-cycles; 1 for a bad input, a line that cannot be set up (a port in\n"
    "use, a peer that never listens), or a write error (a line or an output\n"
    "file that cannot take what is sent to it: standard output's reader gone,\n"
    "a full disk, a file size limit; a line stops the run, a --trace,\n"
    "--script-log or --vcd file lets it end as it would, and a line after the\n"
    "stop line names each); 2 for a usage error; 128 + the signal for SIGINT,\n"
    "SIGTERM and SIGHUP. Before it exits, ez80run waits until every byte the\n"
    "firmware sent has gone out on its line, however slow the reader; a\n"
    "tcp:PORT line with no client and a pty with no program drop what waits\n"
    "for them.\n"
    "\n"
    "Refused before anything is written: an empty image, or one larger than the\n"
    "256 KB flash (FIRMWARE or --flash FILE); a --flash FILE that holds Intel HEX\n"
    "text (name it as FIRMWARE to program it) or is not a regular file, or that\n"
    "another run is using; a --trace, --vcd or --script-log FILE, or a file:PATH\n"
    "line, that is the flash image, FIRMWARE, the symbols, a script, a plug-in\n"
    "or another of these outputs (a device such as /dev/null may be shared).\n";

// Filled by parse. UART0 is set to stdio there; every other field keeps its default unless an
// option changes it.
struct Options {
    std::string firmware, flash, plugins, trace_file, cpm, symbols, script_log, vcd;
    std::vector<std::string> scripts;
    bool trace = false, stats = false, quiet = false, debug = false;
    int realtime = -1;  // -1: decided by the terminal
    LineSpec uart[2];
    unsigned max_tests = 0;  // --cpm: 0 for no limit
    bool stop_on_trap = false;
    BoardConfig board;
    RunLimits limits;
};

// A usage error: a message, a pointer to --help, and exit status 2.
[[noreturn]] void usage_error(const std::string &msg) {
    fprintf(stderr, "ez80run: %s\n%s", msg.c_str(), "Try 'ez80run --help'.\n");
    exit(2);
}

// Any other refusal ends the process with status 1.
[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "ez80run: %s\n", msg.c_str());
    exit(1);
}

constexpr double kMinClock = 1, kMaxClock = 10e9;  // Hz

// Empty text and a leading '-' are refused, since strtoull would turn "-1" into the largest value.
// errno is reset so that only this call's ERANGE counts. With base 16, "10" gives 16.
bool parse_u64(const char *s, uint64_t &v, int base = 10) {
    char *end;
    errno = 0;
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
    // An underflow such as "1e-400" becomes DBL_MIN rather than 0, so a --timeout that tiny stays
    // a limit instead of meaning none. An overflow keeps its infinite value, since its magnitude
    // is not below 1.
    if (errno == ERANGE && std::fabs(v) < 1) v = std::copysign(DBL_MIN, v);
    return *s && !*end && v >= 0;  // NaN fails the compare
}

// "400000:80000" gives base 0x400000 and size 0x80000. The last test is written as a subtraction
// so that base plus size cannot overflow: base F00000 with size 200000 leaves only 100000 and is
// refused.
void parse_ram(const char *arg, BoardConfig &board) {
    uint64_t base, size;
    const char *colon = strchr(arg, ':');
    if (!colon || !parse_u64(std::string(arg, size_t(colon - arg)).c_str(), base, 16) ||
        !parse_u64(colon + 1, size, 16) || size == 0 || base % 0x10000 || size % 0x10000 || base >= 0x1000000 ||
        size > 0x1000000 - base)
        usage_error(std::string("--ram ") + arg +
                    ": expected BASE:SIZE in hex, 64 KB aligned, "
                    "within 16 MB");
    board.ram_base = uint32_t(base);
    board.ram_size = uint32_t(size);
}

// External RAM where perif puts the SRAM or the flash window at reset would
// be hidden from the start.
void check_ram(const BoardConfig &board, const MemoryMap &map) {
    // Each 64 KB bank the RAM covers is checked, and the first clash ends the run. For SRAM the
    // message names that bank's E000-FFFF part (bank FF gives FFE000-FFFFFF). For the window it
    // names the aligned pair of banks (bank 01 gives 000000-01FFFF). base plus size is at most
    // 0x1000000 after parse_ram, so the loop bound does not overflow.
    char where[64] = "";
    for (uint32_t bank = board.ram_base >> 16; bank < (board.ram_base + board.ram_size) >> 16; ++bank) {
        if (map.sram(bank))
            snprintf(where, sizeof where, "the internal SRAM (%06X-%06X)", bank << 16 | 0xE000, bank << 16 | 0xFFFF);
        else if (map.window(bank))
            snprintf(where, sizeof where, "the flash window (%06X-%06X)", (bank & ~1u) << 16,
                     (bank | 1) << 16 | 0xFFFF);
        if (*where) {
            char ram[32];
            snprintf(ram, sizeof ram, "%X:%X", board.ram_base, board.ram_size);
            usage_error(std::string("--ram ") + ram + ": overlaps " + where + ", which would hide part of it");
        }
    }
}

// Starting at 256 keeps every long option apart from the character codes of short options such as
// 'h', so c >= FLASH marks a long option and optopt >= FLASH a long one given an argument it does
// not take.
enum OptionId {
    // clang-format off
    FLASH = 256, PLUGINS, RAM, STRICT_BUS, UART0, UART1, GPIO, GPIO_TRACE, MAX_CYCLES, TIMEOUT, CLOCK,
    REALTIME, NO_REALTIME, STATS, TRACE, VCD, QUIET, DEBUG, SYMBOLS, SCRIPT, SCRIPT_LOG, CPM, MAX_TESTS,
    STOP_ON_TRAP, VERSION, HELP
};
// clang-format on

// Which runs an option applies to: firmware on the board, a CP/M program
// (--cpm) on the bare core, or both.
enum Runs { BOARD = 1, CPM_RUN = 2, BOTH = BOARD | CPM_RUN };

// Each option, what its argument is (for the message when it is missing)
// and the runs it applies to.
struct OptionSpec {
    // needs is read only when a required argument is missing, so options with no argument or an
    // optional one leave it null.
    option opt;
    const char *needs;
    Runs runs;
};
// clang-format off
const OptionSpec kOptions[] = {
    {{"flash", required_argument, nullptr, FLASH}, "a file", BOARD},
    {{"plugins", required_argument, nullptr, PLUGINS}, "a directory", BOARD},
    {{"ram", required_argument, nullptr, RAM}, "BASE:SIZE", BOARD},
    {{"strict-bus", no_argument, nullptr, STRICT_BUS}, nullptr, BOARD},
    {{"uart0", required_argument, nullptr, UART0}, kLineForms, BOARD},
    {{"uart1", required_argument, nullptr, UART1}, kLineForms, BOARD},
    {{"gpio", required_argument, nullptr, GPIO}, "PORT=LEVELS", BOARD},
    {{"gpio-trace", no_argument, nullptr, GPIO_TRACE}, nullptr, BOARD},
    {{"max-cycles", required_argument, nullptr, MAX_CYCLES}, "a count", BOTH},
    {{"timeout", required_argument, nullptr, TIMEOUT}, "seconds", BOTH},
    {{"clock", required_argument, nullptr, CLOCK}, "a frequency", BOTH},
    {{"realtime", no_argument, nullptr, REALTIME}, nullptr, BOARD},
    {{"no-realtime", no_argument, nullptr, NO_REALTIME}, nullptr, BOARD},
    {{"stats", no_argument, nullptr, STATS}, nullptr, BOTH},
    {{"trace", optional_argument, nullptr, TRACE}, nullptr, BOTH},
    {{"vcd", required_argument, nullptr, VCD}, "a file", BOARD},
    {{"quiet", no_argument, nullptr, QUIET}, nullptr, BOTH},
    {{"debug", no_argument, nullptr, DEBUG}, nullptr, BOARD},
    {{"symbols", required_argument, nullptr, SYMBOLS}, "a file", BOARD},
    {{"script", required_argument, nullptr, SCRIPT}, "a file", BOARD},
    {{"script-log", required_argument, nullptr, SCRIPT_LOG}, "a file", BOARD},
    {{"cpm", required_argument, nullptr, CPM}, "a file", CPM_RUN},
    {{"max-tests", required_argument, nullptr, MAX_TESTS}, "a count", CPM_RUN},
    {{"stop-on-trap", no_argument, nullptr, STOP_ON_TRAP}, nullptr, CPM_RUN},
    {{"version", no_argument, nullptr, VERSION}, nullptr, BOTH},
    {{"help", no_argument, nullptr, HELP}, nullptr, BOTH},
};
// clang-format on

const OptionSpec &spec_of(int id) {
    // A linear search over the table; getopt_long only reports ids it took from this table.
    for (const OptionSpec &o : kOptions)
        if (o.opt.val == id) return o;
    abort();
}

Options parse(int argc, char **argv) {
    // getopt_long needs the table ended by an all-zero entry.
    std::vector<option> longopts;
    for (const OptionSpec &o : kOptions) longopts.push_back(o.opt);
    longopts.push_back({nullptr, 0, nullptr, 0});
    Options o;
    o.uart[0].kind = LineSpec::Stdio;
    std::vector<const OptionSpec *> given;
    // getopt's own messages are turned off; every error is reported below in ez80run's wording.
    opterr = 0;
    int c;
    // The leading ':' tells a missing argument (':') from an unknown
    // option ('?').
    while ((c = getopt_long(argc, argv, ":h", longopts.data(), nullptr)) != -1) {
        uint64_t n;
        // For a missing argument, optopt holds the long option's id, so its name and what it needs
        // can be looked up.
        if (c == ':') {
            const OptionSpec &spec = spec_of(optopt);
            usage_error(std::string("'--") + spec.opt.name + "' needs " + spec.needs);
        }
        // A nonzero optopt below FLASH is an unknown short option. A zero optopt is an unknown
        // long option, named from its argv word up to any '=', so "--foo=3" reports '--foo'.
        if (c == '?') {
            if (optopt >= FLASH) usage_error(std::string("'--") + spec_of(optopt).opt.name + "' takes no argument");
            if (optopt) usage_error(std::string("unknown option '-") + char(optopt) + "'");
            const std::string word = argv[optind - 1];
            usage_error("unknown option '" + word.substr(0, word.find('=')) + "'");
        }
        // Long options are recorded so that, once --cpm is known, each can be checked against the
        // run it applies to.
        if (c >= FLASH) given.push_back(&spec_of(c));
        switch (c) {
        case FLASH: o.flash = optarg; break;
        case PLUGINS: o.plugins = optarg; break;
        case RAM: parse_ram(optarg, o.board); break;
        case STRICT_BUS: o.board.strict_bus = true; break;
        case UART0:
        case UART1:
            // UART1 follows UART0 in OptionId, so c - UART0 is the UART's index.
            if (!parse_line(optarg, o.uart[c - UART0]))
                usage_error(std::string("--") + spec_of(c).opt.name + " " + optarg + ": expected " + kLineForms);
            break;
        // "b=0x5a" gives port 'B' and levels 0x5A in gpio_in[1]. An empty argument gives p == 0,
        // so optarg[1] is never read and the empty levels fail to parse.
        case GPIO: {
            const char p = char(toupper(static_cast<unsigned char>(optarg[0])));
            const char *v = p && optarg[1] == '=' ? optarg + 2 : "";
            if (!strncasecmp(v, "0x", 2)) v += 2;
            if (p < 'A' || p > 'D' || !parse_u64(v, n, 16) || n > 0xFF)
                usage_error(std::string("--gpio ") + optarg + ": expected PORT=LEVELS, e.g. B=5A");
            o.board.gpio_in[p - 'A'] = uint8_t(n);
            break;
        }
        case GPIO_TRACE: o.board.gpio_trace = true; break;
        case MAX_CYCLES:
            // A count of 0 is refused as well.
            if (!parse_u64(optarg, o.limits.max_cycles) || !o.limits.max_cycles)
                usage_error(std::string("--max-cycles ") + optarg + ": expected a positive count");
            break;
        case TIMEOUT:
            // 0 is no limit, as timeout(1) takes it; so is inf.
            if (!parse_number(optarg, o.limits.timeout))
                usage_error(std::string("--timeout ") + optarg + ": expected seconds, 0 or more (0 or inf: no limit)");
            // Infinity is stored as 0, the value stop checks treat as no limit.
            if (std::isinf(o.limits.timeout)) o.limits.timeout = 0;
            break;
        case CLOCK:
            // Beyond this range the waveforms' timestamps and the statistics
            // lose their meaning.
            if (!parse_number(optarg, o.limits.clock_hz) || o.limits.clock_hz < kMinClock ||
                o.limits.clock_hz > kMaxClock)
                usage_error(std::string("--clock ") + optarg + ": expected a frequency from 1 Hz to 10 GHz");
            // The board takes the same rate, for the waveforms and the host control port.
            o.board.clock_hz = o.limits.clock_hz;
            break;
        case REALTIME: o.realtime = 1; break;
        case NO_REALTIME: o.realtime = 0; break;
        case STATS: o.stats = true; break;
        // An optional argument is taken only in the form --trace=FILE; with a space, getopt_long
        // leaves the word as a positional argument, which becomes FIRMWARE.
        case TRACE:
            o.trace = true;
            if (optarg) o.trace_file = optarg;
            break;
        case VCD: o.vcd = optarg; break;
        case QUIET: o.quiet = true; break;
        case DEBUG: o.debug = true; break;
        case SYMBOLS: o.symbols = optarg; break;
        case SCRIPT: o.scripts.push_back(optarg); break;
        case SCRIPT_LOG: o.script_log = optarg; break;
        case CPM: o.cpm = optarg; break;
        case MAX_TESTS:
            if (!parse_u64(optarg, n) || !n || n > UINT32_MAX)
                usage_error(std::string("--max-tests ") + optarg + ": expected a positive count");
            o.max_tests = unsigned(n);
            break;
        case STOP_ON_TRAP: o.stop_on_trap = true; break;
        // Exits at once, before any option after it is checked.
        case VERSION: printf("ez80run %s\n", EZ80RUN_VERSION); exit(0);
        case 'h':
        case HELP: fputs(kUsage, stdout); exit(0);
        }
    }
    // Only one positional argument, the firmware, is taken; a second one is refused.
    if (optind < argc) o.firmware = argv[optind++];
    if (optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    // At most one UART can own standard input and output, so console_uart names a single line.
    if (o.uart[0].kind == LineSpec::Stdio && o.uart[1].kind == LineSpec::Stdio)
        usage_error("--uart0 and --uart1 cannot both be stdio: give UART0 another line");
    // The run is a CP/M one exactly when --cpm is given. "--max-tests 5" without --cpm is refused
    // as applying to a --cpm run only, and "--uart0 pty" with --cpm as not applying to it.
    const Runs run = o.cpm.empty() ? BOARD : CPM_RUN;
    if (run == CPM_RUN && !o.firmware.empty()) usage_error("--cpm runs on the bare core: no FIRMWARE with it");
    for (const OptionSpec *spec : given)
        if (!(spec->runs & run))
            usage_error(
                std::string("--") + spec->opt.name +
                (run == CPM_RUN ? " does not apply to a --cpm run, on the bare core" : " applies to a --cpm run only"));
    return o;
}

// A clock rate in the unit that suits it: 20 MHz, 32.768 kHz, 1 Hz.
std::string rate(double hz) {
    // %.6g drops trailing zeros: 20000000 gives "20 MHz" and 32768 gives "32.768 kHz".
    char text[32];
    if (hz >= 1e6)
        snprintf(text, sizeof text, "%.6g MHz", hz / 1e6);
    else if (hz >= 1e3)
        snprintf(text, sizeof text, "%.6g kHz", hz / 1e3);
    else
        snprintf(text, sizeof text, "%.6g Hz", hz);
    return text;
}

// The speed is that of the cycles executed; halted cycles cost next to
// nothing. The multiple of real time counts them all.
void print_stats(const RunStats &st, double clock_hz) {
    // With 40 M cycles, 30 M of them halted, in 2 s at 20 MHz: 10 M executed gives 5.0 MHz, and 40
    // M / 2 / 20 M gives 1.00x real time. A zero duration prints 0 for both instead of dividing by
    // it.
    const uint64_t executed = st.cycles - st.halted_cycles;
    const double mhz = st.seconds > 0 ? double(executed) / st.seconds / 1e6 : 0;
    const double real = st.seconds > 0 ? double(st.cycles) / st.seconds / clock_hz : 0;
    host_line(
        "ez80run: %llu instructions, %llu cycles (%llu executed, %llu halted) in %.3f s: "
        "%.1f MHz emulated, %.2fx real time of a %s chip",
        (unsigned long long)st.instructions, (unsigned long long)st.cycles, (unsigned long long)executed,
        (unsigned long long)st.halted_cycles, st.seconds, mhz, real, rate(clock_hz).c_str());
}

// How a run ended, and the exit status that says so.
struct Ending {
    std::string why;
    int status;
};

// Both the cycle limit and the wall-time limit end with this status.
constexpr int kLimitStatus = 124;  // as timeout(1)

// %g keeps it short: 2.5 gives "2.5" and 1e10 gives "1e+10".
std::string number(double v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

const char *signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

// Names the limit that was reached with its value, e.g. "--max-cycles 1000".
Ending limit_ending(bool max_cycles, const RunLimits &limits) {
    if (max_cycles) return {"--max-cycles " + std::to_string(limits.max_cycles), kLimitStatus};
    return {"--timeout " + number(limits.timeout) + " s", kLimitStatus};
}

// "ez80run: stopped: WHY at PC 004A12 (main+0x12), 20.0 M cycles".
void print_stop_line(const Ending &e, const std::string &pc, uint64_t cycles) {
    // Below a million the exact count is shown; from there on, millions with one decimal, so
    // 999999 gives "999999 cycles" and 20000000 gives "20.0 M cycles".
    char count[40];
    if (cycles < 1000000)
        snprintf(count, sizeof count, "%llu cycles", (unsigned long long)cycles);
    else
        snprintf(count, sizeof count, "%.1f M cycles", double(cycles) / 1e6);
    host_line("ez80run: stopped: %s at PC %s, %s", e.why.c_str(), pc.c_str(), count);
}

// Whether a path names this file (as the file system knows it, so that no
// other spelling of the path gets past).
bool is_file(const std::string &path, const struct stat &file) {
    // stat follows the path, so a symlink, a hard link or a path through ".." all compare equal to
    // the same device and inode. An empty or missing path never matches.
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
}

struct Input {
    std::string path;  // empty: none
    const char *what;
};

// An output file (--trace, --script-log, --vcd, a file: line).
struct Output {
    std::string path;  // empty: none
    const char *what;
    FILE *file = nullptr;  // once open
};

// Opens the outputs. None may be an input, nor (when a regular file) one of
// the others: that is refused before any of them is emptied, and those this
// run created are removed again. An input may not exist yet (a new flash
// image), and would now be one of the outputs.
void open_outputs(std::vector<Output> &outputs, const std::vector<Input> &inputs) {
    // Per output: its descriptor, whether this run made the file, and its identity for the clash
    // checks.
    struct Opened {
        int fd = -1;
        bool created = false;
        struct stat st;
    };
    std::vector<Opened> opened(outputs.size());
    // Only files this run created are removed. Files that already existed have not been truncated
    // yet, so a refusal leaves them as they were.
    const auto refuse = [&](const std::string &msg) {
        for (size_t k = 0; k < outputs.size(); ++k)
            if (opened[k].created) unlink(outputs[k].path.c_str());
        fail(msg);
    };
    for (size_t k = 0; k < outputs.size(); ++k) {
        const std::string &path = outputs[k].path;
        if (path.empty()) continue;
        Opened &o = opened[k];
        // O_EXCL tells whether this run created the file. On EEXIST it is opened again without
        // O_CREAT or O_TRUNC, so its contents survive every check.
        o.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
        o.created = o.fd >= 0;
        if (!o.created && errno == EEXIST) o.fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (o.fd < 0) refuse(path + ": " + strerror(errno));
        if (fstat(o.fd, &o.st) != 0) refuse(path + ": " + strerror(errno));
        const std::string clash = path + ": " + outputs[k].what + " would overwrite ";
        // Compared against inputs whatever the file type is; a path that does not exist yet never
        // matches.
        for (const Input &input : inputs)
            if (is_file(input.path, o.st)) refuse(clash + input.what);
        // Each pair is checked once, against earlier outputs only, and only for regular files, so
        // a device such as /dev/null may serve as two outputs.
        for (size_t j = 0; j < k; ++j)
            if (opened[j].fd >= 0 && S_ISREG(o.st.st_mode) && opened[j].st.st_dev == o.st.st_dev &&
                opened[j].st.st_ino == o.st.st_ino)
                refuse(clash + outputs[j].what);
    }
    // The second pass runs only after every clash has been ruled out; only regular files are
    // emptied, so a pipe or device is written as it is.
    for (size_t k = 0; k < outputs.size(); ++k) {
        const Opened &o = opened[k];
        if (o.fd < 0) continue;
        if (S_ISREG(o.st.st_mode) && ftruncate(o.fd, 0) != 0) refuse(outputs[k].path + ": " + strerror(errno));
        outputs[k].file = fdopen(o.fd, "w");
        if (!outputs[k].file) refuse(outputs[k].path + ": " + strerror(errno));
    }
}

// Closes an output file, naming it when any of it was lost: `err` is the
// errno of an earlier write that failed, 0 if none did.
void close_output(FILE *f, int err, const std::string &path, const char *what) {
    // The first error wins: the earlier write's errno, then fflush's, then a stream error as EIO,
    // then fclose's. The file is closed in every case.
    if (fflush(f) != 0 && !err) err = errno;
    if (ferror(f) && !err) err = EIO;
    if (fclose(f) != 0 && !err) err = errno;
    if (err) output_failed(path + ": " + what + " could not be written whole", err);
}

// Standard error when --trace has no FILE; a file is checked against the inputs and opened like
// any other output.
FILE *open_trace(const Options &o, const std::vector<Input> &inputs) {
    if (!o.trace) return nullptr;
    if (o.trace_file.empty()) return stderr;
    std::vector<Output> out = {{o.trace_file, "the trace"}};
    open_outputs(out, inputs);
    return out[0].file;
}

// Runs a CP/M program on the bare core: the program is loaded, the options are mapped, the run
// goes, and its stop is turned into an ending. There are no lines, board, debugger or flash.
int run_cpm(const Options &o) {
    std::vector<uint8_t> program;
    if (!ez80util::read_file(o.cpm, program)) fail(o.cpm + ": " + strerror(errno));
    ez80::cpm::Machine m;
    if (!m.load(program)) fail(o.cpm + ": program too large for CP/M memory");

    struct Hooks {
        FILE *trace;
        std::chrono::steady_clock::time_point start;  // set when the run starts
        double timeout;                               // compared as seconds, which no timeout overflows
    } hooks = {open_trace(o, {{o.cpm, "the CP/M program"}}), {}, o.limits.timeout};
    ez80::cpm::Options opt;
    opt.direct = true;
    opt.max_cycles = o.limits.max_cycles;
    opt.max_tests = o.max_tests;
    // By default an illegal instruction is skipped and counted; --stop-on-trap ends the run at it
    // instead.
    opt.skip_traps = !o.stop_on_trap;
    // Each piece of the program's output is written and flushed at once; a failure is reported
    // through output_failed, which stop_requested then sees.
    opt.echo = [](const char *text, size_t n, void *) {
        if (fwrite(text, 1, n, stdout) != n || fflush(stdout) != 0) output_failed("standard output", errno);
        if (n) host_out_console_byte(static_cast<unsigned char>(text[n - 1]));
    };
    host_out_init(nullptr);
    // The hooks reach the captureless lambdas only through this context pointer.
    opt.hook_ctx = &hooks;
    if (hooks.trace)
        opt.trace = [](const ez80::Core &core, const uint8_t *mem, void *ctx) {
            // The address wraps at 64 KB: at pc FFFE the bytes come from FFFE, FFFF, 0000 and on.
            uint8_t bytes[ez80::kMaxInsnLength];
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = mem[(core.s.pc + i) & 0xFFFF];
            write_trace_line(static_cast<Hooks *>(ctx)->trace, core, bytes);
        };
    // Stops on any output failure, or once the elapsed time reaches a nonzero timeout; 0 never
    // stops.
    opt.stop_requested = [](void *ctx) {
        const Hooks &h = *static_cast<Hooks *>(ctx);
        return outputs_failed() ||
               (h.timeout > 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - h.start).count() >= h.timeout);
    };

    RunStats st;
    // The timeout counts from the same start as the run's seconds.
    const auto t0 = std::chrono::steady_clock::now();
    hooks.start = t0;
    const ez80::cpm::Result r = m.run(opt);
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.instructions = r.instructions;
    st.cycles = r.cycles;
    // Standard error is never closed here; only a trace FILE is.
    if (hooks.trace && hooks.trace != stderr) close_output(hooks.trace, trace_error(), o.trace_file, "the trace");
    if (r.traps) host_line("ez80run: %u illegal instructions trapped and skipped", r.traps);
    if (o.stats) print_stats(st, o.limits.clock_hz);
    // The ifs override the default in turn. Stopped means stop_requested fired: a write error when
    // an output failed, otherwise the timeout.
    Ending e = {"the program's end", 0};
    if (r.stop == ez80::cpm::Stop::Halt) e = {"HALT with interrupts disabled", 0};
    if (r.stop == ez80::cpm::Stop::Tests) e = {"--max-tests", 0};
    if (r.stop == ez80::cpm::Stop::Trap) e = {"an illegal instruction (--stop-on-trap)", 1};
    if (r.stop == ez80::cpm::Stop::Budget) e = limit_ending(true, o.limits);
    if (r.stop == ez80::cpm::Stop::Stopped)
        e = outputs_failed() ? Ending{"a write error", 1} : limit_ending(false, o.limits);
    // Six hex digits and the terminating NUL.
    char pc[8];
    snprintf(pc, sizeof pc, "%06X", m.core.pc_address());
    if (!o.quiet) print_stop_line(e, pc, r.cycles);
    return exit_status(e.status);
}

// Writes all of data at `at`; 0 or the errno of the failure.
int write_all(int fd, const std::vector<uint8_t> &data, off_t at) {
    // Loops until every byte is written, at offsets counted from at. EINTR retries; a write of 0
    // bytes is reported as EIO so the loop cannot spin.
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// The --flash file, open and locked for the whole run, or not there yet.
struct FlashFile {
    // fd is -1 and size 0 while the file does not exist yet.
    int fd = -1;
    off_t size = 0;
};

// Takes the lock that keeps a second run off the image.
void lock_flash(int fd, const std::string &path) {
    // LOCK_NB makes a second run fail at once instead of waiting. Only EWOULDBLOCK, the lock held
    // elsewhere, is refused.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        fail(path + ": in use by another run (the flash image is locked)");
}

// Checks an existing --flash file, which is used in place: it must be a
// raw image no larger than the flash, and no other run may be using it.
// A file that holds Intel HEX text is somebody's firmware, not an image:
// running it as code would rewrite it.
FlashFile check_flash(const std::string &path) {
    FlashFile f;
    f.fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f.fd < 0) {
        // The file is created later by prepare_flash, after the other inputs are checked, so a
        // refusal leaves nothing behind.
        if (errno == ENOENT) return f;  // created once every input is checked
        fail(path + ": " + strerror(errno));
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) fail(path + ": " + strerror(errno));
    if (!S_ISREG(st.st_mode)) fail(path + ": not a regular file, so no flash image");
    // Locked before it is read, so the checks below and the run see the same file.
    lock_flash(f.fd, path);
    std::string error;
    if (!check_raw_size(path, uint64_t(st.st_size), error)) fail(error);
    std::vector<uint8_t> data(size_t(st.st_size));
    if (pread(f.fd, data.data(), data.size(), 0) != ssize_t(data.size())) fail(path + ": " + strerror(errno));
    // Intel HEX text in the image file is refused rather than booted, since a run would rewrite
    // it.
    if (is_hex_text(data))
        fail(path +
             ": holds Intel HEX text, not a flash image; to program it into one, "
             "name it as FIRMWARE: ez80run --flash IMAGE " +
             path);
    f.size = st.st_size;
    return f;
}

// Writes the image into the flash file, or creates a temporary one. Called
// only once every input has been checked. A file this run creates and
// cannot complete is removed.
std::string prepare_flash(const Options &o, FlashFile &flash, const Image *image) {
    // Three cases. Without --flash, a temporary file under TMPDIR (or /tmp) is made and removed at
    // exit. A --flash that did not exist is created with O_EXCL and locked. An existing one
    // arrives here already open and locked by check_flash.
    std::string path = o.flash;
    bool created = false;
    if (path.empty()) {
        const char *tmp = getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ez80run-flash-XXXXXX";
        // mkstemp rewrites the XXXXXX in place, so path then names the file it made.
        flash.fd = mkstemp(&path[0]);
        if (flash.fd < 0) fail(path + ": cannot create a temporary flash image: " + strerror(errno));
        remove_at_exit(path);
    } else if (flash.fd < 0) {
        flash.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (flash.fd < 0) fail(path + ": " + strerror(errno));
        created = true;
        lock_flash(flash.fd, path);
    }
    // With no image the existing file is booted as it is; only the fill below can touch it.
    int err = image ? write_all(flash.fd, image->bytes, 0) : 0;
    // Flash never programmed reads erased (FF). perif reads the gap that a
    // write past the end of the file leaves as 00, so the file is made to
    // cover the whole flash: one byte programmed high up must not turn the
    // free space below it to 00.
    struct stat st;
    if (!err && fstat(flash.fd, &st) != 0) err = errno;
    // A 0x1000-byte image in a new file leaves size 0x1000, so with a 256 KB flash 0x3F000 bytes
    // of FF follow. A file already longer than the image keeps its bytes past the image.
    if (!err && st.st_size < off_t(kFlashSize))
        err = write_all(flash.fd, std::vector<uint8_t>(kFlashSize - size_t(st.st_size), 0xFF), st.st_size);
    if (err) {
        // Only a file made here is unlinked; the temporary one is already marked for removal at
        // exit.
        if (created) unlink(path.c_str());
        fail(path + ": " + strerror(err));
    }
    return path;  // the descriptor stays open: it holds the lock
}

// Quit takes the debugger's quit code, Exit the firmware's own, and a signal 128 plus its number,
// so SIGINT gives 130. Break never gets here, since the run loop hands it to the debugger.
Ending ending_of(End end, const Board &board, int quit_code, const RunLimits &limits) {
    switch (end) {
    case End::Halted: return {"HALT with interrupts disabled", 0};
    case End::InputEnded: return {"end of input", 0};
    case End::Quit: return {"quit", quit_code};
    case End::MaxCycles: return limit_ending(true, limits);
    case End::Timeout: return limit_ending(false, limits);
    case End::Exit:
        return {"exit " + std::to_string(board.exit_code()) + " through the host control port", board.exit_code()};
    case End::Signal: return {signal_name(board.signal_number()), 128 + board.signal_number()};
    case End::WriteError: return {"a write error", 1};  // exit_status() names the output
    case End::Break: break;  // the debugger's, never an end
    }
    return {"", 0};
}

// Global so the signal handler can reach the board; null until the board exists.
Board *running_board;

// The handler only asks the board to stop; the run loop sees that and ends with End::Signal.
void stop_on_signal(int sig) {
    if (running_board) running_board->signal_stop(sig);
}

// parse refuses two stdio lines, so at most one UART is set here.
int console_uart = -1;  // the UART on standard input and output, if any

// Order matters: every input is checked and every output opened before the flash file is written,
// so a refusal changes nothing on disk. The lines come next, then the flash and the board's reset,
// the terminal and the debugger. After the run loop, the lines are finished before the outputs
// close and the stop line is printed.
int run_firmware(const Options &o) {
    // Check every input before anything is written.
    Image image;
    // False only when an existing, nonempty --flash is booted as it stands.
    bool program = true;
    std::string error;
    if (!o.firmware.empty() && !load_image(o.firmware, image, error)) fail(error);
    FlashFile flash;
    if (!o.flash.empty()) flash = check_flash(o.flash);
    if (o.firmware.empty()) {
        // FIRMWARE always programs; without it, a nonempty --flash boots as it is, and a missing
        // or empty one gets the monitor.
        if (flash.size > 0) {
            program = false;  // boot the image as it is
        } else {
            if (ez80run_monitor_size == 0) fail("no bundled monitor in this build: name a FIRMWARE");
            image.bytes.assign(ez80run_monitor, ez80run_monitor + ez80run_monitor_size);
        }
    }
    // Static, so the pointer handed to trace_symbols stays good until the process ends.
    static Symbols symbols;
    if (!o.symbols.empty() && !symbols.load(o.symbols, error)) fail(error);
    DebuggerConfig debug;
    if (!Debugger::read_scripts(o.scripts, debug.script, error)) fail(error);
    Plugins plugins;
    if (!plugins.load(o.plugins.empty() ? executable_dir() : o.plugins, error)) fail(error);
    // Checked against the map perif reports just after loading, as the usage says, the layout at
    // reset.
    check_ram(o.board, MemoryMap::of(plugins));  // perif is as it is after reset

    static Board *board = new Board(plugins, o.board);  // lives until the process ends
    running_board = board;
    // The plug-in libraries count as inputs, so no output can overwrite a loaded .so.
    std::vector<Input> inputs = {
        {o.firmware, "the firmware"}, {o.flash, "the flash image"}, {o.symbols, "the symbols"}};
    for (const std::string &script : o.scripts) inputs.push_back({script, "a script"});
    for (const std::string &lib : plugins.files()) inputs.push_back({lib, "a plug-in"});
    // Indices into outputs below; the vector's order must match them.
    enum { kUart0File, kUart1File, kTrace, kLog, kVcd };
    // A line that is not a file gets an empty path, so no output is opened for it.
    std::vector<Output> outputs = {{o.uart[0].kind == LineSpec::File ? o.uart[0].path : "", "UART0's file"},
                                   {o.uart[1].kind == LineSpec::File ? o.uart[1].path : "", "UART1's file"},
                                   {o.trace_file, "the trace"},
                                   {o.script_log, "the script log"},
                                   {o.vcd, "the waveforms"}};
    open_outputs(outputs, inputs);
    std::string notes[2];
    bool pty = false;
    for (int u = 0; u < 2; ++u) {
        LineSpec line = o.uart[u];
        if (line.kind == LineSpec::Stdio) console_uart = u;
        pty |= line.kind == LineSpec::Pty;
        // Null for every line but a file one, whose output was opened above.
        line.file = outputs[kUart0File + u].file;
        if (!start_line(plugins, *board, u, line, notes[u], error)) fail(error);
    }
    // No trace, standard error, or the opened FILE, in that order of choice.
    FILE *trace = !o.trace ? nullptr : o.trace_file.empty() ? stderr : outputs[kTrace].file;
    board->set_trace(trace);
    trace_symbols(&symbols);
    FILE *log = outputs[kLog].file, *vcd = outputs[kVcd].file;
    static Waves *waves = vcd ? new Waves(vcd, o.limits.clock_hz, o.board.gpio_in) : nullptr;
    board->set_waves(waves);
    // drain_console is given only when a UART is on the console.
    host_out_init(console_uart >= 0 ? drain_console : nullptr);
    for (const std::string &note : notes)
        if (!note.empty()) host_line("ez80run: %s", note.c_str());

    install_clean_up(stop_on_signal);
    // Only now is anything written to the flash image: every input, output and line has been
    // checked before this.
    const std::string flash_path = prepare_flash(o, flash, program ? &image : nullptr);
    if (!board->attach(flash_path, error)) fail(error);
    board->reset();

    const bool terminal = enter_raw_mode(console_uart < 0, console_uart >= 0);
    if (terminal) host_line("ez80run: %s opens the debugger's prompt", kEscapeName);
    // With the console on a line, that line's stdio backend handles the escape key; without it, a
    // terminal still gets a watcher for the escape key alone.
    if (console_uart >= 0)
        start_console(plugins, *board, console_uart, terminal);
    else if (terminal)
        start_escape_key(*board);

    debug.terminal = terminal;
    debug.log = log;
    debug.trace = trace ? trace : stderr;
    static Debugger *debugger = new Debugger(*board, symbols, debug);

    RunLimits limits = o.limits;
    // Unless forced either way, real time follows a terminal on standard input or a UART on a pty.
    limits.realtime = o.realtime < 0 ? terminal || pty : o.realtime != 0;
    // Started when --debug or any --script is given.
    if (o.debug || !o.scripts.empty()) debugger->start(o.debug);
    End end = End::Quit;
    // Break hands the stop to the debugger, and the loop runs again unless it quits; every other
    // end leaves the loop.
    while (!debugger->quitting()) {
        end = board->run(limits);
        if (end != End::Break) break;
        debugger->stopped();
    }
    // A quit from the debugger takes precedence over whatever end the board reported.
    if (debugger->quitting()) end = End::Quit;
    finish_lines();  // false when a signal cut its wait short: then End::Signal
    // A signal outranks every other end once one has come.
    if (board->signal_number()) end = End::Signal;
    // Outputs are closed only after the lines are finished.
    if (trace && trace != stderr) close_output(trace, trace_error(), o.trace_file, "the trace");
    if (log) close_output(log, debugger->log_error(), o.script_log, "the script log");
    if (vcd) {
        // The waveforms are ended at the final cycle count before the file closes.
        waves->finish(board->cycles());
        close_output(vcd, waves->error(), o.vcd, "the waveforms");
    }

    // Computed while the board and perif are still loaded.
    const Ending e = ending_of(end, *board, debugger->quit_code(), limits);
    const RunStats st = board->stats();
    const std::string pc = debugger->where(board->core.pc_address());
    plugins.unload_perif();  // closes the flash image
    clean_up();
    if (o.stats) print_stats(st, o.limits.clock_hz);
    if (!o.quiet) print_stop_line(e, pc, st.cycles);
    const int status = exit_status(e.status);
    fflush(stdout);
    fflush(stderr);
    // _exit skips static destructors, so the board, debugger and waves are never torn down; the
    // flushes above are what push out the buffered output.
    _exit(status);
}

}  // namespace
}  // namespace ez80run

int main(int argc, char **argv) {
    using namespace ez80run;
    // A write to a pipe with no reader, or past the file size limit, fails
    // with an error, which ez80run reports, rather than killing it.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    install_crash_clean_up();
    const Options o = parse(argc, argv);
    // --cpm decides between the bare-core run and the board run; neither one returns on its own
    // path to success, both end the process with their own status.
    return o.cpm.empty() ? run_firmware(o) : run_cpm(o);
}
