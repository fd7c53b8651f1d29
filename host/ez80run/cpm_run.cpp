/*
 * Reads the CP/M program file, loads it into a cpm::Machine and runs it directly on the core with
 * options built from the command line: a cycle budget, a test limit, trap skipping, console echo
 * to standard output, an optional trace, and a stop check for failed output or the timeout. The
 * capture-less callbacks reach the run's state through one Hooks value passed as hook_ctx. After
 * the run it records the statistics and closes a trace file. It then maps the machine's Stop
 * reason to an Ending, prints the stop line with the PC, and returns the exit status.
 */
#include "cpm_run.h"

#include <errno.h>
#include <string.h>

#include <chrono>
#include <cstdio>

#include "cpm.h"
#include "exit.h"
#include "hostout.h"
#include "outputs.h"
#include "read_file.h"
#include "trace.h"

namespace ez80run {

namespace {

// Returns null without tracing, stderr when no trace file is named, and otherwise the file that
// open_outputs opened alongside the run's inputs.
FILE *open_trace(const Options &o, const std::vector<Input> &inputs) {
    if (!o.trace) return nullptr;
    if (o.trace_file.empty()) return stderr;
    std::vector<Output> out = {{o.trace_file, "the trace"}};
    open_outputs(out, inputs);
    return out[0].file;
}

}  // namespace

int run_cpm(const Options &o) {
    std::vector<uint8_t> program;
    if (!ez80util::read_file(o.cpm, program)) fail(o.cpm + ": " + strerror(errno));
    ez80::cpm::Machine m;
    if (!m.load(program)) fail(o.cpm + ": program too large for CP/M memory");

    struct Hooks {
        FILE *trace;
        std::chrono::steady_clock::time_point start;  // set when the run starts
        double timeout;                               // compared as seconds, which no timeout overflows
    } hooks = {open_trace(o, {{o.cpm, "the CP/M program"}}), {}, o.limits.timeout};
    ez80::cpm::Options opt;
    opt.direct = true;
    opt.max_cycles = o.limits.max_cycles;
    opt.max_tests = o.max_tests;
    opt.skip_traps = !o.stop_on_trap;
    // Each echo is flushed at once. Only its last byte goes to host_out_console_byte.
    opt.echo = [](const char *text, size_t n, void *) {
        if (fwrite(text, 1, n, stdout) != n || fflush(stdout) != 0) output_failed("standard output", errno);
        if (n) host_out_console_byte(static_cast<unsigned char>(text[n - 1]));
    };
    host_out_init(nullptr);
    opt.hook_ctx = &hooks;
    if (hooks.trace)
        opt.trace = [](const ez80::Core &core, const uint8_t *mem, void *ctx) {
            uint8_t bytes[ez80::kMaxInsnLength];
            // The mask wraps the fetch at the top of the 64K CP/M memory: a PC of FFFE reads FFFE,
            // FFFF, 0000 and so on.
            for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = mem[(core.s.pc + i) & 0xFFFF];
            write_trace_line(static_cast<Hooks *>(ctx)->trace, core, bytes);
        };
    opt.stop_requested = [](void *ctx) {
        const Hooks &h = *static_cast<Hooks *>(ctx);
        // A timeout of 0 or less never stops the run; a failed output always stops it.
        return outputs_failed() ||
               (h.timeout > 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - h.start).count() >= h.timeout);
    };

    RunStats st;
    // The timeout counts from the same start as the run's seconds.
    const auto t0 = std::chrono::steady_clock::now();
    // Set just before run, so the timeout and st.seconds measure the same span.
    hooks.start = t0;
    const ez80::cpm::Result r = m.run(opt);
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.instructions = r.instructions;
    st.cycles = r.cycles;
    // Stderr is shared and is left open.
    if (hooks.trace && hooks.trace != stderr) close_output(hooks.trace, trace_error(), o.trace_file, "the trace");
    if (r.traps) host_line("ez80run: %u illegal instructions trapped and skipped", r.traps);
    if (o.stats) print_stats(st, o.limits.clock_hz);
    Ending e = {"the program's end", kExitClean};
    if (r.stop == ez80::cpm::Stop::Halt) e = {"HALT with interrupts disabled", kExitClean};
    if (r.stop == ez80::cpm::Stop::Tests) e = {"--max-tests", kExitClean};
    if (r.stop == ez80::cpm::Stop::Trap) e = {"an illegal instruction (--stop-on-trap)", kExitFailure};
    if (r.stop == ez80::cpm::Stop::Budget) e = limit_ending(true, o.limits);
    // Stopped comes from stop_requested, so outputs_failed tells a write error apart from the
    // timeout.
    if (r.stop == ez80::cpm::Stop::Stopped)
        e = outputs_failed() ? Ending{"a write error", kExitFailure} : limit_ending(false, o.limits);
    // Eight bytes hold the six hex digits and the terminator.
    char pc[8];
    snprintf(pc, sizeof pc, "%06X", m.core.pc_address());
    if (!o.quiet) print_stop_line(e, pc, r.cycles);
    return exit_status(e.status);
}

}  // namespace ez80run
