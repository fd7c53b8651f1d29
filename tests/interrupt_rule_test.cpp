// The one interrupt rule: the host's intstate word, and the pending vector
// within a step and between steps. SPI (0x1E) and GPIO port B pin 0
// (0x40) and pin 7 (0x4E) serve as requesters.
#include <unistd.h>

#include "testhost.h"

using namespace testhost;

namespace {

class InterruptRuleTest : public PerifTest {
protected:
    void SetUp() override {
        io_write(SPI_CTL, 0x80);  // SPI interrupt enabled
        io_write(PB_DDR, 0xFF);   // port B: all pins mismatch interrupts, DR 0
        io_write(PB_ALT1, 0xFF);
        io_write(PB_ALT2, 0xFF);
    }
    void spi() {  // requests 0x1E
        for (int i = 0; i < 8; ++i) api.perifspimisocall(0);
    }
    void gpio(int pin) { api.perifgpiocall(1, 1 << pin, 0); }  // 0x40 + 2 * pin
    void step_with(std::function<void()> during) {
        Step s;
        s.during = std::move(during);
        run_step(std::move(s));
    }
};

TEST_F(InterruptRuleTest, FirstRequestAfterLoadPasses) {
    gpio(7);
    EXPECT_EQ((std::vector<int>{0x4E}), host.interrupts);
}

TEST_F(InterruptRuleTest, WithinAStepOnlyVectorsNotAboveTheLastPassedGetThrough) {
    step_with([this] {
        gpio(0);  // 0x40 passes: first in the step
        spi();    // 0x1E passes: lower
        gpio(0);  // 0x40 is above 0x1E
        spi();    // 0x1E again passes again
        gpio(7);
    });
    EXPECT_EQ((std::vector<int>{0x40, 0x1E, 0x1E}), host.interrupts);
}

TEST_F(InterruptRuleTest, HostCallsBetweenStepsCompeteWithTheLastStep) {
    step_with([this] { spi(); });
    gpio(0);  // 0x40 > 0x1E left by the step
    EXPECT_EQ((std::vector<int>{0x1E}), host.interrupts);
    api.perif_execute();  // a step that passes nothing
    gpio(0);
    spi();  // lower than 0x40: passes
    gpio(7);
    EXPECT_EQ((std::vector<int>{0x1E, 0x40, 0x1E}), host.interrupts);
}

TEST_F(InterruptRuleTest, ZeroBudgetAndResetKeepThePendingVector) {
    step_with([this] { spi(); });
    EXPECT_EQ(0u, api.perif_execute_cc(0));
    api.perif_reset();
    SetUp();  // reset cleared the registers
    gpio(0);
    EXPECT_EQ((std::vector<int>{0x1E}), host.interrupts);
}

TEST_F(InterruptRuleTest, ClearedLow22BitsDropRequestsAndClearThePendingVector) {
    step_with([this] { spi(); });
    for (uint32_t word : {0u, 1u << 22, 0xFFC00000u}) {
        host.intstate = word;
        spi();
        gpio(0);
    }
    EXPECT_EQ((std::vector<int>{0x1E}), host.interrupts);
    host.intstate = 1u << 21;
    gpio(7);  // the drop cleared the pending vector: first again
    EXPECT_EQ((std::vector<int>{0x1E, 0x4E}), host.interrupts);
}

TEST_F(InterruptRuleTest, DropInsideAStepLetsTheNextRequestPassAsFirst) {
    step_with([this] {
        spi();
        host.intstate = 0;
        spi();
        host.intstate = 1;
        gpio(7);
    });
    EXPECT_EQ((std::vector<int>{0x1E, 0x4E}), host.interrupts);
}

TEST_F(InterruptRuleTest, TimerRequestAfterAFlashRequestInTheSameStepIsNotPassed) {
    char path[] = "/tmp/ez80rule-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_NE(nullptr, api.perifinternalflashpathset(path));
    io_write(FLASH_IRQ, 0x40);  // error interrupt enabled; block 0 is protected
    io_write(TMR0_RR_L, 0x01);  // timer 0: reload 1, single pass, 4 cycles per tick, interrupt
    io_write(TMR0_RR_H, 0x00);
    io_write(TMR0_CTL, 0x43);
    run_step({{{FLASH_DATA, 0x55, PERIF_IO_WRITE}}, 4});  // refused: 0x08
    EXPECT_EQ((std::vector<int>{0x08}), host.interrupts);
    EXPECT_EQ(0x42, io_read(TMR0_CTL)) << "timer 0 did end its count in that step";
    unlink(path);
}

TEST_F(InterruptRuleTest, WithoutAnIntstateWordNothingIsDropped) {
    Plugin fresh(perif_path());
    PerifApi p(fresh);
    host.api = &p;
    host.intstate = 0;
    EXPECT_EQ(nullptr,
              p.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, Host::step, nullptr, nullptr));
    p.mac4ez80dll(SPI_CTL, 0x80, PERIF_IO_WRITE);
    for (int i = 0; i < 8; ++i) p.perifspimisocall(1);
    EXPECT_EQ((std::vector<int>{0x1E}), host.interrupts);
    host.api = &api;
}

TEST_F(InterruptRuleTest, RebindingWithoutIntstateFunctionKeepsTheWord) {
    EXPECT_EQ(nullptr,
              api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, Host::step, nullptr, nullptr));
    host.intstate = 0;
    spi();
    EXPECT_TRUE(host.interrupts.empty());
}

TEST_F(InterruptRuleTest, NullRequestFunctionDropsAndLeavesThePendingVector) {
    api.perifmacfuncset(Host::nextmac, nullptr, nullptr, Host::reset, Host::step, nullptr, nullptr);
    spi();
    bind();
    gpio(7);  // nothing was passed, so 0x4E is the first
    EXPECT_EQ((std::vector<int>{0x4E}), host.interrupts);
}

}  // namespace
