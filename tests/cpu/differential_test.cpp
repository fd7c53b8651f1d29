// The core in Z80 mode against libz80ex, instruction by instruction.
//
// Streams of random instructions, drawn from every opcode cell the eZ80
// runs as a Z80 does (z80_differences.h lists the others and why), run
// from the same random registers and 64 KB of random memory on both, MBASE
// 0. After every step all registers, the flags the eZ80 documents, the
// memory writes, the I/O accesses and PC must agree. Each instruction is
// written at the current PC just before it runs, so jumps, calls and
// returns go wherever their operands take them. Every other stream gives
// the core its memory directly (Core::map).
//
// A fixed set of seeds runs every time, and one fresh seed, printed so that
// a failure can be replayed: --seed=N runs seed N alone, --fresh-seeds=N
// runs N fresh seeds (the long run).
#include "ez80.h"
#include "ez80_disasm.h"
#include "z80_differences.h"

#include <z80ex/z80ex.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using ez80test::Page;
using ez80test::Unlike;

// About two million instructions (streams end early at a HALT): under a
// second natively, about two under the sanitizers.
constexpr int kFixedSeeds = 32;
constexpr int kStreamsPerSeed = 128;
constexpr int kStepsPerStream = 1024;

std::vector<uint64_t> g_replay;  // --seed
int g_fresh_seeds = 1;           // --fresh-seeds

// splitmix64: the same numbers on every platform and standard library.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return uint32_t(next() % n); }
    uint8_t byte() { return uint8_t(next()); }
    uint16_t word() { return uint16_t(next()); }
};

// ---- the cells a stream draws from ----------------------------------------

struct Cell {
    Page page;
    uint8_t op;
    uint8_t flags;              // compared flag bits
    bool enables;               // IEF1 compared
    const char *unlike_reason;  // why something is left out, or null
};

std::vector<Cell> comparable_cells() {
    std::vector<Cell> cells;
    for (Page page : {Page::Main, Page::CB, Page::ED, Page::DD, Page::FD, Page::DDCB, Page::FDCB})
        for (unsigned op = 0; op < 256; ++op) {
            // The prefixes select the other pages.
            if ((page == Page::Main && (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD)) ||
                ((page == Page::DD || page == Page::FD) && op == 0xCB))
                continue;
            const ez80test::Z80Difference *d = ez80test::z80_difference(page, uint8_t(op));
            if (d && d->unlike == Unlike::Everything) continue;
            Cell c{page, uint8_t(op), ez80test::documented_flags(page, uint8_t(op)), true, nullptr};
            if (d) {
                if (d->unlike == Unlike::Flags) c.flags &= d->flags;
                c.enables = d->unlike != Unlike::Enables;
                c.unlike_reason = d->reason;
            }
            cells.push_back(c);
        }
    return cells;
}

// Bytes of a cell's instruction with random operands; more operand bytes
// than any instruction takes.
size_t encode(const Cell &c, Random &rng, uint8_t *out) {
    size_t n = 0;
    switch (c.page) {
    case Page::Main: break;
    case Page::CB: out[n++] = 0xCB; break;
    case Page::ED: out[n++] = 0xED; break;
    case Page::DD: out[n++] = 0xDD; break;
    case Page::FD: out[n++] = 0xFD; break;
    case Page::DDCB:
        out[n++] = 0xDD;
        out[n++] = 0xCB;
        out[n++] = rng.byte();
        break;
    case Page::FDCB:
        out[n++] = 0xFD;
        out[n++] = 0xCB;
        out[n++] = rng.byte();
        break;
    }
    out[n++] = c.op;
    for (int k = 0; k < 4; ++k) out[n++] = rng.byte();
    return n;
}

// A repeating block instruction runs one iteration per step for as many
// as its counter says: a short count, set by an instruction of its own in
// front, keeps a random 16-bit count from eating the stream.
size_t count_preamble(const Cell &c, Random &rng, uint8_t *out) {
    if (c.page != Page::ED || (c.op & 0xF4) != 0xB0) return 0;
    if (c.op & 2) {  // INIR INDR OTIR OTDR: B
        out[0] = 0x06;
        out[1] = uint8_t(rng.below(9));  // 0 runs 256 times
        return 2;
    }
    const uint16_t count = uint16_t(rng.below(17));  // 0 runs 65536 times
    out[0] = 0x01;
    out[1] = uint8_t(count);
    out[2] = uint8_t(count >> 8);
    return 3;
}

// ---- the two machines -----------------------------------------------------

struct Access {
    char kind;  // 'W' memory write, 'I' input, 'O' output
    uint16_t address;
    uint8_t value;
    bool operator<(const Access &o) const {
        return kind != o.kind ? kind < o.kind : address != o.address ? address < o.address : value < o.value;
    }
    bool operator==(const Access &o) const { return kind == o.kind && address == o.address && value == o.value; }
};

// What a step did on one side.
struct Side {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000);
    std::vector<Access> writes, io;
    unsigned inputs = 0;  // I/O reads so far in the stream
    void clear_log() {
        writes.clear();
        io.clear();
    }
};

// The whole register file as both sides can show it. 24-bit registers of
// the core are taken whole: in Z80 mode their upper bytes must stay 0.
struct Regs {
    uint32_t af, bc, de, hl, af2, bc2, de2, hl2, ix, iy, sp, pc;
    uint32_t i, r, im, iff1, iff2, halted;
};

std::string show(const Regs &r) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "AF=%04X BC=%04X DE=%04X HL=%04X AF'=%04X BC'=%04X DE'=%04X HL'=%04X IX=%04X "
                  "IY=%04X SP=%04X PC=%04X I=%02X R=%02X IM%u IFF=%u%u%s",
                  r.af, r.bc, r.de, r.hl, r.af2, r.bc2, r.de2, r.hl2, r.ix, r.iy, r.sp, r.pc, r.i, r.r, r.im, r.iff1,
                  r.iff2, r.halted ? " halted" : "");
    return buf;
}

std::string show(const std::vector<Access> &log) {
    std::string s;
    char buf[24];
    for (const Access &a : log) {
        std::snprintf(buf, sizeof buf, " %c%04X=%02X", a.kind, a.address, a.value);
        s += buf;
    }
    return s.empty() ? " none" : s;
}

// The I/O world both sides see: the n-th input of a stream answers from a
// random table, by port and n.
struct Ports {
    uint8_t table[256];
    uint8_t input(uint16_t port, unsigned n) const { return table[uint8_t(port ^ (port >> 8) ^ (n * 0x4D))]; }
};

struct Pair;
Pair *g_pair;  // the core's handler takes no context

struct Pair {
    Side core_side, z80_side;
    Ports ports;
    ez80::Core core;
    Z80EX_CONTEXT *z80 = nullptr;
    uint32_t outside = 0;  // an access the core made outside bank 0, + 1
    uint32_t spl = 0;      // SPL as the stream began

    Pair() { g_pair = this; }
    ~Pair() {
        if (z80) z80ex_destroy(z80);
        g_pair = nullptr;
    }

    static int core_bus(int address, int data, int kind) {
        Pair &p = *g_pair;
        Side &s = p.core_side;
        if (kind == ez80::MEM_READ || kind == ez80::MEM_WRITE) {
            if (address >> 16) {
                p.outside = uint32_t(address) + 1;
                return 0xFF;
            }
            if (kind == ez80::MEM_READ) return s.mem[size_t(address)];
            s.mem[size_t(address)] = uint8_t(data);
            s.writes.push_back({'W', uint16_t(address), uint8_t(data)});
            return 0;
        }
        if (kind == ez80::IO_READ) {
            const uint8_t v = p.ports.input(uint16_t(address), s.inputs++);
            s.io.push_back({'I', uint16_t(address), v});
            return v;
        }
        s.io.push_back({'O', uint16_t(address), uint8_t(data)});
        return 0;
    }

    static Z80EX_BYTE z80_read(Z80EX_CONTEXT *, Z80EX_WORD a, int, void *u) {
        return static_cast<Pair *>(u)->z80_side.mem[a];
    }
    static void z80_write(Z80EX_CONTEXT *, Z80EX_WORD a, Z80EX_BYTE v, void *u) {
        Side &s = static_cast<Pair *>(u)->z80_side;
        s.mem[a] = v;
        s.writes.push_back({'W', a, v});
    }
    static Z80EX_BYTE z80_in(Z80EX_CONTEXT *, Z80EX_WORD port, void *u) {
        Pair &p = *static_cast<Pair *>(u);
        const uint8_t v = p.ports.input(port, p.z80_side.inputs++);
        p.z80_side.io.push_back({'I', port, v});
        return v;
    }
    static void z80_out(Z80EX_CONTEXT *, Z80EX_WORD port, Z80EX_BYTE v, void *u) {
        static_cast<Pair *>(u)->z80_side.io.push_back({'O', port, v});
    }
    static Z80EX_BYTE z80_vector(Z80EX_CONTEXT *, void *) { return 0xFF; }

    // Random memory, ports and registers, the same on both sides.
    void start(Random &rng, bool direct) {
        for (size_t a = 0; a < 0x10000; a += 8) {
            const uint64_t v = rng.next();
            std::memcpy(&core_side.mem[a], &v, 8);
        }
        z80_side.mem = core_side.mem;
        for (uint8_t &v : ports.table) v = rng.byte();
        core_side.inputs = z80_side.inputs = 0;
        outside = 0;

        core.bus = core_bus;
        core.reset();
        if (direct)
            core.map(0, 0x10000, core_side.mem.data(), core_side.mem.data());
        else
            core.unmap(0, 0x10000);
        ez80::State &s = core.s;
        s.a = rng.byte();
        s.f = rng.byte();
        s.bc = rng.word();
        s.de = rng.word();
        s.hl = rng.word();
        s.a2 = rng.byte();
        s.f2 = rng.byte();
        s.bc2 = rng.word();
        s.de2 = rng.word();
        s.hl2 = rng.word();
        s.ix = rng.word();
        s.iy = rng.word();
        s.sps = rng.word();
        s.spl = spl = rng.next() & 0xFFFFFF;  // unused in Z80 mode: must stay
        s.pc = rng.word();
        s.i = rng.byte();
        s.set_R(rng.byte());
        s.im = uint8_t(rng.below(3));
        s.ief1 = uint8_t(rng.below(2));
        s.ief2 = uint8_t(rng.below(2));

        if (z80) z80ex_destroy(z80);
        z80 = z80ex_create(z80_read, this, z80_write, this, z80_in, this, z80_out, this, z80_vector, this);
        z80ex_set_reg(z80, regAF, Z80EX_WORD(s.a << 8 | s.f));
        z80ex_set_reg(z80, regBC, Z80EX_WORD(s.bc));
        z80ex_set_reg(z80, regDE, Z80EX_WORD(s.de));
        z80ex_set_reg(z80, regHL, Z80EX_WORD(s.hl));
        z80ex_set_reg(z80, regAF_, Z80EX_WORD(s.a2 << 8 | s.f2));
        z80ex_set_reg(z80, regBC_, Z80EX_WORD(s.bc2));
        z80ex_set_reg(z80, regDE_, Z80EX_WORD(s.de2));
        z80ex_set_reg(z80, regHL_, Z80EX_WORD(s.hl2));
        z80ex_set_reg(z80, regIX, Z80EX_WORD(s.ix));
        z80ex_set_reg(z80, regIY, Z80EX_WORD(s.iy));
        z80ex_set_reg(z80, regSP, s.sps);
        z80ex_set_reg(z80, regPC, Z80EX_WORD(s.pc));
        z80ex_set_reg(z80, regI, s.i);
        z80ex_set_reg(z80, regR, s.R());
        z80ex_set_reg(z80, regR7, s.R());
        z80ex_set_reg(z80, regIM, s.im);
        z80ex_set_reg(z80, regIFF1, s.ief1);
        z80ex_set_reg(z80, regIFF2, s.ief2);
    }

    Regs core_regs() const {
        const ez80::State &s = core.s;
        return {uint32_t(s.a << 8 | s.f),
                s.bc,
                s.de,
                s.hl,
                uint32_t(s.a2 << 8 | s.f2),
                s.bc2,
                s.de2,
                s.hl2,
                s.ix,
                s.iy,
                s.sps,
                s.pc,
                s.i,
                s.R(),
                s.im,
                s.ief1,
                s.ief2,
                uint32_t(s.halted != 0)};
    }

    Regs z80_regs() const {
        const auto reg = [this](Z80_REG_T r) { return uint32_t(z80ex_get_reg(z80, r)); };
        Regs r{reg(regAF),   reg(regBC),
               reg(regDE),   reg(regHL),
               reg(regAF_),  reg(regBC_),
               reg(regDE_),  reg(regHL_),
               reg(regIX),   reg(regIY),
               reg(regSP),   reg(regPC),
               reg(regI),    (reg(regR) & 0x7F) | (reg(regR7) & 0x80),
               reg(regIM),   reg(regIFF1),
               reg(regIFF2), uint32_t(z80ex_doing_halt(z80) != 0)};
        // A halted Z80 keeps PC on the HALT; the eZ80 shows the address
        // it resumes at, as the Z80 pushes it.
        if (r.halted) r.pc = (r.pc + 1) & 0xFFFF;
        return r;
    }

    // One instruction (or block iteration) on each side.
    void step() {
        core_side.clear_log();
        z80_side.clear_log();
        core.step();
        do z80ex_step(z80);
        while (z80ex_last_op_type(z80) != 0);
    }

    // Makes the bits a comparison left out the core's on both sides, so
    // that they cannot part the two later (PUSH AF, EX AF,AF').
    void align(const Cell &c) {
        const uint8_t f = uint8_t((z80ex_get_reg(z80, regAF) & c.flags) | (core.s.f & ~c.flags));
        z80ex_set_reg(z80, regAF, Z80EX_WORD(core.s.a << 8 | f));
        if (!c.enables) z80ex_set_reg(z80, regIFF1, core.s.ief1);
    }
};

// ---- the comparison ---------------------------------------------------------

// Sorts the write logs: an instruction's writes are compared as a set (the
// order of a word's bytes is not the Z80's to say).
std::string differences(Pair &p, const Cell &c, const Regs &ours, const Regs &theirs, bool direct) {
    std::string d;
    auto field = [&d](const char *name, uint32_t a, uint32_t b) {
        if (a != b) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " %s %X/%X", name, a, b);
            d += buf;
        }
    };
    field("A", ours.af >> 8, theirs.af >> 8);
    field("F&documented", ours.af & c.flags, theirs.af & c.flags);
    field("BC", ours.bc, theirs.bc);
    field("DE", ours.de, theirs.de);
    field("HL", ours.hl, theirs.hl);
    field("AF'", ours.af2, theirs.af2);
    field("BC'", ours.bc2, theirs.bc2);
    field("DE'", ours.de2, theirs.de2);
    field("HL'", ours.hl2, theirs.hl2);
    field("IX", ours.ix, theirs.ix);
    field("IY", ours.iy, theirs.iy);
    field("SP", ours.sp, theirs.sp);
    field("PC", ours.pc, theirs.pc);
    field("I", ours.i, theirs.i);
    field("R", ours.r, theirs.r);
    field("IM", ours.im, theirs.im);
    if (c.enables) field("IEF1", ours.iff1, theirs.iff1);
    field("IEF2", ours.iff2, theirs.iff2);
    field("halted", ours.halted, theirs.halted);
    const ez80::State &s = p.core.s;
    field("SPL", s.spl, p.spl);
    field("MBASE", s.mbase, 0);
    field("ADL", s.adl, 0);
    field("MADL", s.madl, 0);
    field("trap", s.trap, 0);
    if (p.outside) field("access outside bank 0", p.outside - 1, 0);
    if (p.core_side.io != p.z80_side.io) d += " I/O";
    if (direct) {
        // The core wrote its buffer directly: the bytes the Z80 wrote must
        // be there (anything else shows at the end of the stream).
        for (const Access &w : p.z80_side.writes)
            if (p.core_side.mem[w.address] != p.z80_side.mem[w.address]) {
                d += " memory";
                break;
            }
    } else {
        std::sort(p.core_side.writes.begin(), p.core_side.writes.end());
        std::sort(p.z80_side.writes.begin(), p.z80_side.writes.end());
        if (p.core_side.writes != p.z80_side.writes) d += " memory writes";
    }
    return d;
}

struct Totals {
    uint64_t steps = 0, instructions = 0;
    int streams = 0, cut_short = 0;
    std::vector<std::string> failures;
};

std::string hex(const uint8_t *bytes, size_t n) {
    std::string s;
    char buf[4];
    for (size_t k = 0; k < n; ++k) {
        std::snprintf(buf, sizeof buf, "%02X ", bytes[k]);
        s += buf;
    }
    return s;
}

// One stream; false at the first difference, recorded in totals.
bool run_stream(Pair &p, const std::vector<Cell> &cells, uint64_t seed, int index, Totals &t) {
    Random rng{seed * 0x100000001B3u + uint64_t(index)};
    const bool direct = index & 1;
    p.start(rng, direct);
    ++t.streams;
    const Cell *pending = nullptr;  // a block instruction after its count
    const Cell load_count{Page::Main, 0x01, 0xD7, true, nullptr};
    const Cell *cell = &load_count;
    for (int n = 0; n < kStepsPerStream; ++n) {
        ez80::State &s = p.core.s;
        uint8_t bytes[8];
        size_t len = 0;
        if (s.rep_op) {  // a repeat of the last cell: nothing new is fetched
            bytes[0] = 0xED;
            bytes[1] = s.rep_op;
            len = 2;
        } else {
            cell = &load_count;
            if (pending) {
                cell = pending;
                pending = nullptr;
                len = encode(*cell, rng, bytes);
            } else {
                const Cell &drawn = cells[rng.below(uint32_t(cells.size()))];
                len = count_preamble(drawn, rng, bytes);
                if (len)
                    pending = &drawn;
                else
                    len = encode(*(cell = &drawn), rng, bytes);
            }
            for (size_t k = 0; k < len; ++k) {
                const uint16_t a = uint16_t(s.pc + k);
                p.core_side.mem[a] = p.z80_side.mem[a] = bytes[k];
            }
            ++t.instructions;
        }
        const Regs before = p.core_regs();
        p.step();
        ++t.steps;
        const Regs ours = p.core_regs(), theirs = p.z80_regs();
        const std::string d = differences(p, *cell, ours, theirs, direct);
        if (!d.empty()) {
            char text[ez80::kDisasmTextSize];
            ez80::disassemble(bytes, len, false, before.pc, text, sizeof text);
            char head[160];
            std::snprintf(head, sizeof head, "seed %" PRIu64 " stream %d (%s) step %d: ", seed, index,
                          direct ? "direct memory" : "bus handler", n);
            std::string r = std::string(head) + hex(bytes, len) + " " + text;
            if (cell->unlike_reason) r += std::string("\n  listed: ") + cell->unlike_reason;
            r += "\n  differs:" + d;
            r += "\n  before: " + show(before);
            r += "\n  core:   " + show(ours) + "\n          writes" + show(p.core_side.writes) + ", I/O" +
                 show(p.core_side.io);
            r += "\n  z80ex:  " + show(theirs) + "\n          writes" + show(p.z80_side.writes) + ", I/O" +
                 show(p.z80_side.io);
            t.failures.push_back(r);
            return false;
        }
        p.align(*cell);
        if (ours.halted) break;  // nothing wakes it: no interrupts here
        // A repeating instruction that wrote over itself: the Z80 fetches
        // it again, the eZ80 does not (only its first iteration is fetched).
        if (s.rep_op) {
            const auto hit = [&s](const Access &w) { return uint16_t(w.address - s.rep_pc) < 2; };
            if (std::any_of(p.z80_side.writes.begin(), p.z80_side.writes.end(), hit)) {
                ++t.cut_short;
                break;
            }
        }
    }
    if (p.core_side.mem != p.z80_side.mem) {
        size_t a = 0;
        while (p.core_side.mem[a] == p.z80_side.mem[a]) ++a;
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "seed %" PRIu64
                      " stream %d (%s): memory differs at the end, "
                      "first at %04zX: %02X/%02X",
                      seed, index, direct ? "direct memory" : "bus handler", a, p.core_side.mem[a], p.z80_side.mem[a]);
        t.failures.push_back(buf);
        return false;
    }
    return true;
}

Totals run_seeds(const std::vector<uint64_t> &seeds) {
    static const std::vector<Cell> cells = comparable_cells();
    Totals t;
    Pair p;
    for (uint64_t seed : seeds)
        for (int k = 0; k < kStreamsPerSeed; ++k)
            if (!run_stream(p, cells, seed, k, t)) break;  // the seed's report is enough; the next seed goes on
    return t;
}

void report(const Totals &t) {
    std::printf("compared %" PRIu64 " instructions (%" PRIu64
                " steps with block repeats) in %d "
                "streams; %d streams ended early on a repeat that overwrote itself\n",
                t.instructions, t.steps, t.streams, t.cut_short);
    for (size_t k = 0; k < t.failures.size() && k < 10; ++k) ADD_FAILURE() << t.failures[k];
}

TEST(Differential, FixedSeeds) {
    std::vector<uint64_t> seeds = g_replay;
    if (seeds.empty())
        for (int k = 1; k <= kFixedSeeds; ++k) seeds.push_back(uint64_t(k));
    report(run_seeds(seeds));
}

TEST(Differential, FreshSeeds) {
    if (!g_replay.empty()) GTEST_SKIP() << "replaying the seeds given";
    std::random_device device;
    std::vector<uint64_t> seeds;
    for (int k = 0; k < g_fresh_seeds; ++k) {
        seeds.push_back(uint64_t(device()) << 32 | device());
        std::printf("fresh seed %" PRIu64 " (replay: %s --seed=%" PRIu64 ")\n", seeds.back(), "cpu_differential_test",
                    seeds.back());
    }
    std::fflush(stdout);
    report(run_seeds(seeds));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int k = 1; k < argc; ++k) {
        const char *a = argv[k];
        if (!std::strncmp(a, "--seed=", 7))
            g_replay.push_back(std::strtoull(a + 7, nullptr, 0));
        else if (!std::strncmp(a, "--fresh-seeds=", 14))
            g_fresh_seeds = std::atoi(a + 14);
        else {
            std::fprintf(stderr, "usage: %s [--seed=N]... [--fresh-seeds=N] [gtest options]\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
