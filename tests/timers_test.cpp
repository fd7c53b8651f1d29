// The reload timers as firmware and the host see them: the registers at
// ports 0x80..0x91, ticks clocked from the cycles of the steps, the end of
// a count, and the timer interrupts meeting the interrupt rule.
#include <stdio.h>

#include "testhost.h"

using namespace testhost;

namespace {

constexpr int IO_W = PERIF_IO_WRITE;

class TimersTest : public PerifTest {
protected:
    static constexpr int kStride = TMR1_CTL - TMR0_CTL;
    static int ctl_port(int n) { return TMR0_CTL + kStride * n; }
    void ctl(int n, int value) { io_write(ctl_port(n), value); }
    int ctl(int n) { return io_read(ctl_port(n)); }
    void reload(int n, int value) {
        io_write(TMR0_RR_L + kStride * n, value & 0xFF);
        io_write(TMR0_RR_H + kStride * n, value >> 8);
    }
    int counter(int n) { return io_read(TMR0_DR_L + kStride * n) | io_read(TMR0_DR_H + kStride * n) << 8; }
    void steps(unsigned k, uint32_t cycles) {
        for (unsigned i = 0; i < k; ++i) run_step({{}, cycles});
    }
};

// ------------------------------------------------------------- registers

TEST_F(TimersTest, ReloadValueReachesTheCounterOnlyThroughCtlBit1) {
    for (int n = 0; n < 6; ++n) reload(n, 0x1200 + 0x11 * n);
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(0, counter(n)) << "writing the reload value leaves the counter, timer " << n;
        ctl(n, 0xA0);  // bits 5 and 7 are only stored
        EXPECT_EQ(0xA0, ctl(n));
        EXPECT_EQ(0, counter(n));
        ctl(n, 0xA2);
        EXPECT_EQ(0xA2, ctl(n));
        EXPECT_EQ(0x1200 + 0x11 * n, counter(n)) << "timer " << n;
    }
    // Each half of the reload value is written on its own.
    io_write(TMR0_RR_L, 0x77);
    ctl(0, 0x02);
    EXPECT_EQ(0x1277, counter(0));
    io_write(TMR0_RR_H, 0x34);
    ctl(0, 0x02);
    EXPECT_EQ(0x3477, counter(0));
    EXPECT_EQ(0x1211, counter(1)) << "the other timers keep their counters";
    EXPECT_TRUE(host.interrupts.empty());
}

TEST_F(TimersTest, EndOfCountShowsOnNoPort) {
    ctl(0, 0x01);  // counter 0, single pass: the count ends at the first tick
    steps(1, 4);
    for (int port = TMR0_CTL; port < PA_DR; ++port) EXPECT_EQ(0, io_read(port)) << std::hex << port;
}

// ----------------------------------------------------------------- ticks

struct DivisorCase {
    int ctl;
    uint32_t divisor;
};

class DivisorTest : public TimersTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(DivisorTest, TicksOnceTheDivisorHasPassedAndAtMostOncePerStep) {
    const DivisorCase c = GetParam();
    reload(2, 100);
    ctl(2, c.ctl | 0x02);
    steps(1, c.divisor - 1);
    EXPECT_EQ(100, counter(2));
    steps(1, 1);
    EXPECT_EQ(99, counter(2)) << "cycles accumulate over steps without a tick";
    steps(1, 20 * c.divisor);
    EXPECT_EQ(98, counter(2)) << "one tick per update, the surplus is not carried";
    steps(1, c.divisor - 1);
    EXPECT_EQ(98, counter(2));
}

// Divisor field in bits 4..3; bit 2 is count-through-zero, not the divisor.
INSTANTIATE_TEST_SUITE_P(Fields, DivisorTest,
                         ::testing::Values(DivisorCase{0x01, 4}, DivisorCase{0x05, 4}, DivisorCase{0x09, 16},
                                           DivisorCase{0x11, 64}, DivisorCase{0x19, 256}),
                         [](const auto &info) {
                             char name[16];
                             snprintf(name, sizeof name, "Ctl%02X", info.param.ctl);
                             return std::string(name);
                         });

TEST_F(TimersTest, OneTickStampSharedByAllTimers) {
    reload(0, 1000);
    reload(1, 1000);
    ctl(0, 0x03);  // 4 cycles per tick
    ctl(1, 0x0B);  // 16 cycles per tick
    steps(10, 8);
    EXPECT_EQ(990, counter(0));
    EXPECT_EQ(1000, counter(1)) << "timer 0 moves the stamp before 16 cycles pass";
    ctl(0, 0x00);  // stop timer 0
    steps(1, 8);
    EXPECT_EQ(1000, counter(1));
    steps(1, 8);
    EXPECT_EQ(999, counter(1));
    EXPECT_EQ(990, counter(0)) << "a stopped timer does not count";
}

TEST_F(TimersTest, TimerStartedAfterALongIdleTicksAtTheFirstUpdate) {
    steps(3, 1000);
    reload(4, 5);
    // Started by the instruction itself: its own update already ticks.
    run_step({{{ctl_port(4), 0x1B, IO_W}}, 1});  // 256 cycles per tick
    EXPECT_EQ(4, counter(4));
    steps(1, 255);
    EXPECT_EQ(4, counter(4));
}

TEST_F(TimersTest, TicksGoOnWhenTheCycleCountWraps) {
    reload(0, 0x1000);
    ctl(0, 0x03);
    steps(1, 0xFFFFFFF8u);
    EXPECT_EQ(0x0FFF, counter(0));
    steps(1, 0x10);  // the count wraps to 8, past the stamp by 16
    EXPECT_EQ(0x0FFE, counter(0));
    steps(1, 0xFFFFFFF6u);  // the stamp lands two below the wrap
    EXPECT_EQ(0x0FFD, counter(0));
    steps(1, 3);  // the count wraps to 1: 3 cycles since the stamp
    EXPECT_EQ(0x0FFD, counter(0));
    steps(1, 1);
    EXPECT_EQ(0x0FFC, counter(0));
    steps(4, 4);
    EXPECT_EQ(0x0FF8, counter(0));
}

TEST_F(TimersTest, ResetStopsTheTimersAndRestartsTheClock) {
    for (int n = 0; n < 6; ++n) {
        reload(n, 0x4321);
        ctl(n, 0xDB);
    }
    steps(5, 1000);
    api.perif_reset();
    for (int n = 0; n < 6; ++n) {
        EXPECT_EQ(0, ctl(n)) << n;
        EXPECT_EQ(0, counter(n)) << n;
    }
    // Both the cycle count and the stamp restart from 0: 255 cycles are
    // not yet a tick of 256. A timer left running by the reset would move
    // the stamp at every step and starve this one.
    reload(0, 10);
    ctl(0, 0x1B);
    steps(1, 255);
    EXPECT_EQ(10, counter(0));
    steps(1, 1);
    EXPECT_EQ(9, counter(0));
    for (int n = 1; n < 6; ++n) {
        ctl(n, 0x02);
        EXPECT_EQ(0, counter(n)) << "reload value cleared, timer " << n;
    }
    EXPECT_TRUE(host.interrupts.empty());
}

TEST_F(TimersTest, SlicesTickAtTheSameStepsAsSingleSteps) {
    reload(0, 1000);
    ctl(0, 0x03);  // 4 cycles per tick
    host.default_cycles = 3;
    EXPECT_EQ(30u, api.perif_execute_cc(30));  // ticks at 6, 12, .. 30
    EXPECT_EQ(995, counter(0));
    EXPECT_EQ(9u, api.perif_execute_cc(7));  // 33, 36 (tick), 39
    EXPECT_EQ(994, counter(0));
    EXPECT_EQ(3u, api.perif_execute_cc(1));  // 42: a tick the slice boundary did not delay
    EXPECT_EQ(993, counter(0));
    EXPECT_EQ(3u, api.perif_execute());  // 45
    EXPECT_EQ(993, counter(0));
    EXPECT_EQ(3u, api.perif_execute_cc(2));  // 48
    EXPECT_EQ(992, counter(0));
}

TEST_F(TimersTest, ResetInsideASliceRestartsTheClockFromTheResettingStep) {
    host.script.push_back({{}, 4});
    host.script.push_back({{}, 4});
    Step s;
    s.cycles = 4;
    s.during = [this] {  // at cycle 8
        api.perif_reset();
        reload(0, 10);
        ctl(0, 0x1B);  // 256 cycles per tick
    };
    host.script.push_back(s);
    EXPECT_EQ(260u, api.perif_execute_cc(260));
    EXPECT_EQ(65u, host.steps);
    EXPECT_EQ(10, counter(0)) << "252 cycles since the reset";
    run_step({{}, 4});
    EXPECT_EQ(9, counter(0));
}

TEST_F(TimersTest, NestedSliceCyclesClockTheTimers) {
    reload(0, 1000);
    ctl(0, 0x0B);  // 16 cycles per tick
    Step s;
    s.cycles = 3;
    s.during = [this] { api.perif_execute_cc(20); };  // 5 steps of 4 from cycle 0: a tick at 16
    host.script.push_back(s);
    EXPECT_EQ(3u + 4 + 4 + 4, api.perif_execute_cc(15));  // ends at 35: a tick at 35 (19 since 16)
    EXPECT_EQ(998, counter(0));
    EXPECT_EQ(4u, api.perif_execute());  // 39
    EXPECT_EQ(998, counter(0));
}

// ---------------------------------------------------------- end of count

struct EndCase {
    const char *name;
    int timer;
    int reload;
    std::vector<int> ctl_writes;
    unsigned ticks;
    int ctl_after, counter_after;
    std::vector<int> interrupts;
};

class EndOfCountTest : public TimersTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfCountTest, CountEndsStopsReloadsAndRequests) {
    const EndCase &c = GetParam();
    reload(c.timer, c.reload);
    for (int v : c.ctl_writes) ctl(c.timer, v);
    const int last = c.ctl_writes.back();
    steps(c.ticks, 4u << (2 * ((last >> 3) & 3)));
    EXPECT_EQ(c.ctl_after, ctl(c.timer));
    EXPECT_EQ(c.counter_after, counter(c.timer));
    EXPECT_EQ(c.interrupts, host.interrupts);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EndOfCountTest,
    ::testing::Values(EndCase{"SinglePassReloadsAndStops", 0, 3, {0x43}, 5, 0x42, 3, {0x0A}},
                      EndCase{"SinglePassWithoutReloadStaysAtZero", 1, 3, {0x02, 0x41}, 5, 0x40, 0, {0x0C}},
                      EndCase{"CounterAtZeroEndsAtTheFirstTick", 2, 0x10, {0x41}, 1, 0x40, 0, {0x0E}},
                      EndCase{"NoRequestWithoutBit6", 3, 2, {0x03}, 3, 0x02, 2, {}},
                      EndCase{"ContinuousReloadZeroEndsAtEveryTick", 4, 0, {0x51}, 3, 0x51, 0, {0x12, 0x12, 0x12}},
                      EndCase{"ContinuousPeriodIsTheReloadValue", 5, 2, {0x53}, 5, 0x53, 1, {0x14, 0x14}},
                      EndCase{"ThroughZeroDoesNotEnd", 0, 0, {0x45}, 2, 0x45, 0xFFFE, {}},
                      EndCase{"ContinuousThroughZeroEndsEvery65536Ticks", 1, 0, {0x57}, 65536, 0x57, 0, {0x0C}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TimersTest, RequestComesAfterTheStopAndBeforeTheReload) {
    reload(3, 1);
    ctl(3, 0x43);
    int ctl_seen = -1, counter_seen = -1;
    host.on_interrupt = [&](int) {
        ctl_seen = ctl(3);
        counter_seen = counter(3);
    };
    steps(1, 4);
    EXPECT_EQ((std::vector<int>{0x10}), host.interrupts);
    EXPECT_EQ(0x42, ctl_seen);
    EXPECT_EQ(0, counter_seen);
    EXPECT_EQ(1, counter(3));
}

unsigned seven_steps;
int seven_cycle_step() {
    ++seven_steps;
    return 7;
}

TEST_F(TimersTest, ASliceGoesOnWithAStepFunctionBoundByTheTimerRequest) {
    seven_steps = 0;
    reload(0, 1);
    ctl(0, 0x43);  // single pass, interrupts on, 4 cycles per tick
    host.on_interrupt = [this](int) {
        api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, seven_cycle_step, nullptr, nullptr);
    };
    EXPECT_EQ(4u + 14 * 7, api.perif_execute_cc(100));
    EXPECT_EQ((std::vector<int>{0x0A}), host.interrupts);
    EXPECT_EQ(1u, host.steps);
    EXPECT_EQ(14u, seven_steps);
}

TEST_F(TimersTest, RestartedSinglePassTimerCountsAgain) {
    reload(0, 2);
    ctl(0, 0x43);
    steps(4, 4);
    EXPECT_EQ(1u, host.interrupts.size());
    ctl(0, 0x41);  // the counter already holds the reload value
    steps(4, 4);
    EXPECT_EQ(2u, host.interrupts.size());
    EXPECT_EQ(0x40, ctl(0));
}

// ----------------------------------------------------- interrupt rule

struct SameUpdateCase {
    std::vector<std::pair<int, int>> timers;  // {timer, TMRn_CTL}, all ending at one tick
    std::vector<int> passed;
};

class SameUpdateTest : public TimersTest, public ::testing::WithParamInterface<SameUpdateCase> {};

TEST_P(SameUpdateTest, OnlyTheLowestNumberedRequestPasses) {
    for (auto [n, v] : GetParam().timers) {
        reload(n, 1);
        ctl(n, v);
    }
    steps(1, 4);
    EXPECT_EQ(GetParam().passed, host.interrupts);
    for (auto [n, v] : GetParam().timers) EXPECT_EQ(v & ~1, ctl(n)) << "every count ended, timer " << n;
    // The next step starts afresh.
    host.interrupts.clear();
    for (auto [n, v] : GetParam().timers) ctl(n, v);
    steps(1, 4);
    EXPECT_EQ(GetParam().passed, host.interrupts);
}

INSTANTIATE_TEST_SUITE_P(
    Timers, SameUpdateTest,
    ::testing::Values(SameUpdateCase{{{1, 0x43}, {3, 0x43}}, {0x0C}}, SameUpdateCase{{{5, 0x43}, {2, 0x43}}, {0x0E}},
                      SameUpdateCase{{{0, 0x43}, {1, 0x43}, {2, 0x43}, {3, 0x43}, {4, 0x43}, {5, 0x43}}, {0x0A}},
                      // A timer without bit 6 ends silently and blocks nothing.
                      SameUpdateCase{{{1, 0x03}, {3, 0x43}, {4, 0x43}}, {0x10}}));

TEST_F(TimersTest, RequestsFollowTheInterruptStateWord) {
    reload(0, 1);
    ctl(0, 0x53);              // continuous, every 64 cycles
    host.intstate = 1u << 22;  // low 22 bits clear: every request is dropped
    steps(1, 64);
    EXPECT_TRUE(host.interrupts.empty());
    EXPECT_EQ(0x53, ctl(0)) << "the timer runs on regardless";
    host.intstate = 1;
    steps(1, 64);
    EXPECT_EQ((std::vector<int>{0x0A}), host.interrupts);
}

}  // namespace
