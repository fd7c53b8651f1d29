// ez80run's debugger from --script files: what a script that cannot be
// read does, what happens once no script line is left to answer a stop,
// that each message says what happened, whole and printable, and that the
// README lists the commands that help lists.
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using namespace ez80test;

constexpr std::string::size_type npos = std::string::npos;

std::string test_program(const std::string &name) { return std::string(EZ80_TEST_PROGRAMS) + "/" + name; }

// The times `what` occurs in `text`.
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A script that cannot be read is a bad input, as a symbol file is: the
// run does not start, and the status is 1, not the firmware's.
TEST(DebuggerScripts, AScriptThatCannotBeReadIsABadInput) {
    const std::string dir = temp_path("script-dir");
    mkdir(dir.c_str(), 0755);
    const Result r = run({"--script", dir, EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + dir + ": Is a directory\n", r.err);
    EXPECT_EQ("", r.out);
}

// Once the script is done and no terminal can answer a stop, a breakpoint
// or watchpoint would stop the run only to have it go on: the first such
// moment says so, once, and drops them all. puts+3 is hit for every
// character, the counter written four times.
TEST(DebuggerScripts, BreakpointsNobodyCanAnswerAreDropped) {
    const std::string dropped =
        "no script line and no terminal is left to answer a stop: breakpoints and watchpoints deleted, the run "
        "goes on\n";
    const struct {
        std::string script;
        size_t breakpoint_hits, watchpoint_hits;
    } cases[] = {
        {"break puts+3\nwatch counter\ncontinue\n", 1, 0},  // dropped at the first stop
        {"watch counter\ncontinue\n", 0, 1},
        {"break puts+3\nwatch counter\n", 0, 0},                     // dropped before the run starts
        {"break puts+3\ncontinue\ninfo break\ncontinue 2\n", 2, 0},  // the script answers two stops
    };
    const std::string script = temp_path("runs-out.script"), log = temp_path("runs-out.log");
    for (const auto &c : cases) {
        write_file(script, c.script);
        const Result r = run({"--symbols", test_program("debugee.sym"), "--script", script, "--script-log", log,
                              test_program("debugee.bin")});
        EXPECT_EQ(0, r.status) << c.script << r.err;
        EXPECT_EQ("start\r\ngood\r\n", r.out) << c.script;
        const std::string out = read_file(log);
        EXPECT_EQ(c.breakpoint_hits, count(out, "breakpoint 1 at 000058 (puts+0x3)\n=> ")) << c.script << out;
        EXPECT_EQ(c.watchpoint_hits, count(out, ": write 400000 (counter): ")) << c.script << out;
        EXPECT_EQ(1u, count(out, dropped)) << c.script << out;
        EXPECT_EQ(out.size() - dropped.size(), out.rfind(dropped)) << c.script << out;  // nothing after it
    }
}

// On a terminal the prompt answers the stops once the script is done: the
// breakpoints stay.
TEST(DebuggerScripts, OnATerminalThePromptAnswersOnceTheScriptIsDone) {
    const std::string script = temp_path("terminal.script");
    write_file(script, "break bump\n");
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
    if (pid == 0)
        exec_ez80run({"--symbols", test_program("debugee.sym"), "--script", script, test_program("debugee.bin")});
    ASSERT_GT(pid, 0);
    std::string screen;
    size_t seen = 0;  // what an expect has matched so far
    // Reads until `text` comes after what was matched before.
    const auto expect = [&](const std::string &text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (screen.find(text, seen) == npos && std::chrono::steady_clock::now() < until) {
            pollfd p = {fd, POLLIN, 0};
            char buf[4096];
            ssize_t n = 0;
            if (poll(&p, 1, 50) > 0 && (n = read(fd, buf, sizeof buf)) <= 0) break;
            if (n > 0) screen.append(buf, size_t(n));
        }
        const size_t at = screen.find(text, seen);
        if (at != npos) seen = at + text.size();
        return at != npos;
    };
    EXPECT_TRUE(expect("breakpoint 1 at 00004B (bump)\r\n=> 00004B")) << screen;
    EXPECT_TRUE(expect("(ez80) ")) << screen;  // the prompt, after the stop
    EXPECT_EQ(npos, screen.find("deleted")) << screen;
    const std::string quit = "quit 6\r";
    EXPECT_EQ(ssize_t(quit.size()), write(fd, quit.data(), quit.size()));
    if (!expect("ez80run: stopped: ")) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << screen;
}

// Each command's answer says what happened: lengths and counts that do not
// fit are refused (nothing is set), a write that memory did not take says
// so, and no message is cut short, however long, nor shows a control byte
// raw. A refused command ends a script's run: those run one to a script,
// after a line that works, and the message comes again on standard error
// with the script's line.
TEST(DebuggerScripts, MessagesSayWhatHappened) {
    const std::string long_name(80, 'n');
    const std::string sym = temp_path("long.sym"), bad_sym = temp_path("escape.sym");
    write_file(sym, "00400000 b " + long_name + "\n" + read_file(test_program("debugee.sym")));
    write_file(bad_sym, "00000000 t start\n\x1b[2J\x1b[31mred\n");
    const std::string long_word(600, 'y');
    const bool kRefused = true;
    const struct {
        std::string command, answer;
        bool refused = false;
    } rows[] = {
        {"watch FFFFFF:1000000", "length 1000000 from FFFFFF runs past FFFFFF, the last address (at most 1)\n",
         kRefused},
        {"watch io FFF0:11", "length 11 from FFF0 runs past FFFF, the last port (at most 10)\n", kRefused},
        {"write FFFFFF AA BB", "2 bytes from FFFFFF run past FFFFFF, the last address (at most 1)\n", kRefused},
        {"x FFFFF8 10",
         "FFFFF8  00 00 00 00 00 00 00 00                          ........\n"
         "(stopped at FFFFFF, the last address)\n"},
        {"info break", "no breakpoints or watchpoints\n"},
        {"x 400000 0", "bad length 0\n", kRefused},
        {"set im 3", "im 3 is out of range (at most 2)\n", kRefused},  // IM 0, 1 and 2 only
        {"write 0 AA", "wrote 0 of 1 bytes at 000000: not taken at 000000 (reads F3, not AA)\n"},
        {"write 47FFFF 12 34", "wrote 1 of 2 bytes at 47FFFF: not taken at 480000 (reads FF, not 34)\n"},
        {"write 400100 12", "wrote 1 byte at 400100 (" + long_name + "+0x100)\n"},
        {"dis 0 4097", "count 4097 is out of range (at most 4096)\n", kRefused},
        {"break bump", "breakpoint 1 at 00004B (bump)\n"},
        {"continue 4294967297", "count 4294967297 is out of range (at most 4294967296)\n", kRefused},
        {long_word, "unknown command '" + long_word + "' (help lists the commands)\n", kRefused},
        {"frob\x1b[2J", "unknown command 'frob\\x1B[2J' (help lists the commands)\n", kRefused},
        {"symbols " + bad_sym, bad_sym + ": line 2: '\\x1B[2J\\x1B[31mred' (expected nm output: ADDRESS TYPE NAME)\n",
         kRefused},
        {"continue 3", "breakpoint 1 at 00004B (bump)\n"},  // its third hit
        {"watch 400000", "watchpoint 2: 400000 (" + long_name + "):1 w\n"},
        {"continue", "watchpoint 2: write 400000 (" + long_name + "): 02 -> 03\n"},
        {"write 400100 12 34", "wrote 2 bytes at 400100 (" + long_name + "+0x100)\n"},
        {"quit 4", ""},
    };
    const auto shown = [](const std::string &command) {
        std::string echo;
        for (char c : command) echo += c == '\x1b' ? std::string("\\x1B") : std::string(1, c);
        return echo;
    };
    std::string script;
    for (const auto &row : rows)
        if (!row.refused) script += row.command + "\n";
    const std::string file = temp_path("messages.script"), log = temp_path("messages.log");
    write_file(file, script);
    const std::vector<std::string> args = {
        "--symbols", sym, "--script", file, "--script-log", log, "--uart0", "none", test_program("debugee.bin")};
    const Result r = run(args);
    EXPECT_EQ(4, r.status) << r.err;
    const std::string out = read_file(log);
    for (const auto &row : rows) {
        if (row.refused) continue;
        EXPECT_NE(npos, out.find("(ez80) " + shown(row.command) + "\n" + row.answer)) << row.command << "\n" << out;
    }
    EXPECT_EQ(npos, out.find('\x1b')) << out;

    for (const auto &row : rows) {
        if (!row.refused) continue;
        write_file(file, "info break\n" + row.command + "\nquit 4\n");
        const Result refused = run(args);
        EXPECT_EQ(1, refused.status) << row.command << "\n" << refused.err;
        const std::string answer = read_file(log);
        EXPECT_NE(npos, answer.find("(ez80) " + shown(row.command) + "\n" + row.answer)) << row.command << "\n"
                                                                                         << answer;
        EXPECT_NE(npos, refused.err.find(file + ":2: " + row.answer + file + ":3: not read: the run ended before it\n"))
            << row.command << "\n"
            << refused.err;
        EXPECT_EQ(npos, refused.err.find('\x1b')) << refused.err;
    }

    // The same file at start-up: the line as the message names it.
    const Result bad = run({"--symbols", bad_sym, EZ80_HELLO_BIN});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("ez80run: " + bad_sym + ": line 2: '\\x1B[2J\\x1B[31mred' (expected nm output: ADDRESS TYPE NAME)\n",
              bad.err);
}

// A script CI can trust: the first command that fails ends the run with
// status 1, saying FILE:LINE: and why on standard error, whether before the
// run or at a stop; the lines the run ended before reading are named; a
// comment may follow a command.
TEST(DebuggerScripts, AFailingCommandEndsTheRun) {
    const struct {
        const char *what;
        std::vector<std::string> scripts;
        int status;
        std::string err;  // the lines before the stop line; @0, @1 name the scripts
        const char *stop;
    } rows[] = {
        {"unknown command",
         {"break main\nfrob\ncontinue\n"},
         1,
         "@0:2: unknown command 'frob' (help lists the commands)\n@0:3: not read: the run ended before it\n",
         "a script command failed"},
        {"bad argument",
         {"step x\n"},
         1,
         "@0:1: bad count 'x': expected a positive decimal number\n",
         "a script command failed"},
        {"one argument too many",
         {"regs now\nquit\n"},
         1,
         "@0:1: usage: regs\n@0:2: not read: the run ended before it\n",
         "a script command failed"},
        {"unknown symbol",
         {"\n# where\nbreak nosuch\n"},
         1,
         "@0:3: no symbol 'nosuch', and not a hex address\n",
         "a script command failed"},
        {"nothing to finish",
         {"finish\n"},
         1,
         "@0:1: nothing to finish: no routine has been entered since the reset\n",
         "a script command failed"},
        {"after a reset, at a stop",
         {"break bump\ncontinue\nreset\nfinish\nquit 3\n"},
         1,
         "@0:4: nothing to finish: no routine has been entered since the reset\n"
         "@0:5: not read: the run ended before it\n",
         "a script command failed"},
        {"at a stop",
         {"break bump\ncontinue\nset q 1\nquit 3\ncycles\n"},
         1,
         "@0:3: unknown register 'q' (help lists them)\n@0:4: not read: the run ended before it (and 1 more line)\n",
         "a script command failed"},
        {"in the second script",
         {"break bump\n", "continue\n\nx\n"},
         1,
         "@1:3: usage: x ADDR [LEN]\n",
         "a script command failed"},
        {"comments after commands", {"break bump  # the routine\ncontinue\t# on\nquit 3 #done\n"}, 3, "", "quit"},
        {"lines after quit", {"quit 2\nregs\n"}, 2, "@0:2: not read: the run ended before it\n", "quit"},
        {"lines after the end",
         {"delete\ncontinue\nx counter 1\n", "regs\n"},
         0,
         "@0:3: not read: the run ended before it (and 1 more line)\n",
         "HALT with interrupts disabled"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = {
            "--symbols", test_program("debugee.sym"), "--script-log", "/dev/null", "--uart0", "none"};
        std::string err = row.err;
        for (size_t i = 0; i < row.scripts.size(); ++i) {
            const std::string path = temp_path("fails" + std::to_string(i) + ".script");
            write_file(path, row.scripts[i]);
            args.insert(args.end(), {"--script", path});
            for (size_t at = err.find("@" + std::to_string(i)); at != npos; at = err.find("@" + std::to_string(i)))
                err.replace(at, 2, path);
        }
        args.push_back(test_program("debugee.bin"));
        const Result r = run(args);
        EXPECT_EQ(row.status, r.status) << row.what << "\n" << r.err;
        EXPECT_EQ(0u, r.err.find(err + "ez80run: stopped: ")) << row.what << "\n" << r.err;
        EXPECT_EQ(row.stop, stop_reason(r.err)) << row.what << "\n" << r.err;
    }
}

// The prompt as gdb's users expect it, with line editing (a terminal
// type) and without (TERM=dumb): Enter alone repeats step and next and
// goes on with x's dump; Ctrl-C drops the line being typed and gives the
// prompt back, however soon it follows the prompt, each time; Ctrl-D
// quits.
TEST(DebuggerPrompt, EnterRepeatsCtrlCDropsTheLineCtrlDQuits) {
    for (const char *term : {"xterm", "dumb"}) {
        int fd = -1;
        const pid_t pid = forkpty(&fd, nullptr, nullptr, nullptr);
        if (pid == 0) {
            setenv("TERM", term, 1);
            exec_ez80run({"--debug", "--symbols", test_program("frames.sym"), test_program("frames.bin")});
        }
        ASSERT_GT(pid, 0);
        std::string screen;
        size_t seen = 0;
        const auto expect = [&](const std::string &text) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (screen.find(text, seen) == npos && std::chrono::steady_clock::now() < until) {
                pollfd p = {fd, POLLIN, 0};
                char buf[4096];
                ssize_t n = 0;
                if (poll(&p, 1, 50) > 0 && (n = read(fd, buf, sizeof buf)) <= 0) break;
                if (n > 0) screen.append(buf, size_t(n));
            }
            const size_t at = screen.find(text, seen);
            if (at != npos) seen = at + text.size();
            return at != npos;
        };
        const auto type = [&](const std::string &keys) {
            EXPECT_EQ(ssize_t(keys.size()), write(fd, keys.data(), keys.size()));
        };
        EXPECT_TRUE(expect("(ez80) ")) << term << screen;
        type("x word 2\r");
        EXPECT_TRUE(expect("400001  00 00 ")) << term << screen;
        EXPECT_TRUE(expect("(ez80) ")) << term << screen;
        type("\r");
        EXPECT_TRUE(expect("400003  00 00 ")) << term << screen;  // the dump goes on
        EXPECT_TRUE(expect("(ez80) ")) << term << screen;
        type("step\r");
        EXPECT_TRUE(expect("=> 000001 ")) << term << screen;
        EXPECT_TRUE(expect("(ez80) ")) << term << screen;
        type("\r");
        EXPECT_TRUE(expect("=> 000002 ")) << term << screen;
        EXPECT_TRUE(expect("(ez80) ")) << term << screen;
        for (const char *half : {"break nosuch", "x nowhere"}) {  // and again
            type(half);
            EXPECT_TRUE(expect(half)) << term << screen;
            type("\x03");
            EXPECT_TRUE(expect("(ez80) ")) << term << screen;  // a fresh prompt, the line dropped
        }
        type("regs\r");
        EXPECT_TRUE(expect("PC=000002  Z80")) << term << screen;
        EXPECT_TRUE(expect("(ez80) ")) << term << screen;
        type("\x04");
        if (!expect("ez80run: stopped: quit")) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << term << screen;
        EXPECT_EQ(npos, screen.find("no symbol")) << term << screen;
    }
}

// A command of a script and the start of what it answers.
struct Row {
    std::string command, answer;
};

// Runs the rows as one script on `program` (with its symbols) and checks
// each answer, in order; returns the log.
std::string run_rows(const std::string &program, const std::vector<Row> &rows, std::string symbols = "") {
    if (symbols.empty()) symbols = test_program(program + ".sym");
    std::string script;
    for (const Row &row : rows) script += row.command + "\n";
    const std::string file = temp_path(program + ".script"), log = temp_path(program + ".log");
    write_file(file, script);
    const Result r = run({"--symbols", symbols, "--script", file, "--script-log", log, "--uart0", "none",
                          test_program(program + ".bin")});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string out = read_file(log);
    size_t at = 0;
    for (const Row &row : rows) {
        const size_t found = out.find("(ez80) " + row.command + "\n" + row.answer, at);
        EXPECT_NE(npos, found) << row.command << "\n" << out.substr(at);
        if (found != npos) at = found + 1;
    }
    return out;
}

// finish runs to the instruction after the CALL or RST that entered the
// routine (the interrupted one for an interrupt handler), whatever the
// routine pushes and pops: one that pops its return address to reach its
// argument, a recursion (each finish one level out, the stack three bytes
// higher each time), restarts and calls across modes, a conditional call,
// an interrupt handler. A watched 24-bit store shows its three bytes.
TEST(DebuggerRunControl, FinishReturnsToTheCaller) {
    const std::string pop = "                 pop ";
    run_rows("frames",
             {
                 {"break adl_part+1", "breakpoint 1 at 00001E (adl_part+0x1)\n"},
                 {"continue", "breakpoint 1 at 00001E (adl_part+0x1)\n"},
                 {"finish", "=> 000018 <z80_back>          5B C3 00 02 00     jp.lil 0x0200 <main>\n"},  // Z80 mode
                 {"delete", "deleted 1\n"},
                 {"break arg_routine+1", "breakpoint 2 at 000240 (arg_routine+0x1)\n"},
                 {"continue", "breakpoint 2 at 000240 (arg_routine+0x1)\n=> 000240 <arg_routine+0x1>   E1" + pop},
                 {"finish", "=> 000209 <after_arg>         E1" + pop + "hl\n"},
                 {"delete", "deleted 2\n"},
                 {"break fact_back", "breakpoint 3 at 00024E (fact_back)\n"},
                 {"continue", "breakpoint 3 at 00024E (fact_back)\n"},  // the innermost
                 {"finish", "breakpoint 3 at 00024E (fact_back)\n=> 00024E <fact_back>         C1" + pop + "bc\n"},
                 {"regs", "PC=00024E (fact_back)  ADL MADL=0 MBASE=00\n"},
                 {"finish", "breakpoint 3 at 00024E (fact_back)\n"},
                 {"delete", "deleted 3\n"},
                 {"tbreak rst10+1", "temporary breakpoint 4 at 000011 (rst10+0x1)\n"},
                 {"continue", "breakpoint 4 at 000011 (rst10+0x1), temporary: deleted\n"},
                 {"finish", "=> 000252 <z80_after_rst>     F1" + pop + "af\n"},               // a restart in Z80 mode
                 {"finish", "=> 000214 <after_is>          3E 01              ld a,0x01\n"},  // CALL.IS, RET.L
                 {"tbreak arg_check+2", "temporary breakpoint 5 at 000245 (arg_check+0x2)\n"},
                 {"continue", "breakpoint 5 at 000245 (arg_check+0x2), temporary: deleted\n"},
                 {"finish", "=> 00021B <after_check>       21 56 34 12        ld hl,0x123456\n"},
                 {"watch word:3", "watchpoint 6: 400001 (word):3 w\n"},
                 {"continue", "watchpoint 6: write 400001 (word): 00 00 00 -> 56 34 12\n"},
                 {"delete", "deleted 6\n"},
                 {"break isr+1", "breakpoint 7 at 000256 (isr+0x1)\n"},
                 {"continue", "breakpoint 7 at 000256 (isr+0x1)\n"},
                 {"finish", "=> 000239 <after_halt>        F3                 di\n"},  // where the interrupt came
                 {"quit", ""},
             });
}

// The bundled monitor's putc saves A, waits for the transmitter and
// restores A: finish after its push runs past the pop to its caller, the
// stack six bytes higher (A's slot and the return address).
TEST(DebuggerRunControl, FinishLeavesTheMonitorsPutc) {
    const std::string script = temp_path("putc.script"), log = temp_path("putc.log");
    write_file(script, "break putc+1\ncontinue\nregs\nfinish\nregs\nquit\n");
    const Result r = run({"--symbols", EZ80_MONITOR_SYM, "--script", script, "--script-log", log, "--uart0", "none"});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string out = read_file(log);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("\nPC=000[0-9A-F]{3} \\(putc\\+0x1\\)[^]* SPL=([0-9A-F]{6}) [^]*"
                                             "\\(ez80\\) finish\n=> ([0-9A-F]{6}) <([^>]*)>[^]*\nPC=[^]* SPL=([0-9A-F]{6}) ")))
        << out;
    EXPECT_EQ(std::stoul(m[1], nullptr, 16) + 6, std::stoul(m[4], nullptr, 16)) << out;
    EXPECT_EQ(npos, m[3].str().find("putc")) << out;
}

// The stack pointers at each level of the recursion: finish leaves one
// level at a time.
TEST(DebuggerRunControl, FinishLeavesOneLevelOfARecursion) {
    const std::string out = run_rows("frames", {
                                                   {"break fact_back", "breakpoint 1 at 00024E (fact_back)\n"},
                                                   {"continue", "breakpoint 1 at 00024E (fact_back)\n"},
                                                   {"regs", "PC=00024E (fact_back)"},
                                                   {"finish", "breakpoint 1 at 00024E (fact_back)\n"},
                                                   {"regs", "PC=00024E (fact_back)"},
                                                   {"finish", "breakpoint 1 at 00024E (fact_back)\n"},
                                                   {"regs", "PC=00024E (fact_back)"},
                                                   {"finish", "=> 000210 <after_fact> "},
                                                   {"quit", ""},
                                               });
    std::vector<std::string> spl;
    for (size_t at = out.find(" SPL="); at != npos; at = out.find(" SPL=", at + 1))
        spl.push_back(out.substr(at + 5, 6));
    EXPECT_EQ((std::vector<std::string>{"00EFEE", "00EFF4", "00EFFA"}), spl) << out;
}

// next steps over every form of call (across modes, a restart, a
// conditional call) and stops at a breakpoint inside; a stop on a
// temporary breakpoint uses it up, however the run came there; delete
// says what it deleted; a write to the cycle latch takes the count at once;
// nothing of next or until is left once the run has stopped elsewhere.
TEST(DebuggerRunControl, NextStepsOverEveryCall) {
    const std::string out = run_rows(
        "frames", {
                      {"break z80_main", "breakpoint 1 at 000013 (z80_main)\n"},
                      {"continue", "breakpoint 1 at 000013 (z80_main)\n"},
                      {"next", "=> 000018 <z80_back> "},  // CALL.IL from Z80 mode
                      {"delete", "deleted 1\n"},
                      {"until after_arg", "stopped at 000209 (after_arg)\n"},
                      {"step", "=> 00020A <after_arg+0x1> "},
                      {"tbreak after_fact", "temporary breakpoint 2 at 000210 (after_fact)\n"},
                      {"next", "=> 00020C <after_arg+0x3> "},
                      {"next", "breakpoint 2 at 000210 (after_fact), temporary: deleted\n=> 000210 <after_fact> "},
                      {"break z80_routine+1", "breakpoint 3 at 000251 (z80_routine+0x1)\n"},
                      {"next", "breakpoint 3 at 000251 (z80_routine+0x1)\n"},  // CALL.IS, stopped inside
                      {"next", "=> 000252 <z80_after_rst> "},                  // RST in Z80 mode
                      {"break 0", "breakpoint 4 at 000000\n"},
                      {"delete", "deleted 3, 4\n"},
                      {"delete", "no breakpoints or watchpoints to delete\n"},
                      {"finish", "=> 000214 <after_is> "},
                      {"tbreak after_check", "temporary breakpoint 5 at 00021B (after_check)\n"},
                      {"next", "=> 000216 <after_is+0x2> "},
                      {"next", "=> 000217 <after_is+0x3> "},
                      {"next", "breakpoint 5 at 00021B (after_check), temporary: deleted\n"},  // CALL NZ
                      {"info break", "no breakpoints or watchpoints\n"},
                      {"io 72 0", "io 0072 <- 00\n"},
                      {"cycles", "cycles: "},
                      {"io 72", "io 0072: "},
                      {"io 73", "io 0073: "},
                      // until stopped short by a breakpoint is done with: the run then
                      // goes on to its end, not to the address until was given.
                      {"break isr", "breakpoint 6 at 000255 (isr)\n"},
                      {"until after_halt", "breakpoint 6 at 000255 (isr)\n"},
                      {"delete", "deleted 6\n"},
                      {"continue", ""},
                  });
    EXPECT_EQ(out.size() - 16, out.rfind("(ez80) continue\n")) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex("\ncycles: ([0-9]+) [^]*\nio 0072: ([0-9A-F]{2})\n[^]*\nio 0073: ([0-9A-F]{2})\n")))
        << out;
    EXPECT_EQ(std::stoul(m[1]), std::stoul(m[3].str() + m[2].str(), nullptr, 16)) << out;
}

// Labels come from text and data symbols: an absolute one (a structure
// offset) labels nothing but is a value in commands; the linker's section
// bounds label nothing; a library routine's __ name is shown. A restart's
// target is labelled; dis decodes in the mode asked for; set takes a
// symbol for a register that holds an address.
TEST(DebuggerSymbols, LabelsAndValues) {
    const std::string sym = temp_path("labels.sym");
    write_file(sym,
               "00000000 A CMD_NAME\n0000000c a CMD_SIZE\n00000000 T __Ltext\n0000025e T __Htext\n"
               "00000002 t __print_format\n00000010 t rst10\n00000200 t main\n00000250 t z80_routine\n"
               "00400001 b word\n");
    run_rows(
        "frames",
        {
            {"regs", "PC=000000  Z80 "},
            {"dis 2 1", "   000002 <__print_format>    ED 39 B5           out0 (0xb5),a\n"},
            {"x CMD_SIZE 1", "00000C  "},
            {"dis/z80 z80_routine 2",
             "   000250 <z80_routine>       F5                 push af\n"
             "   000251 <z80_routine+0x1>   D7                 rst 0x10 <rst10>\n"},
            {"dis main 1", "   000200 <main>              21 02 00           ld hl,0x0002\n"},  // the CPU's mode: Z80
            {"dis/adl main 1", "   000200 <main>              21 02 00 00        ld hl,0x0002\n"},
            {"dis/adl 25E 1", "   00025E <z80_routine+0xE>   FF "},  // not __Htext
            {"set pc main", "pc = 000200\n"},
            {"set hl word+2", "hl = 400003\n"},
            {"set sps rst10", "sps = 0010\n"},
            {"quit", ""},
        },
        sym);
}

// The README's example runs as it says: the comment after the command is
// one, and the script quits with its own status.
TEST(DebuggerScripts, TheReadmeExampleRuns) {
    const std::string readme = read_file(EZ80_README);
    const std::string from = "$ cat check.script\n", to = "$ ez80run ";
    const size_t start = readme.find(from), end = readme.find(to, start);
    ASSERT_NE(npos, start);
    ASSERT_NE(npos, end);
    const std::string script = temp_path("check.script"), log = temp_path("check.log");
    write_file(script, readme.substr(start + from.size(), end - start - from.size()));
    const Result r = run({"--symbols", test_program("selftest.sym"), "--script", script, "--script-log", log,
                          test_program("selftest.bin")});
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_EQ("quit", stop_reason(r.err)) << r.err;
    EXPECT_NE(npos, read_file(log).find("\n400000  0B ")) << read_file(log);
}

// The forms of each command, as `help` shows them: "break ADDR, b ADDR"
// gives {"break ADDR", "b ADDR"}. A row starts two spaces in; its forms
// end where two spaces start the text; the rows end at the first line
// after them that is not indented.
std::vector<std::vector<std::string>> help_forms(const std::string &help) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (!rows.empty() && line.compare(0, 1, " ") != 0) break;
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
        const std::string forms = line.substr(2, line.find("  ", 2) - 2);
        std::vector<std::string> row;
        for (size_t at = 0; at <= forms.size();) {
            const size_t comma = std::min(forms.find(", ", at), forms.size());
            row.push_back(forms.substr(at, comma - at));
            at = comma + 2;
        }
        rows.push_back(row);
    }
    return rows;
}

// The same from the README's command table: the first column's form, then
// the short ones of the second.
std::vector<std::vector<std::string>> readme_forms(const std::string &readme) {
    std::vector<std::vector<std::string>> rows;
    const size_t section = readme.find("\n### The debugger\n");
    const size_t table = readme.find("\n| Command |", section);
    if (section == npos || table == npos) return rows;
    std::istringstream lines(readme.substr(table + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    std::getline(lines, line);  // its rule
    while (std::getline(lines, line) && line.compare(0, 2, "| ") == 0) {
        std::vector<std::string> cells;  // split at '|' but not at "\|"
        std::string cell;
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                ++i;
            } else if (line[i] == '|') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        std::vector<std::string> row;
        for (size_t c = 0; c < 2 && c < cells.size(); ++c)
            for (size_t open = cells[c].find('`'); open != npos; open = cells[c].find('`', open + 1)) {
                const size_t close = cells[c].find('`', open + 1);
                if (close == npos) break;
                row.push_back(cells[c].substr(open + 1, close - open - 1));
                open = close;
            }
        rows.push_back(row);
    }
    return rows;
}

// The README's table names every command that help lists, in the same
// order, with the same short forms and arguments: help prints the
// debugger's own command table.
TEST(DebuggerCommands, TheReadmeListsWhatHelpLists) {
    const std::string script = temp_path("help.script"), log = temp_path("help.log");
    write_file(script, "help\nquit\n");
    const Result r = run({"--script", script, "--script-log", log, "--uart0", "none", EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status) << r.err;
    const auto help = help_forms(read_file(log));
    const auto readme = readme_forms(read_file(EZ80_README));
    EXPECT_GT(help.size(), 20u) << read_file(log);
    ASSERT_EQ(help.size(), readme.size()) << read_file(log);
    for (size_t i = 0; i < help.size(); ++i) EXPECT_EQ(help[i], readme[i]) << "row " << i + 1;
}

}  // namespace
