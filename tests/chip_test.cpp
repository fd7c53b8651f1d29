// chip/chip.h, the rules perif runs by and the host follows from outside
// (its idle fast-forward, its waveforms, its watchpoints): each rule as
// the chip manual states it, and, through a loaded perif, the same rule
// as perif applies it.
#include "chip.h"

#include <string.h>

#include "testhost.h"

using namespace testhost;

namespace {

// ------------------------------------------------------------- timers

TEST(ChipRules, TimerDivisorIsFourToTheFieldPlusOne) {
    const struct {
        uint8_t ctl;
        uint32_t divisor;
    } rows[] = {{0x00, 4}, {0x08, 16}, {0x10, 64}, {0x18, 256}, {0xE7, 4}, {0xFF, 256}};
    for (const auto &r : rows) EXPECT_EQ(r.divisor, chip::tmr::divisor(r.ctl)) << std::hex << int(r.ctl);
    static_assert(chip::tmr::divisor(chip::tmr::CTL_CLK_DIV) == chip::tmr::SLOWEST);
}

TEST(ChipRules, LeastDivisorIsOfTheEnabledTimersOnly) {
    const uint8_t ctl[6] = {0x18, 0x08, 0x00, 0x10, 0x18, 0x18};
    const auto of = [&ctl](unsigned n) { return ctl[n]; };
    EXPECT_EQ(256u, chip::tmr::least_divisor(0, of)) << "none enabled";
    EXPECT_EQ(256u, chip::tmr::least_divisor(0x31, of));
    EXPECT_EQ(16u, chip::tmr::least_divisor(0x3A, of));
    EXPECT_EQ(4u, chip::tmr::least_divisor(0x3F, of));
}

// One update over a table of timers: which tick, which end, what is left.
TEST(ChipRules, UpdateTicksTheDueTimersAndEndsTheirCounts) {
    using chip::tmr::Registers;
    Registers t[6] = {
        {0x01, 5, 9},  // divisor 4: ticks
        {0x09, 5, 9},  // divisor 16: not yet
        {0x01, 1, 9},  // ends, one-shot
        {0x13, 1, 7},  // ends, continuous (divisor 64): not yet due
        {0x05, 0, 3},  // CLK_THRU at 0: wraps to FFFF
        {0x00, 1, 0},  // disabled
    };
    uint8_t enabled = 0x1F;
    std::vector<unsigned> ends;
    const bool ticked = chip::tmr::update(t, enabled, 10, [&](unsigned n, uint8_t ctl) {
        ends.push_back(n);
        t[n].CTL = chip::tmr::ctl_at_end(ctl);
        if (!(t[n].CTL & chip::tmr::CTL_EN)) enabled &= uint8_t(~(1u << n));
    });
    EXPECT_TRUE(ticked);
    EXPECT_EQ(4, t[0].DR);
    EXPECT_EQ(5, t[1].DR);
    EXPECT_EQ(0, t[2].DR);
    EXPECT_EQ(1, t[3].DR);
    EXPECT_EQ(0xFFFF, t[4].DR);
    EXPECT_EQ(1, t[5].DR);
    EXPECT_EQ(std::vector<unsigned>{2}, ends);
    EXPECT_EQ(0x00, t[2].CTL) << "a one-shot timer stops at the end of its count";
    EXPECT_EQ(0x1B, enabled);
    EXPECT_FALSE(chip::tmr::reloads_at_end(0x01));
    EXPECT_TRUE(chip::tmr::reloads_at_end(0x03)) << "RST_EN";
    EXPECT_TRUE(chip::tmr::reloads_at_end(0x11)) << "continuous";
    EXPECT_EQ(0x13, chip::tmr::ctl_at_end(0x13)) << "a continuous timer runs on";
}

// ------------------------------------------------------------- GPIO

TEST(ChipRules, GpioModesAsTheManualListsThem) {
    using namespace chip::gpio;
    const struct {
        Mode mode;
        bool drives;
        // level on the pin for DR bit, outside: 00, 01, 10, 11
        const char *level;
        // whether the outside level goes into DR, for DR 0 and DR 1
        const char *takes;
    } rows[] = {
        {OUTPUT, true, "0011", "00"},      {INPUT, false, "0101", "11"},       {OPEN_DRAIN, true, "0001", "01"},
        {OPEN_SOURCE, true, "0111", "10"}, {RISING_EDGE, false, "0101", "00"}, {NO_FUNCTION, false, "0101", "00"},
        {LEVEL, false, "0101", "00"},      {MISMATCH, false, "0101", "00"},
    };
    for (const auto &r : rows) {
        // Pin 5 in the mode, every other pin an input.
        const uint8_t bit = 0x20, m = uint8_t(r.mode);
        const uint8_t regs[4] = {0x00, uint8_t((m & 1) ? 0xFF : ~bit), uint8_t((m & 2) ? bit : 0),
                                 uint8_t((m & 4) ? bit : 0)};
        EXPECT_EQ(r.mode, pin_mode(regs, 5));
        EXPECT_EQ(INPUT, pin_mode(regs, 4));
        EXPECT_EQ(r.drives, drives(r.mode)) << m;
        EXPECT_EQ(r.drives ? bit : 0, driving(regs)) << m;
        std::string level, takes;
        for (int i = 0; i < 4; ++i) level += char('0' + chip::gpio::level(r.mode, i >> 1, i & 1));
        for (int d = 0; d < 2; ++d) takes += char('0' + takes_level(r.mode, d));
        EXPECT_EQ(r.level, level) << m;
        EXPECT_EQ(r.takes, takes) << m;
    }
}

// ------------------------------------------------------------- UART

TEST(ChipRules, UartFrameFollowsTheLineControl) {
    using namespace chip::uart;
    const struct {
        uint8_t lctl;
        unsigned data, stops;
        uint8_t byte;
        bool parity;
    } rows[] = {
        {0x03, 8, 1, 0x41, false},  // 8N1 (the parity bit unused)
        {0x00, 5, 1, 0xFF, false},  // 5 bits
        {0x1B, 8, 1, 0x03, false},  // even parity: two ones
        {0x0B, 8, 1, 0x03, true},   // odd parity
        {0x2B, 8, 1, 0x03, false},  // odd, forced wrong
        {0x1C, 5, 2, 0xE1, true},   // even, 5 bits of 0xE1: one one; 2 stops
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.data, data_bits(r.lctl)) << int(r.lctl);
        EXPECT_EQ(r.stops, stop_bits(r.lctl)) << int(r.lctl);
        EXPECT_EQ((1u << r.data) - 1, word_mask(r.lctl)) << int(r.lctl);
        if (r.lctl & LCTL_PEN) {
            EXPECT_EQ(r.parity, parity_bit(r.lctl, r.byte)) << int(r.lctl);
        }
    }
    EXPECT_EQ(16u, bit_cycles(0)) << "a divisor of 0 counts as 1";
    EXPECT_EQ(16u * 11, bit_cycles(11));
}

// ------------------------------------------------------------- reads

TEST(ChipRules, PortsThatDoNotReadBack) {
    const struct {
        int port;
        bool reads_back;
    } rows[] = {
        {PERIF_TMR0_CTL, true},   {PERIF_TMR0_DR_L, false}, {PERIF_TMR5_DR_H, false},  {PERIF_TMR5_CTL, true},
        {PERIF_PA_DR, true},      {PERIF_PD_ALT2, true},    {PERIF_RAM_CTL, true},     {PERIF_SPI_CTL, true},
        {PERIF_SPI_SR, false},    {PERIF_SPI_RBR, false},   {PERIF_UART0_RBR, false},  {PERIF_UART0_IER, true},
        {PERIF_UART0_IIR, false}, {PERIF_UART0_LCTL, true}, {PERIF_UART0_LSR, false},  {PERIF_UART0_MSR, false},
        {PERIF_UART1_RBR, false}, {PERIF_UART1_SPR, true},  {PERIF_FLASH_KEY, false},  {PERIF_FLASH_DATA, false},
        {PERIF_FLASH_CTRL, true}, {PERIF_FLASH_IRQ, false}, {PERIF_FLASH_PGCTL, true}, {0x70, true},
        {0x0180, true},
    };
    for (const auto &r : rows) EXPECT_EQ(r.reads_back, chip::reads_back(uint32_t(r.port))) << std::hex << r.port;
}

// ------------------------------------------------------------- perif

class ChipPerifTest : public PerifTest {};

// What a host assumes of a freshly reset perif is what perif resets to.
TEST_F(ChipPerifTest, ResetValuesAreWhatPerifResetsTo) {
    EXPECT_EQ(0, api.perif_reset());
    for (unsigned n = 0; n < chip::tmr::COUNT; ++n)
        EXPECT_EQ(chip::tmr::CTL_RESET, io_read(chip::tmr::port(n, PERIF_TMR0_CTL))) << n;
    for (int p = 0; p < 4; ++p)
        for (unsigned r = 0; r < 4; ++r)
            EXPECT_EQ(chip::gpio::RESET[r], io_read(PERIF_PA_DR + p * int(chip::gpio::STRIDE) + int(r))) << p << r;
    EXPECT_EQ(chip::spi::CTL_RESET, io_read(PERIF_SPI_CTL));
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(chip::uart::IIR_RESET, io_read(chip::uart::port(u, PERIF_UART0_IIR))) << u;
        io_write(chip::uart::port(u, PERIF_UART0_LCTL), chip::uart::LCTL_DLAB);
        EXPECT_EQ(chip::uart::BRG_L_RESET, io_read(chip::uart::port(u, PERIF_UART0_BRG_L))) << u;
        EXPECT_EQ(chip::uart::BRG_H_RESET, io_read(chip::uart::port(u, PERIF_UART0_BRG_H))) << u;
    }
}

// Timer 2 with each divisor field: perif's counter moves after exactly
// the cycles the rule gives.
TEST_F(ChipPerifTest, PerifTicksAtTheDivisor) {
    for (uint8_t field = 0; field < 4; ++field) {
        const uint8_t ctl = uint8_t(chip::tmr::CTL_EN | chip::tmr::CTL_RST_EN | field << chip::tmr::CTL_CLK_DIV_SHIFT);
        EXPECT_EQ(0, api.perif_reset());
        io_write(PERIF_TMR2_RR_L, 100);
        io_write(PERIF_TMR2_CTL, ctl);
        uint32_t cycles = 0;
        while (io_read(PERIF_TMR2_DR_L) == 100 && cycles < 1000) cycles += run_step({{}, 1});
        EXPECT_EQ(chip::tmr::divisor(ctl), cycles) << int(field);
    }
}

}  // namespace
