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

// Firmware on the board, step by step. Its parts live until the process
// ends: the lines' threads may still use them when a bad input exits.
class FirmwareRun {
public:
    explicit FirmwareRun(const Options &o) : o_(o) {}

    // Every input, read and checked before anything is written.
    void check_inputs() {
        std::string error;
        if (!o_.firmware.empty() && !load_image(o_.firmware, image_, error)) fail(error);
        if (!o_.flash.empty()) flash_ = check_flash(o_.flash);
        if (o_.firmware.empty()) {
            if (flash_.size > 0) {
                program_ = false;  // boot the image as it is
            } else {
                if (ez80run_monitor_size == 0) fail("no bundled monitor in this build: name a FIRMWARE");
                image_.bytes.assign(ez80run_monitor, ez80run_monitor + ez80run_monitor_size);
            }
        }
        if (!o_.symbols.empty() && !symbols_.load(o_.symbols, error)) fail(error);
        if (!Debugger::read_scripts(o_.scripts, debug_.script, error)) fail(error);
        if (!plugins_.load(o_.plugins.empty() ? executable_dir() : o_.plugins, error)) fail(error);
        check_ram(o_.board, MemoryMap::of(plugins_));  // perif is as it is after reset
    }

    // The output files, none of them an input or another output.
    void open_files() {
        board_ = running_board = new Board(plugins_, o_.board);
        std::vector<Input> inputs = {
            {o_.firmware, "the firmware"}, {o_.flash, "the flash image"}, {o_.symbols, "the symbols"}};
        for (const std::string &script : o_.scripts) inputs.push_back({script, "a script"});
        for (const std::string &lib : plugins_.files()) inputs.push_back({lib, "a plug-in"});
        outputs_ = {{o_.uart[0].kind == LineSpec::File ? o_.uart[0].path : "", "UART0's file"},
                    {o_.uart[1].kind == LineSpec::File ? o_.uart[1].path : "", "UART1's file"},
                    {o_.trace_file, "the trace"},
                    {o_.script_log, "the script log"},
                    {o_.vcd, "the waveforms"}};
        open_outputs(outputs_, inputs);
        trace_ = !o_.trace ? nullptr : o_.trace_file.empty() ? stderr : outputs_[kTrace].file;
    }

    // Each UART's line, the trace and the waveforms.
    void wire() {
        std::string notes[2], error;
        for (int u = 0; u < 2; ++u) {
            LineSpec line = o_.uart[u];
            if (line.kind == LineSpec::Stdio) console_uart_ = u;
            pty_ |= line.kind == LineSpec::Pty;
            line.file = outputs_[kUart0File + u].file;
            if (!start_line(plugins_, *board_, u, line, notes[u], error)) fail(error);
        }
        board_->set_trace(trace_);
        trace_symbols(&symbols_);
        if (FILE *vcd = outputs_[kVcd].file) waves_ = new Waves(vcd, o_.limits.clock_hz, o_.board.gpio_in);
        board_->set_waves(waves_);
        host_out_init(console_uart_ >= 0 ? drain_console : nullptr);
        for (const std::string &note : notes)
            if (!note.empty()) host_line("ez80run: %s", note.c_str());
    }

    // The flash image written, the board reset on it, the terminal taken.
    void power_on() {
        install_clean_up(stop_on_signal);
        std::string error;
        const std::string flash_path = prepare_flash(o_.flash, flash_, program_ ? &image_ : nullptr);
        if (!board_->attach(flash_path, error)) fail(error);
        board_->reset();

        terminal_ = enter_raw_mode(console_uart_ < 0, console_uart_ >= 0);
        if (terminal_) host_line("ez80run: %s opens the debugger's prompt", kEscapeName);
        if (console_uart_ >= 0)
            start_console(plugins_, *board_, console_uart_, terminal_);
        else if (terminal_)
            start_escape_key(*board_);
    }

    // Runs until the end, stopping at the debugger's prompt on the way.
    End run() {
        debug_.terminal = terminal_;
        debug_.log = outputs_[kLog].file;
        debug_.trace = trace_ ? trace_ : stderr;
        debugger_ = new Debugger(*board_, symbols_, debug_);
        limits_ = o_.limits;
        limits_.realtime = o_.realtime < 0 ? terminal_ || pty_ : o_.realtime != 0;
        if (o_.debug || !o_.scripts.empty()) debugger_->start(o_.debug);
        End end = End::Quit;
        while (!debugger_->quitting()) {
            end = board_->run(limits_);
            if (end != End::Break) break;
            debugger_->stopped();
        }
        if (debugger_->quitting()) end = End::Quit;
        debugger_->ended();
        finish_lines();  // false when a signal cut its wait short: then End::Signal
        if (board_->signal_number()) end = End::Signal;
        return end;
    }

    // The outputs closed, the stop line, and out with the status.
    [[noreturn]] void finish(End end) {
        FILE *log = outputs_[kLog].file, *vcd = outputs_[kVcd].file;
        if (trace_ && trace_ != stderr) close_output(trace_, trace_error(), o_.trace_file, "the trace");
        if (log) close_output(log, debugger_->log_error(), o_.script_log, "the script log");
        if (vcd) {
            waves_->finish(board_->cycles());
            close_output(vcd, waves_->error(), o_.vcd, "the waveforms");
        }
        Ending e = ending_of(end, *board_, debugger_->quit_code(), limits_);
        if (debugger_->script_failed()) e.why = "a script command failed";
        const RunStats st = board_->stats();
        const std::string pc = debugger_->where(board_->core.pc_address());
        plugins_.unload_perif();  // closes the flash image
        clean_up();
        if (o_.stats) print_stats(st, o_.limits.clock_hz);
        if (!o_.quiet) print_stop_line(e, pc, st.cycles);
        const int status = exit_status(e.status);
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }

private:
    enum { kUart0File, kUart1File, kTrace, kLog, kVcd };  // outputs_
    const Options &o_;
    Image image_;
    bool program_ = true;  // false: the --flash image boots as it is
    FlashFile flash_;
    Symbols symbols_;
    DebuggerConfig debug_;
    Plugins plugins_;
    Board *board_ = nullptr;
    std::vector<Output> outputs_;
    FILE *trace_ = nullptr;
    Waves *waves_ = nullptr;
    Debugger *debugger_ = nullptr;
    int console_uart_ = -1;  // the UART on standard input and output, if any
    bool pty_ = false, terminal_ = false;
    RunLimits limits_;
};

[[noreturn]] void run_firmware(const Options &o) {
    FirmwareRun &run = *new FirmwareRun(o);
    run.check_inputs();
    run.open_files();
    run.wire();
    run.power_on();
    run.finish(run.run());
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
    if (!o.cpm.empty()) return run_cpm(o);
    run_firmware(o);
}
