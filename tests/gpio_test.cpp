// GPIO ports through the test host: pin modes, levels, interrupts and the
// notices to the host.
#include "testhost.h"

using namespace testhost;

namespace {

enum { PORT_A, PORT_B, PORT_C, PORT_D };
// r: 0 DR, 1 DDR, 2 ALT1, 3 ALT2
int reg(int port, int r) { return PA_DR + (PB_DR - PA_DR) * port + r; }

class GpioTest : public PerifTest {
protected:
    // The mode registers are written before DR so the DR write is judged under the final modes,
    // and the notices it raised are then cleared so each test starts with none.
    void configure(int port, int dr, int ddr, int alt1, int alt2) {
        io_write(reg(port, 1), ddr);
        io_write(reg(port, 2), alt1);
        io_write(reg(port, 3), alt2);
        io_write(reg(port, 0), dr);
        host.gpio_notices.clear();
    }
    int dr(int port) {
        // Every data read raises a notice, so the list is saved and restored to keep this check
        // out of the notices a test counts.
        const auto saved = host.gpio_notices;
        const int v = io_read(reg(port, 0));
        host.gpio_notices = saved;
        return v;
    }
    // An empty instruction step: clears the pending vector, so that the
    // next request is judged on its own.
    void next_step() { api.perif_execute(); }
};

// One perifgpiocall on a freshly configured port: levels and hold are its arguments, result its
// return value, dr_after the data register read afterwards, and interrupts the vectors requested.
struct PinCase {
    const char *name;
    int port, dr, ddr, alt1, alt2;
    int levels, hold;
    int result, dr_after;
    std::vector<int> interrupts;
};

class PinModeTest : public GpioTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinModeTest, CallAppliesEachPinsMode) {
    const PinCase &c = GetParam();
    configure(c.port, c.dr, c.ddr, c.alt1, c.alt2);
    EXPECT_EQ(c.result, api.perifgpiocall(c.port, c.levels, c.hold));
    EXPECT_EQ(c.dr_after, dr(c.port));
    EXPECT_EQ(c.interrupts, host.interrupts);
}

// As the cases show, each pin's mode is DDR + 2 * ALT1 + 4 * ALT2: 0 output, 1 input, 2 open
// drain, 3 open source, 4 rising edge, 5 nothing, 6 level (DR 0 active low), 7 mismatch with DR.
// Vectors are 0x40, 0x60 or 0x80 for ports B, C and D plus 2 per pin, and only the lowest
// requesting pin's vector is passed. Result bits are 1 only where a pin drives a 1. In MixedModes,
// pins 2-3 take 10 from the levels, released pin 4 reads 0, and pin 6 differs from DR, giving
// 0x8C.
INSTANTIATE_TEST_SUITE_P(
    Modes, PinModeTest,
    ::testing::Values(
        PinCase{"InputsTakeTheLevels", PORT_B, 0x00, 0xFF, 0x00, 0x00, 0xA5, 0, 0x00, 0xA5, {}},
        PinCase{"HoldKeepsTheDataRegister", PORT_B, 0x00, 0xFF, 0x00, 0x00, 0xA5, 1, 0x00, 0x00, {}},
        PinCase{"OnlyTheLowByteOfHoldCounts", PORT_B, 0x00, 0xFF, 0x00, 0x00, 0xA5, 0x100, 0x00, 0xA5, {}},
        PinCase{"OutputsDriveTheirDataBits", PORT_B, 0x3C, 0x00, 0x00, 0x00, 0xC3, 0, 0x3C, 0x3C, {}},
        PinCase{"OpenDrainReleasedPinFollowsTheLine", PORT_B, 0x0F, 0x00, 0xFF, 0x00, 0x55, 0, 0x00, 0x05, {}},
        PinCase{"OpenSourceReleasedPinFollowsTheLine", PORT_B, 0x0F, 0xFF, 0xFF, 0x00, 0x50, 0, 0x0F, 0x5F, {}},
        PinCase{"RisingEdgeLowestPinWins", PORT_B, 0xFF, 0x00, 0x00, 0xFF, 0x81, 0, 0x00, 0xFF, {0x40}},
        PinCase{"RisingEdgeDisarmedByDataZero", PORT_B, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0, 0x00, 0x00, {}},
        PinCase{"NoFunctionPinsDoNothing", PORT_B, 0x12, 0xFF, 0x00, 0xFF, 0xFF, 0, 0x00, 0x12, {}},
        PinCase{"LevelActiveLow", PORT_B, 0x00, 0x00, 0xFF, 0xFF, 0xFE, 0, 0x00, 0x00, {0x40}},
        PinCase{"LevelActiveHigh", PORT_C, 0xF0, 0x00, 0xFF, 0xFF, 0x3F, 0, 0x00, 0xF0, {0x68}},
        PinCase{"LevelInactive", PORT_B, 0x0F, 0x00, 0xFF, 0xFF, 0xF0, 0, 0x00, 0x0F, {}},
        PinCase{"MismatchOnPortC", PORT_C, 0x00, 0xFF, 0xFF, 0xFF, 0x0C, 0, 0x00, 0x00, {0x64}},
        PinCase{"MismatchOnPortDPinSeven", PORT_D, 0x00, 0xFF, 0xFF, 0xFF, 0x80, 0, 0x00, 0x00, {0x8E}},
        PinCase{"PortARequestsNothing", PORT_A, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x00, {}},
        PinCase{"PortAStillTakesInputs", PORT_A, 0xFF, 0x0F, 0x00, 0x00, 0xAA, 0, 0xF0, 0xFA, {}},
        // Pins 0-1 output, 2-3 input, 4-5 open drain, 6-7 mismatch.
        PinCase{"MixedModes",
                PORT_D,
                0b01010111,
                0b11001100,
                0b11110000,
                0b11000000,
                0b00101000,
                0,
                0b00000011,
                0b01001011,
                {0x8C}}),
    [](const auto &info) { return std::string(info.param.name); });

// Once pins 0 and 7 are recorded high, a repeated 0x81 shows no edge; 0x4E is above 0x40 but still
// passes because an empty step comes before it.
TEST_F(GpioTest, RisingEdgeNeedsALowToHighChange) {
    configure(PORT_B, 0xFF, 0x00, 0x00, 0xFF);
    api.perifgpiocall(PORT_B, 0x81, 0);
    next_step();
    api.perifgpiocall(PORT_B, 0x81, 0);  // no change: nothing
    next_step();
    api.perifgpiocall(PORT_B, 0x00, 0);
    next_step();
    api.perifgpiocall(PORT_B, 0x80, 0);  // pin 7 rises again
    EXPECT_EQ((std::vector<int>{0x40, 0x4E}), host.interrupts);
}

// Under hold, armed pins 0-3 still store level 1 while pins 4-7 keep 0, so after DR arms them all,
// only 4-7 rise and pin 4 gives 0x48.
TEST_F(GpioTest, HeldCallStillRecordsArmedPreviousLevels) {
    configure(PORT_B, 0x0F, 0x00, 0x00, 0xFF);
    api.perifgpiocall(PORT_B, 0xFF, 1);  // pins 0-3 armed: they take level 1
    next_step();
    io_write(reg(PORT_B, 0), 0xFF);
    api.perifgpiocall(PORT_B, 0xFF, 0);  // only pins 4-7 see a rising edge now
    EXPECT_EQ((std::vector<int>{0x40, 0x48}), host.interrupts);
    EXPECT_EQ(0xFF, dr(PORT_B));
}

// Bit 3 recorded from port B blocks an edge on port C and, after perif_reset, on port D, so only
// 0x46 appears.
TEST_F(GpioTest, PreviousLevelIsSharedByAllPortsAndSurvivesReset) {
    configure(PORT_B, 0x08, 0x00, 0x00, 0x08);
    configure(PORT_C, 0x08, 0x00, 0x00, 0x08);
    api.perifgpiocall(PORT_B, 0x08, 0);
    next_step();
    api.perifgpiocall(PORT_C, 0x08, 0);  // pin 3 of port C shares port B's bit
    api.perif_reset();
    configure(PORT_D, 0x08, 0x00, 0x00, 0x08);
    api.perifgpiocall(PORT_D, 0x08, 0);
    EXPECT_EQ((std::vector<int>{0x46}), host.interrupts);
}

// A step between calls makes each request first in its step, so all three pass; once DR matches
// the level, none is made.
TEST_F(GpioTest, LevelConditionsRequestOnEveryCall) {
    configure(PORT_B, 0x00, 0x01, 0x01, 0x01);  // pin 0 mismatch
    for (int i = 0; i < 3; ++i) {
        api.perifgpiocall(PORT_B, 0x01, 0);
        next_step();
    }
    io_write(reg(PORT_B, 0), 0x01);  // firmware acknowledges the level
    api.perifgpiocall(PORT_B, 0x01, 0);
    EXPECT_EQ((std::vector<int>{0x40, 0x40, 0x40}), host.interrupts);
}

// Each register gets a distinct value, e.g. port C ALT1 gets 0x33 + 2 = 0x35; DR is not read back
// since its value depends on the pin modes.
TEST_F(GpioTest, RegistersReadBackAndResetToInputs) {
    for (int port = PORT_A; port <= PORT_D; ++port)
        for (int r = 0; r < 4; ++r) io_write(reg(port, r), 0x11 * (r + 1) + port);
    for (int port = PORT_A; port <= PORT_D; ++port)
        for (int r = 1; r < 4; ++r) EXPECT_EQ(0x11 * (r + 1) + port, io_read(reg(port, r)));
    api.perif_reset();
    for (int port = PORT_A; port <= PORT_D; ++port) {
        EXPECT_EQ(0x00, dr(port));
        EXPECT_EQ(0xFF, io_read(reg(port, 1)));
        EXPECT_EQ(0x00, io_read(reg(port, 2)));
        EXPECT_EQ(0x00, io_read(reg(port, 3)));
    }
}

// A DR write notifies only when some pin is in mode 0, 2 or 3.
TEST_F(GpioTest, DataWritesNotifyOnlyWhileAPinDrives) {
    const struct {
        int ddr, alt1, alt2;
        bool notice;
    } cases[] = {
        {0xFF, 0x00, 0x00, false},  // all inputs
        {0x00, 0x00, 0xFF, false},  // mode 4
        {0xFF, 0x00, 0xFF, false},  // mode 5
        {0x0F, 0xFF, 0xFF, false},  // modes 6 and 7
        {0xFE, 0x00, 0x00, true},   // pin 0 output (mode 0)
        {0x7F, 0x80, 0x00, true},   // pin 7 open drain (mode 2)
        {0xFF, 0x10, 0x00, true},   // pin 4 open source (mode 3)
    };
    for (const auto &c : cases) {
        configure(PORT_C, 0x00, c.ddr, c.alt1, c.alt2);
        io_write(reg(PORT_C, 0), 0x5A);
        EXPECT_EQ(c.notice ? std::vector<int>{PORT_C} : std::vector<int>{}, host.gpio_notices)
            << std::hex << c.ddr << " " << c.alt1 << " " << c.alt2;
    }
    host.gpio_notices.clear();
    io_write(reg(PORT_C, 1), 0x00);
    io_write(reg(PORT_C, 2), 0x00);
    io_write(reg(PORT_C, 3), 0x00);
    EXPECT_TRUE(host.gpio_notices.empty()) << "mode registers never notify";
}

// Port D is still in its reset state, yet its DR read notifies too; the DDR read does not.
TEST_F(GpioTest, EveryDataReadNotifiesFirst) {
    configure(PORT_A, 0x00, 0x00, 0x00, 0x00);  // all outputs
    io_read(reg(PORT_A, 0));
    io_read(reg(PORT_A, 1));
    io_read(reg(PORT_D, 0));
    EXPECT_EQ((std::vector<int>{PORT_A, PORT_D}), host.gpio_notices);
}

// The notice comes before DR is read, so the levels the callback passes to the all-input port are
// what the read returns.
TEST_F(GpioTest, HostDrivesThePinsFromTheReadNotice) {
    host.on_gpio = [this](int port) { api.perifgpiocall(port, 0x5A, 0); };
    EXPECT_EQ(0x5A, io_read(reg(PORT_B, 0)));
    // Inside a step, as the CPU would read it.
    host.on_gpio = [this](int port) { api.perifgpiocall(port, 0xC3, 0); };
    run_step({{{reg(PORT_C, 0), 0, PERIF_IO_READ}}, 3});
    EXPECT_EQ((std::vector<int>{0xC3}), host.step_results);
}

TEST_F(GpioTest, PortIndexOutsideTheFourPortsChangesNothing) {
    configure(PORT_B, 0x00, 0xFF, 0xFF, 0xFF);  // mismatch: any level 1 requests
    // 0x101 and 0x80000001 have the low bits of PORT_B, so an index cut to those bits would reach
    // port B's mismatch pins.
    for (int port : {-1, 4, 5, 0x101, int(0x80000001u)}) {
        EXPECT_EQ(0, api.perifgpiocall(port, 0xFF, 0)) << port;
    }
    EXPECT_TRUE(host.interrupts.empty());
    for (int port = PORT_A; port <= PORT_D; ++port) EXPECT_EQ(0x00, dr(port));
}

// With no notification function bound, DR still reads back from output pins and no notice is
// recorded.
TEST_F(GpioTest, NullNotificationFunctionIsSkipped) {
    api.perifmacfuncset(Host::nextmac, nullptr, Host::intreq, Host::reset, Host::step, nullptr, nullptr);
    configure(PORT_B, 0x00, 0x00, 0x00, 0x00);
    io_write(reg(PORT_B, 0), 0x77);
    EXPECT_EQ(0x77, io_read(reg(PORT_B, 0)));
    EXPECT_TRUE(host.gpio_notices.empty());
}

}  // namespace
