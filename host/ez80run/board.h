// The emulated board: the eZ80 core with perif around it, memtile behind
// it, the flash image, and the host-side models of what lies beyond the
// pins (console and TCP lines on the UARTs, GPIO input levels, an SPI
// loop-back device).
//
// Threads. Every call into perif (and the core) is made on the emulation
// thread, inside or between instruction steps. Other threads (the relays of
// the console and the TCP line) only exchange bytes with it through the
// queues below, so nothing else needs to be serialised with the emulation.
#ifndef EZ80RUN_BOARD_H
#define EZ80RUN_BOARD_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ez80.h"
#include "plugins.h"

namespace ez80run {

// Bytes between a host thread and the emulation. kEnd marks the end of an
// input stream.
class ByteQueue {
public:
    static constexpr int kEnd = 0x100;
    void push(int v);
    int pop_wait();            // blocks until a value is there
    bool try_pop(int &v);
    bool empty();
    // Output side: a value popped and not yet marked done is in flight.
    void done();
    bool drained();            // empty and nothing in flight

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int> q_;
    unsigned in_flight_ = 0;
};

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

struct BoardConfig {
    uint32_t ram_base = 0x400000, ram_size = 0x80000;  // external RAM (64 KB pages)
    // Every access through perif (and memtile), even where the core could
    // reach the external RAM or the flash window directly.
    bool strict_bus = false;
    uint8_t gpio_in[4] = {0, 0, 0, 0};                 // input levels of ports A..D
    bool gpio_trace = false;
    FILE *trace = nullptr;  // one line per instruction, or null
};

struct RunLimits {
    uint64_t max_cycles = 0;  // 0: none
    double timeout = 0;       // wall seconds, 0: none
    bool realtime = false;
    double clock_hz = 20e6;
};

enum class End { Halted, MaxCycles, Timeout, Quit, InputEnded };

struct RunStats {
    uint64_t instructions = 0, cycles = 0;
    double seconds = 0;
};

class Board {
public:
    Board(Plugins &p, const BoardConfig &cfg);

    // One line per instruction to `trace` (null: none); before attach().
    void set_trace(FILE *trace) { cfg_.trace = trace; }
    // Binds perif and memtile and names the flash image. False with a
    // message when the image cannot be opened.
    bool attach(const std::string &flash_path, std::string &error);
    // perif_reset, which resets the core through the host's reset.
    void reset();
    End run(const RunLimits &limits, RunStats &stats);

    // The far ends of UART0 and UART1.
    ByteQueue uart_in[2], uart_out[2];
    void input_arrived() { input_waiting_.store(true, std::memory_order_release); }
    // Asks the emulation to stop at the end of its current slice.
    void quit() { quit_.store(true); }
    // Waits (up to `seconds`) until the output relays have written all.
    void drain_output(double seconds);

    ez80::Core core;

private:
    static Board *self;  // callbacks carry no context
    template <bool Direct>
    static int step();
    static int step_with_input();
    static int step_traced();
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

    void remap();
    uint8_t peek(uint32_t address);

    void deliver_input();
    void take_output(int uart);
    void trace_line();

    Plugins &p_;
    BoardConfig cfg_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t *> pages_;   // memtile's page table: one 64 KB page per bank
    uint8_t *direct_[256] = {};        // the core's direct banks: reads
    uint8_t *direct_write_[256] = {};  // and writes
    static constexpr uint32_t kWindowSize = 0x20000;
    uint8_t *flash_map_ = nullptr;     // the image's first 128 KB, read-only
    void map_flash(const std::string &path);
    uint32_t intstate_ = 1;
    uint8_t gpio_out_[4] = {0, 0, 0, 0};
    uint64_t instructions_ = 0;
    unsigned next_uart_ = 0;
    std::atomic<bool> input_waiting_{false};
    std::atomic<bool> quit_{false};
    bool input_ended_ = false;
};

}  // namespace ez80run

#endif
