// UART0 and UART1 as firmware sees them (ports 0xC0..0xC7, 0xD0..0xD7) and
// as the host's far end sees them (perif_transmitUART, perif_receiveUART,
// the modem-line callbacks), and how their requests meet the interrupt rule.
#include <functional>
#include <string>
#include <vector>

#include "testhost.h"

using namespace testhost;

namespace {

// Register offsets from the UART's first port.
enum {
    // Each enumerator is an offset from the UART's first port, and port() adds the same offset to
    // UART1_RBR, so the tests assume both UARTs lay out their registers alike. Some offsets may
    // share a port, and DLAB in LCTL chooses between them, as
    // DlabSelectsTheDivisorOfItsOwnUartOnly shows for BRG_L against THR and BRG_H against IER.
    RBR = UART0_RBR - UART0_RBR,
    THR = UART0_THR - UART0_RBR,
    BRG_L = UART0_BRG_L - UART0_RBR,
    IER = UART0_IER - UART0_RBR,
    BRG_H = UART0_BRG_H - UART0_RBR,
    IIR = UART0_IIR - UART0_RBR,
    FCTL = UART0_FCTL - UART0_RBR,
    LCTL = UART0_LCTL - UART0_RBR,
    MCTL = UART0_MCTL - UART0_RBR,
    LSR = UART0_LSR - UART0_RBR,
    MSR = UART0_MSR - UART0_RBR,
    SPR = UART0_SPR - UART0_RBR
};

// ---- modem-line callbacks: no context argument, so one log at a time.

enum Line { RTS, DTR, CTS, DCD, DSR, RI };
// Indexed by Line, so its order must match the enum: RTS, DTR, CTS, DCD, DSR, RI.
const char *const line_name[] = {"rts", "dtr", "cts", "dcd", "dsr", "ri"};

// The callbacks get only a level, so they reach the log through the static current pointer, which
// the fixture sets for its own lifetime.
struct LineLog {
    std::vector<std::string> calls;                   // e.g. "dtr1=0": dtr of UART1 with level 0
    // Indexed [line][uart] and zeroed, so an input callback answers 0 unless a test sets its
    // entry; only the four input lines are ever read.
    int answer[6][2] = {};                            // what each input callback returns
    // Runs after the call is appended, so it can inspect calls.back() and read registers while the
    // peripheral is still inside the callback.
    std::function<void(const std::string &)> during;  // runs inside each call
    static LineLog *current;
    // Builds entries such as "cts1=1" from the line name, the UART digit and the level, in call
    // order.
    void record(int line, int uart, int level) {
        calls.push_back(std::string(line_name[line]) + char('0' + uart) + '=' + std::to_string(level));
        if (during) during(calls.back());
    }
};
// Stays null until a UartTest is constructed, so a callback may only fire while a fixture exists.
LineLog *LineLog::current = nullptr;

// One instantiation per line and UART pair gives a distinct plain function pointer for each slot
// of the arrays passed to perif_setmsgcbUART.
template <int L, int U> void out_line(int level) { LineLog::current->record(L, U, level); }
// Logs the level the peripheral passes in, then returns the canned answer for that line and UART.
template <int L, int U> int in_line(int level) {
    LineLog::current->record(L, U, level);
    return LineLog::current->answer[L][U];
}

using Calls = std::vector<std::string>;
using Ints = std::vector<int>;

class UartTest : public PerifTest {
protected:
    // Points the callbacks at this fixture's log; the destructor clears the pointer again.
    UartTest() { LineLog::current = &log; }
    ~UartTest() override { LineLog::current = nullptr; }

    // Any nonzero uart selects UART1.
    static int port(int uart, int reg) { return (uart ? UART1_RBR : UART0_RBR) + reg; }
    int rd(int uart, int reg) { return io_read(port(uart, reg)); }
    void wr(int uart, int reg, int v) { io_write(port(uart, reg), v); }
    // The far end sending a byte, which lands on the receive side (RBR, FIFO or holding).
    // receive() below takes a byte from the transmit side.
    void transmit(int uart, int data) { api.perif_transmitUART(uart, data); }
    int receive(int uart) { return api.perif_receiveUART(uart); }

    // Every line of both UARTs gets a callback (host-owned arrays).
    void connect_lines() { api.perif_setmsgcbUART(rts, dtr, cts, dcd, dsr, ri); }
    // Takes what the callbacks logged so far.
    Calls calls() {
        // Swapping empties the log, so each call returns only what was logged since the previous
        // one; tests call it bare to discard earlier calls.
        Calls c;
        c.swap(log.calls);
        return c;
    }

    // One step with no timer running: the rule starts afresh for host calls.
    void quiet_step() { run_step({{}, 4}); }

    // The arrays below are passed by pointer and, as NullEntriesAndArraysMeanNoCallback shows,
    // later changes to their entries take effect, so they live as members for the fixture's whole
    // life.
    LineLog log;
    perif_uart_out_fn rts[2] = {out_line<RTS, 0>, out_line<RTS, 1>};
    perif_uart_out_fn dtr[2] = {out_line<DTR, 0>, out_line<DTR, 1>};
    perif_uart_in_fn cts[2] = {in_line<CTS, 0>, in_line<CTS, 1>};
    perif_uart_in_fn dcd[2] = {in_line<DCD, 0>, in_line<DCD, 1>};
    perif_uart_in_fn dsr[2] = {in_line<DSR, 0>, in_line<DSR, 1>};
    perif_uart_in_fn ri[2] = {in_line<RI, 0>, in_line<RI, 1>};
};

// --------------------------------------------------------------- registers

TEST_F(UartTest, RegistersAtLoadAndAfterReset) {
    // Round 0 checks the state at load and round 1 the state after perif_reset has undone the
    // writes at the end of round 0.
    for (int round = 0; round < 2; ++round) {
        for (int u = 0; u < 2; ++u) {
            SCOPED_TRACE("round " + std::to_string(round) + ", UART" + std::to_string(u));
            EXPECT_EQ(0x60, rd(u, LSR));
            EXPECT_EQ(0x01, rd(u, IIR));
            EXPECT_EQ(0x00, rd(u, MSR));
            EXPECT_EQ(0x00, rd(u, IER));
            EXPECT_EQ(0x00, rd(u, LCTL));
            EXPECT_EQ(0x00, rd(u, MCTL));
            EXPECT_EQ(0x00, rd(u, SPR));
            // Setting DLAB (LCTL bit 7) makes BRG_L and BRG_H read the divisor, which starts at 2.
            wr(u, LCTL, 0x80);
            EXPECT_EQ(0x02, rd(u, BRG_L));
            EXPECT_EQ(0x00, rd(u, BRG_H));
            // Scribble over everything for the reset to undo.
            wr(u, BRG_L, 0x34);
            wr(u, BRG_H, 0x12);
            wr(u, LCTL, 0x03);
            wr(u, IER, 0x13);
            wr(u, FCTL, 0xC1);
            wr(u, SPR, 0x5A);
            // Fills both the receive and the transmit side so that the reset has data to clear.
            transmit(u, 0x41);
            wr(u, THR, 0x42);
            wr(u, MCTL, 0x7F);
        }
        api.perif_reset();
    }
    // Switching to FIFO mode after the loop shows that the reset emptied the receive FIFO that
    // round 0 wrote into.
    wr(0, FCTL, 0x01);
    EXPECT_EQ(0, rd(0, RBR)) << "the receive FIFO's contents are cleared by the reset";
}

// The reset clears LSR status but not the bytes in the holding registers. It also keeps the
// callbacks, and with MCTL back at 0 the RBR read announces rts1=1.
TEST_F(UartTest, ResetKeepsTheHoldingBytesAndTheLines) {
    connect_lines();
    wr(1, LCTL, 0x03);
    transmit(1, 0x5A);  // receive holding byte
    wr(1, THR, 0xA5);   // transmit holding byte
    api.perif_reset();
    // Discards whatever the reset and the earlier writes announced.
    calls();
    EXPECT_EQ(0x60, rd(1, LSR)) << "nothing waits any more";
    EXPECT_EQ(0xA5, receive(1)) << "the stale transmit holding byte";
    EXPECT_EQ(0x5A, rd(1, RBR)) << "the stale receive holding byte";
    EXPECT_EQ((Calls{"rts1=1"}), calls()) << "the lines stay registered";
}

TEST_F(UartTest, DlabSelectsTheDivisorOfItsOwnUartOnly) {
    connect_lines();
    wr(0, LCTL, 0x03);
    wr(0, THR, 0x41);
    calls();
    // Sets DLAB on UART0 alone; UART1's LCTL is untouched, so its IER stays reachable.
    wr(0, LCTL, 0x83);
    wr(1, IER, 0x13);    // UART1's DLAB is clear
    wr(0, BRG_H, 0x45);  // UART0's divisor, not its IER
    wr(0, BRG_L, 0x99);  // the divisor, not the THR: no dtr call
    EXPECT_EQ(0x99, rd(0, BRG_L));
    EXPECT_EQ(0x45, rd(0, BRG_H));
    EXPECT_EQ(0x13, rd(1, IER));
    // Divisor writes and reads call neither dtr nor rts.
    EXPECT_TRUE(calls().empty()) << "no byte was written or read";
    wr(0, LCTL, 0x03);
    EXPECT_EQ(0x00, rd(0, IER));
    EXPECT_EQ(0x41, receive(0)) << "the THR kept its byte";
    EXPECT_EQ(0x60, rd(0, LSR));
}

TEST_F(UartTest, PlainRegistersAndIgnoredWrites) {
    for (int u = 0; u < 2; ++u) {
        wr(u, LCTL, 0x7B);
        wr(u, MCTL, 0xE5);
        wr(u, SPR, 0xC3 + u);
        // Bit 0 clear leaves FIFO mode off, so bit 7 of the IIR stays clear.
        wr(u, FCTL, 0xFE);  // FIFO mode off: no bit 7 in the IIR
        // Writes to LSR and MSR must leave both registers as they read before.
        wr(u, LSR, 0xFF);
        wr(u, MSR, 0xFF);
        EXPECT_EQ(0x7B, rd(u, LCTL));
        EXPECT_EQ(0x65, rd(u, MCTL)) << "MCTL bit 7 is not stored";
        EXPECT_EQ(0xC3 + u, rd(u, SPR));
        EXPECT_EQ(0x01, rd(u, IIR)) << "FCTL does not read back";
        EXPECT_EQ(0x60, rd(u, LSR));
        EXPECT_EQ(0x00, rd(u, MSR));
    }
    EXPECT_TRUE(host.interrupts.empty());
}

// stored is the value expected on both sides after data is written with LCTL set to lctl.
struct MaskCase {
    int lctl, data, stored;
};

class WordMaskTest : public UartTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(WordMaskTest, BytesAreMaskedToTheWordLengthOnBothSides) {
    const MaskCase c = GetParam();
    // Masking must hold in holding mode (0x00) and in FIFO mode (0x01) alike.
    for (int fctl : {0x00, 0x01}) {
        wr(0, FCTL, fctl);
        wr(0, LCTL, c.lctl);
        wr(0, THR, c.data);
        EXPECT_EQ(c.stored, receive(0)) << "FCTL " << fctl;
        transmit(0, c.data);
        EXPECT_EQ(c.stored, rd(0, RBR)) << "FCTL " << fctl;
    }
}

// LCTL bits 1..0 set the word length: 0 keeps 5 bits (0xFF to 0x1F), 1 keeps 6, 2 keeps 7 (0xC1 to
// 0x41), 3 keeps 8. 0x1C1 also drops bit 8, and 0x7C has low bits 0, so 0xAA becomes 0x0A.
INSTANTIATE_TEST_SUITE_P(Lengths, WordMaskTest,
                         ::testing::Values(MaskCase{0x00, 0xFF, 0x1F},  // also the reset state
                                           MaskCase{0x01, 0xFF, 0x3F}, MaskCase{0x02, 0xC1, 0x41},
                                           MaskCase{0x03, 0xFF, 0xFF},  // looks like "no byte"
                                           MaskCase{0x03, 0x1C1, 0xC1}, MaskCase{0x7C, 0xAA, 0x0A}));

// -------------------------------------------------------- modem lines

struct McTlCase {
    // calls lists the callbacks expected from a single MCTL write, in order.
    int uart, mctl, stored;
    Calls calls;
};

class McTlTest : public UartTest, public ::testing::WithParamInterface<McTlCase> {};

// A write calls rts and then dtr with inverted levels: MCTL bit 1 set gives rts=0 and bit 0 set
// gives dtr=0.
TEST_P(McTlTest, WriteAnnouncesRtsThenDtr) {
    const McTlCase &c = GetParam();
    connect_lines();
    wr(c.uart, MCTL, c.mctl);
    EXPECT_EQ(c.stored, rd(c.uart, MCTL));
    EXPECT_EQ(c.calls, calls());
}

// Worked cases: 0x12 has bit 1 set and bit 0 clear, so rts0=0 and dtr0=1; 0xFF reads back 0x7F
// because bit 7 is not stored.
INSTANTIATE_TEST_SUITE_P(Levels, McTlTest,
                         ::testing::Values(McTlCase{0, 0xFF, 0x7F, {"rts0=0", "dtr0=0"}},
                                           McTlCase{0, 0x00, 0x00, {"rts0=1", "dtr0=1"}},
                                           McTlCase{0, 0x12, 0x12, {"rts0=0", "dtr0=1"}},  // LOOP too
                                           McTlCase{1, 0x01, 0x01, {"rts1=1", "dtr1=0"}}));

// dtr follows MCTL bit 0, which is set here, so the THR write announces dtr0=0. Inside the
// callback LSR already reads 0x00, so the byte is stored first.
TEST_F(UartTest, ThrWriteAnnouncesDtrOnceTheByteIsStored) {
    connect_lines();
    wr(0, LCTL, 0x03);
    wr(0, MCTL, 0x01);
    calls();
    int lsr_inside = -1;
    log.during = [&](const std::string &) { lsr_inside = rd(0, LSR); };
    wr(0, THR, 0x41);
    EXPECT_EQ((Calls{"dtr0=0"}), calls());
    EXPECT_EQ(0x00, lsr_inside) << "the byte already waits in the THR";
    log.during = nullptr;
    // In loopback (MCTL bit 4) a THR write calls nothing.
    wr(0, MCTL, 0x10);  // loopback: no line leaves the UART
    calls();
    wr(0, THR, 0x42);
    EXPECT_TRUE(calls().empty());
}

// MCTL bit 1 is set, so an RBR read announces rts1=0. Inside the callback LSR still reads 0x61, so
// the announcement comes before the byte is taken.
TEST_F(UartTest, RbrReadAnnouncesRtsBeforeTheByteIsTaken) {
    connect_lines();
    wr(1, LCTL, 0x03);
    wr(1, MCTL, 0x02);
    calls();
    transmit(1, 0x41);
    int lsr_inside = -1;
    log.during = [&](const std::string &) { lsr_inside = rd(1, LSR); };
    EXPECT_EQ(0x41, rd(1, RBR));
    EXPECT_EQ((Calls{"rts1=0"}), calls());
    EXPECT_EQ(0x61, lsr_inside) << "data ready until the byte is taken";
    EXPECT_EQ(0x60, rd(1, LSR));
    log.during = nullptr;
    // An RBR read with nothing waiting still announces. Reading the divisor with DLAB set, or
    // reading in loopback, does not.
    rd(1, RBR);  // nothing waiting: still announced
    EXPECT_EQ((Calls{"rts1=0"}), calls());
    wr(1, LCTL, 0x83);
    rd(1, RBR);  // the divisor
    wr(1, LCTL, 0x03);
    wr(1, MCTL, 0x12);
    calls();
    rd(1, RBR);  // loopback
    EXPECT_TRUE(calls().empty());
}

// mctl is written to both UARTs; the four answers are what the input callbacks return, and a
// nonzero answer counts as set.
struct MsrCase {
    int mctl;
    int cts, dsr, ri, dcd;  // what the input callbacks answer
    Calls calls;
    int msr;
};

class MsrTest : public UartTest, public ::testing::WithParamInterface<MsrCase> {};

// Reading UART1's MSR calls cts, dsr, ri and dcd in that order. Each level passed is the inverse
// of an MCTL bit: RTS (bit 1) for cts, DTR (bit 0) for dsr, bit 2 for ri, bit 3 for dcd. The
// answers fill MSR bits 4, 5, 6 and 7 in that order.
TEST_P(MsrTest, ComposedFromTheInputsOrFromLoopback) {
    const MsrCase &c = GetParam();
    connect_lines();
    for (int u = 0; u < 2; ++u) {
        // Answers are set for both UARTs, but only UART1's MSR is read.
        log.answer[CTS][u] = c.cts;
        log.answer[DSR][u] = c.dsr;
        log.answer[RI][u] = c.ri;
        log.answer[DCD][u] = c.dcd;
        wr(u, MCTL, c.mctl);
    }
    // Drops the rts and dtr calls made by the MCTL writes, so only the MSR read is compared.
    calls();
    EXPECT_EQ(c.msr, rd(1, MSR));
    EXPECT_EQ(c.calls, calls());
}

// Worked case: answers cts=2, dsr=0, ri=1 and dcd=1 set bits 4, 6 and 7, giving 0xD0. In loopback,
// 0x12 maps RTS to bit 4 (0x10), 0x11 maps DTR to bit 5 (0x20), and 0x1C maps bits 2 and 3 to bits
// 6 and 7 (0xC0).
INSTANTIATE_TEST_SUITE_P(Inputs, MsrTest,
                         ::testing::Values(MsrCase{0x00, 0, 0, 0, 0, {"cts1=1", "dsr1=1", "ri1=1", "dcd1=1"}, 0x00},
                                           MsrCase{0x0F, 1, 1, 1, 1, {"cts1=0", "dsr1=0", "ri1=0", "dcd1=0"}, 0xF0},
                                           MsrCase{0x05, 0, -7, 0, 0, {"cts1=1", "dsr1=0", "ri1=0", "dcd1=1"}, 0x20},
                                           MsrCase{0x0A, 2, 0, 1, 1, {"cts1=0", "dsr1=1", "ri1=1", "dcd1=0"}, 0xD0},
                                           // Loopback: the outputs, and no callback at all.
                                           MsrCase{0x1F, 0, 0, 0, 0, {}, 0xF0}, MsrCase{0x12, 1, 1, 1, 1, {}, 0x10},
                                           MsrCase{0x1C, 1, 1, 1, 1, {}, 0xC0}, MsrCase{0x11, 1, 1, 1, 1, {}, 0x20}));

TEST_F(UartTest, NullEntriesAndArraysMeanNoCallback) {
    // Only UART0 gets rts, dtr and cts callbacks; the dcd, dsr and ri arrays are null.
    perif_uart_out_fn out0[2] = {out_line<RTS, 0>, nullptr};
    perif_uart_out_fn dtr0[2] = {out_line<DTR, 0>, nullptr};
    perif_uart_in_fn in0[2] = {in_line<CTS, 0>, nullptr};
    log.answer[CTS][0] = 1;
    api.perif_setmsgcbUART(out0, dtr0, in0, nullptr, nullptr, nullptr);
    for (int u = 0; u < 2; ++u) {
        wr(u, MCTL, 0x00);
        // UART0's cts answers 1 and gives MSR bit 4; UART1 has no cts entry and reads 0x00.
        EXPECT_EQ(u ? 0x00 : 0x10, rd(u, MSR));
        wr(u, THR, 0x41);
        rd(u, RBR);
    }
    // For UART0 the order is: the MCTL write (rts, dtr), the MSR read (cts only), the THR write
    // (dtr), then the RBR read (rts). UART1 adds nothing.
    EXPECT_EQ((Calls{"rts0=1", "dtr0=1", "cts0=1", "dtr0=1", "rts0=1"}), calls());
    // The arrays are kept by pointer: a later change of an entry counts.
    out0[1] = out_line<RTS, 1>;
    wr(1, MCTL, 0x00);
    EXPECT_EQ((Calls{"rts1=1"}), calls());
    // Null arrays switch every line off for both UARTs.
    api.perif_setmsgcbUART(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int u = 0; u < 2; ++u) {
        wr(u, MCTL, 0x00);
        rd(u, MSR);
        wr(u, THR, 0x41);
        rd(u, RBR);
    }
    EXPECT_TRUE(calls().empty());
}

// ------------------------------------------------------------ receive side

TEST_F(UartTest, FifoReceivesInOrderAndLeavesAStaleByteWhenEmpty) {
    wr(0, LCTL, 0x03);
    wr(0, FCTL, 0x01);
    for (int b : {0x41, 0x42, 0x43}) transmit(0, b);
    for (int b : {0x41, 0x42}) {
        EXPECT_EQ(0x61, rd(0, LSR));
        EXPECT_EQ(b, rd(0, RBR));
    }
    EXPECT_EQ(0x61, rd(0, LSR));
    EXPECT_EQ(0x43, rd(0, RBR));
    EXPECT_EQ(0x60, rd(0, LSR));
    // Once the FIFO is empty, the RBR read returns the stale byte and LSR bit 0 stays clear.
    EXPECT_EQ(0x43, rd(0, RBR)) << "stale element 0";
    EXPECT_EQ(0x60, rd(0, LSR));
    transmit(0, 0x44);
    // The empty read did not move the count below zero, so the next delivery is the next byte
    // read.
    EXPECT_EQ(0x44, rd(0, RBR)) << "the count stayed 0";
}

TEST_F(UartTest, HoldingRegisterKeepsTheLastByte) {
    wr(0, LCTL, 0x03);
    transmit(0, 0x41);
    EXPECT_EQ(0x61, rd(0, LSR));
    EXPECT_EQ(0x41, rd(0, RBR));
    EXPECT_EQ(0x60, rd(0, LSR));
    EXPECT_EQ(0x41, rd(0, RBR)) << "read again";
    transmit(0, 0x51);
    transmit(0, 0x52);
    EXPECT_EQ(0x61, rd(0, LSR));
    // Without the FIFO only the newest delivery survives: 0x51 is lost.
    EXPECT_EQ(0x52, rd(0, RBR)) << "an unread byte is overwritten";
}

// 16 bytes fill the FIFO. The 17th is dropped but still raises UART0's request, 0x18.
TEST_F(UartTest, FullReceiveFifoDropsTheNewByte) {
    wr(0, LCTL, 0x03);
    wr(0, FCTL, 0xC1);  // trigger at 14
    wr(0, IER, 0x01);
    for (int b = 0x10; b < 0x20; ++b) transmit(0, b);
    host.interrupts.clear();
    transmit(0, 0x20);
    EXPECT_EQ((Ints{0x18}), host.interrupts) << "the delivery is still announced";
    for (int b = 0x10; b < 0x20; ++b) EXPECT_EQ(b, rd(0, RBR));
    EXPECT_EQ(0x60, rd(0, LSR));
    EXPECT_EQ(0x1F, rd(0, RBR)) << "nothing was stored past the FIFO";
}

// A trigger of 0 means holding mode, where every delivery raises twice.
struct TriggerCase {
    int fctl;
    unsigned trigger;  // the delivery that raises twice; 0: every one does
};

class TriggerTest : public UartTest, public ::testing::WithParamInterface<TriggerCase> {};

// Each delivery raises 0x1A once, plus once more when the FIFO count reaches the trigger level
// that FCTL bits 7..6 select: 1, 4, 8 or 14. IIR bit 7 marks FIFO mode.
TEST_P(TriggerTest, ReceiveDataIsRaisedForEveryByteAndOnceMoreAtTheTrigger) {
    const TriggerCase c = GetParam();
    wr(1, FCTL, c.fctl);
    wr(1, IER, 0x01);
    for (unsigned i = 1; i <= 16; ++i) {
        host.interrupts.clear();
        transmit(1, int(i));
        const size_t raises = (c.trigger == 0 || c.trigger == i) ? 2 : 1;
        EXPECT_EQ(Ints(raises, 0x1A), host.interrupts) << "delivery " << i;
        EXPECT_EQ(c.fctl & 1 ? 0x85 : 0x05, rd(1, IIR));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, TriggerTest,
                         ::testing::Values(TriggerCase{0x01, 1}, TriggerCase{0x41, 4}, TriggerCase{0x81, 8},
                                           TriggerCase{0xC1, 14}, TriggerCase{0x00, 0}));

// The holding byte and the FIFO contents are kept apart: each mode reads back only its own bytes.
TEST_F(UartTest, SwitchingFifoModeMovesNoData) {
    wr(0, LCTL, 0x03);
    transmit(0, 0x30);  // holding byte
    wr(0, FCTL, 0x01);
    transmit(0, 0x41);
    transmit(0, 0x42);
    wr(0, FCTL, 0x00);
    EXPECT_EQ(0x30, rd(0, RBR));
    wr(0, FCTL, 0x01);
    EXPECT_EQ(0x41, rd(0, RBR));
    EXPECT_EQ(0x42, rd(0, RBR));
}

// ----------------------------------------------------------- transmit side

TEST_F(UartTest, FifoTransmitHandsOutBytesInOrder) {
    wr(0, LCTL, 0x03);
    wr(0, FCTL, 0x01);
    wr(0, THR, 0x31);
    wr(0, THR, 0x32);
    // LSR reads 0x00 while any byte waits to be taken.
    EXPECT_EQ(0x00, rd(0, LSR));
    EXPECT_EQ(0x31, receive(0));
    EXPECT_EQ(0x00, rd(0, LSR));
    EXPECT_EQ(0x32, receive(0));
    EXPECT_EQ(0x60, rd(0, LSR));
    // An empty transmit FIFO hands out 0xFF.
    EXPECT_EQ(0xFF, receive(0));
    EXPECT_TRUE(host.interrupts.empty());
}

// 17 THR writes give 17 dtr1=1 calls, but only the first 16 bytes are stored and taken.
TEST_F(UartTest, FullTransmitFifoDropsTheNewByteButStillAnnouncesIt) {
    connect_lines();
    wr(1, LCTL, 0x03);
    wr(1, FCTL, 0x01);
    calls();
    for (int b = 0x10; b <= 0x20; ++b) wr(1, THR, b);
    EXPECT_EQ(Calls(17, "dtr1=1"), calls());
    for (int b = 0x10; b < 0x20; ++b) EXPECT_EQ(b, receive(1));
    EXPECT_EQ(0xFF, receive(1));
}

TEST_F(UartTest, HoldingTransmitReturnsTheByteUntilOverwritten) {
    wr(0, LCTL, 0x03);
    wr(0, THR, 0x41);
    EXPECT_EQ(0x00, rd(0, LSR));
    EXPECT_EQ(0x41, receive(0));
    EXPECT_EQ(0x60, rd(0, LSR));
    // With no FIFO, taking a byte leaves it in place, so the same byte is taken again.
    EXPECT_EQ(0x41, receive(0)) << "code 1 cannot be recorded: the stale byte";
    wr(0, THR, 0x42);
    EXPECT_EQ(0x42, receive(0));
    EXPECT_TRUE(host.interrupts.empty());
}

// IER bit 1 enables buffer empty. Each take, here starting with 0xFF, raises 0x18 and records code
// 1, read as 0x03.
TEST_F(UartTest, HoldingTransmitWithTheBufferEmptySourceEnabled) {
    wr(0, LCTL, 0x03);
    wr(0, IER, 0x02);
    EXPECT_EQ(0xFF, receive(0));
    EXPECT_EQ((Ints{0x18}), host.interrupts);
    EXPECT_EQ(0x03, rd(0, IIR));
    wr(0, THR, 0x41);
    EXPECT_EQ(0x41, receive(0));
    EXPECT_EQ(0xFF, receive(0));
    EXPECT_EQ(0x03, rd(0, IIR));
    EXPECT_EQ((Ints{0x18, 0x18}), host.interrupts);
}

// In FIFO mode each byte taken records code 1 (0x83). Taking from the empty FIFO with IER bit 4
// records code 5 (0x8B).
TEST_F(UartTest, FifoTransmitRecordsBufferEmptyAfterEachByteAndCompleteWhenEmpty) {
    wr(0, LCTL, 0x03);
    wr(0, FCTL, 0x01);
    wr(0, IER, 0x02);
    wr(0, THR, 0x31);
    wr(0, THR, 0x32);
    EXPECT_EQ(0x31, receive(0));
    EXPECT_EQ(0x83, rd(0, IIR));
    EXPECT_EQ(0x32, receive(0));
    EXPECT_EQ((Ints{0x18, 0x18}), host.interrupts);
    wr(0, IER, 0x10);
    // Reading the IIR clears the code 1 left from the second take before the empty take.
    rd(0, IIR);
    EXPECT_EQ(0xFF, receive(0));
    EXPECT_EQ(0x8B, rd(0, IIR));
    EXPECT_EQ(0x81, rd(0, IIR)) << "reading the IIR clears it";
    EXPECT_EQ((Ints{0x18, 0x18, 0x18}), host.interrupts);
}

// In loopback, THR bytes feed the receive side and no callback runs. The far end's 0x55 is read
// only after loopback is switched off.
TEST_F(UartTest, LoopbackReadsBackTheTransmitSide) {
    connect_lines();
    for (int fctl : {0x01, 0x00}) {
        SCOPED_TRACE(fctl);
        wr(0, LCTL, 0x03);
        wr(0, FCTL, fctl);
        wr(0, MCTL, 0x10);
        calls();
        EXPECT_EQ(0x60, rd(0, LSR));
        wr(0, THR, 0x41);
        EXPECT_EQ(0x60, rd(0, LSR)) << "THRE and TEMT follow the receive side";
        transmit(0, 0x55);
        EXPECT_EQ(0x01, rd(0, LSR));
        EXPECT_EQ(0x41, rd(0, RBR)) << "from the transmit side";
        EXPECT_TRUE(calls().empty());
        wr(0, MCTL, 0x00);
        EXPECT_EQ(0x55, rd(0, RBR));
        calls();
    }
}

// ---------------------------------------------------- recording the IIR

enum Op { DELIVER, TAKE_EMPTY_HOLDING, TAKE_EMPTY_FIFO };

// Codes read as 0x01 | code << 1: code 2 reads 0x05, code 5 reads 0x0B, code 1 reads 0x03, and
// nothing recorded reads 0x01. requests counts the 0x18 raises made by `then` alone.
struct RankCase {
    const char *name;
    int ier;
    Op first, then;
    int iir;          // after both
    size_t requests;  // made by `then`
};

class RankTest : public UartTest, public ::testing::WithParamInterface<RankCase> {
protected:
    // Each op sets its own FIFO mode first, so any op can follow any other.
    void run(Op op) {
        switch (op) {
        case DELIVER:
            wr(0, FCTL, 0x00);
            transmit(0, 0x41);
            break;
        case TAKE_EMPTY_HOLDING:
            wr(0, FCTL, 0x00);
            receive(0);
            break;
        // Taking from an empty FIFO records transmission complete (code 5) when IER bit 4 is set.
        case TAKE_EMPTY_FIFO:
            wr(0, FCTL, 0x01);
            receive(0);
            break;
        }
    }
};

TEST_P(RankTest, MoreUrgentSourcesStayRecorded) {
    const RankCase &c = GetParam();
    wr(0, IER, c.ier);
    run(c.first);
    host.interrupts.clear();
    run(c.then);
    EXPECT_EQ(Ints(c.requests, 0x18), host.interrupts);
    // With FIFO mode off, the IIR reads without bit 7, so iir compares plain codes.
    wr(0, FCTL, 0x00);
    EXPECT_EQ(c.iir, rd(0, IIR));
}

// Codes: 2 receive data (rank 1), 5 transmission complete (3), 1 transmit
// buffer empty (4); 0, nothing recorded, ranks 5.
INSTANTIATE_TEST_SUITE_P(
    Codes, RankTest,
    ::testing::Values(RankCase{"ReceiveDataBlocksComplete", 0x13, DELIVER, TAKE_EMPTY_FIFO, 0x05, 0},
                      RankCase{"ReceiveDataBlocksBufferEmpty", 0x13, DELIVER, TAKE_EMPTY_HOLDING, 0x05, 0},
                      RankCase{"ReceiveDataReplacesComplete", 0x13, TAKE_EMPTY_FIFO, DELIVER, 0x05, 2},
                      RankCase{"CompleteReplacesBufferEmpty", 0x13, TAKE_EMPTY_HOLDING, TAKE_EMPTY_FIFO, 0x0B, 1},
                      RankCase{"BufferEmptyIsRecordedAgain", 0x13, TAKE_EMPTY_HOLDING, TAKE_EMPTY_HOLDING, 0x03, 1},
                      // Code 1 cannot pass over code 5, so the stale byte goes out and
                      // code 5 is recorded once more.
                      RankCase{"CompleteBlocksBufferEmpty", 0x13, TAKE_EMPTY_FIFO, TAKE_EMPTY_HOLDING, 0x0B, 1},
                      RankCase{"ReceiveDataNeedsIerBit0", 0x12, TAKE_EMPTY_HOLDING, DELIVER, 0x03, 0},
                      RankCase{"CompleteNeedsIerBit4", 0x03, TAKE_EMPTY_HOLDING, TAKE_EMPTY_FIFO, 0x03, 0},
                      RankCase{"BufferEmptyNeedsIerBit1", 0x11, TAKE_EMPTY_HOLDING, TAKE_EMPTY_HOLDING, 0x0B, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// Taking the THR byte would record code 1, but code 2 from the earlier delivery ranks higher, so
// it stays recorded and no request is made.
TEST_F(UartTest, TakingAByteLeavesReceiveDataRecorded) {
    wr(0, LCTL, 0x03);
    wr(0, IER, 0x03);
    transmit(0, 0x41);
    wr(0, THR, 0x42);
    host.interrupts.clear();
    EXPECT_EQ(0x42, receive(0));
    EXPECT_EQ(0x05, rd(0, IIR));
    EXPECT_TRUE(host.interrupts.empty());
}

// ------------------------------------------------------ interrupt rule

TEST_F(UartTest, RequestsBetweenStepsCompeteWithWhatTheLastStepPassed) {
    wr(0, LCTL, 0x03);
    wr(0, IER, 0x01);
    wr(1, IER, 0x01);
    // Port 0x80 is timer 0's control register. 0x41 runs counter 0 single pass with bit 6 set, so
    // its count ends at the first update and requests 0x0A.
    io_write(0x80, 0x41);  // timer 0 ends its count at the next update
    run_step({{}, 4});
    EXPECT_EQ((Ints{0x0A}), host.interrupts);
    transmit(0, 0x41);
    // A request passes only if its vector is not above the lowest one passed since the last step
    // began; 0x18 is above 0x0A.
    EXPECT_EQ((Ints{0x0A}), host.interrupts) << "0x18 is above the 0x0A of the last step";
    EXPECT_EQ(0x05, rd(0, IIR)) << "recorded all the same";

    quiet_step();  // passes nothing
    host.interrupts.clear();
    transmit(0, 0x42);
    transmit(1, 0x43);
    // Holding mode raises twice. Equal vectors pass, so 0x18 passes twice, and UART1's 0x1A is
    // then above it.
    EXPECT_EQ((Ints{0x18, 0x18}), host.interrupts) << "UART0 passes, then UART1 is above it";
    EXPECT_EQ(0x05, rd(1, IIR));

    quiet_step();
    host.interrupts.clear();
    transmit(1, 0x44);
    transmit(0, 0x45);
    // With UART1 first, 0x1A passes twice, and UART0's lower 0x18 then passes as well.
    EXPECT_EQ((Ints{0x1A, 0x1A, 0x18, 0x18}), host.interrupts);
}

TEST_F(UartTest, DroppedRequestsStillRecordTheSource) {
    wr(0, IER, 0x01);
    // An interrupt state of 0 drops every request, yet the IIR still records the source.
    host.intstate = 0;
    transmit(0, 0x41);
    EXPECT_TRUE(host.interrupts.empty());
    EXPECT_EQ(0x05, rd(0, IIR));
}

TEST_F(UartTest, RequestFromInsideAStepMeetsTheTimers) {
    wr(1, IER, 0x01);
    io_write(0x80, 0x41);
    Step s;
    s.cycles = 4;
    s.during = [this] { transmit(1, 0x41); };  // a host feeding the line mid-step
    run_step(s);
    // The mid-step delivery raises 0x1A twice. The timer's 0x0A comes at the end of the step and
    // passes because it is lower.
    EXPECT_EQ((Ints{0x1A, 0x1A, 0x0A}), host.interrupts) << "the timer's lower vector still passes";
}

// --------------------------------------------------------- which UART

TEST_F(UartTest, LineSideCallsReachOnlyTheirUart) {
    for (int u = 0; u < 2; ++u) {
        wr(u, LCTL, 0x03);
        wr(u, IER, 0x13);
    }
    wr(1, THR, 0x77);
    transmit(1, 0x66);
    EXPECT_EQ(0x77, receive(1));
    EXPECT_EQ(0x60, rd(0, LSR));
    EXPECT_EQ(0x01, rd(0, IIR));
    EXPECT_EQ(0x61, rd(1, LSR));
    EXPECT_EQ(0x05, rd(1, IIR));
    // Every request seen is UART1's 0x1A, and at least one was made.
    for (int v : host.interrupts) EXPECT_EQ(0x1A, v);
    EXPECT_FALSE(host.interrupts.empty());
}

TEST_F(UartTest, OtherUartNumbersDoNothing) {
    for (int u = 0; u < 2; ++u) {
        wr(u, LCTL, 0x03);
        wr(u, IER, 0x13);
        wr(u, THR, 0x40 + u);
    }
    host.interrupts.clear();
    // Out-of-range numbers, negative and large ones included, must change nothing: the take
    // returns 0xFF, no request is made, and each THR byte still waits.
    for (int bad : {2, 3, -1, 0x100, int(0x80000000u)}) {
        api.perif_transmitUART(bad, 0x55);
        EXPECT_EQ(0xFF, api.perif_receiveUART(bad)) << bad;
    }
    EXPECT_TRUE(host.interrupts.empty());
    for (int u = 0; u < 2; ++u) {
        EXPECT_EQ(0x00, rd(u, LSR)) << "the THR byte still waits, nothing was delivered";
        EXPECT_EQ(0x01, rd(u, IIR));
        EXPECT_EQ(0x40 + u, receive(u));
    }
}

}  // namespace
