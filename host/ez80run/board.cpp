// The machine: the board's construction, binding memtile and the flash
// image, reset, the run loop in slices with its limits, pacing and stops,
// and, beside the core, the memory map the direct path follows and the
// plain step. Each other concern has a file of its own: the plug-in's
// callbacks (binding.cpp), the host control ports (host_ports.cpp), the
// UARTs' far ends (uart_side.cpp), idle (idle.cpp), the debugger's hooks
// (debug_hooks.cpp), the trace and the waveforms (observers.cpp).
#include "board.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>

namespace ez80run {

namespace {

constexpr uint32_t kPageSize = 0x10000;  // memtile's pages
constexpr uint32_t kSramFirst = 0xE000;  // the SRAM's first address in its bank
constexpr uint32_t kSlice = 20000;  // cycles per perif_execute_cc call: 1 ms at 20 MHz
// Every byte fetched takes a cycle: a slice fetches fewer bytes than the
// instruction count from the core's fetch counter can take (count_fetched).
static_assert(kSlice + 64 < 0x10000, "a slice must fetch fewer than 65536 bytes");

}  // namespace

Board::Board(Plugins &p, const BoardConfig &cfg)
    : p_(p), cfg_(cfg), ram_(static_cast<uint8_t *>(std::calloc(cfg.ram_size, 1)), std::free),
      pages_(0x1000000 / kPageSize, nullptr) {
    if (!ram_ && cfg.ram_size) throw std::bad_alloc();
    self = this;
    for (uint32_t off = 0; off < cfg.ram_size; off += kPageSize)
        pages_[(cfg.ram_base + off) / kPageSize] = ram_.get() + off;
}

Board::~Board() {
    if (flash_map_) munmap(flash_map_, kWindowSize);
    if (self == this) self = nullptr;
}

bool Board::attach(const std::string &flash_path, std::string &error) {
    // memtile behind perif: the external RAM answers whichever chip select
    // claims it, so every entry shares one page table.
    eZ80pages *block = p_.get_eZ80pages();
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) {
        block->table[e] = pages_.data();
        block->size[e] = kPageSize;
        block->fallback[e] = unmapped;
    }
    select_step();
    if (!p_.perifinternalflashpathset(flash_path.c_str())) {
        error = flash_path + ": cannot open the flash image";
        return false;
    }
    bind_uart_lines();
    core.bus = bus_next_ = p_.mac4ez80dll;
    io_next_ = cfg_.strict_bus ? p_.mac4ez80dll : io_watching_map;
    if (waves_) io_next_ = core.io = io_recorded;
    map_flash(flash_path);
    if (!cfg_.strict_bus) core.io = io_next_;
    remap();
    return true;
}

// The step function for what is asked for now; the plain one pays for
// none of the others.
void Board::select_step() {
    perif_step_fn fn;
    if (idle_)
        fn = step_idle;
    else if (rules_.steps || rules_.next || rules_.finish || (cfg_.trace && !rules_.breaks.empty()))
        fn = step_debug;
    else if (!rules_.breaks.empty())
        fn = step_break;
    else if (cfg_.trace || input_step_)
        fn = step_traced;
    else
        fn = step;
    step_fn_ = fn;
    p_.perifmacfuncset(p_.eZ80memaccess, spi_bit, intreq, reset_core, fn, gpio_notice, intstate_word);
}

// perif ends its slice after the current step when it finds no step
// function; run() looks at why and puts the right one back.
void Board::stop_slice(unsigned why) {
    stop_why_ |= why;
    p_.perifmacfuncset(p_.eZ80memaccess, spi_bit, intreq, reset_core, nullptr, gpio_notice, intstate_word);
}

// perif writes every programmed or erased byte through to the image file
// before the call that made it returns, so a shared mapping of the file
// reads what perif's window reads. Without a mapping the window stays on
// perif.
void Board::map_flash(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= off_t(kWindowSize)) {
        void *m = mmap(nullptr, kWindowSize, PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) flash_map_ = static_cast<uint8_t *>(m);
    }
    close(fd);
}

void Board::reset() {
    idle_ = false;
    p_.perif_reset();
    if (!stop_why_) select_step();
}

// The external RAM is the host's own pages, and an access that perif passes
// on to memtile, which serves it from them, has no effect but the byte: no
// wait states, no side effect. So the core reads and writes those pages
// directly, except where perif answers itself (the SRAM, the flash
// window); the chip selects only pick memtile's table, and every table here
// is the same. A window read has no effect but the byte and its wait
// states, which the core charges itself, so the core reads the window from
// the mapped image; window writes, which program the flash, stay on perif.
// perif's own registers say where SRAM and window lie. A page under a
// watchpoint goes through the handler for the accesses watched.
MemoryMap MemoryMap::of(const Plugins &p) {
    const auto reg = [&p](int port) { return p.mac4ez80dll(port, 0, PERIF_IO_READ); };
    const int ram_ctl = reg(PERIF_RAM_CTL), flash_ctrl = reg(PERIF_FLASH_CTRL);
    MemoryMap m;
    m.sram_bank = (ram_ctl & 0x80) ? reg(PERIF_RAM_ADDR_U) : -1;
    m.window_banks = (flash_ctrl & 0x08) ? reg(PERIF_FLASH_ADDR_U) >> 1 : -1;
    m.window_wait = flash_ctrl >> 5;
    return m;
}

void Board::remap() {
    if (cfg_.strict_bus) return;
    const MemoryMap m = MemoryMap::of(p_);
    static_assert(kSramFirst % ez80::kPageSize == 0, "the SRAM starts on a page");
    for (uint32_t page = 0; page < ez80::kPages; ++page) {
        const uint32_t address = page * ez80::kPageSize, bank = address >> 16;
        const uint8_t *read = nullptr;
        uint8_t *write = nullptr;
        unsigned wait = 0;
        if (m.sram(bank) && (address & 0xFFFF) >= kSramFirst) {
            // perif's own bytes: the handler
        } else if (m.window(bank)) {
            if (flash_map_) read = flash_map_ + (address & (kWindowSize - 1));
            wait = unsigned(m.window_wait);
        } else if (uint8_t *ram = pages_[bank]) {
            read = write = ram + (address & 0xFFFF);
        }
        if (watch_pages_read_[page]) read = nullptr;
        if (watch_pages_write_[page]) write = nullptr;
        core.map(address, ez80::kPageSize, read, write, wait);
    }
}

// A read with no effect on the run: the window is read from the image,
// since perif would charge its wait states to the current step.
uint8_t Board::peek(uint32_t address) {
    address &= 0xFFFFFF;
    const MemoryMap m = MemoryMap::of(p_);
    const unsigned bank = address >> 16;
    if (flash_map_ && m.window(bank) && !(m.sram(bank) && (address & 0xFFFF) >= kSramFirst))
        return flash_map_[address & 0x1FFFF];
    return uint8_t(p_.mac4ez80dll(int(address), 0, PERIF_MEM_READ));
}

void Board::poke(uint32_t address, uint8_t v) { p_.mac4ez80dll(int(address & 0xFFFFFF), v, PERIF_MEM_WRITE); }

int Board::io_read(uint32_t port) { return io_watching_map(int(port & 0xFFFF), 0, PERIF_IO_READ) & 0xFF; }

// A byte the debugger writes to a THR goes out at once, not at the next slice.
void Board::io_write(uint32_t port, uint8_t v) {
    io_next_(int(port & 0xFFFF), v, PERIF_IO_WRITE);
    publish_lines();
    // Between runs the count is exact: a latch is taken at once.
    if (stop_why_ & kStopLatch) {
        ports_.latched_cycles = cycles_;
        stop_why_ &= ~unsigned(kStopLatch);
        if (!stop_why_) select_step();
    }
}

void Board::quit() {
    quit_.store(true);
    input_arrived();
}

void Board::escape() {
    escape_.store(true);
    input_arrived();
}

void Board::signal_stop(int sig) { signal_.store(sig); }

void Board::write_failed() {
    write_failed_.store(true);
    input_arrived();
}

// Naps until input arrives, the run is asked to stop, or `seconds` pass.
void Board::wait_for_wake(double seconds) {
    std::unique_lock<std::mutex> l(wake_m_);
    wake_cv_.wait_for(l, std::chrono::duration<double>(seconds), [this] {
        return wake_event_ || quit_.load() || escape_.load() || signal_.load() || write_failed_.load();
    });
    wake_event_ = false;
}

// Input is looked for between slices (run() then installs the step that
// delivers it), so the plain step is the core's; a step with an event on (a
// halted CPU, an interrupt, an EI delay or a block repeat) is run_one's.
int Board::step() { return self->core.step_or(step_slow); }

// Out of line, so that the hot step keeps nothing across a call and every
// branch it takes is a jump into the core.
__attribute__((noinline)) int Board::step_slow() { return self->run_one(); }

// Counts every step that is not halted as an instruction, an accepted
// interrupt or a block repeat too, so its fetches are left out of
// count_fetched().
int Board::run_one() {
    count_fetched();
    if (input_waiting_.load(std::memory_order_relaxed)) deliver_input();
    int cycles;
    if (core.s.halted) {
        cycles = halted_cycle(core.step());
    } else {
        ++instructions_;
        if (cfg_.trace) trace_line();
        cycles = core.step();
    }
    r_mark_ = core.s.r;
    return cycles;
}

// The plain steps since the last count: each took one instruction from its
// first byte, so the core's fetch counter tells how many ran. A slice
// fetches fewer than 65536 bytes (kSlice), as the count needs.
void Board::count_fetched() {
    const uint32_t d = core.s.r - r_mark_;
    instructions_ += (d & 0xFFFF) - (d >> 16);
    r_mark_ = core.s.r;
}

RunStats Board::stats() {
    count_fetched();
    RunStats st;
    st.instructions = instructions_;
    st.cycles = cycles_;
    st.halted_cycles = halted_cycles_;
    st.seconds = seconds_;
    return st;
}

End Board::run(const RunLimits &lim) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const double seconds0 = seconds_;
    const uint64_t cycles0 = cycles_;
    auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - t0).count(); };
    End end;
    // A paced run goes in slices of about a millisecond of emulated time,
    // so that a slow clock still moves in small steps.
    const uint32_t slice =
        lim.realtime ? uint32_t(std::min(std::max(lim.clock_hz / 1000, 1.0), double(kSlice))) : kSlice;
    input_step_ = input_waiting_.load(std::memory_order_relaxed);
    r_mark_ = core.s.r;  // the debugger may have set R
    if (!stop_why_) select_step();
    // Going on from a breakpoint runs its instruction.
    debug_.resume_pc = core.pc_address();
    debug_.resuming = std::binary_search(rules_.breaks.begin(), rules_.breaks.end(), debug_.resume_pc);
    for (;;) {
        if (signal_.load()) {
            end = End::Signal;
            break;
        }
        if (write_failed_.load()) {
            end = End::WriteError;
            break;
        }
        uint32_t budget = slice;
        if (lim.max_cycles) {
            if (cycles_ >= lim.max_cycles) {
                end = End::MaxCycles;
                break;
            }
            if (lim.max_cycles - cycles_ < budget) budget = uint32_t(lim.max_cycles - cycles_);
        }
        // Input that arrived during the last slice: the plain step leaves
        // it to the one that delivers it, for as long as any waits.
        if (input_waiting_.load(std::memory_order_relaxed) != input_step_) {
            input_step_ = !input_step_;
            if (!stop_why_) select_step();
        }
        idle_clock_.room = budget;
        cycles_ += waves_ ? run_recorded(budget) : p_.perif_execute_cc(budget);
        count_fetched();
        publish_lines();
        // Room again for what a UART held back: the step that delivers input
        // takes it.
        for (int u = 0; u < 2; ++u)
            if (uart_.held[u].load(std::memory_order_relaxed) && uart_out[u].room()) input_arrived();

        if (stop_why_) {
            const unsigned why = stop_why_;
            stop_why_ = 0;
            select_step();
            if (why & kStopLatch) ports_.latched_cycles = cycles_;
            if (why & kStopExit) {
                end = End::Exit;
                break;
            }
            if (why & kStopBreak) {
                end = End::Break;
                break;
            }
            if (why & kStopHalt) {
                end = End::Halted;
                break;
            }
        }
        const ez80::State &s = core.s;
        if (s.halted && !s.ief1 && !(s.pending & ez80::PENDING_NMI)) {
            end = End::Halted;  // nothing can wake it
            break;
        }
        if (quit_.load()) {
            end = End::Quit;
            break;
        }
        if (escape_.exchange(false)) {
            debug_.cause = BreakCause::Escape;
            end = End::Break;
            break;
        }
        // The input has ended and the firmware has taken every byte before
        // the end: stop once it has finished its work and idles (HALT with
        // interrupts on). Firmware that never idles runs on; firmware that
        // waits for a UART's line to take what it holds back is not idle.
        if (uart_.input_ended && s.halted && !uart_.held[0].load(std::memory_order_relaxed) &&
            !uart_.held[1].load(std::memory_order_relaxed)) {
            end = End::InputEnded;
            break;
        }
        double now = elapsed();
        const auto until_timeout = [&] { return lim.timeout > 0 ? lim.timeout - seconds0 - now : 1e9; };
        if (lim.realtime) {
            // Wait for the wall clock to catch up, woken early by input,
            // and never past the timeout.
            for (double ahead; (ahead = double(cycles_ - cycles0) / lim.clock_hz - now) > 0.002; now = elapsed()) {
                const double nap = std::min({ahead, 0.05, until_timeout()});
                if (nap <= 0 || quit_.load() || escape_.load() || signal_.load() || write_failed_.load()) break;
                wait_for_wake(nap);
            }
        } else if (idle_ && !idle_clock_.divisor && !lim.max_cycles) {
            // Flat out, but nothing but input can wake the CPU: wait for it.
            const double nap = std::min(0.05, until_timeout());
            if (nap > 0) wait_for_wake(nap);
            now = elapsed();
        }
        if (lim.timeout > 0 && seconds0 + now >= lim.timeout) {
            end = End::Timeout;
            break;
        }
    }
    seconds_ = seconds0 + elapsed();
    return end;
}

}  // namespace ez80run
