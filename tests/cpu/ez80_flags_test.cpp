// The flags of the eZ80's own instructions and of the forms whose flags the
// eZ80 documents unlike the Z80, one row per case: every documented flag
// (S Z H P/V N C; bits 5 and 3 are undefined) after one step, from a state
// whose flags are given. "Not affected" shows as the flag coming through.
#include "ez80.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

constexpr uint8_t S = ez80::FLAG_S, Z = ez80::FLAG_Z, H = ez80::FLAG_H, PV = ez80::FLAG_PV, N = ez80::FLAG_N,
                  C = ez80::FLAG_C;
constexpr uint8_t kDocumented = S | Z | H | PV | N | C;

struct Row {
    const char *what;
    std::vector<uint8_t> code;
    bool adl;
    uint8_t f;  // before
    uint8_t a;
    uint32_t bc;
    uint8_t data;  // what an input answers, and the byte at (HL)
    uint16_t i;
    uint8_t r;
    uint8_t ief2;
    uint8_t want;  // F after
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

const Row kRows[] = {
    // MLT, LEA, PEA: no flag changes.
    {"mlt bc", {0xED, 0x4C}, true, 0xD7, 0, 0x000C0D, 0, 0, 0, 0, 0xD7},
    {"mlt hl, Z80 mode", {0xED, 0x6C}, false, 0x00, 0, 0, 0, 0, 0, 0, 0x00},
    {"lea ix,iy+5", {0xED, 0x54, 0x05}, true, 0xD7, 0, 0, 0, 0, 0, 0, 0xD7},
    {"lea bc,ix-1", {0xED, 0x02, 0xFF}, false, 0x00, 0, 0, 0, 0, 0, 0, 0x00},
    {"pea ix+2", {0xED, 0x65, 0x02}, true, 0xD7, 0, 0, 0, 0, 0, 0, 0xD7},
    {"pea iy-2, Z80 mode", {0xED, 0x66, 0xFE}, false, 0x00, 0, 0, 0, 0, 0, 0, 0x00},
    // TST, TSTIO: S Z P/V from the AND, H = 1, N = 0, C = 0.
    {"tst a,b: zero", {0xED, 0x04}, true, 0xFF, 0xF0, 0x0F00, 0, 0, 0, 0, Z | H | PV},
    {"tst a,c: negative, odd parity", {0xED, 0x0C}, true, Z | N | C, 0x81, 0x0080, 0, 0, 0, 0, S | H},
    {"tst a,(hl)", {0xED, 0x34}, false, 0xC3, 0x3C, 0, 0x0F, 0, 0, 0, H | PV},
    {"tst a,n", {0xED, 0x64, 0x07}, true, 0xFF, 0xFF, 0, 0, 0, 0, 0, H},
    {"tstio n", {0xED, 0x74, 0x81}, true, C, 0, 0x0000, 0x80, 0, 0, 0, S | H},
    {"tstio n: zero", {0xED, 0x74, 0x0F}, false, 0x00, 0, 0x0000, 0xF0, 0, 0, 0, Z | H | PV},
    // LD A,I / LD A,R: S Z from A, H = 0, N = 0, P/V = IEF2, C kept.
    {"ld a,i: IEF2 to P/V", {0xED, 0x57}, true, C, 0, 0, 0, 0x0080, 0, 1, S | PV | C},
    {"ld a,i: only I[7:0]", {0xED, 0x57}, true, S | Z | H | PV | N, 0xFF, 0, 0, 0x0100, 0, 0, Z},
    {"ld a,r", {0xED, 0x5F}, false, 0x00, 0, 0, 0, 0, 0x90, 1, S | PV},
    {"ld a,r: zero", {0xED, 0x5F}, true, 0xFF, 0, 0, 0, 0, 0x7E, 0, Z | C},
    // IN0: S Z P/V from the byte, H = 0, N = 0, C kept.
    {"in0 b,(n): zero", {0xED, 0x00, 0xC5}, true, 0xFF, 0, 0, 0x00, 0, 0, 0, Z | PV | C},
    {"in0 a,(n): negative", {0xED, 0x38, 0x9A}, true, 0x00, 0, 0, 0x83, 0, 0, 0, S},
    // B-counted block I/O: Z when B reaches 0, N = bit 7 of the byte;
    // S, H, P/V and C not affected.
    {"ini: last byte", {0xED, 0xA2}, true, 0x00, 0, 0x0110, 0x80, 0, 0, 0, Z | N},
    {"ini: others kept", {0xED, 0xA2}, true, 0xFF, 0, 0x0210, 0x7F, 0, 0, 0, S | H | PV | C},
    {"outd", {0xED, 0xAB}, false, 0x00, 0, 0x0110, 0x80, 0, 0, 0, Z | N},
    {"otir: last byte", {0xED, 0xB3}, true, 0xFF, 0, 0x0110, 0x00, 0, 0, 0, S | Z | H | PV | C},
    {"indr: more to go", {0xED, 0xBA}, true, 0x00, 0, 0x0510, 0x80, 0, 0, 0, N},
    {"ini2", {0xED, 0x84}, true, 0x00, 0, 0x0110, 0x80, 0, 0, 0, Z | N},
    {"ind2", {0xED, 0x8C}, false, 0xFF, 0, 0x0310, 0x01, 0, 0, 0, S | H | PV | C},
    {"outi2", {0xED, 0xA4}, true, 0xFF, 0, 0x0110, 0x00, 0, 0, 0, S | Z | H | PV | C},
    {"outd2", {0xED, 0xAC}, true, 0x00, 0, 0x0210, 0xFF, 0, 0, 0, N},
    // BC-counted: Z when BC reaches 0 (all 24 bits in ADL mode), N = bit 7;
    // the rest not affected.
    {"ini2r: last byte", {0xED, 0x94}, true, 0x00, 0, 0x000001, 0x80, 0, 0, 0, Z | N},
    {"ind2r: B reaches 0, BC does not", {0xED, 0x9C}, true, 0xFF, 0, 0x000100, 0x01, 0, 0, 0, S | H | PV | C},
    {"oti2r: last byte", {0xED, 0xB4}, false, 0xFF, 0, 0x000001, 0x80, 0, 0, 0, kDocumented},
    {"otd2r", {0xED, 0xBC}, true, 0x00, 0, 0x000002, 0x00, 0, 0, 0, 0},
    {"inirx: last byte", {0xED, 0xC2}, true, 0xFF, 0, 0x000001, 0x00, 0, 0, 0, S | Z | H | PV | C},
    {"indrx", {0xED, 0xCA}, true, 0x00, 0, 0x000003, 0x80, 0, 0, 0, N},
    {"otirx: last byte", {0xED, 0xC3}, false, 0x00, 0, 0x000001, 0xFF, 0, 0, 0, Z | N},
    {"otdrx: C reaches 0, BC does not", {0xED, 0xCB}, true, 0xFF, 0, 0x000101, 0x00, 0, 0, 0, S | H | PV | C},
    {"otirx, ADL mode: BCU counts", {0xED, 0xC3}, true, 0x00, 0, 0x010001, 0x80, 0, 0, 0, N},
    {"otirx, Z80 mode: BCU does not", {0xED, 0xC3}, false, 0x00, 0, 0x010001, 0x80, 0, 0, 0, Z | N},
    // The *M forms: S Z H P/V C as DEC B sets them (C: B was 0), N = bit 7
    // of the byte.
    {"inim: B reaches 0", {0xED, 0x82}, true, 0x00, 0, 0x0110, 0x80, 0, 0, 0, Z | N},
    {"indm: B from 80", {0xED, 0x8A}, true, 0xFF, 0, 0x8010, 0x00, 0, 0, 0, H | PV},
    {"otim: B from 0", {0xED, 0x83}, false, 0x00, 0, 0x0010, 0x7F, 0, 0, 0, S | H | C},
    {"otdm: B from 11", {0xED, 0x8B}, true, 0xFF, 0, 0x1110, 0xFF, 0, 0, 0, N},
    {"inimr: first byte", {0xED, 0x92}, true, 0x00, 0, 0x0210, 0x80, 0, 0, 0, N},
    {"indmr: last byte", {0xED, 0x9A}, true, 0xFF, 0, 0x0110, 0x01, 0, 0, 0, Z},
    {"otimr: B from 81", {0xED, 0x93}, true, 0x00, 0, 0x8110, 0x80, 0, 0, 0, S | N},
    {"otdmr: B from 10", {0xED, 0x9B}, false, 0x00, 0, 0x1010, 0x00, 0, 0, 0, H},
};

std::vector<uint8_t> g_memory(1u << 24, 0);
uint8_t g_input;

int rig_bus(int address, int data, int kind) {
    switch (kind) {
    case ez80::MEM_READ: return g_memory[uint32_t(address) & 0xFFFFFF];
    case ez80::MEM_WRITE: g_memory[uint32_t(address) & 0xFFFFFF] = uint8_t(data); return 0;
    case ez80::IO_READ: return g_input;
    default: return 0;
    }
}

std::string flags(uint8_t f) {
    static const char names[] = "SZ-H-PNC";
    std::string s;
    for (int b = 7; b >= 0; --b)
        if (kDocumented & (1 << b)) s += (f >> b) & 1 ? names[7 - b] : '.';
    return s;
}

class Flags : public ::testing::TestWithParam<Row> {};

TEST_P(Flags, AfterOneStep) {
    const Row &row = GetParam();
    constexpr uint32_t kCode = 0x001000, kData = 0x002000;
    std::fill(g_memory.begin(), g_memory.begin() + 0x30000, 0);
    std::copy(row.code.begin(), row.code.end(), g_memory.begin() + kCode);
    g_memory[kData] = row.data;
    g_input = row.data;

    ez80::Core core;
    core.bus = rig_bus;
    core.reset();
    ez80::State &s = core.s;
    s.adl = row.adl;
    s.pc = kCode;
    s.f = row.f;
    s.a = row.a;
    s.bc = row.bc;
    s.de = 0x003000;
    s.hl = kData;
    s.ix = 0x004000;
    s.iy = 0x005000;
    s.spl = 0x020000;
    s.sps = 0x8000;
    s.i = row.i;
    s.set_R(row.r);
    s.ief2 = row.ief2;
    core.step();
    ASSERT_EQ(s.trap, 0);
    EXPECT_EQ(flags(s.f), flags(row.want)) << "SZHPNC before " << flags(row.f);
}

INSTANTIATE_TEST_SUITE_P(Ez80, Flags, ::testing::ValuesIn(kRows), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
