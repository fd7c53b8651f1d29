// The debugger: commands that stop, step, inspect and change the board,
// read from --script files and, on a terminal, at the (ez80) prompt. It
// acts on the board only through the board's debugger hooks (stop rules,
// watchpoints, peek and poke, the I/O bus), which cost nothing while no
// breakpoint, watchpoint or stepping is asked for.
//
// Its files, by concern: debugger.cpp the command loop and the command
// table (help is printed from it, the README's table is checked against
// it); debugger_run.cpp the commands that run the board and the report of
// a stop; debugger_breakpoints.cpp and debugger_watchpoints.cpp the
// numbered list of stops; debugger_inspect.cpp the registers, memory, I/O
// and the rest that looks at or changes the machine; debugger_listing.cpp
// disassembly; debugger_parse.cpp the words of a command line.
#ifndef EZ80RUN_DEBUGGER_H
#define EZ80RUN_DEBUGGER_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "ez80_disasm.h"
#include "prompt.h"
#include "symbols.h"

namespace ez80run {

// A command line of a --script file, with where it comes from.
struct ScriptLine {
    std::string file;
    unsigned number;
    std::string text;
};

struct DebuggerConfig {
    bool terminal = false;            // the prompt is there when scripts run out
    std::vector<ScriptLine> script;   // command lines of the --script files, in order
    FILE *log = nullptr;              // the debugger's output; null: standard error
    FILE *trace = nullptr;            // where `trace on` writes
};

class Debugger {
public:
    Debugger(Board &board, Symbols &symbols, const DebuggerConfig &config);

    // Reads script files into command lines; false with a message naming
    // the file.
    static bool read_scripts(const std::vector<std::string> &paths, std::vector<ScriptLine> &lines, std::string &error);
    // Before the first instruction: the scripts' first commands, then (with
    // `prompt`, on a terminal) the prompt, until a command runs the board.
    void start(bool prompt);
    // After End::Break: says why, then takes commands until one runs the
    // board again.
    void stopped();
    // `quit` was given, the prompt's input ended, or a script's command
    // failed.
    bool quitting() const { return quit_; }
    int quit_code() const { return quit_code_; }
    // A script's command failed: it said so, as FILE:LINE: message on
    // standard error, and the run ends with status 1.
    bool script_failed() const { return script_failed_; }
    // The run has ended: the script lines it did not read are reported.
    void ended();
    // The errno of a write to the log (DebuggerConfig::log) that failed, or 0.
    int log_error() const { return log_error_; }

    // One command line, as typed; true when it runs the board. Output goes
    // where the debugger's output goes.
    bool execute(const std::string &line);

    // "004A12 (main+0x12)", or the address alone without a symbol near.
    std::string where(uint32_t address) const;

    // What a command did: nothing more to do, the board is to run, or it
    // was refused with a message.
    enum class Outcome { Done, Runs, Failed };
    using Args = std::vector<std::string>;
    // One command. Names and spellings are matched without regard to case;
    // a command line runs the entry whose name (or spelling) matches the
    // most of its first words.
    struct Command {
        const char *name;      // one or two words: "break", "info break"
        const char *aliases;   // shorter spellings, listed: "b" (comma-separated)
        const char *synonyms;  // other spellings, accepted but not listed
        const char *usage;     // what follows the name: "ADDR"
        const char *help;      // one line; null: a word that only groups others, not listed
        Outcome (Debugger::*run)(const Args &);
    };
    static const std::vector<Command> &command_table();

private:
    struct Point {
        int id;
        bool watch, temporary;
        uint32_t address;  // breakpoints
        Watch w;           // watchpoints
    };

    // debugger.cpp
    void commands();
    Outcome dispatch(const std::string &line);
    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void flush();
    Outcome usage();
    Outcome cmd_help(const Args &args);
    Outcome cmd_info(const Args &args);
    Outcome cmd_quit(const Args &args);

    // debugger_run.cpp
    void apply(StopRules rules);
    void report_stop();
    Outcome run(const StopRules &rules);
    Outcome cmd_continue(const Args &args);
    Outcome cmd_step(const Args &args);
    Outcome cmd_next(const Args &args);
    Outcome cmd_finish(const Args &args);
    Outcome cmd_until(const Args &args);

    // debugger_breakpoints.cpp
    void drop_points();
    void set_watches();
    bool report_breakpoint(uint32_t pc);  // false: no breakpoint there
    Outcome set_breakpoint(const Args &args, bool temporary);
    Outcome cmd_break(const Args &args);
    Outcome cmd_tbreak(const Args &args);
    Outcome cmd_delete(const Args &args);
    Outcome cmd_info_break(const Args &args);

    // debugger_watchpoints.cpp
    void report_watch();
    std::string describe(const Watch &w);
    Outcome set_watchpoint(const Args &args, bool io);
    Outcome cmd_watch(const Args &args);
    Outcome cmd_watch_io(const Args &args);

    // debugger_inspect.cpp
    static std::string register_names();
    Outcome cmd_regs(const Args &args);
    Outcome cmd_set(const Args &args);
    Outcome cmd_x(const Args &args);
    Outcome cmd_write(const Args &args);
    Outcome cmd_io(const Args &args);
    Outcome cmd_reset(const Args &args);
    Outcome cmd_cycles(const Args &args);
    Outcome cmd_trace(const Args &args);
    Outcome cmd_symbols(const Args &args);

    // debugger_listing.cpp
    std::string disassemble(uint32_t address, bool adl, ez80::Disasm &d);
    // `mode`: 1 ADL, 0 Z80, -1 the CPU's.
    void list(uint32_t address, unsigned count, int mode = -1);
    Outcome dis(const Args &args, int mode);
    Outcome cmd_dis(const Args &args);
    Outcome cmd_dis_adl(const Args &args);
    Outcome cmd_dis_z80(const Args &args);
    static constexpr uint64_t kMaxListed = 4096;  // instructions `dis` lists at once

    // debugger_parse.cpp
    static std::vector<std::string> split(const std::string &line);
    static std::string lower(std::string s);
    bool parse_address(const std::string &word, uint32_t &address);
    bool parse_hex(const std::string &word, uint32_t &value, uint32_t max, const char *what);
    bool parse_count(const std::string &word, uint64_t &value, uint64_t max = UINT64_MAX);
    bool fits(uint32_t first, uint64_t length, uint32_t last, const char *unit);

    Board &board_;
    Symbols &symbols_;
    DebuggerConfig config_;
    size_t script_next_ = 0;
    std::unique_ptr<Prompt> prompt_;
    std::vector<Point> points_;
    int next_id_ = 1;
    bool quit_ = false;
    int quit_code_ = 0;
    int log_error_ = 0;
    std::string out_;
    std::string said_;  // the last line said, as it was shown
    bool script_failed_ = false;
    bool ran_ = false;                  // the board has run since the reset
    const Command *command_ = nullptr;  // the one running, for its usage
    // What the last run was asked to stop at, to tell the stop apart.
    uint32_t until_ = 0;
    bool until_set_ = false;
    bool commands_ready_ = false;  // the prompt may be shown
    std::string repeat_;           // what Enter alone at the prompt runs: the last step, next or x, going on
};

}  // namespace ez80run

#endif
