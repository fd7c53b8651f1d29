// ez80run's limits and rates: each limit ends a run that would not end by
// itself, --realtime paces the emulated clock, firmware reads --clock,
// every --timeout of 0 or more either limits the run or is none, --clock
// stays within the range where times and statistics mean something, and a
// CP/M program cannot keep the harness from looking at either limit.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

const std::string kUsage = "Try 'ez80run --help'.\n";

// With the console's input left open the monitor would wait for ever; each
// limit ends the run by itself.
TEST(Limits, MaxCyclesEndsTheRunThere) {
    Process p({"--max-cycles", "3000000", "--stats"}, "", true);
    const Result r = p.finish(60, false);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--max-cycles 3000000", stop_reason(r.err)) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> ", r.out);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(st.cycles, 3000000u);
    EXPECT_LT(st.cycles, 3000000u + 100);  // at most one instruction over
    EXPECT_GT(st.instructions, 0u);
}

TEST(Limits, TimeoutEndsTheRunAfterThatWallTime) {
    const auto t0 = std::chrono::steady_clock::now();
    Process p({"--timeout", "0.5", "--stats"}, "", true);
    const Result r = p.finish(60, false);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--timeout 0.5 s", stop_reason(r.err)) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> ", r.out);
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 30);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(st.seconds, 0.5);
}

// --realtime holds the emulated clock to the wall clock: 4 M cycles at
// 20 MHz cannot end in less than 0.2 s.
TEST(Limits, RealtimePacesTheEmulatedClock) {
    Process p({"--realtime", "--max-cycles", "4000000", "--stats"}, "", true);
    const Result r = p.finish(60, false);
    EXPECT_EQ(124, r.status) << r.err;
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(st.seconds, 0.19);
}

// At 1 Hz one instruction is seconds of emulated time: the pacing must
// still end the run at the timeout.
TEST(Limits, TimeoutEndsAPacedRunOnASlowClock) {
    const auto t0 = std::chrono::steady_clock::now();
    Process p({"--realtime", "--clock", "1", "--timeout", "1"}, "", true);
    const Result r = p.finish(60, false);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_LT(took, 30);
}

// Firmware reads --clock from the host control port: whole Hz, lowest byte
// first, at least 1, and FFFFFFFF for a clock that does not fit 32 bits;
// writes change nothing.
TEST(Limits, FirmwareReadsTheClock) {
    const struct {
        const char *clock;  // nullptr: the default
        const char *bytes;
    } rows[] = {
        {nullptr, "00 2D 31 01"},       // 20 MHz
        {"1", "01 00 00 00"},           //
        {"1.4", "01 00 00 00"},         // rounded down to the least clock
        {"7372800.4", "00 80 70 00"},   // rounded to the nearest Hz
        {"32768", "00 80 00 00"},       //
        {"4294967295", "FF FF FF FF"},  // the largest that fits
        {"1e10", "FF FF FF FF"},        // and any above
    };
    for (const auto &row : rows) {
        std::vector<std::string> args;
        if (row.clock) args = {"--clock", row.clock};
        args.push_back(test_program("clock.bin"));
        const Result r = run(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string(row.bytes) + " \r\n", r.out) << (row.clock ? row.clock : "default");
    }
}

TEST(Limits, TimeoutsAndClocksOutOfRangeAreUsageErrors) {
    const std::string timeout = ": expected seconds, 0 or more (0 or inf: no limit)\n";
    const std::string clock = ": expected a frequency from 1 Hz to 10 GHz\n";
    const struct {
        std::string option, value, err;
    } cases[] = {
        {"--timeout", "-1", timeout},      {"--timeout", "nan", timeout},  {"--timeout", "1s", timeout},
        {"--timeout", "", timeout},        {"--timeout", "-inf", timeout}, {"--clock", "inf", clock},
        {"--clock", "1e300", clock},       {"--clock", "1e-300", clock},   {"--clock", "0.5", clock},
        {"--clock", "10000000001", clock}, {"--clock", "nan", clock},      {"--clock", "0", clock},
    };
    for (const auto &c : cases) {
        const Result r = run({c.option, c.value, EZ80_HELLO_BIN});
        EXPECT_EQ(2, r.status) << c.option << " " << c.value;
        EXPECT_EQ("ez80run: " + c.option + " " + c.value + c.err + kUsage, r.err);
        EXPECT_EQ("", r.out);
    }
    for (const char *hz : {"1", "1e10"}) {
        const Result r = run({"--clock", hz, "--stats", EZ80_HELLO_BIN});
        EXPECT_EQ(0, r.status) << hz << r.err;
    }
}

// Each of these is no limit: the run ends as it would without it, on the
// board and in a CP/M run, however long the seconds are.
TEST(Limits, TimeoutsThatAreNoLimit) {
    const std::string loop = temp_path("loop.com");
    write_file(loop, "\x18\xFE");  // jr $
    for (const char *seconds : {"0", "inf", "1e10", "1e300", "1e400"}) {
        Result r = run({"--cpm", loop, "--timeout", seconds, "--max-cycles", "100000"});
        EXPECT_EQ(124, r.status) << seconds << r.err;
        EXPECT_EQ("--max-cycles 100000", stop_reason(r.err)) << seconds << r.err;
        r = run({"--timeout", seconds, EZ80_HELLO_BIN});
        EXPECT_EQ(0, r.status) << seconds << r.err;
        EXPECT_EQ("HALT with interrupts disabled", stop_reason(r.err)) << seconds << r.err;
    }
}

// A string without its '$' is printed up to the end of memory, once; a long
// print, or a program that prints in a loop, still ends at either limit.
TEST(Cpm, PrintsEndWithMemoryAndLetTheLimitsIn) {
    // ld c,9; ld de,FF00; call 5; jp 0: no '$' from FF00 on.
    const std::string to_the_end("\x0E\x09\x11\x00\xFF\xCD\x05\x00\xC3\x00\x00", 11);
    // The same from 0200: the timeout ends it within its first 4 KB.
    const std::string long_print("\x0E\x09\x11\x00\x02\xCD\x05\x00\xC3\x00\x00", 11);
    // ld a,'$'; ld (FF00),a; then for ever: ld c,9; ld de,F100; call 5.
    // Each call prints 3.5 KB in no cycles at all.
    const std::string loop("\x3E\x24\x32\x00\xFF\x0E\x09\x11\x00\xF1\xCD\x05\x00\x18\xF6", 15);
    const struct {
        std::string program;
        std::vector<std::string> limits;
        size_t printed;  // bytes, all 00
        int status;
        std::string reason;
    } cases[] = {
        {to_the_end, {"--timeout", "20"}, 0x100, 0, "the program's end"},
        {long_print, {"--timeout", "1e-9"}, 0xE00, 124, "--timeout 1e-09 s"},
        {loop, {"--timeout", "0.3"}, 0, 124, "--timeout 0.3 s"},
        {loop, {"--max-cycles", "300"}, 0, 124, "--max-cycles 300"},
    };
    const std::string com = temp_path("print.com");
    for (const auto &c : cases) {
        write_file(com, c.program);
        std::vector<std::string> args = {"--cpm", com};
        args.insert(args.end(), c.limits.begin(), c.limits.end());
        const Result r = run(args, "", 30);
        EXPECT_EQ(c.status, r.status) << c.reason << r.err;
        EXPECT_EQ(c.reason, stop_reason(r.err)) << r.err;
        if (c.printed) {
            EXPECT_EQ(c.printed, r.out.size()) << c.reason;
        }
        EXPECT_EQ(std::string::npos, r.out.find_first_not_of('\0')) << c.reason;
    }
}

}  // namespace
