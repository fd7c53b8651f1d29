// ez80run's command line: every option once, in one table, from which the
// parser and --help are made (README.md's option table says the same; a
// test compares them).
#ifndef EZ80RUN_OPTIONS_H
#define EZ80RUN_OPTIONS_H

#include <string>
#include <vector>

#include "board.h"
#include "lines.h"

namespace ez80run {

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

// Which runs an option applies to: firmware on the board, a CP/M program
// (--cpm) on the bare core, or both; none for those that end at once
// (--version, --help).
enum Runs { kNoRun = 0, kBoardRun = 1, kCpmRun = 2, kBothRuns = kBoardRun | kCpmRun };

struct OptionEntry {
    const char *name;  // without the "--"
    char short_name;   // 0: none
    enum Arg { None, Required, Optional } arg;
    const char *argument;  // as --help shows it: "FILE"
    // What a missing argument should have been: "a file" (nullptr: a line).
    const char *needs;
    Runs runs;
    const char *help;  // see help_of()
    // Takes the argument (nullptr when there is none) into the options;
    // a bad one is a usage error.
    void (*set)(Options &o, const char *arg);
};
extern const OptionEntry kOptionTable[];
extern const size_t kOptionCount;

// How --help and README.md show an option: "--trace[=FILE]", "-h, --help".
std::string option_form(const OptionEntry &e);
// A help text as --help shows it, the values it names in braces filled
// in from the code: {cpm} the options that apply to a --cpm run; {ram},
// {clock} the defaults of --ram and --clock; {connect} the seconds a
// tcp:HOST:PORT line waits for its peer.
std::string help_of(const char *help);
// --help's text.
std::string usage_text();

// The command line; a usage error (exit status 2) for a bad one.
Options parse_options(int argc, char **argv);

// --ram against the memory map as perif has it after reset: external RAM
// there would be hidden from the start (a usage error).
void check_ram(const BoardConfig &board, const MemoryMap &map);

}  // namespace ez80run

#endif
