// Paged memory and the relay pump against what a host would pay without
// them: a served page read against a direct array read, each through a
// function pointer, and one relay step against two direct calls.
#include <benchmark/benchmark.h>

#include <vector>

#include "benchhost.h"

using namespace benchhost;

namespace {

// Pages that tile one buffer covering the first 2 MB of the address space.
constexpr uint32_t kSpan = 1u << 21;
uint8_t tiled[kSpan];

void map_default_entry(uint32_t size) {
    static std::vector<uint8_t *> table;
    table.assign(kSpan / size + 1, nullptr);
    for (uint32_t k = 0; uint64_t(k) * size < kSpan; ++k) table[k] = tiled + size_t(k) * size;
    eZ80pages *block = memtile().get_eZ80pages();
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) {  // every entry alike, for the tagged chain
        block->table[e] = table.data();
        block->size[e] = size;
        block->fallback[e] = nullptr;
    }
}

// One read per call, addresses walking through 8 KB of page 0x12.
void read_loop(benchmark::State &state, perif_access_fn volatile fn) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(0x120000 + int(i & 0x1FFF), 0, PERIF_MEM_READ));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MemtileBaselineArrayRead(benchmark::State &state) { read_loop(state, array_access); }
BENCHMARK(BM_MemtileBaselineArrayRead);

// The usual case: 64 KB pages, split by shift and mask.
void BM_MemtileRead64K(benchmark::State &state) {
    map_default_entry(0x10000);
    read_loop(state, memtile().eZ80memaccess);
}
BENCHMARK(BM_MemtileRead64K);

// A size that is no power of two pays the division.
void BM_MemtileRead3000(benchmark::State &state) {
    map_default_entry(3000);
    read_loop(state, memtile().eZ80memaccess);
}
BENCHMARK(BM_MemtileRead3000);

// The whole chain a host builds: perif tags the access with chip select 0
// and hands it to memtile.
void BM_MemtileReadThroughPerif(benchmark::State &state) {
    map_default_entry(0x10000);
    const ez80loader::PerifExports &p = perif();
    p.perifmacfuncset(memtile().eZ80memaccess, nullptr, ignore_intreq, ignore_reset, nullptr, nullptr, nullptr);
    p.perif_reset();
    read_loop(state, p.mac4ez80dll);
}
BENCHMARK(BM_MemtileReadThroughPerif);

// ------------------------------------------------------------------ relay

int32_t bench_source(int32_t a0, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                     int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return a0 + 1;
}
int32_t bench_sink(int32_t, int32_t a1, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                   int32_t, int32_t, int32_t, int32_t, int32_t a15) {
    return a1 ^ a15;
}

// What a host writes by hand for one relay with splice position 2, its
// saved arguments in memory as in a record.
int32_t saved_source[REDIR_ARGS], saved_sink[REDIR_ARGS];

void BM_PumpBaselineDirectCalls(benchmark::State &state) {
    pump_fn volatile source = bench_source, sink = bench_sink;
    const int32_t *s = saved_source, *k = saved_sink;
    for (auto _ : state) {
        const int32_t r = source(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13],
                                 s[14], s[15]);
        benchmark::DoNotOptimize(
            sink(k[0], r, k[2], k[3], k[4], k[5], k[6], k[7], k[8], k[9], k[10], k[11], k[12], k[13], k[14], k[15]));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpBaselineDirectCalls);

void BM_PumpStartredironce(benchmark::State &state) {
    const ez80loader::PumplineExports &p = pumpline();
    static redir *record = p.initredir(bench_sink, bench_source, 2);
    for (auto _ : state) benchmark::DoNotOptimize(p.startredironce(record));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpStartredironce);

}  // namespace
