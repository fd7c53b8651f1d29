// What ez80run reports of a run: the --stats line, the trace (its lines,
// and that it leaves the timing alone), the same instruction count every
// way, GPIO output changes, and its own lines among the console's.
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

// The run stops at the HALT: the cycles after it are not counted as work,
// and what follows it in the slice is not run at all.
TEST(Reports, StatsCountExecutedAndHaltedCyclesApart) {
    const Result r = run({"--stats", EZ80_HELLO_BIN});
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_EQ(st.cycles, st.executed + st.halted);
    EXPECT_LE(st.halted, 1u);
    EXPECT_LT(st.cycles, 5000u);  // not the rest of a 20000-cycle slice
}

// The trace reads the code without disturbing the run: from flash with
// wait states, the same instructions in the same cycles with it as without.
TEST(Reports, TraceLeavesTheTimingAlone) {
    const std::string file = temp_path("timing.trace");
    for (const char *bus : {"--no-realtime", "--strict-bus"}) {
        const Result plain = run({bus, "--stats", "--max-cycles", "300", EZ80_HELLO_BIN});
        const Result traced = run({bus, "--stats", "--max-cycles", "300", "--trace=" + file, EZ80_HELLO_BIN});
        const Stats a = stats_of(plain.err), b = stats_of(traced.err);
        ASSERT_TRUE(a.found && b.found) << plain.err << traced.err;
        EXPECT_EQ(a.instructions, b.instructions) << bus;
        EXPECT_EQ(a.cycles, b.cycles) << bus;
    }
}

// One trace line per instruction: address, disassembly, registers. hello
// starts in Z80 mode and jumps into ADL mode at once.
TEST(Reports, TraceShowsEachInstruction) {
    const std::string file = temp_path("hello.trace");
    const Result r = run({"--stats", "--trace=" + file, EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Hello, world!\r\n", r.out);
    std::vector<std::string> lines;
    std::istringstream trace(read_file(file));
    for (std::string line; std::getline(trace, line);) lines.push_back(line);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_EQ(st.instructions, lines.size());
    ASSERT_GE(lines.size(), 4u);
    const std::regex format(
        "[0-9A-F]{6}  \\S.{25} AF=[0-9A-F]{4} BC=[0-9A-F]{6} .* MB=[0-9A-F]{2} "
        "(Z80|ADL)");
    for (const std::string &line : lines) EXPECT_TRUE(std::regex_search(line, format)) << line;
    EXPECT_EQ(0u, lines[0].rfind("000000  di  ", 0)) << lines[0];
    EXPECT_EQ(0u, lines[1].rfind("000001  jp.lil 0x0006  ", 0)) << lines[1];
    EXPECT_NE(npos, lines[1].find(" Z80")) << lines[1];
    EXPECT_EQ(0u, lines[2].rfind("000006  ld sp,0xffffff  ", 0)) << lines[2];
    EXPECT_NE(npos, lines[2].find(" ADL")) << lines[2];
    EXPECT_EQ(0u, lines.back().rfind("000025  halt  ", 0)) << lines.back();

    // Without a file, on standard error.
    const Result e = run({"--trace", EZ80_HELLO_BIN});
    EXPECT_EQ(0, e.status);
    EXPECT_EQ("Hello, world!\r\n", e.out);
    EXPECT_EQ(0u, e.err.rfind("000000  di  ", 0)) << e.err.substr(0, 200);
    EXPECT_NE(npos, e.err.find("\n000001  jp.lil 0x0006  "));
}

// GPIO output changes only, as they happen; a write that drives the same
// levels again is not reported.
TEST(Reports, GpioTraceReportsOutputChanges) {
    const Result r = run({"--gpio-trace", "--quiet"}, "gpio c 0 81\ngpio c 0 81\ngpio c f0 ff\ngpio d 0 0\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("[gpio] port C outputs 0x81\n[gpio] port C outputs 0x0F\n", r.err);
    const Result quiet = run({"--quiet"}, "gpio c 0 81\n");
    EXPECT_EQ("", quiet.err);
}

// With standard output and error one file, ez80run's lines follow the
// console output they come after, each on a line of its own.
TEST(Reports, HostLinesFollowTheConsoleOnFreshLines) {
    const auto merged = [] { dup2(1, 2); };
    Result r = run({"--gpio-trace"}, "gpio c 0 81\n", 60, merged);
    const size_t echo = r.out.find("gpio c 0 81\r\n"), notice = r.out.find("[gpio] port C outputs 0x81\n");
    ASSERT_NE(npos, echo) << r.out;
    ASSERT_NE(npos, notice) << r.out;
    EXPECT_LT(echo, notice) << r.out;
    EXPECT_NE(npos, r.out.find("> \nez80run: stopped: end of input")) << r.out;

    Process p({"--max-cycles", "1000000"}, "", true, merged);
    r = p.finish(60, false);
    EXPECT_EQ(0u, r.out.find(std::string(kBanner) + "> \nez80run: stopped: --max-cycles 1000000 at PC ")) << r.out;
}

// The plain step leaves the instruction count to the core's fetch counter;
// a traced run counts every step itself. Suffixes, prefixes and block
// repeats (fetchwin), interrupts out of HALT (idle), and the debugger's
// breakpoint step: the same count every way, one trace line each.
TEST(Reports, InstructionCountIsTheSameEveryWay) {
    for (const char *name : {"fetchwin.bin", "idle.bin"}) {
        const std::string bin = test_program(name), trace = temp_path(std::string(name) + ".trace"),
                          script = temp_path("break-nowhere.script");
        write_file(script, "break 0xFFFFF0\ncontinue\n");
        std::vector<uint64_t> counts;
        for (const std::vector<std::string> &extra : {std::vector<std::string>{},
                                                      {"--strict-bus"},
                                                      {"--trace=" + trace},
                                                      {"--script", script, "--script-log", "/dev/null"}}) {
            std::vector<std::string> args = {"--stats", "--no-realtime", "--uart0", "none"};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(bin);
            const Result r = run(args);
            const Stats st = stats_of(r.err);
            ASSERT_TRUE(st.found) << name << " " << r.err;
            counts.push_back(st.instructions);
        }
        std::istringstream lines(read_file(trace));
        uint64_t traced = 0;
        for (std::string line; std::getline(lines, line);) ++traced;
        EXPECT_GT(traced, 100u) << name;
        for (uint64_t n : counts) EXPECT_EQ(traced, n) << name;
    }
}

}  // namespace
