// The disassembler's own choices: undefined cells, suffix spelling, index
// displacements, immediate widths, relative targets, short buffers.
#include "ez80_disasm.h"
#include "objdump_ref.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the Decode suite: the bytes decoded at address in the given mode, with the text,
// length and flags the decoder must return for them.
struct Case {
    // Label that PrintTo shows in gtest's output in place of the whole struct.
    const char *what;
    bool adl;
    // Address of the first byte; of the expected text, only relative targets depend on it, e.g. 18
    // FE at 0x1000 prints "jr 0x1000".
    uint32_t address;
    // May end before the instruction does; the ShortBuffers rows rely on that to provoke
    // truncation.
    std::vector<uint8_t> bytes;
    const char *text;
    // Bytes consumed, suffix included; a defb line counts every byte it lists, while bytes left
    // after a complete instruction are not counted.
    unsigned length;
    // Set for undefined cells only; a lone suffix or an unfinished instruction leaves it false.
    bool illegal;
    bool truncated;
};

// gtest finds this overload through argument-dependent lookup when it prints a parameter, so a
// failure names its row.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class Decode : public ::testing::TestWithParam<Case> {};

// Decodes into a buffer of the documented size and checks all four results, so each row pins text,
// length and both flags together.
TEST_P(Decode, TextLengthAndFlags) {
    const Case &c = GetParam();
    char text[ez80::kDisasmTextSize];
    ez80::Disasm d = ez80::disassemble(c.bytes.data(), c.bytes.size(), c.adl, c.address, text, sizeof text);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.illegal, c.illegal);
    EXPECT_EQ(d.truncated, c.truncated);
}

// Named values for the mode column, so each row reads ADL or Z80 instead of true or false.
const bool ADL = true, Z80 = false;

// clang-format off
INSTANTIATE_TEST_SUITE_P(UndefinedCells, Decode, ::testing::Values(
    Case{"ED 70 (Z80 IN F,(C))", ADL, 0, {0xED, 0x70}, "defb 0xed, 0x70", 2, true, false},
    Case{"ED 4E (IM mirror)", Z80, 0, {0xED, 0x4E}, "defb 0xed, 0x4e", 2, true, false},
    Case{"CB 30 (SLI), decoded by objdump", ADL, 0, {0xCB, 0x30}, "defb 0xcb, 0x30", 2, true, false},
    Case{"DD 00: the prefix alone", ADL, 0, {0xDD, 0x00}, "defb 0xdd", 1, true, false},
    Case{"FD FD", Z80, 0, {0xFD, 0xFD, 0x21}, "defb 0xfd", 1, true, false},
    Case{"DD CB d 00: register copy", ADL, 0, {0xDD, 0xCB, 0x05, 0x00}, "defb 0xdd, 0xcb, 0x05, 0x00", 4, true, false},
    Case{"FD CB d 40: BIT alias", ADL, 0, {0xFD, 0xCB, 0x05, 0x40}, "defb 0xfd, 0xcb, 0x05, 0x40", 4, true, false},
    Case{"DD CB d 36: SLI (ix+d)", Z80, 0, {0xDD, 0xCB, 0x05, 0x36}, "defb 0xdd, 0xcb, 0x05, 0x36", 4, true, false},
    Case{"DD CB d 46: defined BIT", ADL, 0, {0xDD, 0xCB, 0x05, 0x46}, "bit 0,(ix+5)", 4, false, false},
    Case{"suffix before ED 70", ADL, 0, {0x40, 0xED, 0x70}, "defb 0x40, 0xed, 0x70", 3, true, false},
    Case{"suffix before DD 00", Z80, 0, {0x5B, 0xDD, 0x00}, "defb 0x5b, 0xdd", 2, true, false},
    Case{"suffix before CB 37", ADL, 0, {0x49, 0xCB, 0x37}, "defb 0x49, 0xcb, 0x37", 3, true, false}));

// A suffix byte adds one to the length and its name to the mnemonic. The two-suffix rows show that
// a suffix followed by another suffix is printed alone as a one-byte .db line, neither illegal nor
// truncated, so decoding resumes at the second suffix.
INSTANTIATE_TEST_SUITE_P(Suffixes, Decode, ::testing::Values(
    Case{"CALL.SIS from ADL", ADL, 0, {0x40, 0xCD, 0x34, 0x12}, "call.sis 0x1234", 4, false, false},
    Case{"JP.LIL from Z80", Z80, 0, {0x5B, 0xC3, 0x56, 0x34, 0x12}, "jp.lil 0x123456", 5, false, false},
    Case{"RET.LIL", ADL, 0, {0x5B, 0xC9}, "ret.lil", 2, false, false},
    Case{"RETI.LIS", Z80, 0, {0x49, 0xED, 0x4D}, "reti.lis", 3, false, false},
    Case{"RST.SIS", ADL, 0, {0x40, 0xDF}, "rst.sis 0x18", 2, false, false},
    Case{"NOP.SIL: no operands", ADL, 0, {0x52, 0x00}, "nop.sil", 2, false, false},
    Case{"EX.LIS AF,AF'", Z80, 0, {0x49, 0x08}, "ex.lis af,af'", 2, false, false},
    Case{"BIT.SIL on an index register", Z80, 0, {0x52, 0xDD, 0xCB, 0xFE, 0x7E}, "bit.sil 7,(ix-2)", 5, false, false},
    Case{"LD.SIS IX,mn", ADL, 0, {0x40, 0xDD, 0x21, 0x34, 0x12}, "ld.sis ix,0x1234", 5, false, false},
    Case{"LEA.LIL", Z80, 0, {0x5B, 0xED, 0x22, 0x80}, "lea.lil hl,ix-128", 4, false, false},
    Case{"two suffixes: the first stands alone", ADL, 0, {0x40, 0x5B, 0x00}, ".db 0x40 ; sis", 1, false, false},
    Case{"LIL after LIS", Z80, 0, {0x49, 0x5B, 0x00}, ".db 0x49 ; lis", 1, false, false}));

// The displacement is a signed byte: 0x80 prints as -128, 0x7F as +127 and 0x00 as +0. In DD 36 d
// n the displacement comes before the immediate, so FF then 05 gives (ix-1),0x05. LEA and PEA
// print their operand without parentheses.
INSTANTIATE_TEST_SUITE_P(IndexDisplacements, Decode, ::testing::Values(
    Case{"most negative", ADL, 0, {0xDD, 0x7E, 0x80}, "ld a,(ix-128)", 3, false, false},
    Case{"most positive", ADL, 0, {0xFD, 0x7E, 0x7F}, "ld a,(iy+127)", 3, false, false},
    Case{"zero keeps its sign", Z80, 0, {0xDD, 0x36, 0x00, 0x00}, "ld (ix+0),0x00", 4, false, false},
    Case{"-1 then the byte immediate", ADL, 0, {0xDD, 0x36, 0xFF, 0x05}, "ld (ix-1),0x05", 4, false, false},
    Case{"LEA IX,IY+d", ADL, 0, {0xED, 0x54, 0xFE}, "lea ix,iy-2", 3, false, false},
    Case{"PEA", Z80, 0, {0xED, 0x65, 0x80}, "pea ix-128", 3, false, false},
    Case{"FD 31: the other index register", ADL, 0, {0xFD, 0x31, 0x01}, "ld ix,(iy+1)", 3, false, false},
    Case{"DD 3E: the other index register", ADL, 0, {0xDD, 0x3E, 0x02}, "ld (ix+2),iy", 3, false, false},
    Case{"FD 37: the same index register", ADL, 0, {0xFD, 0x37, 0x0A}, "ld iy,(iy+10)", 3, false, false},
    Case{"IYL", Z80, 0, {0xFD, 0x6C}, "ld iyl,iyh", 2, false, false}));

// A word immediate takes three bytes in ADL and two in Z80, so 21 34 12 56 has length 3 in Z80
// mode with 0x56 left over. A suffix overrides the mode: .sis and .lis read two bytes, .sil and
// .lil three. Wide values print at least four digits; byte immediates keep two.
INSTANTIATE_TEST_SUITE_P(ImmediateWidths, Decode, ::testing::Values(
    Case{"ADL: 24-bit", ADL, 0, {0x21, 0x56, 0x34, 0x12}, "ld hl,0x123456", 4, false, false},
    Case{"Z80: 16-bit", Z80, 0, {0x21, 0x34, 0x12, 0x56}, "ld hl,0x1234", 3, false, false},
    Case{"ADL: at least four digits", ADL, 0, {0x21, 0x12, 0x00, 0x00}, "ld hl,0x0012", 4, false, false},
    Case{".SIS in ADL: 16-bit", ADL, 0, {0x40, 0x21, 0x34, 0x12, 0x56}, "ld.sis hl,0x1234", 4, false, false},
    Case{".LIS in ADL: 16-bit", ADL, 0, {0x49, 0x2A, 0x34, 0x12, 0x56}, "ld.lis hl,(0x1234)", 4, false, false},
    Case{".SIL in Z80: 24-bit", Z80, 0, {0x52, 0x3A, 0x56, 0x34, 0x12}, "ld.sil a,(0x123456)", 5, false, false},
    Case{".LIL in Z80: 24-bit", Z80, 0, {0x5B, 0x01, 0x56, 0x34, 0x12}, "ld.lil bc,0x123456", 5, false, false},
    Case{"ED 43 in ADL", ADL, 0, {0xED, 0x43, 0x56, 0x34, 0x12}, "ld (0x123456),bc", 5, false, false},
    Case{"ED 7B in Z80", Z80, 0, {0xED, 0x7B, 0x34, 0x12}, "ld sp,(0x1234)", 4, false, false},
    Case{"byte immediates do not widen", ADL, 0, {0xED, 0x38, 0x9A}, "in0 a,(0x9a)", 3, false, false},
    Case{"TSTIO", Z80, 0, {0xED, 0x74, 0x05}, "tstio 0x05", 3, false, false}));

// The target is the address after the instruction plus the signed offset: 0x12FFF0 + 2 + 0x7F =
// 0x130071, and 0 + 2 - 128 wraps to 0xFFFF82 in ADL but to 0xFF82 in Z80. In Z80 mode only the
// low 16 bits move, so 0x05FFF0 keeps its 0x05 and lands at 0x050071. The suffix counts, so 0x100
// + 3 + 0 = 0x103.
INSTANTIATE_TEST_SUITE_P(RelativeTargets, Decode, ::testing::Values(
    Case{"JR to itself", ADL, 0x001000, {0x18, 0xFE}, "jr 0x1000", 2, false, false},
    Case{"ADL keeps 24 bits", ADL, 0x12FFF0, {0x20, 0x7F}, "jr nz,0x130071", 2, false, false},
    Case{"ADL wraps at 16 MB", ADL, 0x000000, {0x10, 0x80}, "djnz 0xffff82", 2, false, false},
    Case{"Z80 wraps in the 64 KB page", Z80, 0x05FFF0, {0x38, 0x7F}, "jr c,0x50071", 2, false, false},
    Case{"Z80 backwards across 0", Z80, 0x000000, {0x10, 0x80}, "djnz 0xff82", 2, false, false},
    Case{"suffix counts in the length", ADL, 0x000100, {0x40, 0x18, 0x00}, "jr.sis 0x0103", 3, false, false}));

// A buffer too short for its instruction yields the bytes it holds as defb, with truncated set and
// illegal clear; an empty buffer yields empty text and length 0. The same 21 34 12 is complete in
// Z80 mode, where the immediate is two bytes.
INSTANTIATE_TEST_SUITE_P(ShortBuffers, Decode, ::testing::Values(
    Case{"nothing", ADL, 0, {}, "", 0, false, true},
    Case{"missing immediate byte", ADL, 0, {0x21, 0x34, 0x12}, "defb 0x21, 0x34, 0x12", 3, false, true},
    Case{"complete in Z80 mode", Z80, 0, {0x21, 0x34, 0x12}, "ld hl,0x1234", 3, false, false},
    Case{"lone suffix", ADL, 0, {0x40}, "defb 0x40", 1, false, true},
    Case{"lone prefix", Z80, 0, {0xDD}, "defb 0xdd", 1, false, true},
    Case{"DD CB without its opcode", ADL, 0, {0xDD, 0xCB, 0x05}, "defb 0xdd, 0xcb, 0x05", 3, false, true},
    Case{"ED without its second byte", ADL, 0, {0x52, 0xED}, "defb 0x52, 0xed", 2, false, true},
    Case{"missing displacement", Z80, 0, {0xFD, 0x7E}, "defb 0xfd, 0x7e", 2, false, true}));
// clang-format on

// How each control transfer moves the PC, read from the result alone.
struct FlowCase {
    // Row label for PrintTo.
    const char *what;
    bool adl;
    uint32_t address;
    std::vector<uint8_t> bytes;
    // Expected kind of transfer; Other for anything that does not move the PC.
    ez80::Flow flow;
    // has_target is false for register-indirect jumps and for returns, whose destination is not in
    // the bytes.
    bool conditional, has_target;
    // Full 24-bit destination; in Z80 mode a 16-bit operand or RST vector takes the upper byte of
    // address, so CALL 0x1234 at 0x050100 goes to 0x051234.
    uint32_t target;
    // target_in_mbase marks destinations formed that way. target_adl is the mode after the
    // transfer, which suffixes can change, and not the same way for every opcode: the rows give
    // .SIL an ADL CALL but a Z80 RST.
    bool target_in_mbase, target_adl;
};

void PrintTo(const FlowCase &c, std::ostream *os) { *os << c.what; }

class ControlFlow : public ::testing::TestWithParam<FlowCase> {};

// Decodes without a text buffer, so only the length and flow fields are under test.
TEST_P(ControlFlow, KindTargetAndMode) {
    const FlowCase &c = GetParam();
    const ez80::Disasm d = ez80::disassemble(c.bytes.data(), c.bytes.size(), c.adl, c.address, nullptr, 0);
    // Each row must hold exactly one complete instruction with no spare bytes.
    EXPECT_EQ(d.length, c.bytes.size());
    EXPECT_EQ(int(d.flow), int(c.flow));
    EXPECT_EQ(d.conditional, c.conditional);
    EXPECT_EQ(d.has_target, c.has_target);
    // Rows without a target fill target and target_in_mbase with zeros that are never compared.
    if (c.has_target) {
        EXPECT_EQ(d.target, c.target);
        EXPECT_EQ(d.target_in_mbase, c.target_in_mbase);
    }
    // The mode after the transfer is checked only for jumps, calls and RSTs; Return rows carry
    // false there unchecked.
    if (c.flow == ez80::Flow::Jump || c.flow == ez80::Flow::Call || c.flow == ez80::Flow::Rst) {
        EXPECT_EQ(d.target_adl, c.target_adl);
    }
}

using ez80::Flow;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Transfers, ControlFlow, ::testing::Values(
    //       what                         mode  address   bytes                          flow          cond   target  address   MBASE  ADL after
    FlowCase{"CALL in ADL",                ADL, 0x000100, {0xCD, 0x56, 0x34, 0x12},       Flow::Call,   false, true,  0x123456, false, true},
    FlowCase{"CALL in Z80: MBASE's page",  Z80, 0x050100, {0xCD, 0x34, 0x12},             Flow::Call,   false, true,  0x051234, true,  false},
    FlowCase{"CALL NZ",                    ADL, 0x000000, {0xC4, 0x00, 0x01, 0x00},       Flow::Call,   true,  true,  0x000100, false, true},
    FlowCase{"CALL M in Z80",              Z80, 0x000000, {0xFC, 0x00, 0x02},             Flow::Call,   true,  true,  0x000200, true,  false},
    FlowCase{"CALL.IS (.LIS) from ADL",    ADL, 0x040000, {0x49, 0xCD, 0x34, 0x12},       Flow::Call,   false, true,  0x041234, true,  false},
    FlowCase{"CALL.IS (.SIS) in Z80",      Z80, 0x000000, {0x40, 0xCD, 0x34, 0x12},       Flow::Call,   false, true,  0x001234, true,  false},
    FlowCase{"CALL.IL (.SIL) from Z80",    Z80, 0x050000, {0x52, 0xCD, 0x56, 0x34, 0x12}, Flow::Call,   false, true,  0x123456, false, true},
    FlowCase{"CALL.IL (.LIL) from Z80",    Z80, 0x000000, {0x5B, 0xCD, 0x00, 0x00, 0x00}, Flow::Call,   false, true,  0x000000, false, true},
    FlowCase{"CALL.IL Z, conditional",     Z80, 0x000000, {0x5B, 0xCC, 0x56, 0x34, 0x12}, Flow::Call,   true,  true,  0x123456, false, true},
    FlowCase{"RST 38 in ADL",              ADL, 0x123456, {0xFF},                         Flow::Rst,    false, true,  0x000038, false, true},
    FlowCase{"RST 08 in Z80",              Z80, 0x050000, {0xCF},                         Flow::Rst,    false, true,  0x050008, true,  false},
    FlowCase{"RST.S (.SIL) from ADL",      ADL, 0x000000, {0x52, 0xD7},                   Flow::Rst,    false, true,  0x000010, true,  false},
    FlowCase{"RST.L (.LIS) from Z80",      Z80, 0x050000, {0x49, 0xEF},                   Flow::Rst,    false, true,  0x000028, false, true},
    FlowCase{"RST.LIS in ADL: .L",         ADL, 0x000000, {0x49, 0xC7},                   Flow::Rst,    false, true,  0x000000, false, true},
    FlowCase{"JP in ADL",                  ADL, 0x000000, {0xC3, 0x56, 0x34, 0x12},       Flow::Jump,   false, true,  0x123456, false, true},
    FlowCase{"JP PE in Z80",               Z80, 0x030000, {0xEA, 0x00, 0x80},             Flow::Jump,   true,  true,  0x038000, true,  false},
    FlowCase{"JP.LIL from Z80",            Z80, 0x000000, {0x5B, 0xC3, 0x06, 0x00, 0x00}, Flow::Jump,   false, true,  0x000006, false, true},
    FlowCase{"JP.SIS from ADL",            ADL, 0x000000, {0x40, 0xC3, 0x34, 0x12},       Flow::Jump,   false, true,  0x001234, true,  false},
    FlowCase{"JR",                         ADL, 0x001000, {0x18, 0xFE},                   Flow::Jump,   false, true,  0x001000, false, true},
    FlowCase{"JR C in Z80, page kept",     Z80, 0x05FFF0, {0x38, 0x7F},                   Flow::Jump,   true,  true,  0x050071, true,  false},
    FlowCase{"DJNZ",                       ADL, 0x000000, {0x10, 0x80},                   Flow::Jump,   true,  true,  0xFFFF82, false, true},
    FlowCase{"JR.SIS keeps the mode",      ADL, 0x000100, {0x40, 0x18, 0x00},             Flow::Jump,   false, true,  0x000103, false, true},
    FlowCase{"JP (HL)",                    ADL, 0x000000, {0xE9},                         Flow::Jump,   false, false, 0,        false, true},
    FlowCase{"JP (IX) in Z80",             Z80, 0x000000, {0xDD, 0xE9},                   Flow::Jump,   false, false, 0,        false, false},
    FlowCase{"JP.L (IY) from Z80",         Z80, 0x000000, {0x5B, 0xFD, 0xE9},             Flow::Jump,   false, false, 0,        false, true},
    FlowCase{"JP.S (HL) from ADL",         ADL, 0x000000, {0x52, 0xE9},                   Flow::Jump,   false, false, 0,        false, false},
    FlowCase{"RET",                        ADL, 0x000000, {0xC9},                         Flow::Return, false, false, 0,        false, false},
    FlowCase{"RET NC",                     Z80, 0x000000, {0xD0},                         Flow::Return, true,  false, 0,        false, false},
    FlowCase{"RET.L",                      ADL, 0x000000, {0x5B, 0xC9},                   Flow::Return, false, false, 0,        false, false},
    FlowCase{"RETI",                       Z80, 0x000000, {0xED, 0x4D},                   Flow::Return, false, false, 0,        false, false},
    FlowCase{"RETN.LIL",                   ADL, 0x000000, {0x5B, 0xED, 0x45},             Flow::Return, false, false, 0,        false, false},
    FlowCase{"LD HL,nn: no transfer",      ADL, 0x000000, {0x21, 0x56, 0x34, 0x12},       Flow::Other,  false, false, 0,        false, false},
    FlowCase{"JP (HL)'s neighbour EX DE,HL", ADL, 0x000000, {0xEB},                       Flow::Other,  false, false, 0,        false, false},
    FlowCase{"ED E9: undefined",           ADL, 0x000000, {0xED, 0xE9},                   Flow::Other,  false, false, 0,        false, false},
    FlowCase{"HALT",                       Z80, 0x000000, {0x76},                         Flow::Other,  false, false, 0,        false, false},
    FlowCase{"BIT in the CB page",         ADL, 0x000000, {0xCB, 0xC7},                   Flow::Other,  false, false, 0,        false, false}));
// clang-format on

// A call cut short is no call: its bytes are only shown.
TEST(DisasmFlow, TruncatedCallHasNoTarget) {
    // CD with two operand bytes would be complete in Z80 mode, but in ADL, selected by the true
    // below, it needs a third address byte.
    const uint8_t code[] = {0xCD, 0x34, 0x12};
    const ez80::Disasm d = ez80::disassemble(code, sizeof code, true, 0, nullptr, 0);
    EXPECT_TRUE(d.truncated);
    EXPECT_EQ(int(d.flow), int(ez80::Flow::Other));
    EXPECT_FALSE(d.has_target);
}

// The decoder writes as much text as fits and terminates it, while length still reports the whole
// instruction.
TEST(DisasmText, IsCutToTheBufferAndTerminated) {
    // .LIL LD IX,nn: six bytes whose full text is far longer than the 8-byte buffer.
    const uint8_t code[] = {0x5B, 0xDD, 0x21, 0x56, 0x34, 0x12};
    char text[8];
    // Prefilled with 'x' so a missing terminator would show up as stray characters.
    std::memset(text, 'x', sizeof text);
    ez80::Disasm d = ez80::disassemble(code, sizeof code, true, 0, text, sizeof text);
    // Seven characters and the terminator fill the 8 bytes.
    EXPECT_STREQ(text, "ld.lil ");
    EXPECT_EQ(d.length, 6);

    // A one-byte buffer has room for the terminator alone.
    char one = 'x';
    d = ez80::disassemble(code, sizeof code, true, 0, &one, 1);
    EXPECT_EQ(one, '\0');
    EXPECT_EQ(d.length, 6);
}

// ED 43 in Z80 mode takes a two-byte address, so the fifth byte is left over and length is 4; a
// null buffer of size 0 still yields length and flags.
TEST(DisasmText, LengthOnlyWithoutABuffer) {
    const uint8_t code[] = {0xED, 0x43, 0x56, 0x34, 0x12};
    ez80::Disasm d = ez80::disassemble(code, sizeof code, false, 0, nullptr, 0);
    EXPECT_EQ(d.length, 4);
    EXPECT_FALSE(d.illegal);
    EXPECT_FALSE(d.truncated);
}

// The documented bounds hold for every cell with the widest operands.
TEST(DisasmText, EveryCellFitsTheDocumentedBounds) {
    // 0x80 is the displacement with the longest text (-128) and all-ones operands print at full
    // width, so every cell shows its widest text.
    static const uint8_t fill[4] = {0x80, 0xFF, 0xFF, 0xFF};
    // Both modes, since immediate widths and target wrapping differ between them.
    for (bool adl : {true, false}) {
        for (const ez80test::Cell &c : ez80test::opcode_cells(fill)) {
            // Twice the documented size, so text over the bound is not cut off and strlen can
            // catch it.
            char text[2 * ez80::kDisasmTextSize];
            // Address 0xFFFFFF puts relative targets at the top of the address space.
            ez80::Disasm d = ez80::disassemble(c.bytes.data(), c.bytes.size(), adl, 0xFFFFFF, text, sizeof text);
            EXPECT_LT(std::strlen(text), ez80::kDisasmTextSize) << text;
            EXPECT_GE(d.length, 1);
            EXPECT_LE(d.length, ez80::kMaxInsnLength) << text;
            // Each cell carries four fill bytes after its opcode, enough for its longest operand
            // form, so none may come out truncated.
            EXPECT_FALSE(d.truncated) << text;
        }
    }
}

}  // namespace
