// A halted CPU: the time it waits passes in chunks, cycle-exact against
// stepping, and a monitor waiting at its prompt costs next to no CPU.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

// Halted time passes in chunks that end where the timers tick; stepping
// takes the same time cycle by cycle. Timers of three speeds, one of
// which stops while the CPU waits: the same interrupts on the same cycles,
// so the same count latched at the end and the same timer state.
TEST(Idle, HaltedTimeInChunksIsCycleExact) {
    const std::string bin = test_program("idle.bin"), script = temp_path("every-cycle.script");
    write_file(script, "step 100000000\n");
    std::vector<Result> results;
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, {"--script", script, "--script-log", "/dev/null"}}) {
        std::vector<std::string> args = {"--stats", "--no-realtime"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(bin);
        Process p(args, "", true);  // the input stays open: the CPU idles
        results.push_back(p.finish(60, false));
        EXPECT_EQ(0, results.back().status) << results.back().err;
    }
    EXPECT_TRUE(std::regex_match(results[0].out, std::regex("([0-9A-F]{2} ){6}\r\n"))) << results[0].out;
    EXPECT_EQ(results[0].out, results[1].out);
    const Stats chunked = stats_of(results[0].err), stepped = stats_of(results[1].err);
    ASSERT_TRUE(chunked.found && stepped.found) << results[0].err << results[1].err;
    EXPECT_EQ(stepped.cycles, chunked.cycles);
    EXPECT_EQ(stepped.halted, chunked.halted);
    EXPECT_GT(chunked.halted, 100000u);
}

// The monitor waiting at its prompt on a terminal, paced to real time:
// halted until the next tick, it costs next to no CPU. SIGTERM then ends
// the run in order: statistics, the stop line, 128 + 15.
TEST(Idle, AWaitingMonitorSleeps) {
    Terminal t({"--stats"});
    ASSERT_TRUE(t.expect("> ")) << t.screen;
    // The CPU time of the 2 s of waiting alone, start-up left out.
    const auto cpu_seconds = [&] {
        std::istringstream stat(read_file("/proc/" + std::to_string(t.pid()) + "/stat"));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 15 && stat >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
        return ticks / double(sysconf(_SC_CLK_TCK));
    };
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(t.pid(), SIGTERM);
    EXPECT_EQ(128 + SIGTERM, t.finish(60));
    // Spinning through the halted cycles took about a fifth of a core;
    // under an instruction-set emulator everything costs several times more.
    EXPECT_LT(cpu, wall * (*EZ80RUN_EMULATOR ? 0.5 : 0.1)) << "wall " << wall;
    const size_t stats = t.screen.find("ez80run: "), stop = t.screen.find("ez80run: stopped: SIGTERM at PC ");
    EXPECT_NE(npos, t.screen.find(" halted) in ")) << t.screen;
    EXPECT_NE(npos, stop) << t.screen;
    EXPECT_LT(stats, stop);
}

}  // namespace
