// The plug-in core as a host sees it: binding, the step loop, bus dispatch
// with SRAM and chip selects, and reset.
#include <sys/wait.h>
#include <unistd.h>

#include "testhost.h"

using namespace testhost;

namespace {

constexpr int MEM_W = PERIF_MEM_WRITE, MEM_R = PERIF_MEM_READ, IO_W = PERIF_IO_WRITE, IO_R = PERIF_IO_READ;
constexpr int tag(int cs) { return PERIF_TAG_CS(cs); }

using CoreTest = PerifTest;

// ---------------------------------------------------------------- binding

TEST_F(CoreTest, BindingReturnsTheIntstateWordOnlyWhenAskedFor) {
    // With the last argument set, binding answers the address of the host's intstate word; with it
    // null, binding answers null. Both calls also show that rebinding in the same instance is
    // allowed.
    EXPECT_EQ(&host.intstate, api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, Host::step,
                                                  nullptr, Host::intstate_word));
    EXPECT_EQ(nullptr,
              api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, Host::step, nullptr, nullptr));
}

// -------------------------------------------------------------- step loop

TEST_F(CoreTest, ExecuteRunsOneStepAndAddsTheWaitCycles) {
    // One flash window read charges the reset wait states (4).
    EXPECT_EQ(5u + 4u, run_step({{{0x000123, 0, MEM_R}}, 5}));
    // host.steps counts calls of Host::step, so the result above came from exactly one step: 5
    // scripted cycles plus 4 wait cycles for the single read at 0x000123.
    EXPECT_EQ(1u, host.steps);
}

// The step's cycle count is read as uint32_t. 0xFFFFFFFF + 4 = 0x1_00000003, which keeps only 3 in
// 32 bits. A signed reading would have given -1 + 4.
TEST_F(CoreTest, StepCyclesAreTakenUnsignedAndWrap) {
    // 0xFFFFFFFF cycles plus 4 wait cycles is 3 modulo 2^32.
    EXPECT_EQ(3u, run_step({{{0x000123, 0, MEM_R}}, 0xFFFFFFFFu}));
}

// The read at 0x000100 happens outside any step. Its 4 wait cycles are not carried into the next
// step, which reports only its own 6.
TEST_F(CoreTest, WaitCyclesChargedBetweenStepsAreLost) {
    mem_read(0x000100);  // a host's memory view reading flash
    EXPECT_EQ(6u, run_step({{}, 6}));
}

// One row: the budget passed to perif_execute_cc, the cycles every step reports, and the expected
// step count and returned sum.
struct BudgetCase {
    uint32_t budget, cycles;
    unsigned steps;
    uint32_t result;
};
// Prints only the inputs, in hex, so a failing row is named by its budget and step size.
void PrintTo(const BudgetCase &c, std::ostream *os) {
    *os << std::hex << "budget 0x" << c.budget << ", steps of 0x" << c.cycles;
}

class BudgetTest : public PerifTest, public ::testing::WithParamInterface<BudgetCase> {};

// In a child with an alarm, so that a slice that never ends fails the row
// instead of hanging the test.
TEST_P(BudgetTest, ExecuteCcStepsUntilTheBudgetIsReached) {
    const BudgetCase c = GetParam();
    // With no script, every step in this row reports c.cycles.
    host.default_cycles = c.cycles;
    int out[2];
    ASSERT_EQ(0, pipe(out));
    // Flushes stdio before fork, so buffered output is not written a second time by the child.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_NE(-1, pid);
    // The child runs the slice under a 5-second alarm. It sends the returned sum and the step
    // count as two uint32_t through the pipe. _exit skips the child's atexit handlers and gtest
    // teardown.
    if (pid == 0) {
        alarm(5);
        const uint32_t seen[2] = {api.perif_execute_cc(c.budget), host.steps};
        _exit(write(out[1], seen, sizeof seen) == sizeof seen ? 0 : 1);
    }
    // Closing the parent's copy of the write end lets read return short if the child dies without
    // writing, instead of blocking.
    close(out[1]);
    uint32_t seen[2] = {};
    const ssize_t got = read(out[0], seen, sizeof seen);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An alarm kill leaves WIFEXITED false. A child that exits without writing leaves got short.
    // Either way the row fails here.
    ASSERT_TRUE(WIFEXITED(status) && got == ssize_t(sizeof seen)) << "perif_execute_cc never returned";
    // Worked rows: budget 10 with steps of 4 sums 4, 8, then 12, which is not below 10, so 3 steps
    // and 12. For 0xA0000000 with steps of 0x90000000, the second step wraps the sum to
    // 0x20000000, yet the slice still ends after 2 steps.
    EXPECT_EQ(c.result, seen[0]);
    EXPECT_EQ(c.steps, seen[1]);
}

// Where the sum passes 2^32 the slice still ends: the result is the sum
// modulo 2^32, the end test is not.
INSTANTIATE_TEST_SUITE_P(Budgets, BudgetTest,
                         ::testing::Values(BudgetCase{0, 4, 0, 0},    // nothing runs
                                           BudgetCase{1, 9, 1, 9},    // at least one step
                                           BudgetCase{10, 4, 3, 12},  // 4 + 4 + 4
                                           BudgetCase{12, 4, 3, 12},  // stops at equality
                                           BudgetCase{0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},
                                           BudgetCase{0xA0000000u, 0x90000000u, 2, 0x20000000u},
                                           BudgetCase{0xFFFFFFFFu, 0x80000000u, 2, 0},
                                           BudgetCase{0x80000001u, 0x80000000u, 2, 0},
                                           BudgetCase{0xFFFFFFFFu, 0xFFFFFFFEu, 2, 0xFFFFFFFCu}));

// With no step function bound, both entry points return 0 without calling anything.
TEST_F(CoreTest, NullStepFunctionRunsNothing) {
    api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, nullptr, nullptr, nullptr);
    EXPECT_EQ(0u, api.perif_execute());
    EXPECT_EQ(0u, api.perif_execute_cc(100));
    EXPECT_EQ(0u, host.steps);
}

// The first step unbinds the step function while it runs. perif_execute_cc(100) then returns after
// that step's 2 cycles instead of looping to 100.
TEST_F(CoreTest, ExecuteCcStopsWhenAStepUnbindsTheStepFunction) {
    Step s;
    s.cycles = 2;
    s.during = [this] {
        api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, nullptr, nullptr, nullptr);
    };
    host.script.push_back(s);
    EXPECT_EQ(2u, api.perif_execute_cc(100));
    EXPECT_EQ(1u, host.steps);
}

// A second step function for the rebinding tests: 7 cycles, counted.
unsigned other_steps;
// other_steps is a global because a plain function pointer can carry no state. RebindTest zeroes
// it for each test.
int other_step() {
    ++other_steps;
    return 7;
}

class RebindTest : public PerifTest {
protected:
    RebindTest() { other_steps = 0; }
    void bind_other() {
        api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, other_step, nullptr, nullptr);
    }
};

// The sum runs 2, then 9, 16, 23 under other_step. 23 is the first sum not below 20, so the slice
// ends after one host step and three other_step calls.
TEST_F(RebindTest, ExecuteCcSwitchesToAStepFunctionBoundByAStep) {
    Step s;
    s.cycles = 2;
    s.during = [this] { bind_other(); };
    host.script.push_back(s);
    EXPECT_EQ(2u + 7 + 7 + 7, api.perif_execute_cc(20));
    EXPECT_EQ(1u, host.steps);
    EXPECT_EQ(3u, other_steps);
}

// Same totals as above, so writing TMR0_CTL after the rebinding does not make the loop go back to
// Host::step.
TEST_F(RebindTest, ATimerWriteAfterTheRebindingDoesNotHideIt) {
    Step s;
    s.cycles = 2;
    s.during = [this] {
        bind_other();
        io_write(TMR0_CTL, 0x00);
    };
    host.script.push_back(s);
    EXPECT_EQ(2u + 7 + 7 + 7, api.perif_execute_cc(20));
    EXPECT_EQ(1u, host.steps);
    EXPECT_EQ(3u, other_steps);
}

// The nested perif_execute_cc(5) runs other_step once: 7 is not below 5, so inner is 7. The outer
// loop still makes its own three calls, giving four in all.
TEST_F(RebindTest, ANestedExecuteCcAfterTheRebindingDoesNotHideIt) {
    uint32_t inner = 0;
    Step s;
    s.cycles = 2;
    s.during = [&] {
        bind_other();
        inner = api.perif_execute_cc(5);
    };
    host.script.push_back(s);
    EXPECT_EQ(2u + 7 + 7 + 7, api.perif_execute_cc(20));
    EXPECT_EQ(7u, inner);
    EXPECT_EQ(1u, host.steps);
    EXPECT_EQ(4u, other_steps);
}

// Each unscripted step reports 4. Inner: 4, 8, 12, which is three steps. Outer: 3 from the
// scripted step, then 7, then 11, which is two more. That makes 1 + 3 + 2 = 6 host steps, and
// neither sum includes the other's cycles.
TEST_F(CoreTest, NestedExecuteCcCountsOnlyTowardsItsOwnSum) {
    uint32_t inner = 0;
    Step s;
    s.cycles = 3;
    s.during = [&] { inner = api.perif_execute_cc(10); };
    host.script.push_back(s);
    EXPECT_EQ(3u + 4 + 4, api.perif_execute_cc(10));
    EXPECT_EQ(4u + 4 + 4, inner);
    EXPECT_EQ(6u, host.steps);
}

// The nested perif_execute runs one step of 4. The outer sum is 3, 7, 11, so the host steps are 1
// + 1 + 2 = 4.
TEST_F(CoreTest, NestedExecuteCountsOnlyTowardsItsOwnResult) {
    uint32_t inner = 0;
    Step s;
    s.cycles = 3;
    s.during = [&] { inner = api.perif_execute(); };
    host.script.push_back(s);
    EXPECT_EQ(3u + 4 + 4, api.perif_execute_cc(10));
    EXPECT_EQ(4u, inner);
    EXPECT_EQ(4u, host.steps);
}

// ------------------------------------------------------------ bus dispatch

TEST_F(CoreTest, SramReadsComeBackSignExtended) {
    // SRAM keeps only the low byte and reads it back sign-extended. So 0x80 reads -128, and 0x1234
    // stores and reads 0x34.
    const struct { int stored, read; } cases[] = {{0x00, 0}, {0x7F, 127}, {0x80, -128}, {0xFF, -1}, {0x1234, 0x34}};
    for (const auto &c : cases) {
        mem_write(0xFFE010, c.stored);
        EXPECT_EQ(c.read, mem_read(0xFFE010)) << c.stored;
    }
    EXPECT_EQ(0, api.mac4ez80dll(0xFFFFFF, 0x55, MEM_W));
    EXPECT_EQ(0x55, mem_read(0xFFFFFF));
    EXPECT_TRUE(host.forwarded.empty());
}

// After reset the SRAM window starts at 0xFFE000. One byte below it, the access is passed on with
// chip select 0's tag, since CS0 covers that bank after reset.
TEST_F(CoreTest, SramWindowEdgesAfterReset) {
    mem_write(0xFFE000, 0x12);
    EXPECT_EQ(0x12, mem_read(0xFFE000));
    // Bits above 23 are dropped before the window test, so this address lands on 0xFFE000.
    EXPECT_EQ(0x12, mem_read(0x7FFFE000)) << "bits above 23 are not part of a memory address";
    host.forward_answer = 0x99;
    EXPECT_EQ(0x99, mem_read(0xFFDFFF));
    ASSERT_EQ(1u, host.forwarded.size());
    EXPECT_EQ((Access{0xFFDFFF, 0, MEM_R | tag(0)}), host.forwarded[0]);
}

// RAM_ADDR_U moves the window's upper byte to 0x12 without clearing the SRAM. The old address
// 0xFFE000 is then passed on like any other memory address.
TEST_F(CoreTest, SramFollowsRamAddrUAndKeepsItsContents) {
    mem_write(0xFFE000, 0x5A);
    io_write(RAM_ADDR_U, 0x12);
    EXPECT_EQ(0x12, io_read(RAM_ADDR_U));
    EXPECT_EQ(0x5A, mem_read(0x12E000));
    mem_read(0xFFE000);
    ASSERT_EQ(1u, host.forwarded.size());
    EXPECT_EQ(MEM_R | tag(0), host.forwarded[0].kind);
}

// Writing 0x7F leaves RAM_CTL at 0, which disables SRAM. Writing 0xFF keeps only bit 7 and
// re-enables it with its contents intact.
TEST_F(CoreTest, RamCtlKeepsOnlyTheEnableBit) {
    mem_write(0xFFE000, 0x5A);
    io_write(RAM_CTL, 0x7F);
    EXPECT_EQ(0x00, io_read(RAM_CTL));
    mem_read(0xFFE000);
    EXPECT_EQ(1u, host.forwarded.size()) << "no address is SRAM while it is disabled";
    io_write(RAM_CTL, 0xFF);
    EXPECT_EQ(0x80, io_read(RAM_CTL));
    EXPECT_EQ(0x5A, mem_read(0xFFE000));
}

// run_step with 0 scripted cycles returns only the wait cycles. 0 shows the SRAM window, now
// 0x01E000..0x01FFFF, won over the flash window; 4 shows 0x01DFFF is still flash.
TEST_F(CoreTest, SramWinsOverTheFlashWindow) {
    io_write(RAM_ADDR_U, 0x01);  // bank 1 lies in the flash window after reset
    mem_write(0x01E000, 0x77);
    EXPECT_EQ(0x77, mem_read(0x01E000));
    EXPECT_EQ(0u, run_step({{{0x01FFFF, 0, MEM_R}}, 0}));  // SRAM: no wait states
    EXPECT_EQ(4u, run_step({{{0x01DFFF, 0, MEM_R}}, 0}));  // flash window
    EXPECT_TRUE(host.forwarded.empty());
}

// Every address in 0x000000..0x01FFFF is answered inside perif. The first address past it reaches
// the chip selects and the next handler.
TEST_F(CoreTest, FlashWindowComesBeforeTheChipSelects) {
    for (int a : {0x000000, 0x00FFFF, 0x010000, 0x01FFFF}) mem_read(a);
    EXPECT_TRUE(host.forwarded.empty());
    mem_read(0x020000);
    EXPECT_EQ(1u, host.forwarded.size());
}

// Chip-select registers: {port, value} writes, then accesses and the kind
// each one is passed on with (INTERNAL: answered inside perif).
constexpr int INTERNAL = 0x7FFFFFFF;
// name becomes the test's name; writes are {port, value} pairs done first; each access is paired
// with the kind expected at the next handler, or INTERNAL.
struct DispatchCase {
    const char *name;
    std::vector<std::pair<int, int>> writes;
    std::vector<std::pair<Access, int>> accesses;
};

class DispatchTest : public PerifTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, AccessIsPassedOnWithItsTag) {
    const DispatchCase &c = GetParam();
    for (auto [port, value] : c.writes) io_write(port, value);
    for (auto [a, kind] : c.accesses) {
        // Cleared per access, so each check sees only the forwarding caused by that one access.
        host.forwarded.clear();
        host.forward_answer = -5;
        const int r = api.mac4ez80dll(a.address, a.data, a.kind);
        if (kind == INTERNAL) {
            EXPECT_TRUE(host.forwarded.empty()) << std::hex << a.address;
            continue;
        }
        ASSERT_EQ(1u, host.forwarded.size()) << std::hex << a.address;
        EXPECT_EQ((Access{a.address, a.data, kind}), host.forwarded[0]);
        EXPECT_EQ(-5, r) << "the next handler's answer comes back unchanged";
    }
}

// After reset, CS0 tags every forwarded memory address and I/O goes untagged. In
// LowestNumberedWins, CS1 also claims 0x10..0x1F, but enabled CS0 still wins. In the I/O case,
// 0x10500 is tagged because only address bits 15..8 are compared with the stored byte.
INSTANTIATE_TEST_SUITE_P(
    ChipSelects, DispatchTest,
    ::testing::Values(DispatchCase{"ResetState",
                                   {},
                                   {{{0x020000, 0, MEM_R}, MEM_R | tag(0)},
                                    {{0x123456, 0x1AB, MEM_W}, MEM_W | tag(0)},
                                    {{0x0123, 7, IO_W}, IO_W},
                                    {{0x0000, 0, IO_R}, IO_R},
                                    {{0x007F, 0, IO_R}, IO_R}}},
                      DispatchCase{"LowestNumberedWins",
                                   {{CS1_LBR, 0x10}, {CS1_UBR, 0x1F}, {CS1_CTL, 0x08}},
                                   {{{0x150000, 0, MEM_R}, MEM_R | tag(0)}}},
                      DispatchCase{"SecondAfterFirstIsOff",
                                   {{CS1_LBR, 0x10}, {CS1_UBR, 0x1F}, {CS1_CTL, 0x08}, {CS0_CTL, 0x00}},
                                   {{{0x150000, 0, MEM_R}, MEM_R | tag(1)},
                                    {{0x1FFFFF, 0, MEM_W}, MEM_W | tag(1)},
                                    {{0x0FFFFF, 0, MEM_R}, MEM_R},
                                    {{0x200000, 0, MEM_R}, MEM_R}}},
                      DispatchCase{"LowerBoundAboveUpperMatchesNothing",
                                   {{CS0_CTL, 0x00}, {CS2_LBR, 0x30}, {CS2_UBR, 0x20}, {CS2_CTL, 0x08}},
                                   {{{0x250000, 0, MEM_R}, MEM_R}, {{0x300000, 0, MEM_R}, MEM_R}}},
                      DispatchCase{
                          "DisabledChipSelectMatchesNothing", {{CS0_CTL, 0xE0}}, {{{0x400000, 0, MEM_R}, MEM_R}}},
                      DispatchCase{"IoChipSelectUsesTheUpperByteOnly",
                                   {{CS2_LBR, 0x05}, {CS2_UBR, 0x00}, {CS2_CTL, 0x18}},
                                   {{{0x0500, 0x12, IO_W}, IO_W | tag(2)},
                                    {{0x05FF, 0, IO_R}, IO_R | tag(2)},
                                    {{0x0600, 0, IO_R}, IO_R},
                                    {{0x10500, 0, IO_R}, IO_R | tag(2)},
                                    {{0x050000, 0, MEM_R}, MEM_R | tag(0)}}},
                      DispatchCase{"InternalPortsNeverReachTheChipSelects",
                                   {{CS2_LBR, 0x00}, {CS2_CTL, 0x18}, {CS3_LBR, 0x01}, {CS3_CTL, 0x18}},
                                   {{{0x0080, 0, IO_R}, INTERNAL},
                                    {{0x00FF, 0, IO_R}, INTERNAL},
                                    {{0x0180, 0, IO_R}, IO_R | tag(3)},
                                    {{0x0020, 0, IO_R}, IO_R | tag(2)}}},
                      DispatchCase{"MemoryChipSelectIgnoresIo", {}, {{{0x0000, 0, IO_W}, IO_W}}}),
    [](const auto &info) { return std::string(info.param.name); });

// Bit 8 of each written value is dropped. All eight low bits read back, unlike RAM_CTL, which
// keeps only its enable bit.
TEST_F(CoreTest, ChipSelectAndRamRegistersReadBackUnmasked) {
    for (int port = CS0_LBR; port <= CS3_CTL; ++port) {
        io_write(port, 0x100 | (port ^ 0x5A));
        EXPECT_EQ(port ^ 0x5A, io_read(port)) << std::hex << port;
    }
    io_write(RAM_ADDR_U, 0x3C);
    EXPECT_EQ(0x3C, io_read(RAM_ADDR_U));
}

// Every listed port accepts a write, reads 0, and causes neither forwarding nor an interrupt
// request.
TEST_F(CoreTest, UnmodelledPortsReadZeroAndReachNoOne) {
    std::vector<int> ports = {0xA6, 0xA7, 0xB6, 0xB7};
    for (int p = 0x92; p <= 0x95; ++p) ports.push_back(p);
    for (int p = 0xBD; p <= 0xBF; ++p) ports.push_back(p);
    for (int p = 0xC8; p <= 0xCF; ++p) ports.push_back(p);
    for (int p = 0xD8; p <= 0xF4; ++p) ports.push_back(p);
    for (int p : ports) {
        EXPECT_EQ(0, api.mac4ez80dll(p, 0xFF, IO_W)) << std::hex << p;
        EXPECT_EQ(0, io_read(p)) << std::hex << p;
    }
    EXPECT_TRUE(host.forwarded.empty());
    EXPECT_TRUE(host.interrupts.empty());
}

// For a kind outside 0..3, nothing is changed or passed on. SRAM keeps 0x44, and CS0_LBR keeps its
// reset value 0 despite the write of 0x11.
TEST_F(CoreTest, KindsOutsideZeroToThreeAnswerZeroAndReachNoOne) {
    host.forward_answer = 9;
    mem_write(0xFFE000, 0x44);
    for (int kind : {4, 5, 7, 0x80, 0x7FFFFFFF, -1, int(0x80000001u)}) {
        EXPECT_EQ(0, api.mac4ez80dll(0xFFE000, 0x11, kind)) << kind;
        EXPECT_EQ(0, api.mac4ez80dll(0x100000, 0x11, kind)) << kind;
        EXPECT_EQ(0, api.mac4ez80dll(CS0_LBR, 0x11, kind)) << kind;
    }
    EXPECT_TRUE(host.forwarded.empty());
    EXPECT_EQ(0x44, mem_read(0xFFE000));
    EXPECT_EQ(0x00, io_read(CS0_LBR));
}

// With no next handler bound, every access that would have been passed on answers 0.
TEST_F(CoreTest, NullNextHandlerAnswersZero) {
    api.perifmacfuncset(nullptr, nullptr, Host::intreq, Host::reset, Host::step, nullptr, nullptr);
    EXPECT_EQ(0, mem_read(0x400000));
    EXPECT_EQ(0, api.mac4ez80dll(0x0500, 1, IO_W));
    EXPECT_EQ(0, io_read(0x0020));
}

// ------------------------------------------------------------------ reset

TEST_F(CoreTest, ResetRestoresCoreRegistersAndClearsSram) {
    mem_write(0xFFE010, 0x55);
    io_write(RAM_ADDR_U, 0x12);
    io_write(CS0_CTL, 0x00);
    for (int port = CS1_LBR; port <= CS3_CTL; ++port) io_write(port, 0xFF);
    io_write(RAM_CTL, 0x00);
    host.reset_result = 7;
    // perif_reset returns whatever the host's reset function returned: 7 here, -3 below.
    EXPECT_EQ(7, api.perif_reset());
    EXPECT_EQ(1u, host.reset_calls);
    // Expected reset values for the contiguous ports CS0_LBR..RAM_ADDR_U. CS0 reads 0x00, 0xFF,
    // 0xE8; CS1..CS3 read zero; RAM_CTL reads 0x80; RAM_ADDR_U reads 0xFF.
    const int expected[] = {0x00, 0xFF, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF};
    for (int port = CS0_LBR; port <= RAM_ADDR_U; ++port)
        EXPECT_EQ(expected[port - CS0_LBR], io_read(port)) << std::hex << port;
    EXPECT_EQ(0, mem_read(0xFFE010));
    mem_read(0x400000);
    ASSERT_EQ(1u, host.forwarded.size()) << "the callback table survives a reset";
    EXPECT_EQ(MEM_R | tag(0), host.forwarded[0].kind);
    host.reset_result = -3;
    EXPECT_EQ(-3, api.perif_reset());
    EXPECT_EQ(2u, host.reset_calls);
}

// With no reset function bound, perif_reset still resets the core, clearing SRAM, and returns 0.
TEST_F(CoreTest, ResetWithoutResetFunctionStillResets) {
    api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, nullptr, Host::step, nullptr, nullptr);
    mem_write(0xFFE000, 0x55);
    EXPECT_EQ(0, api.perif_reset());
    EXPECT_EQ(0, mem_read(0xFFE000));
}

// Ports 0x80..0xFF read at load must match the same reads after perif_reset, so the freshly loaded
// state is the reset state.
TEST_F(CoreTest, LoadStateEqualsResetState) {
    std::vector<int> at_load;
    for (int port = 0x80; port <= 0xFF; ++port)
        if (port != 0xBB && port != 0xBC && port != 0xC0 && port != 0xD0 && port != 0xF6 &&
            port != 0xFB)  // reads with side effects
            at_load.push_back(io_read(port));
    api.perif_reset();
    std::vector<int> after_reset;
    for (int port = 0x80; port <= 0xFF; ++port)
        if (port != 0xBB && port != 0xBC && port != 0xC0 && port != 0xD0 && port != 0xF6 && port != 0xFB)
            after_reset.push_back(io_read(port));
    EXPECT_EQ(at_load, after_reset);
}

}  // namespace
