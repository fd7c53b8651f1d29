// The hottest paths of perif against what a host would pay without it: one
// instruction step, and one bus access.
#include <benchmark/benchmark.h>

#include "benchhost.h"

using namespace benchhost;

namespace {

// The step function both loops run: one instruction that makes one SRAM
// read, as a CPU core would through the plug-in.
perif_access_fn step_bus;
int step_one_sram_read() {
    benchmark::DoNotOptimize(step_bus(0xFFE010, 0, PERIF_MEM_READ));
    return 4;
}

constexpr int kSteps = 1000;

void bind(perif_step_fn step) {
    const ez80loader::PerifExports &p = perif();
    p.perifmacfuncset(array_access, nullptr, ignore_intreq, ignore_reset, step, nullptr, nullptr);
    p.perif_reset();
    step_bus = p.mac4ez80dll;
}

void BM_StepDirect(benchmark::State &state) {
    bind(step_one_sram_read);
    perif_step_fn volatile step = step_one_sram_read;
    for (auto _ : state) {
        uint32_t sum = 0;
        while (sum < 4u * kSteps) sum += uint32_t(step());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepDirect);

void BM_StepThroughPerif(benchmark::State &state) {
    bind(step_one_sram_read);
    const ez80loader::PerifExports &p = perif();
    for (auto _ : state) benchmark::DoNotOptimize(p.perif_execute_cc(4u * kSteps));
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepThroughPerif);

// One access per call, addresses walking through 8 KB.
template <int Base, int Kind> void access_loop(benchmark::State &state, perif_access_fn volatile fn) {
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(Base + int(i & 0x1FFF), 0, Kind));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ArrayRead(benchmark::State &state) { access_loop<0, PERIF_MEM_READ>(state, array_access); }
BENCHMARK(BM_ArrayRead);

void BM_MacSramRead(benchmark::State &state) {
    bind(step_one_sram_read);
    access_loop<0xFFE000, PERIF_MEM_READ>(state, perif().mac4ez80dll);
}
BENCHMARK(BM_MacSramRead);

void BM_MacForwardedRead(benchmark::State &state) {
    bind(step_one_sram_read);
    access_loop<0x400000, PERIF_MEM_READ>(state, perif().mac4ez80dll);
}
BENCHMARK(BM_MacForwardedRead);

void BM_MacInternalPortRead(benchmark::State &state) {
    bind(step_one_sram_read);
    perif_access_fn volatile fn = perif().mac4ez80dll;
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(0x80 + int(i % 0x12), 0, PERIF_IO_READ));  // timer registers
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MacInternalPortRead);

}  // namespace

BENCHMARK_MAIN();
