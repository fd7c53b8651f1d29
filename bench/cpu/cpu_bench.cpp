// Speed of the eZ80 core on zexdoc (Z80 mode, CP/M harness) against a
// widely used Z80 emulator library running the same program behind the
// same kind of harness: flat 64 KB, a callback per memory access, BDOS
// trapped at PC 5. Both run the same fixed number of whole instructions
// from the start of zexdoc (the opponent steps prefixes separately, so
// only steps that complete an instruction are counted there). end_pc shows
// that both arrived at the same place.
#include "cpm.h"
#include "read_file.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#ifdef EZ80_HAVE_Z80EX
#include <z80ex/z80ex.h>
#endif

namespace {

constexpr uint64_t kInstructions = 100000000;

// zexdoc is not part of the project (README.md): without it each benchmark
// reports itself skipped.
const std::vector<uint8_t> &zexdoc() {
    static std::vector<uint8_t> image = [] {
        std::vector<uint8_t> v;
        if (!*EZ80_Z80_TESTDATA || !ez80util::read_file(EZ80_Z80_TESTDATA "/zexdoc.com", v)) v.clear();
        return v;
    }();
    return image;
}

bool skipped_without_zexdoc(benchmark::State &state) {
    if (!zexdoc().empty()) return false;
    state.SkipWithError("skipped: zexdoc.com not found in the Z80 exerciser folder '" EZ80_Z80_TESTDATA
                        "' (CMake's EZ80_Z80_TESTDATA; see README.md)");
    return true;
}

// range(0): 1 = memory through the core's direct table, no handler call.
void BM_Ez80Core_Zexdoc(benchmark::State &state) {
    if (skipped_without_zexdoc(state)) return;
    uint32_t end_pc = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ez80::cpm::Machine m;
        m.load(zexdoc());
        ez80::cpm::Options opt;
        opt.max_instructions = kInstructions;
        opt.direct = state.range(0) != 0;
        state.ResumeTiming();
        ez80::cpm::Result r = m.run(opt);
        benchmark::DoNotOptimize(r.cycles);
        end_pc = m.core.s.pc;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kInstructions));
    state.counters["end_pc"] = end_pc;
}
BENCHMARK(BM_Ez80Core_Zexdoc)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef EZ80_HAVE_Z80EX
struct Z80exMachine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    std::string output;

    static Z80EX_BYTE mread(Z80EX_CONTEXT *, Z80EX_WORD a, int, void *u) {
        return static_cast<Z80exMachine *>(u)->mem[a];
    }
    static void mwrite(Z80EX_CONTEXT *, Z80EX_WORD a, Z80EX_BYTE v, void *u) {
        static_cast<Z80exMachine *>(u)->mem[a] = v;
    }
    static Z80EX_BYTE pread(Z80EX_CONTEXT *, Z80EX_WORD, void *) { return 0xFF; }
    static void pwrite(Z80EX_CONTEXT *, Z80EX_WORD, Z80EX_BYTE, void *) {}
    static Z80EX_BYTE intread(Z80EX_CONTEXT *, void *) { return 0xFF; }

    uint32_t run(uint64_t budget) {
        Z80EX_CONTEXT *c = z80ex_create(mread, this, mwrite, this, pread, this, pwrite, this, intread, this);
        mem[6] = 0x00;
        mem[7] = 0xF0;
        z80ex_set_reg(c, regPC, 0x100);
        z80ex_set_reg(c, regSP, 0xF000);
        uint64_t n = 0;
        while (n < budget) {
            Z80EX_WORD pc = z80ex_get_reg(c, regPC);
            if (pc <= 5) {
                if (pc == 0) break;
                if (pc == 5) {
                    unsigned fn = z80ex_get_reg(c, regBC) & 0xFF;
                    Z80EX_WORD de = z80ex_get_reg(c, regDE);
                    if (fn == 2)
                        output.push_back(char(de & 0xFF));
                    else if (fn == 9)
                        for (Z80EX_WORD a = de; mem[a] != '$'; ++a) output.push_back(char(mem[a]));
                    Z80EX_WORD sp = z80ex_get_reg(c, regSP);
                    z80ex_set_reg(c, regPC, Z80EX_WORD(mem[sp] | mem[Z80EX_WORD(sp + 1)] << 8));
                    z80ex_set_reg(c, regSP, Z80EX_WORD(sp + 2));
                    continue;
                }
            }
            z80ex_step(c);
            if (z80ex_last_op_type(c) == 0) ++n;
        }
        uint32_t end_pc = z80ex_get_reg(c, regPC);
        z80ex_destroy(c);
        return end_pc;
    }
};

void BM_Z80ex_Zexdoc(benchmark::State &state) {
    if (skipped_without_zexdoc(state)) return;
    uint32_t end_pc = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Z80exMachine m;
        std::copy(zexdoc().begin(), zexdoc().end(), m.mem.begin() + 0x100);
        state.ResumeTiming();
        end_pc = m.run(kInstructions);
        benchmark::DoNotOptimize(m.output);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kInstructions));
    state.counters["end_pc"] = end_pc;
}
BENCHMARK(BM_Z80ex_Zexdoc)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
