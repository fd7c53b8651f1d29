// The debugger on a board in this process (inprocess.h): the debugee
// program in flash, a script of commands, and the debugger's log and
// standard error read back.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debugger.h"
#include "inprocess.h"
#include "symbols.h"

namespace ez80run {
namespace {

using namespace inprocess;

struct Session {
    std::string log, err;  // the debugger's output, and standard error
    int status = -1;       // the child's exit status: 0, or 1 when a script command failed
    std::string script;    // the script file's path, as messages name it
};

// The board on the debugee, the debugger on the script, run as ez80run
// runs them.
Session run_script(const std::string &script) {
    TempDir dir;
    Session s;
    s.script = dir.file("commands");
    const std::string log = dir.file("log"), err = dir.file("err"), flash = dir.file("flash.bin");
    std::ofstream(s.script) << script;
    s.status = in_child(err, [&] {
        Plugins p;
        load_plugins(p);
        Board board(p, BoardConfig());
        attach_board(board, "debugee.bin", flash);
        Symbols symbols;
        DebuggerConfig config;
        std::string error;
        if (!symbols.load(test_program("debugee.sym"), error) ||
            !Debugger::read_scripts({s.script}, config.script, error))
            give_up(error);
        config.log = fopen(log.c_str(), "w");
        if (!config.log) give_up(log + ": cannot open it");
        Debugger debugger(board, symbols, config);
        debugger.start(false);
        RunLimits limits;
        limits.max_cycles = 1000000;
        while (!debugger.quitting() && board.run(limits) == End::Break) debugger.stopped();
        debugger.ended();
        fclose(config.log);
        return debugger.script_failed() ? 1 : 0;
    });
    s.log = read_text(log);
    s.err = read_text(err);
    return s;
}

struct Case {
    const char *name;
    const char *script;
    std::vector<const char *> said;  // in the log, in this order
    int status;
    const char *error;  // standard error, after "SCRIPT:"; null: nothing there
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class DebuggerUnit : public testing::TestWithParam<Case> {};

TEST_P(DebuggerUnit, AnswersTheScript) {
    const Case &c = GetParam();
    const Session s = run_script(c.script);
    EXPECT_EQ(c.status, s.status) << s.err;
    size_t at = 0;
    for (const char *said : c.said) {
        const size_t found = s.log.find(said, at);
        ASSERT_NE(std::string::npos, found) << "no \"" << said << "\" after offset " << at << " in:\n" << s.log;
        at = found + strlen(said);
    }
    if (c.error)
        EXPECT_NE(std::string::npos, s.err.find(s.script + ":" + c.error)) << s.err;
    else
        EXPECT_EQ("", s.err);
}

const Case kCases[] = {
    {"BreakThenContinueStopsThere",
     "break loop\ncontinue\nregs\nquit\n",
     {"breakpoint 1 at 00002D (loop)\n", "(ez80) continue\n", "breakpoint 1 at 00002D (loop)\n=> 00002D <loop> ",
      "(ez80) regs\nPC=00002D (loop)  ADL"},
     0,
     nullptr},
    {"StepRunsOneInstruction",
     "break main\ncontinue\nstep\nregs\nstep\nquit\n",
     {"=> 000017 <main> ", "(ez80) step\n=> 00001B <main+0x4> ", "PC=00001B (main+0x4)",
      "(ez80) step\n=> 00001D <main+0x6> "},
     0,
     nullptr},
    {"XDumpsMemory",
     "write 400100 12 34\nx 400100 2\nbreak bump\ncontinue 2\nx counter 1\nquit\n",
     {"wrote 2 bytes at 400100 (counter+0x100)\n", "(ez80) x 400100 2\n400100  12 34 ",
      "(ez80) x counter 1\n400000  01 "},
     0,
     nullptr},
    {"WatchpointStopsAtTheStore",
     "watch counter w\ncontinue\ncontinue\nnext\nquit\n",
     {"watchpoint 1: 400000 (counter):1 w\n", "(ez80) continue\nwatchpoint 1: write 400000 (counter): ",
      "(ez80) continue\nwatchpoint 1: write 400000 (counter): 00 -> 01\n", "(ez80) next\n=> 000031 <after_bump> "},
     0,
     nullptr},
    {"FailingCommandNamesTheLine",
     "break main\nstep 0\nregs\n",
     {"(ez80) step 0\nbad count '0': expected a positive decimal number\n"},
     1,
     "2: bad count '0': expected a positive decimal number"},
};

INSTANTIATE_TEST_SUITE_P(Script, DebuggerUnit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A failed command ends the script: what follows is not run.
TEST(DebuggerUnitScript, StopsAtTheFailedCommand) {
    const Session s = run_script("step 0\nregs\n");
    EXPECT_EQ(1, s.status);
    EXPECT_EQ(std::string::npos, s.log.find("(ez80) regs")) << s.log;
    EXPECT_NE(std::string::npos, s.err.find(s.script + ":2: not read")) << s.err;
}

}  // namespace
}  // namespace ez80run
