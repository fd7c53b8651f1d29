// CP/M programs on the bare core (--cpm): the limits, the trace and the
// statistics apply, result lines and illegal instructions, and the Z80
// exerciser's preliminary tests.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

// A CP/M run takes the limits, the trace and the statistics.
TEST(Cpm, LimitsTraceAndStatsApply) {
    const std::string hello = temp_path("hello.com"), loop = temp_path("loop.com"), trace = temp_path("cpm.trace");
    // ld c,9; ld de,msg; call 5; jp 0; msg: "hi$"
    write_file(hello, std::string("\x0E\x09\x11\x0B\x01\xCD\x05\x00\xC3\x00\x00hi$", 14));
    write_file(loop, "\x18\xFE");  // jr $
    Result r = run({"--cpm", hello, "--trace=" + trace, "--stats"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("hi", r.out);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    std::istringstream lines(read_file(trace));
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(0u, first.rfind("000100  ld c,0x09  ", 0)) << first;

    r = run({"--cpm", loop, "--max-cycles", "1000", "--stats"});
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--max-cycles 1000", stop_reason(r.err)) << r.err;
    EXPECT_LT(stats_of(r.err).cycles, 1100u) << r.err;
    // di; halt: nothing can wake the CPU, so the run ends at the HALT,
    // as the bus path and the direct path alike see it.
    const std::string halt = temp_path("halt.com");
    write_file(halt, "\xF3\x76");
    r = run({"--cpm", halt, "--stats"});
    EXPECT_NE(npos, r.err.find("stopped: HALT with interrupts disabled at PC 000102")) << r.err;
    EXPECT_EQ(2u, stats_of(r.err).instructions) << r.err;
    EXPECT_EQ(2u, stats_of(r.err).cycles) << r.err;
    r = run({"--cpm", loop, "--timeout", "0.5", "--stats"}, "", 30);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_GE(stats_of(r.err).seconds, 0.5) << r.err;

    r = run({"--cpm", hello, "--trace=" + hello});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + hello + ": the trace would overwrite the CP/M program\n", r.err);
}

// A test program's result lines and its illegal instructions: the run stops
// after --max-tests lines, and a trap is skipped unless --stop-on-trap.
TEST(Cpm, ResultLinesAndTraps) {
    const std::string tests = temp_path("tests.com"), trap = temp_path("trap.com");
    // Prints "a OK" CR LF twice, then jumps to 0.
    write_file(tests, std::string("\x0E\x09\x11\x0E\x01\xCD\x05\x00\xCD\x05\x00\xC3\x00\x00"
                                  "a OK\r\n$",
                                  21));
    // sll b (CB 30, illegal on the eZ80), then prints "after".
    write_file(trap, std::string("\xCB\x30\x0E\x09\x11\x0D\x01\xCD\x05\x00\xC3\x00\x00"
                                 "after$",
                                 19));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, reason;
    } cases[] = {
        {{"--cpm", tests}, 0, "a OK\r\na OK\r\n", "the program's end"},
        {{"--cpm", tests, "--max-tests", "1"}, 0, "a OK\r\n", "--max-tests"},
        {{"--cpm", trap}, 0, "after", "the program's end"},
        {{"--cpm", trap, "--stop-on-trap"}, 1, "", "an illegal instruction (--stop-on-trap)"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(c.status, r.status) << c.args.back() << r.err;
        EXPECT_EQ(c.out, r.out) << c.args.back();
        EXPECT_EQ(c.reason, stop_reason(r.err)) << c.args.back() << r.err;
    }
    EXPECT_NE(npos, run({"--cpm", trap}).err.find("1 illegal instructions trapped and skipped"));
}

TEST(Cpm, PreliminaryZ80TestsPass) {
    if (!exists(Z80_PRELIM_COM))
        GTEST_SKIP() << "prelim.com not found in the Z80 exerciser folder (CMake's EZ80_Z80_TESTDATA; "
                        "see README.md): '"
                     << Z80_PRELIM_COM << "'";
    const Result r = run({"--cpm", Z80_PRELIM_COM});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Preliminary tests complete", r.out);
}

}  // namespace
