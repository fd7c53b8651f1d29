// What the reload timers add to an instruction step: the step of
// perif_core_bench.cpp with no timer enabled (the core skips the update)
// and with all six running.
//
// To hold the idle figure against the plug-in as it was before the timers,
// build that plug-in separately and name it in EZ80_PERIF_BEFORE_SO; the
// same step then also runs through it, in the same process and run, as
// BM_StepBeforeTimers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "benchhost.h"

using namespace benchhost;

namespace {

using Api = ez80loader::PerifExports;

// The same instruction as in perif_core_bench.cpp: one SRAM read, 4 cycles.
perif_access_fn step_bus;
int step_one_sram_read() {
    benchmark::DoNotOptimize(step_bus(0xFFE010, 0, PERIF_MEM_READ));
    return 4;
}

constexpr int kSteps = 1000;

const Api &bind(const Api &a) {
    a.perifmacfuncset(array_access, nullptr, ignore_intreq, ignore_reset, step_one_sram_read, nullptr, nullptr);
    a.perif_reset();
    step_bus = a.mac4ez80dll;
    return a;
}

// Timer n gets the reload value n * step.
void start_all_timers(const Api &a, int ctl, int step) {
    for (int n = 0; n < 6; ++n) {
        a.mac4ez80dll(0x81 + 3 * n, n * step, PERIF_IO_WRITE);
        a.mac4ez80dll(0x82 + 3 * n, 0, PERIF_IO_WRITE);
        a.mac4ez80dll(0x80 + 3 * n, ctl, PERIF_IO_WRITE);
    }
}

void run_steps(benchmark::State &state, const Api &a) {
    for (auto _ : state) benchmark::DoNotOptimize(a.perif_execute_cc(4u * kSteps));
    state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_StepTimersIdle(benchmark::State &state) { run_steps(state, bind(perif())); }
BENCHMARK(BM_StepTimersIdle);

// Continuous, 64 cycles per tick, interrupts on: all six tick together every
// 16th step; timer 0 ends its count at each tick, timer n every n ticks,
// each with a request.
void BM_StepSixTimersContinuous(benchmark::State &state) {
    const Api &a = bind(perif());
    start_all_timers(a, 0x53, 1);
    run_steps(state, a);
}
BENCHMARK(BM_StepSixTimersContinuous);

// Single pass at 4 cycles per tick, counting through zero from 0: all six
// tick at every step. Restarted before each 1000 steps, well before any
// count ends.
void BM_StepSixTimersEveryStep(benchmark::State &state) {
    const Api &a = bind(perif());
    for (auto _ : state) {
        start_all_timers(a, 0x07, 0);
        benchmark::DoNotOptimize(a.perif_execute_cc(4u * kSteps));
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepSixTimersEveryStep);

// The plug-in from before the timers, loaded beside the current one.
void BM_StepBeforeTimers(benchmark::State &state, const Api *before) { run_steps(state, bind(*before)); }

[[maybe_unused]] const bool before_registered = [] {
    const char *path = getenv("EZ80_PERIF_BEFORE_SO");
    if (!path || !*path) return false;
    benchmark::RegisterBenchmark("BM_StepBeforeTimers", BM_StepBeforeTimers, &load<Api>(path));
    return true;
}();

}  // namespace
