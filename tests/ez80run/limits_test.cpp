// ez80run's limits and rates: every --timeout of 0 or more either limits
// the run or is none, --clock stays within the range where times and
// statistics mean something, and a CP/M program cannot keep the harness
// from looking at either limit.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using namespace ez80test;

const std::string kUsage = "Try 'ez80run --help'.\n";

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
