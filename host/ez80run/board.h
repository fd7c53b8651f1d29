// The emulated board: the eZ80 core with perif around it, memtile behind
// it, the flash image, and the host-side models of what lies beyond the
// pins (the serial lines on the UARTs, GPIO input levels, an SPI
// loop-back device, the host control ports).
//
// Threads. Every call into perif (and the core) is made on the emulation
// thread, inside or between instruction steps. Other threads (the relays of
// the serial lines, lines.h) only exchange bytes with it through the
// bounded rings of the UART side below, so nothing else needs to be
// serialised with the emulation.
//
// Step functions. perif calls one host function per instruction; which one
// is chosen by select_step() from what is asked for: the plain step, the
// traced one (also the one for slices that begin with input waiting), the
// debugger's (breakpoints, stepping), or the idle one (a CPU halted until
// an interrupt, its cycles passed in bulk). The plain step pays nothing for
// the others.
//
// Files. board.cpp holds the machine (construction, reset, the run loop,
// the memory map and the plain step); binding.cpp the plug-in's callbacks
// and the one static pointer; host_ports.cpp, uart_side.cpp, idle.cpp,
// debug_hooks.cpp and observers.cpp one concern each, with its state in a
// struct of its own below.
#ifndef EZ80RUN_BOARD_H
#define EZ80RUN_BOARD_H

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ez80.h"
#include "frames.h"
#include "plugins.h"
#include "ring.h"

namespace ez80run {

class Waves;

// Host control ports: I/O addresses that ez80run answers itself, outside
// perif's internal ports (0080-00FF); reach them with in0/out0.
// firmware/ez80io.inc names the same ports (HOST_*).
namespace host_port {
constexpr uint32_t kExit = 0x70;       // write N: the run ends with status N
constexpr uint32_t kDebugOut = 0x71;   // write: the byte to standard error (hostout.h)
constexpr uint32_t kCycles = 0x72;     // 72-77: a write latches the cycle count,
constexpr uint32_t kCyclesEnd = 0x78;  // reads give its bytes, lowest first
constexpr uint32_t kClock = 0x78;      // 78-7B: reads give the clock (--clock) in whole Hz,
constexpr uint32_t kEnd = 0x7C;        // lowest byte first, 1 to FFFFFFFF (the most it holds)
constexpr uint8_t kPresent = 0x45;     // what kExit reads: 'E'
}  // namespace host_port

// Where perif's registers put what it answers itself: the SRAM (the top
// 8 KB of one bank) and the flash window (two banks), by rules 1 and 2 of
// the memory map in perif.h; the SRAM wins where they overlap.
struct MemoryMap {
    int sram_bank;     // RAM_ADDR_U while RAM_CTL bit 7 is set, else -1
    int window_banks;  // FLASH_ADDR_U / 2 while FLASH_CTRL bit 3 is set, else -1
    int window_wait;   // FLASH_CTRL bits 7..5
    bool sram(unsigned bank) const { return int(bank) == sram_bank; }
    bool window(unsigned bank) const { return int(bank >> 1) == window_banks; }
    // Read from perif's registers, without side effects.
    static MemoryMap of(const Plugins &p);
};

// What the host control ports keep between accesses (host_ports.cpp).
struct HostPortState {
    int exit_code = 0;            // the last byte written to kExit
    uint64_t latched_cycles = 0;  // what reads of kCycles give
};

// What the board's side of the UARTs keeps besides its rings
// (uart_side.cpp).
struct UartSideState {
    // The UART holds bytes back for want of room in uart_out.
    std::atomic<bool> held[2] = {{false}, {false}};
    unsigned next_uart = 0;  // the one whose input goes first, in turn
    bool input_ended = false;
    bool end_taken[2] = {false, false};  // the end of a UART's input, delivered
};

// Where an idle CPU's halted cycles stand against perif's timers
// (idle.cpp).
struct IdleClock {
    uint32_t room = 0;     // cycles left in the current slice
    uint32_t divisor = 0;  // least divisor of the enabled timers, 0: none
    uint32_t phase = 0;    // cycles since the last tick, once known
    bool aligned = false;
    unsigned probes = 0;    // single cycles spent looking for a tick
    uint8_t dr[6][2] = {};  // down-counters seen at the last probe
};

struct BoardConfig {
    uint32_t ram_base = 0x400000, ram_size = 0x80000;  // external RAM (64 KB pages)
    // Every access through perif (and memtile), even where the core could
    // reach the external RAM or the flash window directly.
    bool strict_bus = false;
    uint8_t gpio_in[4] = {0, 0, 0, 0};  // input levels of ports A..D
    bool gpio_trace = false;
    FILE *trace = nullptr;  // one line per instruction, or null
    double clock_hz = 20e6;  // what the firmware reads as the clock (host_port::kClock)
    // Where the bytes written to host port 71 go; null: to standard error,
    // at once.
    void (*debug_byte)(unsigned char c) = nullptr;
};

struct RunLimits {
    uint64_t max_cycles = 0;  // 0: none
    double timeout = 0;       // wall seconds of running, 0: none
    bool realtime = false;
    double clock_hz = 20e6;
};

// Why run() returned. Break: the debugger is wanted (break_cause()).
enum class End { Halted, MaxCycles, Timeout, Quit, InputEnded, Exit, Signal, WriteError, Break };

struct RunStats {
    uint64_t instructions = 0, cycles = 0, halted_cycles = 0;
    double seconds = 0;  // wall time spent running
};

// ------------------------------------------------------------ debugger hooks

// What the debugger's step checks after each instruction; set between runs.
struct StopRules {
    std::vector<uint32_t> breaks;  // instruction addresses, sorted
    unsigned ignore = 0;           // breakpoint hits to pass before stopping
    uint64_t steps = 0;            // stop after this many instructions (0: no)
    bool next = false;             // stop at return_pc with the stack back
    uint32_t return_pc = 0;
    uint32_t spl = 0, sps = 0;  // next: the stack pointers to be back at
    bool finish = false;        // stop once the routine running now returns (frames.h)
};

struct Watch {
    int id;
    bool io;  // I/O ports, else memory
    uint32_t first, last;
    bool read, write;
};

struct WatchHit {
    int id = 0;
    bool io = false, write = false;
    uint32_t address = 0;
    uint8_t before = 0, after = 0;
    bool before_known = false;  // an I/O port whose read has an effect is not read
    // Every memory write of the step to the same watchpoint, the first
    // included, as made: a 24-bit store or push writes three, RST with MADL
    // four.
    struct Byte {
        uint32_t address;
        uint8_t before, after;
    } bytes[4] = {};
    unsigned count = 0;
};

enum class BreakCause { Escape, Breakpoint, Watchpoint, Steps, Next, Finish };

// What the debugger's hooks keep during a run (debug_hooks.cpp), and what
// stopped it.
struct DebugHookState {
    uint8_t break_filter[4096] = {};  // by address bits 11..0: maybe a breakpoint
    std::vector<Watch> watches;
    BreakCause cause = BreakCause::Escape;
    bool resuming = false;   // the run goes on from a breakpoint at resume_pc:
    uint32_t resume_pc = 0;  // its first step runs the instruction there
    WatchHit hit;
};

class Board {
public:
    Board(Plugins &p, const BoardConfig &cfg);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // One line per instruction to `trace` (null: none); may change between runs.
    void set_trace(FILE *trace);
    FILE *trace() const { return cfg_.trace; }
    // Draws the board's lines into `waves` (--vcd); before attach().
    void set_waves(Waves *waves) { waves_ = waves; }
    // Binds perif and memtile and names the flash image. False with a
    // message when the image cannot be opened.
    bool attach(const std::string &flash_path, std::string &error);
    // perif_reset, which resets the core through the host's reset.
    void reset();
    // Runs until an end; may be called again after End::Break.
    End run(const RunLimits &limits);
    RunStats stats();
    uint64_t cycles() const { return cycles_; }
    int exit_code() const { return ports_.exit_code; }
    int signal_number() const { return signal_; }
    // The external RAM's bytes (BoardConfig::ram_size of them), for a host
    // that fills them before a run or reads them after.
    uint8_t *ram() { return ram_.get(); }

    // The first member, so that the step hands the board's address to the
    // core's handlers as it is.
    ez80::Core core;

public:
    // The UART side (uart_side.cpp): the far ends of UART0 and UART1, for the
    // serial lines' front end (lines.h) alone. Received bytes wait in uart_in
    // until the firmware has read the one before; sent bytes are taken from
    // the UART into uart_out while it has room. When it has none the UART
    // keeps them: its transmitter stays busy (LSR THRE clear), so firmware
    // that polls LSR or waits for the transmit interrupt waits, and they are
    // taken once room comes back.
    static constexpr uint32_t kInBytes = 0x1000, kOutBytes = 0x10000;
    ByteRing uart_in[2] = {ByteRing(kInBytes), ByteRing(kInBytes)};
    ByteRing uart_out[2] = {ByteRing(kOutBytes), ByteRing(kOutBytes)};
    // Input has come (or output room, for a UART that holds bytes back):
    // the next slice looks, and a napping run wakes.
    void input_arrived();
    // Whether the UART holds bytes back for want of room in uart_out.
    bool output_held(int uart) const { return uart_.held[uart].load(std::memory_order_relaxed); }
    // Takes what the UART has to send, as far as uart_out has room; on the
    // emulation thread, between runs or from a callback.
    void take_output(int uart);
    // Whether the UART still holds bytes to send.
    bool sending(int uart);
    // Wakes the host threads that wait on the rings (a system call only for
    // one that waits); run() does it between slices.
    void publish_lines();
    // Asks the emulation to stop at the end of its current slice.
    void quit();
    // The escape key on the terminal: the debugger's prompt.
    void escape();
    // From a signal handler: ends the run (End::Signal).
    void signal_stop(int sig);
    // The signal was answered otherwise (Ctrl-C at the debugger's prompt):
    // the run goes on.
    void signal_handled() { signal_.store(0); }
    // A line or output could not take what was written to it: the run ends
    // (End::WriteError).
    void write_failed();

    // The debugger's view and hands; its rules and watchpoints act through
    // the hooks in debug_hooks.cpp.
    void set_rules(const StopRules &rules);
    void set_watches(const std::vector<Watch> &watches);
    BreakCause break_cause() const { return debug_.cause; }
    const WatchHit &watch_hit() const { return debug_.hit; }
    uint8_t peek(uint32_t address);          // no effect on the run
    void poke(uint32_t address, uint8_t v);  // as the CPU writes
    int io_read(uint32_t port);              // as the CPU reads, through perif
    void io_write(uint32_t port, uint8_t v);

private:
    static Board *self;  // callbacks carry no context
    static int step();
    static int step_slow();
    // What perif calls back, the step functions aside (binding.cpp).
    static int reset_core();
    static void intreq(int vector);
    static uint32_t *intstate_word();
    static void spi_bit(int bit);
    static void gpio_notice(int port);
    static void dtr0(int level);
    static void dtr1(int level);
    static int modem_on(int level);
    static int modem_off(int level);
    static int unmapped(int address, int data, int kind);
    static int io_watching_map(int address, int data, int kind);
    void bind_uart_lines();

    void remap();
    void select_step();

    // Why a slice was cut short (stop_why_ bits).
    enum : unsigned { kStopHalt = 1, kStopExit = 2, kStopBreak = 4, kStopIdle = 8, kStopLatch = 16 };
    void stop_slice(unsigned why);
    int run_one();  // one step as the board's step function does it, idle aside
    void wait_for_wake(double seconds);

    int host_port(uint32_t port, int data, bool write);  // host_ports.cpp

    // uart_side.cpp
    void deliver_input();
    bool input_pending(int uart) const;

    // idle.cpp
    static int step_idle();
    int halted_cycle(int cycles);
    void enter_idle();

    // debug_hooks.cpp
    static int step_debug();
    static int step_break();
    static int step_break_slow();
    bool debug_check(bool executed);
    static int watch_memory(int address, int data, int kind);
    static int watch_io(int address, int data, int kind);
    void on_watch(const Watch &w, uint32_t address, bool write, int data, int result, uint8_t before,
                  bool before_known);

    // observers.cpp
    static int step_traced();
    static int io_recorded(int address, int data, int kind);
    uint32_t run_recorded(uint32_t budget);
    void trace_line();

    Plugins &p_;
    BoardConfig cfg_;
    // From calloc: the pages come zeroed from the system and are touched
    // only when the firmware uses them.
    std::unique_ptr<uint8_t, void (*)(void *)> ram_;
    std::vector<uint8_t *> pages_;  // memtile's page table: one 64 KB page per bank
    static constexpr uint32_t kWindowSize = 0x20000;
    uint8_t *flash_map_ = nullptr;  // the image's first 128 KB, read-only
    void map_flash(const std::string &path);
    uint32_t intstate_ = 1;
    uint8_t gpio_out_[4] = {0, 0, 0, 0};
    std::atomic<bool> input_waiting_{false};
    bool input_step_ = false;  // input waited when the slice began: its step delivers it
    std::atomic<bool> quit_{false}, escape_{false}, write_failed_{false};
    std::atomic<int> signal_{0};
    std::mutex wake_m_;
    std::condition_variable wake_cv_;
    bool wake_event_ = false;  // input or a stop since the last nap, under wake_m_
    UartSideState uart_;

    // The run so far.
    uint64_t instructions_ = 0, cycles_ = 0, halted_cycles_ = 0;
    uint32_t r_mark_ = 0;  // the core's fetch counter when instructions_ was last brought up to date
    void count_fetched();
    double seconds_ = 0;
    HostPortState ports_;
    unsigned stop_why_ = 0;
    perif_step_fn step_fn_ = nullptr;
    Waves *waves_ = nullptr;  // --vcd, else null

    // Idle: halted with interrupts on, nothing pending. Halted cycles pass
    // in chunks that end where perif's timers tick, so that every tick
    // and interrupt falls on the cycle it would fall on one by one.
    bool idle_ = false;  // the idle step is the board's
    IdleClock idle_clock_;

    // The debugger's rules, and its hooks' state.
    StopRules rules_;
    ReturnWatch return_watch_;  // rules_.finish
    ez80::Bus bus_next_ = nullptr, io_next_ = nullptr;
    // The core's pages (ez80::kPageSize) that a memory watchpoint covers.
    bool watch_pages_read_[ez80::kPages] = {}, watch_pages_write_[ez80::kPages] = {};
    DebugHookState debug_;
};

}  // namespace ez80run

#endif
