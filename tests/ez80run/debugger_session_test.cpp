// The debugger at work: a session at the prompt on a terminal, the escape
// key and continue, scripted runs as CI makes them, the commands that
// inspect and change the machine, and the symbols.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

// A session at the prompt on the debugee: a breakpoint at a symbol, next
// over a call in Z80 and in ADL mode, watchpoints on a UART register and a
// RAM variable with the values before and after, finish, and a register
// set at a breakpoint that changes what the program prints.
TEST(Debugger, SessionAtThePrompt) {
    Terminal t({"--debug", "--symbols", test_program("debugee.sym"), test_program("debugee.bin")});
    ASSERT_TRUE(t.expect("(ez80) ")) << t.screen;
    EXPECT_EQ("breakpoint 1 at 00000A (z80_call)\r\n", t.command("break z80_call"));
    EXPECT_EQ("watchpoint 2: io 00C3:1 w\r\n", t.command("watch io C3 w"));
    std::string a = t.command("continue");
    EXPECT_NE(npos, a.find("breakpoint 1 at 00000A (z80_call)\r\n=> 00000A <z80_call>")) << a;
    a = t.command("next");  // Z80 mode: over the call, to the instruction after it
    EXPECT_EQ(0u, a.find("=> 00000D <z80_after> ")) << a;
    a = t.command("regs");
    EXPECT_NE(npos, a.find("PC=00000D (z80_after)  Z80")) << a;
    EXPECT_NE(npos, a.find("AF=04")) << a;  // the routine doubled A
    a = t.command("continue");
    EXPECT_EQ(0u, a.find("watchpoint 2: io write 00C3: 00 -> 03\r\n")) << a;
    t.command("break loop");
    a = t.command("continue");
    EXPECT_NE(npos, a.find("start\r")) << a;  // the console's line, then the stop
    EXPECT_NE(npos, a.find("breakpoint 3 at 00002D (loop)\r\n")) << a;
    a = t.command("next");  // ADL mode
    EXPECT_EQ(0u, a.find("=> 000031 <after_bump> ")) << a;
    EXPECT_EQ("deleted 3\r\n", t.command("delete 3"));
    EXPECT_EQ("watchpoint 4: 400000 (counter):1 w\r\n", t.command("watch counter w"));
    a = t.command("continue");
    EXPECT_EQ(0u, a.find("watchpoint 4: write 400000 (counter): 01 -> 02\r\n")) << a;
    t.command("delete");
    t.command("break bump");
    a = t.command("continue");
    EXPECT_EQ(0u, a.find("breakpoint 5 at 00004B (bump)\r\n")) << a;
    a = t.command("finish");
    EXPECT_EQ(0u, a.find("=> 000031 <after_bump> ")) << a;
    a = t.command("x counter 1");
    EXPECT_EQ(0u, a.find("400000  03 ")) << a;
    t.command("delete");
    t.command("break decide");
    t.command("continue");
    EXPECT_EQ("a = 05\r\n", t.command("set a 5"));
    t.type("continue\r");
    EXPECT_EQ(0, t.finish());
    EXPECT_NE(npos, t.screen.find("start\r")) << t.screen;
    EXPECT_NE(npos, t.screen.find("bad\r")) << t.screen;
    EXPECT_EQ(npos, t.screen.find("good")) << t.screen;
    EXPECT_NE(npos, t.screen.find("ez80run: stopped: HALT with interrupts disabled")) << t.screen;
}

// On a terminal the escape key opens the prompt; what was typed before it
// and after continue all reaches the firmware. Bad commands get a message
// and the prompt back, and the run goes on unharmed; quit ends it with
// its code.
TEST(Debugger, EscapeKeyOpensThePromptAndContinueResumes) {
    const std::string bad_nm = temp_path("bad.sym");
    write_file(bad_nm, "00000000 t start\nnot nm output\n");
    Terminal t({"--symbols", EZ80_FIRMWARE_DIR "/monitor.sym"});
    ASSERT_TRUE(t.expect("> ")) << t.screen;
    t.type("poke 40000");
    ASSERT_TRUE(t.expect("poke 40000"));
    t.type("\x1d");
    ASSERT_TRUE(t.expect("stopped by Ctrl-] at PC ")) << t.screen;
    t.answer();
    const struct {
        std::string command, answer;
    } bad[] = {
        {"frobnicate", "unknown command 'frobnicate' (help lists the commands)\r\n"},
        {"break nosuch", "no symbol 'nosuch', and not a hex address\r\n"},
        {"break 1000000", "address 1000000 is out of range (at most FFFFFF)\r\n"},
        {"x", "usage: x ADDR [LEN]\r\n"},
        {"set q 1", "unknown register 'q' (help lists them)\r\n"},
        {"set a 100", "a 100 is out of range (at most FF)\r\n"},
        {"step 0", "bad count '0': expected a positive decimal number\r\n"},
        {"watch 400000 x", "bad access 'x': expected r, w or rw\r\n"},
        {"delete 9", "no breakpoint or watchpoint 9\r\n"},
        {"symbols " + bad_nm, bad_nm + ": line 2: 'not nm output' (expected nm output: ADDRESS TYPE NAME)\r\n"},
        {"quit 300", "bad exit status '300': expected 0-255\r\n"},
    };
    for (const auto &row : bad) EXPECT_EQ(row.answer, t.command(row.command)) << row.command;
    // The symbols are still the monitor's.
    EXPECT_EQ(0u, t.command("dis main_loop 1").find("   ")) << t.screen;
    t.type("continue\r");
    t.type("0 41\r");
    ASSERT_TRUE(t.expect("400000: 41")) << t.screen;
    ASSERT_TRUE(t.expect("> "));
    t.type("\x1d");
    ASSERT_TRUE(t.expect("(ez80) "));
    t.type("quit 5\r");
    EXPECT_EQ(5, t.finish());
    EXPECT_NE(npos, t.screen.find("ez80run: stopped: quit at PC ")) << t.screen;
}

// Headless, as CI runs it: a self-test that fails exits with its own code
// through the host control port; a script stops it at a label, dumps its
// result and quits with a code of its own; a hung one ends at --timeout.
TEST(Debugger, ScriptedRunsForCi) {
    const std::string bin = test_program("selftest.bin"), sym = test_program("selftest.sym");
    Result r = run({bin});
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("T\n")) << r.err;  // the debug port, at once
    EXPECT_EQ("exit 3 through the host control port", stop_reason(r.err)) << r.err;

    const std::string script = temp_path("ci.script"), log = temp_path("ci.log");
    write_file(script, "# stop at the check\nbreak summed\ncontinue\nx result 4\ncycles\nio 70\nquit 9\n");
    r = run({"--symbols", sym, "--script", script, "--script-log", log, bin});
    EXPECT_EQ(9, r.status) << r.err;
    const std::string out = read_file(log);
    EXPECT_NE(npos, out.find("(ez80) break summed\nbreakpoint 1 at ")) << out;
    EXPECT_NE(npos, out.find("\n=> ")) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\n400000  0B ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) ")))
        << out;
    const unsigned latched = unsigned(std::stoul(m[3].str() + m[2].str() + m[1].str(), nullptr, 16));
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\ncycles: ([0-9]+) "))) << out;
    EXPECT_GT(latched, 100u);
    EXPECT_LT(latched, std::stoul(m[1]));  // latched before the breakpoint
    EXPECT_NE(npos, out.find("io 0070: 45\n")) << out;
    EXPECT_EQ("quit", stop_reason(r.err)) << r.err;

    Process hung({"--timeout", "0.5", test_program("selftest_hang.bin")}, "", true);
    r = hung.finish(60, false);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--timeout 0.5 s", stop_reason(r.err)) << r.err;
}

// The commands that look at and change the machine, from a script: each
// answer as the log shows it.
TEST(Debugger, ScriptedCommandsInspectAndChange) {
    const struct {
        std::string command, answer;
    } rows[] = {
        {"break main", "breakpoint 1 at 000017 (main)"},
        {"continue", "breakpoint 1 at 000017 (main)\n=> 000017 <main> "},
        {"write 400100 12 34", "wrote 2 bytes at 400100"},
        {"x 400100 2", "400100  12 34 "},
        {"io C7 5A", "io 00C7 <- 5A"},  // UART0's scratch register
        {"io C7", "io 00C7: 5A"},
        {"set bc 123456", "bc = 123456"},
        {"step 2", "=> 00001D <main+0x6> "},
        {"regs", "PC=00001D (main+0x6)  ADL MADL=0 MBASE=00\nAF=03"},
        {"tbreak puts", "temporary breakpoint 2 at 000055 (puts)"},
        {"continue", "breakpoint 2 at 000055 (puts)"},
        {"info break", "Num  Type        Where\n1    breakpoint  000017 (main)\n(ez80)"},
        {"trace on", "trace on"},
        {"step", "=> 000056 <puts+0x1> "},
        {"trace off", "trace off"},
        {"dis z80_double 2",
         "   000015 <z80_double>        87                 add a,a\n"
         "   000016 <z80_double+0x1>    C9                 ret\n"},
        {"reset", "reset: PC 000000"},
        {"cycles", "cycles: "},
        {"delete 1", "deleted 1"},
        {"break bump", "breakpoint 3 at 00004B (bump)"},
        {"continue 2", "breakpoint 3 at 00004B (bump)"},  // the second call
        {"x counter 1", "400000  01 "},
        {"delete", ""},
        {"until decide", "stopped at 000039 (decide)"},
        {"quit", ""},
    };
    std::string script;
    for (const auto &row : rows) script += row.command + "\n";
    const std::string file = temp_path("inspect.script"), log = temp_path("inspect.log");
    write_file(file, script);
    const Result r = run(
        {"--symbols", test_program("debugee.sym"), "--script", file, "--script-log", log, test_program("debugee.bin")});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string out = read_file(log);
    for (const auto &row : rows)
        EXPECT_NE(npos, out.find("(ez80) " + row.command + "\n" + row.answer)) << row.command << "\n" << out;
    EXPECT_EQ(0u, r.err.find("000055  ld a,(hl)  ")) << r.err;  // the traced step
    EXPECT_EQ(npos, r.err.find("000056  or a,a")) << r.err;     // and no more
}

// Bad input before the run is refused as any bad input: a malformed nm
// file, a script that is not there.
TEST(Debugger, BadSymbolsAndScriptsAreRefused) {
    const std::string bad = temp_path("odd.sym");
    write_file(bad, "00000000 t start\n0000000G t odd\n");
    Result r = run({"--symbols", bad, EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + bad + ": line 2: bad address '0000000G' (expected nm output: ADDRESS TYPE NAME)\n", r.err);
    r = run({"--script", temp_path("none.script"), EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + temp_path("none.script") + ": No such file or directory\n", r.err);
}

// The trace and the stop line show where the PC is by symbol.
TEST(Debugger, SymbolsInTheTraceAndTheStopLine) {
    const Result r = run({"--symbols", EZ80_FIRMWARE_DIR "/hello.sym", "--trace", EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(npos, r.err.find("  <main>\n")) << r.err.substr(0, 400);
    EXPECT_NE(npos, r.err.find("ez80run: stopped: HALT with interrupts disabled at PC 000026 (message)")) << r.err;
}

}  // namespace
