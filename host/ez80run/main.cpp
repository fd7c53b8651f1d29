// ez80run: runs eZ80 firmware from a flash image on the eZ80 core, with the
// peripheral plug-ins loaded exactly as any host loads them, and the console
// on UART0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "board.h"
#include "cpm_run.h"
#include "debugger.h"
#include "exit.h"
#include "flash.h"
#include "hostout.h"
#include "image.h"
#include "lines.h"
#include "options.h"
#include "outputs.h"
#include "plugins.h"
#include "symbols.h"
#include "term.h"
#include "trace.h"
#include "vcd.h"

extern const unsigned char ez80run_monitor[];
extern const unsigned ez80run_monitor_size;

namespace ez80run {
namespace {

Board *running_board;

void stop_on_signal(int sig) {
    if (running_board) running_board->signal_stop(sig);
}

int console_uart = -1;  // the UART on standard input and output, if any

int run_firmware(const Options &o) {
    // Check every input before anything is written.
    Image image;
    bool program = true;
    std::string error;
    if (!o.firmware.empty() && !load_image(o.firmware, image, error)) fail(error);
    FlashFile flash;
    if (!o.flash.empty()) flash = check_flash(o.flash);
    if (o.firmware.empty()) {
        if (flash.size > 0) {
            program = false;  // boot the image as it is
        } else {
            if (ez80run_monitor_size == 0) fail("no bundled monitor in this build: name a FIRMWARE");
            image.bytes.assign(ez80run_monitor, ez80run_monitor + ez80run_monitor_size);
        }
    }
    static Symbols symbols;
    if (!o.symbols.empty() && !symbols.load(o.symbols, error)) fail(error);
    DebuggerConfig debug;
    if (!Debugger::read_scripts(o.scripts, debug.script, error)) fail(error);
    Plugins plugins;
    if (!plugins.load(o.plugins.empty() ? executable_dir() : o.plugins, error)) fail(error);
    check_ram(o.board, MemoryMap::of(plugins));  // perif is as it is after reset

    static Board *board = new Board(plugins, o.board);  // lives until the process ends
    running_board = board;
    std::vector<Input> inputs = {
        {o.firmware, "the firmware"}, {o.flash, "the flash image"}, {o.symbols, "the symbols"}};
    for (const std::string &script : o.scripts) inputs.push_back({script, "a script"});
    for (const std::string &lib : plugins.files()) inputs.push_back({lib, "a plug-in"});
    enum { kUart0File, kUart1File, kTrace, kLog, kVcd };
    std::vector<Output> outputs = {{o.uart[0].kind == LineSpec::File ? o.uart[0].path : "", "UART0's file"},
                                   {o.uart[1].kind == LineSpec::File ? o.uart[1].path : "", "UART1's file"},
                                   {o.trace_file, "the trace"},
                                   {o.script_log, "the script log"},
                                   {o.vcd, "the waveforms"}};
    open_outputs(outputs, inputs);
    std::string notes[2];
    bool pty = false;
    for (int u = 0; u < 2; ++u) {
        LineSpec line = o.uart[u];
        if (line.kind == LineSpec::Stdio) console_uart = u;
        pty |= line.kind == LineSpec::Pty;
        line.file = outputs[kUart0File + u].file;
        if (!start_line(plugins, *board, u, line, notes[u], error)) fail(error);
    }
    FILE *trace = !o.trace ? nullptr : o.trace_file.empty() ? stderr : outputs[kTrace].file;
    board->set_trace(trace);
    trace_symbols(&symbols);
    FILE *log = outputs[kLog].file, *vcd = outputs[kVcd].file;
    static Waves *waves = vcd ? new Waves(vcd, o.limits.clock_hz, o.board.gpio_in) : nullptr;
    board->set_waves(waves);
    host_out_init(console_uart >= 0 ? drain_console : nullptr);
    for (const std::string &note : notes)
        if (!note.empty()) host_line("ez80run: %s", note.c_str());

    install_clean_up(stop_on_signal);
    const std::string flash_path = prepare_flash(o.flash, flash, program ? &image : nullptr);
    if (!board->attach(flash_path, error)) fail(error);
    board->reset();

    const bool terminal = enter_raw_mode(console_uart < 0, console_uart >= 0);
    if (terminal) host_line("ez80run: %s opens the debugger's prompt", kEscapeName);
    if (console_uart >= 0)
        start_console(plugins, *board, console_uart, terminal);
    else if (terminal)
        start_escape_key(*board);

    debug.terminal = terminal;
    debug.log = log;
    debug.trace = trace ? trace : stderr;
    static Debugger *debugger = new Debugger(*board, symbols, debug);

    RunLimits limits = o.limits;
    limits.realtime = o.realtime < 0 ? terminal || pty : o.realtime != 0;
    if (o.debug || !o.scripts.empty()) debugger->start(o.debug);
    End end = End::Quit;
    while (!debugger->quitting()) {
        end = board->run(limits);
        if (end != End::Break) break;
        debugger->stopped();
    }
    if (debugger->quitting()) end = End::Quit;
    finish_lines();  // false when a signal cut its wait short: then End::Signal
    if (board->signal_number()) end = End::Signal;
    if (trace && trace != stderr) close_output(trace, trace_error(), o.trace_file, "the trace");
    if (log) close_output(log, debugger->log_error(), o.script_log, "the script log");
    if (vcd) {
        waves->finish(board->cycles());
        close_output(vcd, waves->error(), o.vcd, "the waveforms");
    }

    const Ending e = ending_of(end, *board, debugger->quit_code(), limits);
    const RunStats st = board->stats();
    const std::string pc = debugger->where(board->core.pc_address());
    plugins.unload_perif();  // closes the flash image
    clean_up();
    if (o.stats) print_stats(st, o.limits.clock_hz);
    if (!o.quiet) print_stop_line(e, pc, st.cycles);
    const int status = exit_status(e.status);
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

}  // namespace
}  // namespace ez80run

int main(int argc, char **argv) {
    using namespace ez80run;
    // A write to a pipe with no reader, or past the file size limit, fails
    // with an error, which ez80run reports, rather than killing it.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    install_crash_clean_up();
    const Options o = parse_options(argc, argv);
    return o.cpm.empty() ? run_firmware(o) : run_cpm(o);
}
