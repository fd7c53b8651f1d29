// The debugger: commands that stop, step, inspect and change the board,
// read from --script files and, on a terminal, at the (ez80) prompt. It
// acts on the board only through the board's debugger hooks (stop rules,
// watchpoints, peek and poke, the I/O bus), which cost nothing while no
// breakpoint, watchpoint or stepping is asked for.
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

struct DebuggerConfig {
    bool terminal = false;            // the prompt is there when scripts run out
    std::vector<std::string> script;  // command lines of the --script files, in order
    FILE *log = nullptr;              // the debugger's output; null: standard error
    FILE *trace = nullptr;            // where `trace on` writes
};

class Debugger {
public:
    Debugger(Board &board, Symbols &symbols, const DebuggerConfig &config);

    // Reads script files into command lines; false with a message naming
    // the file.
    static bool read_scripts(const std::vector<std::string> &paths, std::vector<std::string> &lines,
                             std::string &error);
    // Before the first instruction: the scripts' first commands, then (with
    // `prompt`, on a terminal) the prompt, until a command runs the board.
    void start(bool prompt);
    // After End::Break: says why, then takes commands until one runs the
    // board again.
    void stopped();
    // `quit` was given, or the prompt's input ended.
    bool quitting() const { return quit_; }
    int quit_code() const { return quit_code_; }
    // The errno of a write to the log (DebuggerConfig::log) that failed, or 0.
    int log_error() const { return log_error_; }

    // One command line, as typed; true when it runs the board. Output goes
    // where the debugger's output goes.
    bool execute(const std::string &line);

    // "004A12 (main+0x12)", or the address alone without a symbol near.
    std::string where(uint32_t address) const;

private:
    struct Point {
        int id;
        bool watch, temporary;
        uint32_t address;  // breakpoints
        Watch w;           // watchpoints
    };

    void commands();
    void say(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void flush();
    void apply(StopRules rules);
    void report_stop();
    std::string disassemble(uint32_t address, bool adl, ez80::Disasm &d);
    void list(uint32_t address, unsigned count);
    bool parse_address(const std::string &word, uint32_t &address);
    bool parse_hex(const std::string &word, uint32_t &value, uint32_t max, const char *what);
    bool parse_count(const std::string &word, uint64_t &value, uint64_t max = UINT64_MAX);
    bool fits(uint32_t first, uint64_t length, uint32_t last, const char *unit);
    void drop_points();
    static constexpr uint64_t kMaxListed = 4096;  // instructions `dis` lists at once

    bool cmd_break(const std::vector<std::string> &args, bool temporary);
    bool cmd_watch(const std::vector<std::string> &args);
    bool cmd_delete(const std::vector<std::string> &args);
    void cmd_info_break();
    void cmd_regs();
    bool cmd_set(const std::vector<std::string> &args);
    bool cmd_x(const std::vector<std::string> &args);
    bool cmd_write(const std::vector<std::string> &args);
    bool cmd_dis(const std::vector<std::string> &args);
    bool cmd_io(const std::vector<std::string> &args);
    void cmd_help();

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
    // What the last run was asked to stop at, to tell the stop apart.
    uint32_t until_ = 0;
    bool until_set_ = false;
    bool commands_ready_ = false;  // the prompt may be shown
};

}  // namespace ez80run

#endif
