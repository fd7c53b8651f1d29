// The cycles of every opcode cell of every page, with and without each
// suffix, in ADL and Z80 mode, against the eZ80's zero-wait-state timing
// as the manual's instruction tables give it: one cycle per byte fetched,
// per data byte read or written and per I/O access, plus a fixed extra per
// instruction class (class_extra below, written from those tables). The
// accesses are counted at the bus handler; the same cell run from direct
// memory must cost the same.
#include "ez80.h"
#include "objdump_ref.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ez80test::Cell;
using ez80test::Page;

// The extra cycles of an instruction class beyond its accesses. `taken`:
// the condition of a conditional transfer holds (DJNZ: B does not reach 0).
int class_extra(Page page, uint8_t op, bool taken) {
    switch (page) {
    case Page::Main:
        if (op == 0xC3 || op == 0x18)  // JP nn, JR
            return 1;
        if ((op & 0xC7) == 0xC2 || (op & 0xE7) == 0x20)  // JP cc, JR cc
            return taken ? 1 : 0;
        if (op == 0x10)  // DJNZ
            return taken ? 2 : 0;
        if (op == 0xE9 || op == 0xC9 || (op & 0xC7) == 0xC7)  // JP (HL), RET, RST
            return 2;
        if ((op & 0xC7) == 0xC0)  // RET cc
            return taken ? 3 : 0;
        if (op == 0x34 || op == 0x35)  // INC/DEC (HL): read-modify-write
            return 1;
        return 0;
    case Page::CB:
    case Page::DDCB:
    case Page::FDCB:
        // Rotates, shifts, SET and RES on memory write back; BIT only reads.
        return (op & 7) == 6 && (op & 0xC0) != 0x40 ? 1 : 0;
    case Page::DD:
    case Page::FD:
        if (op == 0x34 || op == 0x35)  // INC/DEC (IX+d)
            return 1;
        return op == 0xE9 ? 2 : 0;  // JP (IX)
    case Page::ED:
        if (op == 0x45 || op == 0x4D)  // RETN, RETI
            return 2;
        if ((op & 0xCF) == 0x4C)  // MLT
            return 4;
        if (op == 0x67 || op == 0x6F)  // RRD, RLD
            return 1;
        if (op == 0xB1 || op == 0xB9)  // CPIR, CPDR: 2 + 3 per byte compared
            return 2;
        if ((op & 0xE4) == 0xA0 && (op & 3) != 1)  // LDI LDD INI OUTI ... and their repeats
            return 1;
        {
            // The eZ80's block I/O: the *M, *2, *2R and *RX forms.
            static const uint8_t io[] = {0x82, 0x83, 0x84, 0x8A, 0x8B, 0x8C, 0x92, 0x93, 0x94, 0x9A,
                                         0x9B, 0x9C, 0xA4, 0xAC, 0xB4, 0xBC, 0xC2, 0xC3, 0xCA, 0xCB};
            return std::find(std::begin(io), std::end(io), op) != std::end(io) ? 1 : 0;
        }
    }
    return 0;
}

// The page and opcode of the instruction a cell's bytes hold: a prefix
// cell, or a suffix byte with nothing in front, runs whatever the operand
// fill makes of the bytes after it.
struct Instruction {
    Page page;
    uint8_t op;
};

Instruction instruction(const std::vector<uint8_t> &bytes) {
    size_t i = 0;
    if (bytes[i] == 0x40 || bytes[i] == 0x49 || bytes[i] == 0x52 || bytes[i] == 0x5B)
        ++i;  // a second one traps: whatever follows
    const uint8_t b = bytes[i], next = bytes[i + 1];
    switch (b) {
    case 0xCB: return {Page::CB, next};
    case 0xED: return {Page::ED, next};
    case 0xDD:
    case 0xFD:
        if (next == 0xCB) return {b == 0xDD ? Page::DDCB : Page::FDCB, bytes[i + 3]};
        return {b == 0xDD ? Page::DD : Page::FD, next};
    default: return {Page::Main, b};
    }
}

// A later iteration of a repeating block instruction: its accesses plus
// this (nothing is fetched again).
int repeat_extra(uint8_t op) { return op == 0xB1 || op == 0xB9 ? 2 : 1; }

bool condition(int cc, uint8_t f) {
    static const uint8_t flag[4] = {ez80::FLAG_Z, ez80::FLAG_C, ez80::FLAG_PV, ez80::FLAG_S};
    return ((f & flag[cc >> 1]) != 0) == ((cc & 1) != 0);
}

// Whether a conditional transfer's condition holds in this state.
bool taken(Page page, uint8_t op, uint8_t f, uint8_t b) {
    if (page != Page::Main) return false;
    if (op == 0x10) return b != 1;
    if ((op & 0xE7) == 0x20) return condition((op >> 3) & 3, f);
    if ((op & 0xC7) == 0xC0 || (op & 0xC7) == 0xC2 || (op & 0xC7) == 0xC4) return condition((op >> 3) & 7, f);
    return false;
}

// 16 MB whose writes vanish, so that no cell leaves anything for the next;
// data reads see zeros, I/O reads FF. The handler counts every access.
std::vector<uint8_t> g_memory(1u << 24, 0);
std::vector<uint8_t> g_sink(0x10000, 0);
int g_accesses;

int counting_bus(int address, int, int kind) {
    ++g_accesses;
    if (kind == ez80::MEM_READ) return g_memory[uint32_t(address) & 0xFFFFFF];
    return kind == ez80::IO_READ ? 0xFF : 0;
}

constexpr uint8_t kMbase = 0x12;
constexpr uint16_t kPc16 = 0x3400;

struct Outcome {
    int cycles[2];    // the step, and the repeat after it (0: none)
    int accesses[2];  // at the handler
    bool trapped;
    uint8_t rep_op;
};

Outcome run_cell(const std::vector<uint8_t> &bytes, bool adl, uint8_t f, uint8_t b, bool direct) {
    const uint32_t at = uint32_t(kMbase) << 16 | kPc16;
    std::copy(bytes.begin(), bytes.end(), g_memory.begin() + at);
    ez80::Core core;
    core.bus = counting_bus;
    core.reset();
    if (direct)
        for (uint32_t bank = 0; bank < 0x1000000; bank += 0x10000)
            core.map(bank, 0x10000, &g_memory[bank], g_sink.data());
    ez80::State &s = core.s;
    s.adl = adl;
    s.mbase = kMbase;
    s.pc = adl ? at : kPc16;
    s.f = f;
    s.bc = uint32_t(b) << 8 | 0x02;  // BC neither 0 nor 1: block repeats go on
    s.de = 0x200000;
    s.hl = 0x210000;
    s.ix = 0x300000;
    s.iy = 0x310000;
    s.spl = 0x400000;
    s.sps = 0x8000;
    s.a = 0x55;

    Outcome r{};
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && !s.rep_op) break;
        g_accesses = 0;
        r.cycles[k] = core.step();
        r.accesses[k] = g_accesses;
        if (k == 0) {
            r.trapped = s.trap != 0;
            r.rep_op = s.rep_op;
        }
    }
    std::fill(g_memory.begin() + at, g_memory.begin() + at + bytes.size(), 0);
    return r;
}

TEST(CycleRule, EveryCellInBothModes) {
    std::vector<std::string> faults;
    int runs = 0, traps = 0, repeats = 0;
    for (bool adl : {true, false})
        for (const auto &fill : ez80test::kSweepFills)
            for (const Cell &c : ez80test::opcode_cells(fill))
                // The two states go opposite ways at every condition and at
                // DJNZ (B 1 or 0).
                for (const uint8_t f : {0x00, 0xFF}) {
                    const uint8_t b = f ? 1 : 0;
                    const Outcome r = run_cell(c.bytes, adl, f, b, false);
                    const Outcome d = run_cell(c.bytes, adl, f, b, true);
                    ++runs;
                    // A trap acts as RST 00; two suffix bytes in a row trap
                    // too, so the extra is that of RST.
                    const Instruction in = instruction(c.bytes);
                    const int extra = r.trapped ? 2 : class_extra(in.page, in.op, taken(in.page, in.op, f, b));
                    char where[160];
                    std::snprintf(where, sizeof where, "%s %s(%s %02X%s, F=%02X)", adl ? "ADL" : "Z80",
                                  ez80test::hex_bytes(c.bytes).c_str(), ez80test::page_name(c.page), c.opcode,
                                  r.trapped ? ", trapped" : "", f);
                    if (r.cycles[0] != r.accesses[0] + extra)
                        faults.push_back(std::string(where) + ": " + std::to_string(r.cycles[0]) + " cycles for " +
                                         std::to_string(r.accesses[0]) + " accesses, extra " + std::to_string(extra));
                    if (r.rep_op) {
                        ++repeats;
                        const int want = r.accesses[1] + repeat_extra(r.rep_op);
                        if (r.cycles[1] != want)
                            faults.push_back(std::string(where) + ": repeat " + std::to_string(r.cycles[1]) +
                                             " cycles, want " + std::to_string(want));
                    }
                    traps += r.trapped;
                    if (d.cycles[0] != r.cycles[0] || d.cycles[1] != r.cycles[1])
                        faults.push_back(std::string(where) + ": direct memory costs " + std::to_string(d.cycles[0]) +
                                         "+" + std::to_string(d.cycles[1]) + ", the handler " +
                                         std::to_string(r.cycles[0]) + "+" + std::to_string(r.cycles[1]));
                }
    std::string report;
    for (size_t k = 0; k < faults.size() && k < 40; ++k) report += faults[k] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " runs differ, the first ones:\n" << report;
    // Every kind was exercised.
    EXPECT_GT(traps, 0);
    EXPECT_GT(repeats, 0);
}

}  // namespace
