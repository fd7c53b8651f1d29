/*
 * Holds the table of exit statuses that the help text shows, the two ways out for a bad command
 * line or a bad input, and the mapping from how a firmware run ended to the stop line's reason and
 * the process's exit status. ending_of() picks the Ending for each End value, handing the
 * --max-cycles and --timeout cases to limit_ending(). The stop line and the --stats line both go
 * out through host_line().
 */
#include "exit.h"

#include <signal.h>
#include <stdlib.h>

#include <cstdio>

#include "hostout.h"

namespace ez80run {

// clang-format off
const ExitStatusEntry kExitStatuses[] = {
    {kExitClean, nullptr, "a clean end: HALT with interrupts disabled, the end of piped input, quit (quit CODE: CODE)"},
    {-1, "N", "the firmware's exit N (a write of N to I/O port 70)"},
    {kExitLimit, nullptr, "--timeout and --max-cycles"},
    {kExitFailure, nullptr,
     "a bad input, a --script command that fails, or a line that cannot be set up (a port in use, a peer that "
     "never listens)"},
    {kExitFailure, nullptr,
     "a write error: a line or an output file that cannot take what is sent to it (standard output's reader "
     "gone, a full disk, a file size limit); a line stops the run, a --trace, --script-log or --vcd file lets it "
     "end as it would, and a line after the stop line names each"},
    {kExitUsage, nullptr, "a usage error"},
    {kExitSignal, "128 + the signal", "SIGINT, SIGTERM and SIGHUP"},
};
// clang-format on
const size_t kExitStatusCount = sizeof kExitStatuses / sizeof kExitStatuses[0];

// An entry with no text shows its code in decimal: kExitLimit shows as "124".
std::string exit_status_text(const ExitStatusEntry &e) { return e.text ? e.text : std::to_string(e.code); }

void usage_error(const std::string &msg) {
    fprintf(stderr, "ez80run: %s\n%s", msg.c_str(), "Try 'ez80run --help'.\n");
    // Exits with status 2 after the message and the pointer to --help.
    exit(kExitUsage);
}

void fail(const std::string &msg) {
    fprintf(stderr, "ez80run: %s\n", msg.c_str());
    exit(kExitFailure);
}

namespace {

std::string number(double v) {
    char text[32];
    // %g keeps short numbers short: a timeout of 2.5 prints "2.5", one of 10 prints "10".
    snprintf(text, sizeof text, "%g", v);
    return text;
}

const char *signal_name(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    // Any other signal gets the general wording.
    default: return "a signal";
    }
}

// A clock rate in the unit that suits it: 20 MHz, 32.768 kHz, 1 Hz.
std::string rate(double hz) {
    char text[32];
    // 20e6 Hz prints "20 MHz", 32768 Hz prints "32.768 kHz", and anything below 1000 stays in Hz.
    if (hz >= 1e6)
        snprintf(text, sizeof text, "%.6g MHz", hz / 1e6);
    else if (hz >= 1e3)
        snprintf(text, sizeof text, "%.6g kHz", hz / 1e3);
    else
        snprintf(text, sizeof text, "%.6g Hz", hz);
    return text;
}

}  // namespace

Ending limit_ending(bool max_cycles, const RunLimits &limits) {
    // A limit of 1000000 reads "--max-cycles 1000000" and exits with 124.
    if (max_cycles) return {"--max-cycles " + std::to_string(limits.max_cycles), kExitLimit};
    return {"--timeout " + number(limits.timeout) + " s", kExitLimit};
}

Ending ending_of(End end, const Board &board, int quit_code, const RunLimits &limits) {
    switch (end) {
    case End::Halted: return {"HALT with interrupts disabled", kExitClean};
    case End::InputEnded: return {"end of input", kExitClean};
    // The debugger's quit CODE is the exit status itself.
    case End::Quit: return {"quit", quit_code};
    case End::MaxCycles: return limit_ending(true, limits);
    case End::Timeout: return limit_ending(false, limits);
    case End::Exit:
        // The code is the low byte that the firmware wrote to the exit port, so a write of 3 reads
        // "exit 3 through the host control port" and exits with 3.
        return {"exit " + std::to_string(board.exit_code()) + " through the host control port", board.exit_code()};
    // SIGTERM, signal 15, gives status 128 + 15 = 143.
    case End::Signal: return {signal_name(board.signal_number()), kExitSignal + board.signal_number()};
    case End::WriteError: return {"a write error", kExitFailure};  // exit_status() names the output
    case End::Break: break;                                        // the debugger's, never an end
    }
    // Only Break reaches here: an empty reason and status 0.
    return {"", kExitClean};
}

void print_stop_line(const Ending &e, const std::string &pc, uint64_t cycles) {
    char count[40];
    // Counts below a million print exactly; from there on in millions with one decimal, so
    // 20000000 gives "20.0 M cycles".
    if (cycles < 1000000)
        snprintf(count, sizeof count, "%llu cycles", (unsigned long long)cycles);
    else
        snprintf(count, sizeof count, "%.1f M cycles", double(cycles) / 1e6);
    host_line("ez80run: stopped: %s at PC %s, %s", e.why.c_str(), pc.c_str(), count);
}

// The speed is that of the cycles executed; halted cycles cost next to
// nothing. The multiple of real time counts them all.
void print_stats(const RunStats &st, double clock_hz) {
    const uint64_t executed = st.cycles - st.halted_cycles;
    // Halted cycles are left out of the speed: 30e6 cycles, 10e6 of them halted, in 2 s gives 10.0
    // MHz emulated.
    const double mhz = st.seconds > 0 ? double(executed) / st.seconds / 1e6 : 0;
    // The multiple of real time counts every cycle against the chip's clock: 40e6 cycles in 2 s at
    // 20 MHz gives 1.00x; a zero time gives 0 rather than a division by zero.
    const double real = st.seconds > 0 ? double(st.cycles) / st.seconds / clock_hz : 0;
    host_line(
        "ez80run: %llu instructions, %llu cycles (%llu executed, %llu halted) in %.3f s: "
        "%.1f MHz emulated, %.2fx real time of a %s chip",
        (unsigned long long)st.instructions, (unsigned long long)st.cycles, (unsigned long long)executed,
        (unsigned long long)st.halted_cycles, st.seconds, mhz, real, rate(clock_hz).c_str());
}

}  // namespace ez80run
