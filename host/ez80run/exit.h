// How a run ends: the exit statuses, each once in a table that --help and
// README.md's "How a run ends" table show; the stop line and the
// statistics printed at the end; and the way out for a bad command line
// or a bad input.
#ifndef EZ80RUN_EXIT_H
#define EZ80RUN_EXIT_H

#include <cstdint>
#include <string>

#include "board.h"

namespace ez80run {

enum ExitCode : int {
    kExitClean = 0,
    kExitFailure = 1,  // a bad input, a line that cannot be set up, a write error
    kExitUsage = 2,
    kExitLimit = 124,   // as timeout(1)
    kExitSignal = 128,  // + the signal
};

// One row of the exit statuses: `code` as a number, or `text` where the
// status is not one number ("N", "128 + the signal").
struct ExitStatusEntry {
    int code;
    const char *text;  // nullptr: the number
    const char *meaning;
};
extern const ExitStatusEntry kExitStatuses[];
extern const size_t kExitStatusCount;
// How the tables show an entry's status: "124", "N".
std::string exit_status_text(const ExitStatusEntry &e);

// A usage error: the message, a pointer to --help, exit status 2.
[[noreturn]] void usage_error(const std::string &msg);
// A bad input: the message, exit status 1.
[[noreturn]] void fail(const std::string &msg);

// How a run ended, and the exit status that says so.
struct Ending {
    std::string why;
    int status;
};
// --max-cycles (true) or --timeout (false) ran out.
Ending limit_ending(bool max_cycles, const RunLimits &limits);
// How a firmware run's `end` reads; `quit_code` is the debugger's quit CODE.
Ending ending_of(End end, const Board &board, int quit_code, const RunLimits &limits);

// "ez80run: stopped: WHY at PC 004A12 (main+0x12), 20.0 M cycles".
void print_stop_line(const Ending &e, const std::string &pc, uint64_t cycles);
// --stats.
void print_stats(const RunStats &st, double clock_hz);

}  // namespace ez80run

#endif
