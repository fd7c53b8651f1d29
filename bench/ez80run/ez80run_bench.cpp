// Emulated speed of ez80run on the CRC-32 firmware. Each iteration runs
// the program once and takes the run time it prints with --stats, so that
// loading and start-up are left out. Counters: emulated MHz and the
// multiple of real time of a 20 MHz chip.
//   range(0): 0 = the loop runs from flash, 1 = from external RAM
//   range(1): 1 = --strict-bus (every access through the plug-ins)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

struct Stats {
    unsigned long long instructions = 0, cycles = 0;
    double seconds = 0;
};

bool run(bool ram, bool strict, Stats &st)
{
    std::string cmd = std::string(EZ80RUN) + " --stats " + (strict ? "--strict-bus " : "") +
                      (ram ? EZ80_CRC32_RAM_BIN : EZ80_CRC32_FLASH_BIN) + " 2>&1 </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, "ez80run: %llu instructions, %llu cycles in %lf s", &st.instructions,
                        &st.cycles, &st.seconds) == 3)
            found = true;
    return pclose(p) == 0 && found && st.seconds > 0;
}

void BM_Crc32(benchmark::State &state)
{
    const bool ram = state.range(0) != 0, strict = state.range(1) != 0;
    double cycles = 0, seconds = 0, instructions = 0;
    for (auto _ : state) {
        Stats st;
        if (!run(ram, strict, st)) {
            state.SkipWithError("ez80run failed");
            return;
        }
        state.SetIterationTime(st.seconds);
        cycles += double(st.cycles);
        instructions += double(st.instructions);
        seconds += st.seconds;
    }
    state.counters["MHz"] = cycles / seconds / 1e6;
    state.counters["x_20MHz"] = cycles / seconds / 20e6;
    state.counters["Minstr/s"] = instructions / seconds / 1e6;
}
BENCHMARK(BM_Crc32)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ram", "strict"})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
