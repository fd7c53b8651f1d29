// Emulated speed of ez80run on the CRC-32 firmware. Each iteration runs
// the program once and takes the run time it prints with --stats, so that
// loading and start-up are left out. Counters: emulated MHz and the
// multiple of real time of a 20 MHz chip.
//   range(0): 0 = the loop runs from flash, 1 = from external RAM
//   range(1): 1 = --strict-bus (every access through the plug-ins)
//   range(2): 1 = three breakpoints set (where the program never goes)
// BM_Crc32Vcd runs with --vcd /dev/null: the cost of drawing the
// waveforms (the run goes one perif step per call then).
// With EZ80RUN_BASELINE=path/to/another/ez80run in the environment, the
// runs without breakpoints are measured for that build too, in the same
// run (BM_Crc32Baseline), for before/after ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

namespace {

struct Stats {
    unsigned long long instructions = 0, cycles = 0, executed = 0, halted = 0;
    double seconds = 0;
};

// Also takes the --stats line of builds that did not count halted cycles.
bool parse(const char *line, Stats &st) {
    if (std::sscanf(line, "ez80run: %llu instructions, %llu cycles (%llu executed, %llu halted) in %lf s",
                    &st.instructions, &st.cycles, &st.executed, &st.halted, &st.seconds) == 5)
        return true;
    return std::sscanf(line, "ez80run: %llu instructions, %llu cycles in %lf s", &st.instructions, &st.cycles,
                       &st.seconds) == 3;
}

std::string breakpoints_script() {
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/ez80run-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return "";
        const char text[] = "break 3FFF00\nbreak 3FFF10\nbreak 3FFF20\ncontinue\n";
        if (write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1)) return "";
        close(fd);
        path = name;
    }
    return path;
}

bool run(const std::string &program, bool ram, bool strict, bool breaks, bool vcd, Stats &st) {
    std::string cmd = program + " --stats " + (strict ? "--strict-bus " : "") + (vcd ? "--vcd /dev/null " : "");
    if (breaks) cmd += "--script " + breakpoints_script() + " --script-log /dev/null ";
    cmd += std::string(ram ? EZ80_CRC32_RAM_BIN : EZ80_CRC32_FLASH_BIN) + " 2>&1 </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, p)) found |= parse(line, st);
    return pclose(p) == 0 && found && st.seconds > 0;
}

void measure(benchmark::State &state, const std::string &program, bool breaks, bool vcd = false) {
    const bool ram = state.range(0) != 0, strict = state.range(1) != 0;
    double cycles = 0, seconds = 0, instructions = 0;
    for (auto _ : state) {
        Stats st;
        if (!run(program, ram, strict, breaks, vcd, st)) {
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

void BM_Crc32(benchmark::State &state) { measure(state, EZ80RUN, state.range(2) != 0); }
BENCHMARK(BM_Crc32)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"ram", "strict", "breaks"})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_Crc32Vcd(benchmark::State &state) { measure(state, EZ80RUN, false, true); }
BENCHMARK(BM_Crc32Vcd)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ram", "strict"})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    const char *baseline = std::getenv("EZ80RUN_BASELINE");
    if (baseline && *baseline)
        benchmark::RegisterBenchmark(
            "BM_Crc32Baseline", [](benchmark::State &state, const char *program) { measure(state, program, false); },
            baseline)
            ->ArgsProduct({{0, 1}, {0, 1}})
            ->ArgNames({"ram", "strict"})
            ->UseManualTime()
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
