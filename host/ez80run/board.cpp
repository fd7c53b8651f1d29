#include "board.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "hostout.h"
#include "trace.h"
#include "vcd.h"

namespace ez80run {

// ----------------------------------------------------------------- Board

namespace {

constexpr uint32_t kPageSize = 0x10000;  // memtile's pages
constexpr uint32_t kSramFirst = 0xE000;  // the SRAM's first address in its bank
constexpr uint32_t kSlice = 20000;  // cycles per perif_execute_cc call: 1 ms at 20 MHz
// Every byte fetched takes a cycle: a slice fetches fewer bytes than the
// instruction count from the core's fetch counter can take (count_fetched).
static_assert(kSlice + 64 < 0x10000, "a slice must fetch fewer than 65536 bytes");
constexpr int LSR_DR = 0x01, LSR_THRE = 0x20, MCTL_LOOP = 0x10, LCTL_DLAB = 0x80;
// A UART0 register's counterpart on the given UART.
inline int uart_port(int uart, int uart0_port) { return uart0_port + uart * (PERIF_UART1_RBR - PERIF_UART0_RBR); }
constexpr int kTimers = 6, TMR_CTL_EN = 0x01;
// Timer n's registers, from timer 0's.
inline int timer_port(int n, int timer0_port) { return timer0_port + n * (PERIF_TMR1_CTL - PERIF_TMR0_CTL); }
inline uint32_t tmr_divisor(int ctl) { return 4u << (2 * ((ctl >> 3) & 3)); }
// Single halted cycles spent looking for a timer tick before giving up on
// chunks (a tick that changes no down-counter cannot be seen).
constexpr unsigned kIdleProbes = 2 * 256 + 16;

// Internal ports whose read has an effect, or does not give back what a
// write stores: a watchpoint shows only the value written to them.
bool reads_back(uint32_t port) {
    if (port < PERIF_PORT_FIRST || port > 0xFF) return true;
    if (port <= PERIF_TMR5_RR_H)  // timers: reads see DR, not RR
        return (port - PERIF_TMR0_CTL) % (PERIF_TMR1_CTL - PERIF_TMR0_CTL) == 0;
    switch (port) {
    case PERIF_UART0_RBR:
    case PERIF_UART0_IIR:
    case PERIF_UART0_LSR:
    case PERIF_UART0_MSR:
    case PERIF_UART1_RBR:
    case PERIF_UART1_IIR:
    case PERIF_UART1_LSR:
    case PERIF_UART1_MSR:
    case PERIF_SPI_SR:
    case PERIF_SPI_RBR:
    case PERIF_FLASH_KEY:
    case PERIF_FLASH_DATA:
    case PERIF_FLASH_IRQ: return false;
    default: return true;
    }
}

}  // namespace

Board *Board::self = nullptr;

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
    static perif_uart_out_fn dtr[2] = {dtr0, dtr1};
    static perif_uart_in_fn on[2] = {modem_on, modem_on}, off[2] = {modem_off, modem_off};
    // CTS, DCD and DSR read active: a terminal is attached; RI stays quiet.
    p_.perif_setmsgcbUART(nullptr, dtr, on, on, on, off);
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

void Board::set_trace(FILE *trace) {
    cfg_.trace = trace;
    if (!stop_why_ && p_.perif_loaded()) select_step();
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

// The interrupt state word: the host latches every request in the core,
// which takes it when it can, so perif never has to drop one.
uint32_t *Board::intstate_word() { return &self->intstate_; }

int Board::reset_core() {
    self->count_fetched();
    self->core.reset();
    self->r_mark_ = self->core.s.r;
    self->remap();  // perif has just reset its memory map
    if (self->waves_) self->waves_->reset(self->cycles_);
    return 0;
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
}

// Writes to those registers move SRAM or the window: remap at once, so that
// the very next access follows.
int Board::io_watching_map(int address, int data, int kind) {
    const int r = self->p_.mac4ez80dll(address, data, kind);
    if (kind != PERIF_IO_WRITE) return r;
    if (address == PERIF_RAM_CTL || address == PERIF_RAM_ADDR_U || address == PERIF_FLASH_ADDR_U ||
        address == PERIF_FLASH_CTRL)
        self->remap();
    return r;
}

// --vcd: the waveforms follow the registers from the writes, taken before
// perif, whose callbacks may already act on them.
int Board::io_recorded(int address, int data, int kind) {
    Board &b = *self;
    if (kind == PERIF_IO_WRITE) b.waves_->io_write(uint32_t(address), uint8_t(data));
    return b.cfg_.strict_bus ? b.p_.mac4ez80dll(address, data, kind) : io_watching_map(address, data, kind);
}

void Board::intreq(int vector) { self->core.raise(vector); }

// The SPI device: a loop-back that shifts every bit straight back.
void Board::spi_bit(int bit) {
    self->p_.perifspimisocall(bit);
    if (self->waves_) self->waves_->spi_bit(bit, bit);
}

// The world beyond the GPIO pins: fixed input levels; output changes are
// reported when asked for.
void Board::gpio_notice(int port) {
    Board &b = *self;
    const uint8_t out = uint8_t(b.p_.perifgpiocall(port, b.cfg_.gpio_in[port], 0));
    if (b.waves_) b.waves_->gpio_levels_taken(port);
    if (b.cfg_.gpio_trace && out != b.gpio_out_[port]) host_line("[gpio] port %c outputs 0x%02X", 'A' + port, out);
    b.gpio_out_[port] = out;
}

int Board::modem_on(int) { return 1; }
int Board::modem_off(int) { return 0; }

// What perif passes on and memtile does not serve: unmapped, but for the
// host control ports.
int Board::unmapped(int address, int data, int kind) {
    const uint32_t port = uint32_t(address) & 0xFFFF;
    if ((kind & 2) && port >= host_port::kExit && port < host_port::kEnd)
        return self->host_port(port, data, kind == PERIF_IO_WRITE);
    return (kind & 1) ? 0xFF : 0;
}

int Board::host_port(uint32_t port, int data, bool write) {
    if (port == host_port::kExit) {
        if (!write) return host_port::kPresent;
        exit_code_ = data & 0xFF;
        stop_slice(kStopExit);
    } else if (port == host_port::kDebugOut) {
        if (write) (cfg_.debug_byte ? cfg_.debug_byte : host_debug_byte)(uint8_t(data));
    } else if (port < host_port::kCyclesEnd) {
        // The count is exact only between slices: end this one after the
        // step, and take the count there.
        if (!write) return int((latched_cycles_ >> (8 * (port - host_port::kCycles))) & 0xFF);
        stop_slice(kStopLatch);
    } else if (!write) {
        const uint32_t hz = uint32_t(std::clamp(std::round(cfg_.clock_hz), 1.0, 4294967295.0));
        return int((hz >> (8 * (port - host_port::kClock))) & 0xFF);
    }
    return 0;
}

// The dtr notice follows every THR write (and every MCTL write): take what
// the firmware wrote, if anything waits.
void Board::dtr0(int) { self->take_output(0); }
void Board::dtr1(int) { self->take_output(1); }

// No system call and no lock: this runs inside the firmware's THR writes.
void Board::take_output(int uart) {
    if (p_.mac4ez80dll(uart_port(uart, PERIF_UART0_MCTL), 0, PERIF_IO_READ) & MCTL_LOOP) return;
    ByteRing &q = uart_out[uart];
    bool held = false;
    while (!(p_.mac4ez80dll(uart_port(uart, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_THRE)) {
        if (!q.room()) {
            held = true;  // the transmitter stays busy until there is room
            break;
        }
        const uint8_t byte = uint8_t(p_.perif_receiveUART(uart));
        q.push(byte);
        if (waves_) waves_->uart_tx(uart, byte);
    }
    held_[uart].store(held, std::memory_order_relaxed);
}

bool Board::sending(int uart) {
    return !(p_.mac4ez80dll(uart_port(uart, PERIF_UART0_MCTL), 0, PERIF_IO_READ) & MCTL_LOOP) &&
           !(p_.mac4ez80dll(uart_port(uart, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_THRE);
}

void Board::publish_lines() {
    for (int u = 0; u < 2; ++u) {
        uart_out[u].wake_consumer();
        uart_in[u].wake_producer();
    }
}

void Board::input_arrived() {
    input_waiting_.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> l(wake_m_);
        wake_event_ = true;
    }
    wake_cv_.notify_all();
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

// Whether the firmware has input to get from the UART's far end: a byte, or
// the end of the input.
bool Board::input_pending(int uart) const {
    return !uart_in[uart].empty() || (uart_in[uart].at_end() && !end_taken_[uart]);
}

// Called at the start of a step, where the pending vector is 0, so that the
// UART's request cannot be lost to one passed earlier. One UART per step:
// in one step a second UART's higher vector would not pass. Bytes that a
// UART held back go out here too, once there is room, for the same reason:
// taking one may request the transmit interrupt.
void Board::deliver_input() {
    for (int u = 0; u < 2; ++u)
        if (held_[u].load(std::memory_order_relaxed) && uart_out[u].room()) take_output(u);
    bool waiting = false;
    for (unsigned i = 0; i < 2; ++i) {
        const int u = int((next_uart_ + i) & 1);
        if (!input_pending(u)) continue;
        waiting = true;
        // Hold the byte until the firmware listens: it has chosen a word
        // format (LCTL left its reset value, the divisor latch closed) and
        // has read the previous byte (DR clear).
        const int lctl = p_.mac4ez80dll(uart_port(u, PERIF_UART0_LCTL), 0, PERIF_IO_READ);
        if (lctl == 0 || (lctl & LCTL_DLAB)) continue;
        if (p_.mac4ez80dll(uart_port(u, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_DR) continue;
        uint8_t v;
        if (uart_in[u].pop(v)) {
            p_.perif_transmitUART(u, v);
            if (waves_) waves_->uart_rx(u, v);
        } else if (uart_in[u].at_end()) {
            end_taken_[u] = true;
            input_ended_ = true;
        } else {
            continue;
        }
        next_uart_ = unsigned(u + 1);
        break;
    }
    if (!waiting) {
        input_waiting_.store(false, std::memory_order_relaxed);
        // A producer may have pushed after the emptiness test.
        if (input_pending(0) || input_pending(1)) input_waiting_.store(true);
    }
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

// After a step that began halted: a cycle spent halted, unless it took an
// interrupt. A CPU that nothing can wake ends the run at once; one that
// waits for an interrupt goes idle.
int Board::halted_cycle(int cycles) {
    const ez80::State &s = core.s;
    if (!s.halted) return cycles;
    halted_cycles_ += uint32_t(cycles);
    if (!s.ief1 && !(s.pending & ez80::PENDING_NMI))
        stop_slice(kStopHalt);
    else if (!s.pending && !idle_ && !rules_.steps)  // stepping takes every cycle as it comes
        enter_idle();
    return cycles;
}

void Board::enter_idle() {
    idle_ = true;
    idle_divisor_ = 0;
    idle_aligned_ = false;
    idle_probes_ = 0;
    for (int n = 0; n < kTimers; ++n) {
        // Every counter, so that one stopped since the last idling is no tick.
        idle_dr_[n][0] = uint8_t(p_.mac4ez80dll(timer_port(n, PERIF_TMR0_DR_L), 0, PERIF_IO_READ));
        idle_dr_[n][1] = uint8_t(p_.mac4ez80dll(timer_port(n, PERIF_TMR0_DR_H), 0, PERIF_IO_READ));
        const int ctl = p_.mac4ez80dll(timer_port(n, PERIF_TMR0_CTL), 0, PERIF_IO_READ);
        if (!(ctl & TMR_CTL_EN)) continue;
        const uint32_t d = tmr_divisor(ctl);
        if (!idle_divisor_ || d < idle_divisor_) idle_divisor_ = d;
    }
    stop_slice(kStopIdle);  // run() installs the idle step with the room of a slice
}

// perif ticks every enabled timer whose divisor has passed since the last
// tick of any, one tick per update. The divisors are powers of 4, so once
// a tick has been seen, chunks of the least divisor end exactly where the
// ticks fall, and so where a timer's interrupt is requested. Until then,
// single cycles, watching the down-counters for the tick.
int Board::step_idle() {
    Board &b = *self;
    const ez80::State &s = b.core.s;
    if (b.input_waiting_.load(std::memory_order_relaxed)) b.deliver_input();
    if (!s.halted || s.pending || !b.idle_room_) {
        b.idle_ = false;
        b.select_step();
        return b.step_fn_();
    }
    uint32_t chunk = 1;
    if (!b.idle_divisor_) {
        chunk = b.idle_room_;  // no timer runs: nothing happens but input
    } else if (b.idle_aligned_) {
        chunk = std::min(b.idle_divisor_ - b.idle_phase_, b.idle_room_);
        b.idle_phase_ = (b.idle_phase_ + chunk) % b.idle_divisor_;
    } else if (b.idle_probes_ < kIdleProbes) {
        ++b.idle_probes_;
        bool ticked = false;
        for (int n = 0; n < kTimers; ++n) {
            for (int k = 0; k < 2; ++k) {
                const uint8_t dr = uint8_t(b.p_.mac4ez80dll(timer_port(n, PERIF_TMR0_DR_L) + k, 0, PERIF_IO_READ));
                ticked |= dr != b.idle_dr_[n][k];
                b.idle_dr_[n][k] = dr;
            }
        }
        if (ticked) {  // at the end of the last step: this one starts a period
            b.idle_aligned_ = true;
            chunk = std::min(b.idle_divisor_, b.idle_room_);
            b.idle_phase_ = chunk % b.idle_divisor_;
        }
    }
    b.idle_room_ -= chunk;
    b.halted_cycles_ += chunk;
    return int(chunk);
}

// perif_execute_cc one step at a time, so that the waveforms know the cycle
// count (wait states included) at the end of every step.
uint32_t Board::run_recorded(uint32_t budget) {
    uint32_t sum = 0;
    do {
        const uint32_t cycles = p_.perif_execute();
        if (!cycles) break;  // no step function: the slice was stopped
        sum += cycles;
        waves_->step_end(cycles_ + sum);
    } while (sum < budget && !stop_why_);
    return sum;
}

// Traced, or input to deliver: every check of run_one.
int Board::step_traced() { return self->run_one(); }

__attribute__((noinline)) int Board::step_debug() {
    Board &b = *self;
    const bool was_halted = b.core.s.halted != 0;
    const int r = b.run_one();
    b.debug_check(!was_halted || !b.core.s.halted);
    return r;
}

// Breakpoints alone: the plain step, which looks at the PC first, so that
// its jump into the core stays a jump. The filter is indexed by the low
// bits of the PC register, which are those of the address in either mode.
int Board::step_break() {
    Board &b = *self;
    if (__builtin_expect(b.input_waiting_.load(std::memory_order_relaxed) | b.core.events() |
                             b.break_filter_[b.core.s.pc & 0xFFF],
                         0))
        return step_break_slow();
    return b.core.step();
}

// A breakpoint is seen before its instruction runs, inside the step that
// would run it: that step runs nothing and takes one cycle, a stall.
// Resuming there runs the instruction.
__attribute__((noinline)) int Board::step_break_slow() {
    Board &b = *self;
    const uint32_t pc = b.core.pc_address();
    if (!b.core.s.halted && !(b.resuming_ && pc == b.resume_pc_) && b.break_filter_[pc & 0xFFF] &&
        std::binary_search(b.rules_.breaks.begin(), b.rules_.breaks.end(), pc)) {
        if (b.rules_.ignore) {
            --b.rules_.ignore;
        } else {
            b.cause_ = BreakCause::Breakpoint;
            b.stop_slice(kStopBreak);
            b.halted_cycles_ += 1;
            return 1;
        }
    }
    b.resuming_ = false;
    return b.run_one();
}

// After a step of the debugger's: whether a rule stops the run here.
bool Board::debug_check(bool executed) {
    const ez80::State &s = core.s;
    if (stop_why_ & kStopBreak) return true;  // a watchpoint fired
    if (!executed) return false;
    const uint32_t pc = core.pc_address();
    StopRules &r = rules_;
    BreakCause cause;
    if (r.steps && --r.steps == 0)
        cause = BreakCause::Steps;
    else if (r.next && pc == r.return_pc && s.spl >= r.spl && s.sps >= r.sps)
        cause = BreakCause::Next;
    else if (r.finish && (s.spl > r.spl || s.sps > r.sps))
        cause = BreakCause::Finish;
    else if (!s.halted && break_filter_[pc & 0xFFF] && std::binary_search(r.breaks.begin(), r.breaks.end(), pc) &&
             !(r.ignore && r.ignore--))
        cause = BreakCause::Breakpoint;
    else
        return false;
    cause_ = cause;
    stop_slice(kStopBreak);
    return true;
}

void Board::set_rules(const StopRules &rules) {
    rules_ = rules;
    std::sort(rules_.breaks.begin(), rules_.breaks.end());
    memset(break_filter_, 0, sizeof break_filter_);
    for (uint32_t a : rules_.breaks) break_filter_[a & 0xFFF] = 1;
    if (!stop_why_) select_step();
}

void Board::set_watches(const std::vector<Watch> &watches) {
    watches_ = watches;
    bool memory = false, io = false;
    memset(watch_pages_read_, 0, sizeof watch_pages_read_);
    memset(watch_pages_write_, 0, sizeof watch_pages_write_);
    for (const Watch &w : watches_) {
        (w.io ? io : memory) = true;
        if (w.io) continue;
        for (uint32_t page = w.first >> ez80::kPageBits; page <= (w.last >> ez80::kPageBits) && page < ez80::kPages;
             ++page) {
            watch_pages_read_[page] |= w.read;
            watch_pages_write_[page] |= w.write;
        }
    }
    core.bus = memory ? watch_memory : bus_next_;
    core.io = io ? watch_io : cfg_.strict_bus && !waves_ ? nullptr : io_next_;
    remap();
}

void Board::on_watch(const Watch &w, uint32_t address, bool write, int data, int result, uint8_t before,
                     bool before_known) {
    if (stop_why_ & kStopBreak) return;  // the first access of the step tells
    hit_.id = w.id;
    hit_.io = w.io;
    hit_.write = write;
    hit_.address = address;
    hit_.before = before;
    hit_.before_known = before_known;
    hit_.after = uint8_t(
        write ? (w.io ? (before_known ? io_next_(int(address), 0, PERIF_IO_READ) : data) : peek(address)) : result);
    cause_ = BreakCause::Watchpoint;
    stop_slice(kStopBreak);
}

int Board::watch_memory(int address, int data, int kind) {
    Board &b = *self;
    if (kind <= PERIF_MEM_READ) {
        const uint32_t a = uint32_t(address) & 0xFFFFFF;
        const bool write = kind == PERIF_MEM_WRITE;
        for (const Watch &w : b.watches_) {
            if (w.io || a < w.first || a > w.last || !(write ? w.write : w.read)) continue;
            const uint8_t before = write ? b.peek(a) : 0;
            const int r = b.bus_next_(address, data, kind);
            b.on_watch(w, a, write, data, r, before, write);
            return r;
        }
    }
    return b.bus_next_(address, data, kind);
}

int Board::watch_io(int address, int data, int kind) {
    Board &b = *self;
    const uint32_t port = uint32_t(address) & 0xFFFF;
    const bool write = kind == PERIF_IO_WRITE;
    for (const Watch &w : b.watches_) {
        if (!w.io || port < w.first || port > w.last || !(write ? w.write : w.read)) continue;
        const bool known = write && reads_back(port);
        const uint8_t before = known ? uint8_t(b.io_next_(address, 0, PERIF_IO_READ)) : 0;
        const int r = b.io_next_(address, data, kind);
        b.on_watch(w, port, write, data, r, before, known);
        return r;
    }
    return b.io_next_(address, data, kind);
}

void Board::trace_line() {
    const ez80::State &s = core.s;
    const uint32_t pc = core.pc_address();
    uint8_t bytes[ez80::kMaxInsnLength];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = peek(s.adl ? (pc + i) & 0xFFFFFF : (pc & 0xFF0000) | ((pc + i) & 0xFFFF));
    write_trace_line(cfg_.trace, core, bytes);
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
    resume_pc_ = core.pc_address();
    resuming_ = std::binary_search(rules_.breaks.begin(), rules_.breaks.end(), resume_pc_);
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
        idle_room_ = budget;
        cycles_ += waves_ ? run_recorded(budget) : p_.perif_execute_cc(budget);
        count_fetched();
        publish_lines();
        // Room again for what a UART held back: the step that delivers input
        // takes it.
        for (int u = 0; u < 2; ++u)
            if (held_[u].load(std::memory_order_relaxed) && uart_out[u].room()) input_arrived();

        if (stop_why_) {
            const unsigned why = stop_why_;
            stop_why_ = 0;
            select_step();
            if (why & kStopLatch) latched_cycles_ = cycles_;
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
            cause_ = BreakCause::Escape;
            end = End::Break;
            break;
        }
        // The input has ended and the firmware has taken every byte before
        // the end: stop once it has finished its work and idles (HALT with
        // interrupts on). Firmware that never idles runs on; firmware that
        // waits for a UART's line to take what it holds back is not idle.
        if (input_ended_ && s.halted && !held_[0].load(std::memory_order_relaxed) &&
            !held_[1].load(std::memory_order_relaxed)) {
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
        } else if (idle_ && !idle_divisor_ && !lim.max_cycles) {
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
