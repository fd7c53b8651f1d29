// eZ80-only behaviour of the core, from the programs in asm/ (assembled at
// build time, linked at 0). A rig gives the core 16 MB of flat memory,
// records every bus access, and answers an I/O read with the low byte of
// the port address plus 1. Like the peripheral plug-in's SRAM, the rig
// returns every read sign-extended, so the core must use the low 8 bits.
// A rig may instead hand its memory to the core directly; then only I/O
// reaches the handler, and everything else must come out the same.
#include "ez80.h"
#include "read_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using ez80::State;

struct Access {
    int addr, data, kind;
    bool operator==(const Access &o) const {
        return addr == o.addr && kind == o.kind && (data < 0 || o.data < 0 || data == o.data);
    }
};

std::string show(const Access &a) {
    static const char *const kinds[] = {"MW", "MR", "IOW", "IOR"};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %06X=%02X", kinds[a.kind & 3], a.addr, a.data & 0xFF);
    return buf;
}

constexpr int MR = ez80::MEM_READ, MW = ez80::MEM_WRITE, IOR = ez80::IO_READ, IOW = ez80::IO_WRITE;

struct Rig;
Rig *g_rig;

struct Rig {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1 << 24, 0);
    std::vector<Access> log;
    std::function<void(const Access &)> on_access;  // a peripheral's view
    ez80::Core core;
    long cycles = 0;

    explicit Rig(const char *program) {
        g_rig = this;
        core.bus = bus;
        core.reset();
        load(program, 0);
        core.s.spl = 0x020000;
        core.s.sps = 0x8000;
    }
    ~Rig() { g_rig = nullptr; }

    static int bus(int a, int d, int k) {
        Rig &r = *g_rig;
        EXPECT_EQ(a & ~(k >= 2 ? 0xFFFF : 0xFFFFFF), 0) << "address out of range";
        int result = 0;
        switch (k) {
        case ez80::MEM_WRITE: r.mem[size_t(a) & 0xFFFFFF] = uint8_t(d); break;
        case ez80::MEM_READ: result = r.mem[size_t(a) & 0xFFFFFF]; break;
        case ez80::IO_READ: result = ((a & 0xFF) + 1) & 0xFF; break;
        default: break;
        }
        r.log.push_back({a, k == ez80::MEM_WRITE || k == ez80::IO_WRITE ? d : result, k});
        if (r.on_access) r.on_access(r.log.back());
        return int(int8_t(result));
    }

    void load(const char *program, uint32_t at) {
        std::string path = std::string(EZ80_TEST_PROGRAMS) + "/" + program + ".bin";
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ez80util::read_file(path, bytes)) << path;
        ASSERT_GT(bytes.size(), 0u);
        ASSERT_LE(bytes.size(), mem.size() - at);
        std::copy(bytes.begin(), bytes.end(), mem.begin() + at);
    }

    // Bank n (64 KB) read from `read` and written to `write` directly.
    void map_bank(uint32_t n, uint8_t *read, uint8_t *write) { core.map(n << 16, 0x10000, read, write); }
    // Every bank of mem, directly.
    void go_direct() {
        for (uint32_t n = 0; n < 256; ++n) map_bank(n, &mem[n << 16], &mem[n << 16]);
    }

    int step() { return core.step(); }

    std::vector<Access> io_log() const {
        std::vector<Access> io;
        for (const Access &a : log)
            if (a.kind == IOR || a.kind == IOW) io.push_back(a);
        return io;
    }

    void start(uint32_t pc, bool adl) {
        core.s.pc = pc;
        core.s.adl = adl;
    }

    // Steps until HALT/SLP; returns the number of steps.
    int run_to_halt(int budget = 10000) {
        int n = 0;
        while (!core.s.halted && n < budget) {
            cycles += step();
            ++n;
        }
        EXPECT_TRUE(core.s.halted) << "no HALT within " << budget << " steps, PC " << std::hex << core.s.pc;
        return n;
    }

    // True when 'want' occurs in the log in this order (other accesses may
    // come between).
    ::testing::AssertionResult saw(const std::vector<Access> &want) const {
        size_t i = 0;
        for (const Access &a : log)
            if (i < want.size() && a == want[i]) ++i;
        if (i == want.size()) return ::testing::AssertionSuccess();
        std::string s = "missing " + show(want[i]) + "; data and I/O accesses were:";
        for (const Access &a : log)
            if (a.kind != ez80::MEM_READ || a.addr >= 0x8000 || a.addr < 0x1000) s += " [" + show(a) + "]";
        return ::testing::AssertionFailure() << s;
    }

    uint32_t mem24(uint32_t a) const { return mem[a] | mem[a + 1] << 8 | mem[a + 2] << 16; }
};

// ---------------------------------------------------------------------------
// Table of program cases: start, preloaded bytes, the bus accesses that
// must appear in order, the bytes memory must hold and a state check.
struct Case {
    const char *name;
    const char *program;
    uint32_t entry;
    bool adl;
    std::vector<std::pair<uint32_t, uint8_t>> preload;
    std::vector<Access> accesses;
    std::vector<std::pair<uint32_t, uint8_t>> memory;
    std::function<void(const State &)> check;
    bool also_at_050000 = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Program : public ::testing::TestWithParam<Case> {};

TEST_P(Program, Runs) {
    const Case &c = GetParam();
    State state;
    std::vector<uint8_t> mem;
    std::vector<Access> io;
    long cycles;
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct memory" : "bus handler");
        Rig rig(c.program);
        if (c.also_at_050000) rig.load(c.program, 0x050000);
        for (auto [a, v] : c.preload) rig.mem[a] = v;
        if (direct) rig.go_direct();
        rig.start(c.entry, c.adl);
        rig.run_to_halt();
        for (auto [a, v] : c.memory) EXPECT_EQ(rig.mem[a], v) << "at " << std::hex << a;
        EXPECT_EQ(rig.core.s.trap, 0);
        if (c.check) c.check(rig.core.s);
        if (!direct) {
            EXPECT_TRUE(rig.saw(c.accesses));
            state = rig.core.s;
            mem = rig.mem;
            io = rig.io_log();
            cycles = rig.cycles;
            continue;
        }
        EXPECT_EQ(std::memcmp(&state, &rig.core.s, sizeof state), 0);
        EXPECT_TRUE(mem == rig.mem);
        EXPECT_TRUE(io == rig.io_log());
        EXPECT_EQ(cycles, rig.cycles);
    }
}

// Control transfers: which stack gets each byte, the mode bytes, the mode
// afterwards. SPL starts at 020000 and SPS at 8000, MBASE 0.
// clang-format off
const Case kMixed[] = {
    {"call_ret_adl", "mixed", 0x1000, true, {}, {},
     {{0x1FFFF, 0x00}, {0x1FFFE, 0x10}, {0x1FFFD, 0x08}},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x11);
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.adl, 1);
         EXPECT_EQ(s.pc, 0x1009u);
     }},
    {"call_is_from_adl", "mixed", 0x1100, true, {},
     {{0x01FFFF, 0x00, MW}, {0x007FFF, 0x11, MW}, {0x007FFE, 0x0C, MW}, {0x01FFFE, 0x03, MW},
      {0x01FFFE, 0x03, MR}, {0x007FFE, 0x0C, MR}, {0x007FFF, 0x11, MR}, {0x01FFFF, 0x00, MR}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x22);
         EXPECT_EQ(s.hl & 0xFFFF, 0x2222u);
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.sps, 0x8000);
         EXPECT_EQ(s.adl, 1);
         EXPECT_EQ(s.pc, 0x110Du);
     }},
    {"call_il_from_z80", "mixed", 0x1200, false, {}, {},
     {{0x1FFFF, 0x12}, {0x1FFFE, 0x0D}, {0x1FFFD, 0x02}, {0x7FFF, 0x00}, {0x7FFE, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x33);
         EXPECT_EQ(s.hl, 0x333333u);
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.sps, 0x8000);
         EXPECT_EQ(s.adl, 0);
         EXPECT_EQ(s.pc, 0x120Eu);
     }},
    {"rst_l_from_z80", "mixed", 0x1300, false, {}, {},
     {{0x1FFFF, 0x13}, {0x1FFFE, 0x0A}, {0x1FFFD, 0x02}, {0x7FFF, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.adl, 0);
         EXPECT_EQ(s.pc, 0x130Bu);
     }},
    {"rst_s_from_adl", "mixed", 0x1400, true, {}, {},
     {{0x7FFF, 0x14}, {0x7FFE, 0x0A}, {0x1FFFF, 0x00}, {0x1FFFE, 0x03}},
     [](const State &s) {
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.sps, 0x8000);
         EXPECT_EQ(s.adl, 1);
         EXPECT_EQ(s.pc, 0x140Bu);
     }},
    {"rst_madl_adl", "mixed", 0x1500, true, {}, {},
     {{0x1FFFF, 0x00}, {0x1FFFE, 0x15}, {0x1FFFD, 0x0B}, {0x1FFFC, 0x03}, {0x7FFF, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.adl, 1);
         EXPECT_EQ(s.madl, 0);
         EXPECT_EQ(s.pc, 0x150Eu);
     }},
    {"rst_madl_z80", "mixed", 0x1600, false, {}, {},
     {{0x7FFF, 0x16}, {0x7FFE, 0x0B}, {0x1FFFF, 0x02}},
     [](const State &s) {
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.sps, 0x8000);
         EXPECT_EQ(s.adl, 0);
         EXPECT_EQ(s.pc, 0x160Eu);
     }},
    {"rst_adl", "mixed", 0x1700, true, {}, {},
     {{0x1FFFF, 0x00}, {0x1FFFE, 0x17}, {0x1FFFD, 0x05}, {0x1FFFC, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.pc, 0x1706u);
     }},
    {"jp_suffixes", "mixed", 0x1800, true, {}, {}, {},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x44);
         EXPECT_EQ(s.adl, 1);
         EXPECT_EQ(s.pc, 0x180Cu);
     }},
    {"call_is_from_z80", "mixed", 0x1900, false, {}, {},
     {{0x7FFF, 0x19}, {0x7FFE, 0x0C}, {0x1FFFF, 0x02}},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x55);
         EXPECT_EQ(s.adl, 0);
         EXPECT_EQ(s.spl, 0x020000u);
         EXPECT_EQ(s.sps, 0x8000);
         EXPECT_EQ(s.pc, 0x190Du);
     }},
    {"call_il_not_taken", "mixed", 0x1A00, false, {}, {}, {{0x1FFFF, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x66);
         EXPECT_EQ(s.adl, 0);
         EXPECT_EQ(s.pc, 0x1A09u);
     }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Mixed, Program, ::testing::ValuesIn(kMixed),
                         [](const auto &info) { return std::string(info.param.name); });

// Suffixed loads and pushes, MBASE, LEA/PEA, MLT, TST.
// clang-format off
const Case kData[] = {
    {"mbase_z80_mode", "data", 0x1000, true, {{0x052000, 0x5A}, {0x062000, 0xA7}},
     {{0x052000, 0x5A, MR},
      {0x053000, 0x5A, MW},
      {0x057FFF, 0x30, MW},
      {0x057FFE, 0x00, MW},
      {0x062000, 0xA7, MR},
      {0x053001, 0xA7, MW}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.a, 0x05); // LD MB,A was ignored in Z80 mode
         EXPECT_EQ(s.mbase, 0x05);
         EXPECT_EQ(s.adl, 0);
         EXPECT_EQ(s.sps, 0x7FFE);
     },
     true},
    {"suffixed_loads", "data", 0x1100, true,
     {{0x040000, 0x11}, {0x040001, 0x22}, {0x040002, 0x33}, {0x004000, 0x44}, {0x004001, 0x55}},
     {{0x007FFF, 0x34, MW},
      {0x007FFE, 0x56, MW},
      {0x040000, 0x11, MR},
      {0x040002, 0x33, MR},
      {0x004000, 0x44, MR},
      {0x004001, 0x55, MR},
      {0x01FFFF, 0x33, MW},
      {0x01FFFE, 0x22, MW},
      {0x01FFFD, 0x11, MW},
      {0x007FFE, 0x56, MR},
      {0x007FFF, 0x34, MR}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0x332211u);
         EXPECT_EQ(s.de & 0xFFFF, 0x5544u);
         EXPECT_EQ(s.ix, 0x007788u); // .LIS immediate, zero-extended
         EXPECT_EQ(s.iy & 0xFFFF, 0x3456u);
         EXPECT_EQ(s.spl, 0x01FFFDu);
         EXPECT_EQ(s.sps, 0x8000);
     }},
    {"lea_pea_adl", "data", 0x1200, true, {}, {},
     {{0x1FFFF, 0x20}, {0x1FFFE, 0x00}, {0x1FFFD, 0x20}},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0x100015u);
         EXPECT_EQ(s.de, 0x1FFFFFu);
         EXPECT_EQ(s.hl, 0x100000u);
         EXPECT_EQ(s.ix, 0x20009Fu);
         EXPECT_EQ(s.iy, 0x20001Fu);
         EXPECT_EQ(s.spl, 0x01FFFDu);
     }},
    {"lea_pea_z80", "data", 0x1280, true, {}, {}, {{0x7FFF, 0x00}, {0x7FFE, 0x02}},
     [](const State &s) {
         EXPECT_EQ(s.bc & 0xFFFF, 0x0001u);
         EXPECT_EQ(s.sps, 0x7FFE);
         EXPECT_EQ(s.spl, 0x020000u);
     }},
    {"mlt", "data", 0x1300, true, {}, {}, {},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0x0003A8u);
         EXPECT_EQ(s.de, 0x00FE01u);
         EXPECT_EQ(s.hl, 0u);
     }},
    {"tst", "data", 0x1400, true, {{0x040010, 0x10}}, {},
     // PUSH AF in ADL mode: F at the lowest address, then A, then 00.
     {{0x1FFFD, 0x54}, {0x1FFFE, 0xF0}, {0x1FFFF, 0x00}, {0x1FFFA, 0x94}, {0x1FFF7, 0x10}},
     [](const State &s) { EXPECT_EQ(s.a, 0xF0); }},
    {"word_loads", "data", 0x1500, true, {{0x040020, 0xAA}, {0x040021, 0xBB}, {0x040022, 0xCC}},
     {{0x040062, 0xAA, MW}, {0x040064, 0xCC, MW}, {0x000020, 0xAA, MW}, {0x000021, 0xBB, MW}},
     {{0x000022, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0xCCBBAAu);
         EXPECT_EQ(s.de, 0xCCBBAAu);
         EXPECT_EQ(s.ix, 0xCCBBAAu);
     }},
    {"wide_arithmetic", "data", 0x1600, true, {}, {},
     // F of each PUSH AF (lowest address of its 3 bytes), then HL = 000000.
     {{0x1FFFD, 0x94}, {0x1FFFA, 0x16}, {0x1FFF4, 0x00}, {0x1FFF5, 0x00}, {0x1FFF6, 0x00}},
     [](const State &s) {
         EXPECT_EQ(s.hl, 0u);
         // ADD keeps S, Z and P/V (from the SBC), sets C from bit 23.
         EXPECT_EQ(s.f & (ez80::FLAG_C | ez80::FLAG_N | ez80::FLAG_PV),
                   ez80::FLAG_C | ez80::FLAG_PV);
     }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Data, Program, ::testing::ValuesIn(kData),
                         [](const auto &info) { return std::string(info.param.name); });

// I/O addresses. I/O reads answer (port & FF) + 1.
// clang-format off
const Case kIo[] = {
    {"single", "io", 0x1000, true, {},
     {{0x1234, 0x35, IOR},
      {0x5678, 0x56, IOW},
      {0xAB80, 0x81, IOR},
      {0xAB80, 0x81, IOW},
      {0x009A, 0x9B, IOR},
      {0x009B, 0x9B, IOW},
      {0x0085, 0x86, IOR}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.de, 0x00819Bu); // IN D,(BC) and IN0 E,(9A)
         EXPECT_EQ(s.f, ez80::FLAG_H | ez80::FLAG_PV); // TSTIO: 86 AND 06 = 06
     }},
    {"m_forms", "io", 0x1100, true, {{0x040000, 0xC1}, {0x040001, 0xC2}},
     {{0x0090, 0xC1, IOW},
      {0x0091, 0xC2, IOW},
      {0x00A0, 0xA1, IOR},
      {0x040010, 0xA1, MW},
      {0x00A1, 0xA2, IOR},
      {0x040011, 0xA2, MW}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0x0000A2u);
         EXPECT_EQ(s.hl, 0x040012u);
         EXPECT_TRUE(s.f & ez80::FLAG_Z);
     }},
    {"z80_forms", "io", 0x1200, true, {{0x040000, 0xC1}, {0x040001, 0xC2}},
     {{0x0110, 0xC1, IOW},
      {0x0010, 0xC2, IOW},
      {0x0220, 0x21, IOR},
      {0x040020, 0x21, MW},
      {0x0120, 0x21, IOR},
      {0x040021, 0x21, MW}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0x000020u);
         EXPECT_EQ(s.hl, 0x040022u);
     }},
    {"rx_and_2_forms", "io", 0x1300, true, {{0x040000, 0xC1}, {0x040001, 0xC2}},
     {{0x1234, 0xC1, IOW},
      {0x1234, 0xC2, IOW},
      {0x0250, 0xC1, IOW},
      {0x0251, 0x52, IOR},
      {0x040001, 0x52, MW}},
     {},
     [](const State &s) {
         EXPECT_EQ(s.bc, 0x000152u);
         EXPECT_EQ(s.de, 0x001234u);
         EXPECT_EQ(s.hl, 0x040002u);
     }},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Io, Program, ::testing::ValuesIn(kIo),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The trap: which cells trap, what is pushed, how much was fetched.
struct TrapCase {
    uint32_t at;
    bool traps;
    int fetched;  // last_len of the step
};

class Trap : public ::testing::TestWithParam<TrapCase> {};

TEST_P(Trap, Cell) {
    const TrapCase &c = GetParam();
    Rig rig("irq");
    rig.core.s.ix = rig.core.s.iy = 0x040000;
    rig.start(c.at, true);
    rig.core.step();
    EXPECT_EQ(rig.core.s.last_len, c.fetched);
    if (c.traps) {
        EXPECT_EQ(rig.core.s.trap, 1);
        EXPECT_EQ(rig.core.s.pc, 0u);
        EXPECT_EQ(rig.mem24(rig.core.s.spl), c.at);  // the first byte of the instruction
        EXPECT_EQ(rig.core.s.spl, 0x020000u - 3);
    } else {
        EXPECT_EQ(rig.core.s.trap, 0);
        EXPECT_EQ(rig.core.s.pc, c.at + c.fetched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, Trap,
    ::testing::Values(TrapCase{0x2000, true, 2}, TrapCase{0x2010, true, 2}, TrapCase{0x2020, true, 2},
                      TrapCase{0x2030, true, 2}, TrapCase{0x2040, true, 2}, TrapCase{0x2050, true, 2},
                      TrapCase{0x2060, true, 2}, TrapCase{0x2070, true, 2}, TrapCase{0x2080, true, 4},
                      TrapCase{0x2090, true, 4}, TrapCase{0x20A0, true, 2}, TrapCase{0x20B0, true, 2},
                      TrapCase{0x20C0, true, 2}, TrapCase{0x20D0, false, 2}, TrapCase{0x20E0, false, 3},
                      TrapCase{0x20F0, false, 2}, TrapCase{0x2100, false, 4}, TrapCase{0x2110, false, 2}));

TEST(TrapMode, AdlPushesTheInstructionAddress) {
    Rig rig("irq");
    rig.start(0x1000, true);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.trap, 1);
    EXPECT_EQ(rig.core.s.pc, 1u);  // halted at 0
    EXPECT_EQ(rig.core.s.spl, 0x01FFFDu);
    EXPECT_EQ(rig.mem24(0x01FFFD), 0x001001u);
    EXPECT_EQ(rig.core.s.adl, 1);
}

TEST(TrapMode, Z80WithMadlPushesModeByteOnSpl) {
    Rig rig("irq");
    rig.start(0x1080, false);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.trap, 1);
    EXPECT_EQ(rig.core.s.adl, 0);  // a trap does not change the mode
    EXPECT_EQ(rig.core.s.sps, 0x7FFE);
    EXPECT_EQ(rig.mem[0x7FFE] | rig.mem[0x7FFF] << 8, 0x1082);  // the suffix byte
    EXPECT_EQ(rig.core.s.spl, 0x01FFFFu);
    EXPECT_EQ(rig.mem[0x1FFFF], 0x02);
}

// ---------------------------------------------------------------------------
// Interrupts.

TEST(Interrupt, VectoredInAdlMode) {
    Rig rig("irq");
    rig.start(0x1100, true);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.step(), 1) << "a halted step costs 1 cycle";
    rig.core.raise(0x1A);
    rig.core.raise(0x0A);
    EXPECT_TRUE(rig.core.pending());
    int cycles = rig.core.step();
    // Lowest vector first: 0A, whose entry at {00, 02, 0A} points at 3000.
    EXPECT_EQ(rig.core.s.pc, 0x003000u);
    EXPECT_EQ(rig.core.s.adl, 1);
    EXPECT_EQ(rig.core.s.halted, 0);
    EXPECT_EQ(rig.core.s.ief1, 0);
    EXPECT_EQ(rig.core.s.ief2, 0);
    EXPECT_EQ(rig.core.s.spl, 0x01FFFDu);
    EXPECT_EQ(rig.mem24(0x01FFFD), 0x001108u);  // the instruction after HALT
    EXPECT_EQ(cycles, 3 + 2 + 2) << "3 pushes, 2 table reads, 2 acknowledge";
    EXPECT_TRUE(rig.core.pending());  // 1A is still latched
    rig.core.clear(0x1A);
    EXPECT_FALSE(rig.core.pending());
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.a, 0x77);
    EXPECT_EQ(rig.core.s.pc, 0x1109u);
    EXPECT_EQ(rig.core.s.spl, 0x020000u);
}

TEST(Interrupt, RaisedFromInsideAnAccessIsTakenAtTheNextStep) {
    Rig rig("irq");
    rig.on_access = [&rig](const Access &a) {
        if (a.kind == MR && a.addr == 0x1107)  // the fetch of HALT
            rig.core.raise(0x0A);
    };
    rig.start(0x1100, true);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.pc, 0x1108u);
    rig.core.step();
    EXPECT_EQ(rig.core.s.pc, 0x3000u);
    EXPECT_FALSE(rig.core.pending());
}

TEST(Interrupt, VectoredInZ80Mode) {
    Rig rig("irq");
    rig.start(0x1200, false);
    rig.run_to_halt();
    rig.core.raise(0x0C);
    rig.core.step();
    EXPECT_EQ(rig.core.s.pc, 0x3100u);
    EXPECT_EQ(rig.core.s.adl, 0);
    EXPECT_EQ(rig.core.s.sps, 0x7FFE);
    EXPECT_EQ(rig.mem[0x7FFE] | rig.mem[0x7FFF] << 8, 0x1208);
    EXPECT_EQ(rig.core.s.spl, 0x020000u);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.a, 0x78);
    EXPECT_EQ(rig.core.s.pc, 0x1209u);
}

TEST(Interrupt, VectoredWithMadlStartsInAdlMode) {
    Rig rig("irq");
    rig.start(0x1300, false);
    rig.run_to_halt();
    rig.core.raise(0x18);
    rig.core.step();
    EXPECT_EQ(rig.core.s.pc, 0x003200u);
    EXPECT_EQ(rig.core.s.adl, 1);
    EXPECT_EQ(rig.core.s.spl, 0x01FFFDu);
    EXPECT_EQ(rig.mem[0x1FFFD], 0x02);  // mode byte: came from Z80 mode
    EXPECT_EQ(rig.mem[0x1FFFE] | rig.mem[0x1FFFF] << 8, 0x1308);
    EXPECT_EQ(rig.core.s.sps, 0x8000);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.a, 0x79);
    EXPECT_EQ(rig.core.s.adl, 0);
    EXPECT_EQ(rig.core.s.pc, 0x1309u);
    EXPECT_EQ(rig.core.s.spl, 0x020000u);
}

TEST(Interrupt, EiDelaysAcceptanceByOneInstruction) {
    Rig rig("irq");
    rig.start(0x1400, true);
    rig.core.raise(0x0A);
    rig.core.step();  // LD A,2
    rig.core.step();  // LD I,A
    EXPECT_EQ(rig.core.s.pc, 0x1404u);
    rig.core.step();  // EI
    EXPECT_EQ(rig.core.s.ei_delay, 1);
    rig.core.step();  // LD A,1 runs before the interrupt
    EXPECT_EQ(rig.core.s.a, 0x01);
    EXPECT_EQ(rig.core.s.pc, 0x1407u);
    rig.core.step();  // accepted
    EXPECT_EQ(rig.core.s.pc, 0x3000u);
    EXPECT_EQ(rig.mem24(rig.core.s.spl), 0x1407u);
}

TEST(Interrupt, HaltIgnoresMaskedRequestsAndNmiWakesIt) {
    Rig rig("irq");
    rig.start(0x1500, true);
    rig.run_to_halt();
    rig.core.raise(0x0A);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.core.step(), 1);
    EXPECT_TRUE(rig.core.s.halted);
    EXPECT_EQ(rig.core.s.pc, 0x1502u);
    rig.core.s.ief1 = 0;
    rig.core.s.ief2 = 1;  // NMI copies IEF1 into IEF2, RETN copies it back
    rig.core.nmi();
    rig.core.step();
    EXPECT_EQ(rig.core.s.pc, 0x66u);
    EXPECT_EQ(rig.core.s.halted, 0);
    EXPECT_EQ(rig.core.s.ief2, 0);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.a, 0x42);
    EXPECT_EQ(rig.core.s.ief1, 0);
    EXPECT_TRUE(rig.core.pending());  // still latched, never enabled
}

TEST(Interrupt, NmiAndRetnRestoreIef1) {
    Rig rig("irq");
    rig.start(0x1600, true);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.ief1, 1);
    rig.core.nmi();
    rig.core.step();
    EXPECT_EQ(rig.core.s.pc, 0x66u);
    EXPECT_EQ(rig.core.s.ief1, 0);
    EXPECT_EQ(rig.core.s.ief2, 1);
    EXPECT_EQ(rig.mem24(rig.core.s.spl), 0x1602u);
    rig.core.step();  // LD A,66
    rig.core.step();  // RETN
    EXPECT_EQ(rig.core.s.ief1, 1);
    EXPECT_EQ(rig.core.s.pc, 0x1602u);
    EXPECT_EQ(rig.core.s.a, 0x66);
}

TEST(Interrupt, ExternalIm1AndIm0) {
    for (int im : {1, 0}) {
        Rig rig("irq");
        rig.start(0x1600, true);
        rig.run_to_halt();
        rig.core.s.im = uint8_t(im);
        EXPECT_GT(rig.core.interrupt(0xFF), 0);  // IM 0: RST 38 on the bus
        EXPECT_EQ(rig.core.s.pc, 0x38u) << "IM " << im;
        EXPECT_EQ(rig.core.interrupt(0xFF), 0) << "refused: IEF1 is now 0";
        rig.run_to_halt();
        EXPECT_EQ(rig.core.s.a, 0x38);
    }
}

TEST(Interrupt, ExternalIm0Call) {
    Rig rig("irq");
    rig.start(0x1600, true);
    rig.run_to_halt();
    rig.core.s.im = 0;
    EXPECT_GT(rig.core.interrupt(0xCD | 0x003300u << 8), 0);  // CALL 003300
    EXPECT_EQ(rig.core.s.pc, 0x003300u);
    EXPECT_EQ(rig.mem24(rig.core.s.spl), 0x1602u);
}

TEST(Interrupt, SlpHaltsLikeHaltAndAnInterruptWakesIt) {
    Rig rig("irq");
    rig.start(0x2120, true);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.halted, 2);
    EXPECT_EQ(rig.core.step(), 1);
    rig.core.s.ief1 = 1;
    rig.core.s.i = 0x02;
    rig.core.raise(0x0A);
    rig.core.step();
    EXPECT_EQ(rig.core.s.halted, 0);
    EXPECT_EQ(rig.core.s.pc, 0x3000u);
    EXPECT_EQ(rig.mem24(rig.core.s.spl), 0x2122u);
}

TEST(Interrupt, ExternalIm2UsesSixteenBitI) {
    Rig rig("irq");
    rig.start(0x1700, true);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.i, 0x0050);
    EXPECT_GT(rig.core.interrupt(0x10), 0);  // entry at {0050, 10}
    EXPECT_EQ(rig.core.s.pc, 0x003300u);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.a, 0x33);
}

TEST(Interrupt, LdirIsInterruptibleAndResumes) {
    Rig rig("irq");
    for (int i = 0; i < 4; ++i) rig.mem[0x040000 + i] = uint8_t(0xD0 + i);
    rig.start(0x1800, true);
    while (rig.core.s.pc != 0x1811) rig.core.step();
    rig.core.step();  // EI delay: one more instruction
    EXPECT_EQ(rig.core.s.rep_op, 0xB0);
    EXPECT_EQ(rig.core.s.pc, 0x1811u);  // PC stays on LDIR
    EXPECT_EQ(rig.core.s.bc, 3u);
    rig.core.raise(0x0A);
    rig.core.step();
    EXPECT_EQ(rig.core.s.pc, 0x3000u);
    EXPECT_EQ(rig.mem24(rig.core.s.spl), 0x1811u);
    rig.run_to_halt();
    EXPECT_EQ(rig.core.s.pc, 0x1814u);
    EXPECT_EQ(rig.core.s.bc, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.mem[0x040100 + i], 0xD0 + i);
}

TEST(State, SaveAndRestoreIsAPlainCopy) {
    Rig rig("irq");
    rig.start(0x1800, true);
    for (int i = 0; i < 8; ++i) rig.core.step();
    State saved = rig.core.s;
    std::vector<uint8_t> mem = rig.mem;
    rig.run_to_halt();
    State done = rig.core.s;
    rig.core.s = saved;
    rig.mem = mem;
    rig.run_to_halt();
    EXPECT_EQ(std::memcmp(&done, &rig.core.s, sizeof done), 0);
}

// ---------------------------------------------------------------------------
// Direct memory beside the handler.

// Only bank 01 is direct, with its own buffer; an instruction that runs
// off its end takes the rest from the handler, byte by byte.
TEST(Direct, InstructionsCrossIntoAHandlerBank) {
    struct Row {
        uint32_t at;
        std::vector<uint8_t> code;  // ends in HALT
        uint32_t hl;
    };
    // clang-format off
    const Row rows[] = {
        {0x01FFF0, {0x21, 0x12, 0x34, 0x56, 0x76}, 0x563412},       // wholly direct
        {0x01FFFB, {0x21, 0x12, 0x34, 0x56, 0x76}, 0x563412},       // last direct dispatch
        {0x01FFFC, {0x21, 0x12, 0x34, 0x56, 0x76}, 0x563412},       // HALT from the handler
        {0x01FFFE, {0x21, 0x12, 0x34, 0x56, 0x76}, 0x563412},       // operand split
        {0x01FFFB, {0x5B, 0x21, 0x12, 0x34, 0x56, 0x76}, 0x563412}, // suffixed
        {0x01FFFD, {0xDD, 0x21, 0x00, 0x00, 0x04, 0xDD, 0x27, 0x05, 0x76}, 0x0D0C0B},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.at);
        Rig rig("irq");
        std::vector<uint8_t> bank1(0x10000, 0);
        rig.map_bank(1, bank1.data(), bank1.data());
        for (size_t i = 0; i < row.code.size(); ++i) {
            uint32_t a = row.at + uint32_t(i);
            (a >> 16 == 1 ? bank1[a & 0xFFFF] : rig.mem[a]) = row.code[i];
        }
        rig.mem[0x040005] = 0x0B;  // ld hl,(ix+5) reads 040005.. through the handler
        rig.mem[0x040006] = 0x0C;
        rig.mem[0x040007] = 0x0D;
        rig.start(row.at, true);
        rig.run_to_halt();
        EXPECT_EQ(rig.core.s.hl, row.hl);
        EXPECT_EQ(rig.core.s.pc, row.at + row.code.size());
        for (const Access &a : rig.log) EXPECT_NE(a.addr >> 16, 1) << show(a);
    }
}

// The handler may re-point a bank while the core is inside an instruction:
// INI's memory write follows what its input did, in either mode (in Z80
// mode the bank is MBASE's, which the instruction was fetched from).
TEST(Direct, AHandlerMayRepointABankMidInstruction) {
    for (bool adl : {true, false}) {
        SCOPED_TRACE(adl ? "ADL mode" : "Z80 mode");
        Rig rig("irq");
        std::vector<uint8_t> a(0x10000, 0), b(0x10000, 0);
        for (uint32_t n = 0; n < 3; ++n) rig.map_bank(n, &rig.mem[n << 16], &rig.mem[n << 16]);
        rig.map_bank(3, a.data(), a.data());
        rig.on_access = [&](const Access &x) {
            if (x.kind == IOR) rig.map_bank(3, b.data(), b.data());
        };
        const uint8_t code[] = {0x21, 0x34, 0x12, 0x03,  // ld hl,031234 (ld hl,1234 / inc bc in Z80 mode)
                                0x01, 0x42, 0x00, 0x00,  // ld bc,000042 (ld bc,0042 / nop)
                                0xED, 0xA2,              // ini
                                0x76};
        std::memcpy(&a[0x1000], code, sizeof code);
        std::memcpy(&b[0x1000], code, sizeof code);  // the rest runs from b
        rig.core.s.mbase = 3;
        rig.start(adl ? 0x031000 : 0x1000, adl);
        rig.run_to_halt();
        EXPECT_EQ(a[0x1234], 0);
        EXPECT_EQ(b[0x1234], 0x43);  // the rig answers port+1
        ASSERT_EQ(rig.log.size(), 1u);
        EXPECT_EQ(rig.log[0].kind, IOR);
    }
}

// Writes of directly fetched code that the handler takes: in order, and
// each write after one looks at the tables as that one left them.
TEST(Direct, WritesThroughTheHandlerKeepTheirOrderAndItsTables) {
    // ADL mode: PUSH BC at SPL 040001 writes 040000 through the handler,
    // which re-points bank 03, where the other two bytes go.
    {
        Rig rig("irq");
        std::vector<uint8_t> a(0x10000, 0), b(0x10000, 0);
        for (uint32_t n = 0; n < 3; ++n) rig.map_bank(n, &rig.mem[n << 16], &rig.mem[n << 16]);
        rig.map_bank(3, a.data(), a.data());
        rig.on_access = [&](const Access &x) {
            if (x.kind == MW) rig.map_bank(3, b.data(), b.data());
        };
        const uint8_t code[] = {0xC5, 0x76};  // push bc; halt
        std::memcpy(&rig.mem[0x1000], code, sizeof code);
        rig.core.s.bc = 0x112233;
        rig.core.s.spl = 0x040001;
        rig.start(0x1000, true);
        rig.run_to_halt();
        ASSERT_EQ(rig.log.size(), 1u);
        EXPECT_EQ(show(rig.log[0]), "MW 040000=11");
        EXPECT_EQ(b[0xFFFF], 0x22);
        EXPECT_EQ(b[0xFFFE], 0x33);
        EXPECT_EQ(a[0xFFFF] | a[0xFFFE], 0);
    }
    // Z80 mode, bank MBASE read directly and written through the handler:
    // CALL's two bytes reach it high byte first, and SPS moves as usual.
    {
        Rig rig("irq");
        rig.go_direct();
        rig.map_bank(0, &rig.mem[0], nullptr);
        const uint8_t code[] = {0xCD, 0x00, 0x20};  // call 2000
        std::memcpy(&rig.mem[0x1000], code, sizeof code);
        rig.mem[0x2000] = 0x76;
        rig.start(0x1000, false);
        rig.run_to_halt();
        ASSERT_EQ(rig.log.size(), 2u);
        EXPECT_EQ(show(rig.log[0]), "MW 007FFF=10");
        EXPECT_EQ(show(rig.log[1]), "MW 007FFE=03");
        EXPECT_EQ(rig.core.s.sps, 0x7FFE);
        EXPECT_EQ(rig.cycles, 5 + 1);  // call mn, halt
    }
    // ADL mode with MADL = 1, SPL in a bank written through the handler:
    // RST's four bytes, the most any instruction writes, in order.
    {
        Rig rig("irq");
        rig.go_direct();
        rig.map_bank(1, &rig.mem[0x10000], nullptr);
        const uint8_t code[] = {0xED, 0x7D, 0xCF};  // stmix; rst 08
        std::memcpy(&rig.mem[0x1000], code, sizeof code);
        rig.mem[0x0008] = 0x76;
        rig.start(0x1000, true);
        rig.run_to_halt();
        std::vector<std::string> seen;
        for (const Access &a : rig.log) seen.push_back(show(a));
        EXPECT_EQ(seen, (std::vector<std::string>{"MW 01FFFF=00", "MW 01FFFE=10", "MW 01FFFD=03", "MW 01FFFC=03"}));
        EXPECT_EQ(rig.core.s.spl, 0x01FFFCu);
    }
}

// A bank in the read table only: read from its buffer, written through the
// handler, the buffer left alone.
TEST(Direct, WriteTableKeepsABankReadOnly) {
    Rig rig("irq");
    std::vector<uint8_t> rom(0x10000, 0);
    rom[0x1234] = 0x41;
    for (uint32_t n = 0; n < 3; ++n) rig.map_bank(n, &rig.mem[n << 16], &rig.mem[n << 16]);
    rig.map_bank(3, rom.data(), nullptr);
    const uint8_t code[] = {0x3A, 0x34, 0x12, 0x03,  // ld a,(031234)
                            0x3C,                    // inc a
                            0x32, 0x34, 0x12, 0x03,  // ld (031234),a
                            0x76};
    std::memcpy(&rig.mem[0x1000], code, sizeof code);
    rig.start(0x1000, true);
    rig.run_to_halt();
    EXPECT_EQ(rom[0x1234], 0x41);
    EXPECT_EQ(rig.mem[0x031234], 0x42);
    ASSERT_EQ(rig.log.size(), 1u);
    EXPECT_EQ(show(rig.log[0]), "MW 031234=42");
}

// Pages finer than a bank: code that runs from a page with wait states,
// into and out of it, beside a page the handler serves, with suffixes,
// prefixes and block moves. Each program runs once through the handler
// and once with the map below; the second must end alike in registers and
// memory, take the handler's cycles plus the wait states of every read of
// the waited page (fetches included), and reach the handler only for the
// pages left to it and for writes to the waited page.
struct PageRow {
    const char *what;
    bool adl;
    uint8_t mbase;
    uint32_t at;  // where the code lies (24-bit)
    std::vector<uint8_t> code;
    uint32_t waited;  // a page read directly with `wait` states and written through the handler
    unsigned wait;
    uint32_t handled;  // a page left to the handler, or kNone
};
constexpr uint32_t kNone = ~0u;

void PrintTo(const PageRow &row, std::ostream *os) { *os << row.what; }

// clang-format off
const PageRow kPageRows[] = {
    {"z80_code_and_data_in_a_waited_page", false, 0x01, 0x011000,
     {0x3A, 0x00, 0x18,        // ld a,(1800)
      0x21, 0x01, 0x18,        // ld hl,1801
      0x86,                    // add a,(hl)
      0xDD, 0x21, 0x00, 0x18,  // ld ix,1800
      0xDD, 0xCB, 0x02, 0x46,  // bit 0,(ix+2)
      0xDD, 0x77, 0x03,        // ld (ix+3),a: written through the handler
      0x32, 0x00, 0x30,        // ld (3000),a
      0x76},
     0x011000, 3, kNone},
    {"adl_suffixed_and_prefixed_in_a_waited_page", true, 0x01, 0x021000,
     {0x40, 0x21, 0x34, 0x12,        // ld.sis hl,1234
      0x5B, 0x3A, 0x00, 0x18, 0x02,  // ld.lil a,(021800)
      0x49, 0xED, 0x6E,              // .lis ld a,mb: the suffix before ED
      0xDD, 0x21, 0x00, 0x18, 0x02,  // ld ix,021800
      0xDD, 0x7E, 0x05,              // ld a,(ix+5)
      0x52, 0xDD, 0x7E, 0x06,        // ld.sil a,(ix+6): {MBASE, 1806}
      0x76},
     0x021000, 4, kNone},
    {"adl_code_runs_out_of_a_waited_page", true, 0x00, 0x030FFD,
     {0x21, 0x01, 0x18, 0x03,  // ld hl,031801 across the page end
      0x7E,                    // ld a,(hl)
      0x76},
     0x030000, 2, kNone},
    {"adl_code_runs_into_a_waited_page", true, 0x00, 0x030FFE,
     {0x3A, 0x00, 0x18, 0x03,  // ld a,(031800) across the page end
      0x5B, 0x21, 0x00, 0x00, 0x04,  // ld.lil hl,040000
      0x76},
     0x031000, 5, kNone},
    {"adl_block_move_out_of_a_waited_page", true, 0x00, 0x041000,
     {0x21, 0x00, 0x18, 0x04,  // ld hl,041800
      0x11, 0x00, 0x30, 0x04,  // ld de,043000
      0x01, 0x05, 0x00, 0x00,  // ld bc,5
      0xED, 0xB0,              // ldir
      0x76},
     0x041000, 7, kNone},
    {"z80_code_beside_a_handler_page", false, 0x05, 0x05DFFC,
     {0x31, 0x00, 0xF0,  // ld sp,F000
      0x21, 0x34, 0x12,  // ld hl,1234 across into the handler's page
      0xE5,              // push hl: on the handler's page
      0x3A, 0x00, 0xD8,  // ld a,(D800)
      0x32, 0x00, 0xE8,  // ld (E800),a
      0xD1,              // pop de
      0x76},
     kNone, 0, 0x05E000},
    {"z80_code_in_a_waited_page_beside_a_handler_page", false, 0x06, 0x06DFF0,
     {0x31, 0x00, 0xF0,  // ld sp,F000
      0xCD, 0xFA, 0xDF,  // call DFFA
      0x76,
      0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x3A, 0x00, 0xE8,  // DFFA: ld a,(E800)
      0xC9},             // ret, from the handler's page
     0x06D000, 6, 0x06E000},
};
// clang-format on

class Pages : public ::testing::TestWithParam<PageRow> {};

TEST_P(Pages, SameRunAsThroughTheHandlerPlusWaitStates) {
    const PageRow &row = GetParam();
    struct Run {
        State s;
        std::vector<uint8_t> mem;
        long cycles;
        std::vector<Access> log;
    } runs[2];
    for (int mapped = 0; mapped < 2; ++mapped) {
        Rig rig("irq");
        std::memcpy(&rig.mem[row.at], row.code.data(), row.code.size());
        for (uint32_t a = 0; a < 0x10; ++a) rig.mem[(row.at & 0xFFF000) + 0x800 + a] = uint8_t(0xA0 + a);
        if (mapped) {
            rig.go_direct();
            if (row.handled != kNone) rig.core.unmap(row.handled, ez80::kPageSize);
            if (row.waited != kNone) rig.core.map(row.waited, ez80::kPageSize, &rig.mem[row.waited], nullptr, row.wait);
        }
        rig.core.s.mbase = row.mbase;
        rig.start(row.adl ? row.at : row.at & 0xFFFF, row.adl);
        rig.run_to_halt();
        runs[mapped] = {rig.core.s, rig.mem, rig.cycles, rig.log};
    }
    const Run &h = runs[0], &m = runs[1];
    long reads = 0;
    for (const Access &a : h.log)
        reads += a.kind == MR && uint32_t(a.addr) >> ez80::kPageBits == row.waited >> ez80::kPageBits;
    EXPECT_EQ(m.cycles, h.cycles + long(row.wait) * reads);
    EXPECT_EQ(0, std::memcmp(&m.s, &h.s, sizeof(State)));
    EXPECT_TRUE(m.mem == h.mem);
    for (const Access &a : m.log) {
        const uint32_t page = uint32_t(a.addr) >> ez80::kPageBits;
        const bool handled = row.handled != kNone && page == row.handled >> ez80::kPageBits;
        const bool waited_write = a.kind == MW && row.waited != kNone && page == row.waited >> ez80::kPageBits;
        EXPECT_TRUE(handled || waited_write) << show(a);
    }
}

INSTANTIATE_TEST_SUITE_P(Direct, Pages, ::testing::ValuesIn(kPageRows),
                         [](const auto &info) { return std::string(info.param.what); });

// The wait states of an instruction's fetches are those its page had when
// it began: an OUT that re-maps its own page with other wait states pays
// the old ones, the next instruction the new.
TEST(Direct, FetchesPayTheWaitStatesOfTheirTime) {
    long cycles[2];
    for (int waits = 0; waits < 2; ++waits) {
        Rig rig("irq");
        const uint8_t code[] = {0xD3, 0x10,  // out (10),a
                                0x00,        // nop
                                0x76};
        std::memcpy(&rig.mem[0x051000], code, sizeof code);
        rig.go_direct();
        if (waits) {
            rig.core.map(0x051000, ez80::kPageSize, &rig.mem[0x051000], nullptr, 2);
            rig.on_access = [&](const Access &x) {
                if (x.kind == IOW) rig.core.map(0x051000, ez80::kPageSize, &rig.mem[0x051000], nullptr, 5);
            };
        }
        rig.start(0x051000, true);
        rig.run_to_halt();
        cycles[waits] = rig.cycles;
    }
    EXPECT_EQ(cycles[1], cycles[0] + 2 * 2 + 5 * 2);
}

// An I/O handler of its own takes every I/O access, the bus handler none.
TEST(Direct, IoHandlerTakesTheIo) {
    Rig rig("io");
    static std::vector<Access> io;
    io.clear();
    rig.core.io = [](int a, int d, int k) {
        int r = Rig::bus(a, d, k);
        io.push_back(g_rig->log.back());
        return r;
    };
    rig.go_direct();
    rig.start(0x1000, true);
    rig.run_to_halt();
    EXPECT_FALSE(io.empty());
    EXPECT_TRUE(io == rig.io_log());
    for (const Access &a : io) EXPECT_TRUE(a.kind == IOR || a.kind == IOW) << show(a);
}

// ---------------------------------------------------------------------------
// Cycle counts and fetched lengths, one row per step of cycles.s.
struct CycleRow {
    const char *what;
    int cycles;
    int len;
};

// clang-format off
const CycleRow kCycles[] = {
    // ADL mode
    {"ld ix,Mmn", 5, 5}, {"nop", 1, 1}, {"ld hl,Mmn", 4, 4}, {"ld a,(hl)", 2, 1},
    {"ld (ix+d),n", 5, 4}, {"inc (hl)", 4, 1}, {"rlc (ix+d)", 7, 4}, {"bit b,(ix+d)", 5, 4},
    {"set b,(hl)", 5, 2}, {"ld a,(Mmn)", 5, 4}, {"push bc", 4, 1}, {"push ix", 5, 2},
    {"pop ix", 5, 2}, {"pop bc", 4, 1}, {"ex (sp),hl", 7, 1}, {"ld bc,(ix+d)", 6, 3},
    {"pea ix+d", 6, 3}, {"pop bc", 4, 1}, {"lea bc,ix+d", 3, 3}, {"mlt bc", 6, 2},
    {"jp Mmn", 5, 4}, {"jr", 3, 2}, {"xor a,a", 1, 1}, {"jr nz (not taken)", 2, 2},
    {"ld b,n", 2, 2}, {"djnz (taken)", 4, 2}, {"djnz (not taken)", 2, 2},
    {"call Mmn", 7, 4}, {"ret", 6, 1}, {"rst 08", 6, 1}, {"ret", 6, 1},
    {"in0 a,(n)", 4, 3}, {"tstio n", 4, 3}, {"tst a,b", 2, 2}, {"tst a,n", 3, 3},
    {"ld bc,Mmn", 4, 4}, {"in a,(bc)", 3, 2}, {"neg", 2, 2}, {"im 2", 2, 2},
    {"ld a,i", 2, 2}, {"ld hl,Mmn", 4, 4}, {"ld de,Mmn", 4, 4}, {"ld bc,Mmn", 4, 4},
    {"ldi", 5, 2}, {"ldir (first)", 5, 2}, {"ldir (repeat)", 3, 0}, {"cpi", 3, 2},
    {"call.is (from ADL)", 8, 4}, {"ret.l (to ADL, in Z80 mode)", 8, 2},
    {"rst.s (from ADL)", 8, 2}, {"ret.l (to ADL, in Z80 mode)", 8, 2},
    {"call.il (from ADL)", 9, 5}, {"ret.l (to ADL)", 8, 2}, {"jp.sis", 5, 4},
    // Z80 mode
    {"ld hl,mn", 3, 3}, {"ld a,(mn)", 4, 3}, {"push bc", 3, 1}, {"pop bc", 3, 1},
    {"ex (sp),hl", 5, 1}, {"ld bc,(ix+d)", 5, 3}, {"pea ix+d", 5, 3}, {"pop bc", 3, 1},
    {"jp mn", 4, 3}, {"call mn", 5, 3}, {"ret", 5, 1}, {"rst 18", 5, 1}, {"ret", 5, 1},
    {"call.is (from Z80)", 7, 4}, {"ret.l (to Z80)", 7, 2}, {"call.il (from Z80)", 8, 5},
    {"ret.l (to Z80, in ADL mode)", 7, 2}, {"rst.l (from Z80)", 7, 2},
    {"ret.l (to Z80, in ADL mode)", 7, 2}, {"xor a,a", 1, 1}, {"call mn", 5, 3},
    {"ret z (taken)", 6, 1}, {"halt", 1, 1},
};
// clang-format on

TEST(Cycles, RepresentativeInstructions) {
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "direct memory" : "bus handler");
        Rig rig("cycles");
        if (direct) rig.go_direct();
        rig.start(0x1000, true);
        for (const CycleRow &row : kCycles) {
            int c = rig.step();
            EXPECT_EQ(c, row.cycles) << row.what;
            EXPECT_EQ(rig.core.s.last_len, row.len) << row.what;
        }
        EXPECT_TRUE(rig.core.s.halted);
        EXPECT_EQ(rig.core.s.trap, 0);
    }
}

}  // namespace
