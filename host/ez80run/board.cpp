#include "board.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "trace.h"

namespace ez80run {

// ------------------------------------------------------------- ByteQueue

void ByteQueue::push(int v) {
    {
        std::lock_guard<std::mutex> l(m_);
        q_.push_back(v);
    }
    cv_.notify_all();
}

int ByteQueue::pop_wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return !q_.empty(); });
    const int v = q_.front();
    q_.pop_front();
    ++in_flight_;
    return v;
}

bool ByteQueue::try_pop(int &v) {
    std::lock_guard<std::mutex> l(m_);
    if (q_.empty()) return false;
    v = q_.front();
    q_.pop_front();
    return true;
}

bool ByteQueue::empty() {
    std::lock_guard<std::mutex> l(m_);
    return q_.empty();
}

void ByteQueue::done() {
    {
        std::lock_guard<std::mutex> l(m_);
        if (in_flight_) --in_flight_;
    }
    cv_.notify_all();
}

bool ByteQueue::drained() {
    std::lock_guard<std::mutex> l(m_);
    return q_.empty() && in_flight_ == 0;
}

// ----------------------------------------------------------------- Board

namespace {

constexpr uint32_t kPageSize = 0x10000;
constexpr uint32_t kSlice = 20000;  // cycles per perif_execute_cc call: 1 ms at 20 MHz
constexpr int LSR_DR = 0x01, LSR_THRE = 0x20, MCTL_LOOP = 0x10, LCTL_DLAB = 0x80;
// A UART0 register's counterpart on the given UART.
inline int uart_port(int uart, int uart0_port) { return uart0_port + uart * (PERIF_UART1_RBR - PERIF_UART0_RBR); }

}  // namespace

Board *Board::self = nullptr;

Board::Board(Plugins &p, const BoardConfig &cfg)
    : p_(p), cfg_(cfg), ram_(cfg.ram_size), pages_(0x1000000 / kPageSize, nullptr) {
    self = this;
    for (uint32_t off = 0; off < cfg.ram_size; off += kPageSize)
        pages_[(cfg.ram_base + off) / kPageSize] = ram_.data() + off;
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
    const perif_step_fn step_fn = cfg_.trace ? step_traced : cfg_.strict_bus ? step<false> : step<true>;
    p_.perifmacfuncset(p_.eZ80memaccess, spi_bit, intreq, reset_core, step_fn, gpio_notice,
                       intstate_word);
    if (!p_.perifinternalflashpathset(flash_path.c_str())) {
        error = flash_path + ": cannot open the flash image";
        return false;
    }
    static perif_uart_out_fn dtr[2] = {dtr0, dtr1};
    static perif_uart_in_fn on[2] = {modem_on, modem_on}, off[2] = {modem_off, modem_off};
    // CTS, DCD and DSR read active: a terminal is attached; RI stays quiet.
    p_.perif_setmsgcbUART(nullptr, dtr, on, on, on, off);
    core.bus = p_.mac4ez80dll;
    map_flash(flash_path);
    if (!cfg_.strict_bus) {
        core.io = io_watching_map;
        core.direct = direct_;
        core.direct_write = direct_write_;
    }
    return true;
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

void Board::reset() { p_.perif_reset(); }

// The interrupt state word: the host latches every request in the core,
// which takes it when it can, so perif never has to drop one.
uint32_t *Board::intstate_word() { return &self->intstate_; }

int Board::reset_core() {
    self->core.reset();
    self->remap();  // perif has just reset its memory map
    return 0;
}

// The external RAM is the host's own pages, and an access that perif passes
// on to memtile, which serves it from them, has no effect but the byte: no
// wait states, no side effect. So the core reads and writes those banks
// directly, except where perif answers itself (the SRAM bank, the flash
// window); the chip selects only pick memtile's table, and every table here
// is the same. A window read without wait states has no effect but the
// byte either, so the core reads the window from the mapped image then;
// window writes, which program the flash, stay on perif. perif's own
// registers say where SRAM and window lie.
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
    const bool window_reads = flash_map_ && m.window_wait == 0;
    for (unsigned bank = 0; bank < 256; ++bank) {
        const bool sram = m.sram(bank), window = m.window(bank);
        uint8_t *ram = sram || window ? nullptr : pages_[bank];
        direct_write_[bank] = ram;
        direct_[bank] = window && !sram && window_reads ? flash_map_ + (bank & 1) * 0x10000 : ram;
    }
}

// A read with no effect on the run: the window is read from the image,
// since perif would charge its wait states to the current step.
uint8_t Board::peek(uint32_t address) {
    const MemoryMap m = MemoryMap::of(p_);
    const unsigned bank = address >> 16;
    if (flash_map_ && m.window(bank) && !(m.sram(bank) && (address & 0xFFFF) >= 0xE000))
        return flash_map_[address & 0x1FFFF];
    return uint8_t(p_.mac4ez80dll(int(address), 0, PERIF_MEM_READ));
}

// Writes to those registers move SRAM or the window: remap at once, so that
// the very next access follows.
int Board::io_watching_map(int address, int data, int kind) {
    const int r = self->core.bus(address, data, kind);
    if (kind != PERIF_IO_WRITE) return r;
    if (address == PERIF_RAM_CTL || address == PERIF_RAM_ADDR_U || address == PERIF_FLASH_ADDR_U ||
        address == PERIF_FLASH_CTRL)
        self->remap();
    return r;
}

void Board::intreq(int vector) { self->core.raise(vector); }

// The SPI device: a loop-back that shifts every bit straight back.
void Board::spi_bit(int bit) { self->p_.perifspimisocall(bit); }

// The world beyond the GPIO pins: fixed input levels; output changes are
// reported when asked for.
void Board::gpio_notice(int port) {
    Board &b = *self;
    const uint8_t out = uint8_t(b.p_.perifgpiocall(port, b.cfg_.gpio_in[port], 0));
    if (b.cfg_.gpio_trace && out != b.gpio_out_[port])
        fprintf(stderr, "[gpio] port %c outputs 0x%02X\r\n", 'A' + port, out);
    b.gpio_out_[port] = out;
}

int Board::modem_on(int) { return 1; }
int Board::modem_off(int) { return 0; }

int Board::unmapped(int, int, int kind) { return (kind & 1) ? 0xFF : 0; }

// The dtr notice follows every THR write (and every MCTL write): take what
// the firmware wrote, if anything waits.
void Board::dtr0(int) { self->take_output(0); }
void Board::dtr1(int) { self->take_output(1); }

void Board::take_output(int uart) {
    if (p_.mac4ez80dll(uart_port(uart, PERIF_UART0_MCTL), 0, PERIF_IO_READ) & MCTL_LOOP) return;
    while (!(p_.mac4ez80dll(uart_port(uart, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_THRE))
        uart_out[uart].push(p_.perif_receiveUART(uart));
}

// Called at the start of a step, where the pending vector is 0, so that the
// UART's request cannot be lost to one passed earlier. One UART per step:
// in one step a second UART's higher vector would not pass.
void Board::deliver_input() {
    bool waiting = false;
    for (unsigned i = 0; i < 2; ++i) {
        const int u = int((next_uart_ + i) & 1);
        if (uart_in[u].empty()) continue;
        waiting = true;
        // Hold the byte until the firmware listens: it has chosen a word
        // format (LCTL left its reset value, the divisor latch closed) and
        // has read the previous byte (DR clear).
        const int lctl = p_.mac4ez80dll(uart_port(u, PERIF_UART0_LCTL), 0, PERIF_IO_READ);
        if (lctl == 0 || (lctl & LCTL_DLAB)) continue;
        if (p_.mac4ez80dll(uart_port(u, PERIF_UART0_LSR), 0, PERIF_IO_READ) & LSR_DR) continue;
        int v;
        if (!uart_in[u].try_pop(v)) continue;
        if (v == ByteQueue::kEnd)
            input_ended_ = true;
        else
            p_.perif_transmitUART(u, v);
        next_uart_ = unsigned(u + 1);
        break;
    }
    if (!waiting) {
        input_waiting_.store(false, std::memory_order_relaxed);
        // A producer may have pushed after the emptiness test.
        if (!uart_in[0].empty() || !uart_in[1].empty()) input_waiting_.store(true);
    }
}

// Direct: the core's entry laid out for running from direct RAM.
template <bool Direct>
int Board::step() {
    Board &b = *self;
    if (__builtin_expect(b.input_waiting_.load(std::memory_order_relaxed), 0))
        return step_with_input();
    b.instructions_ += !b.core.s.halted;
    return Direct ? b.core.step_direct() : b.core.step();
}

// Out of line, so that the hot step keeps nothing across a call and every
// branch it takes is a jump into the core.
__attribute__((noinline)) int Board::step_with_input() {
    Board &b = *self;
    b.deliver_input();
    b.instructions_ += !b.core.s.halted;
    return b.core.step_direct();
}

int Board::step_traced() {
    Board &b = *self;
    if (b.input_waiting_.load(std::memory_order_relaxed)) b.deliver_input();
    if (!b.core.s.halted) {
        ++b.instructions_;
        b.trace_line();
    }
    return b.core.step_direct();
}

void Board::trace_line() {
    const ez80::State &s = core.s;
    const uint32_t pc = core.pc_address();
    uint8_t bytes[ez80::kMaxInsnLength];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = peek(s.adl ? (pc + i) & 0xFFFFFF : (pc & 0xFF0000) | ((pc + i) & 0xFFFF));
    write_trace_line(cfg_.trace, core, bytes);
}

void Board::drain_output(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!(uart_out[0].drained() && uart_out[1].drained()) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

End Board::run(const RunLimits &lim, RunStats &st) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - t0).count(); };
    uint64_t cycles = 0;
    End end;
    // A paced run goes in slices of about a millisecond of emulated time,
    // so that a slow clock still moves in small steps.
    const uint32_t slice =
        lim.realtime ? uint32_t(std::min(std::max(lim.clock_hz / 1000, 1.0), double(kSlice))) : kSlice;
    for (;;) {
        uint32_t budget = slice;
        if (lim.max_cycles) {
            if (cycles >= lim.max_cycles) {
                end = End::MaxCycles;
                break;
            }
            if (lim.max_cycles - cycles < budget) budget = uint32_t(lim.max_cycles - cycles);
        }
        cycles += p_.perif_execute_cc(budget);

        const ez80::State &s = core.s;
        if (s.halted && !s.ief1 && !(s.pending & ez80::PENDING_NMI)) {
            end = End::Halted;  // nothing can wake it
            break;
        }
        if (quit_.load()) {
            end = End::Quit;
            break;
        }
        // The input has ended and the firmware has taken every byte before
        // the end: stop once it has finished its work and idles (HALT with
        // interrupts on). Firmware that never idles runs on.
        if (input_ended_ && s.halted) {
            end = End::InputEnded;
            break;
        }
        double now = elapsed();
        // Wait for the wall clock to catch up, in naps short enough to
        // notice the escape key, and never past the timeout.
        for (double ahead; lim.realtime && (ahead = double(cycles) / lim.clock_hz - now) > 0.002;
             now = elapsed()) {
            double nap = std::min(ahead, 0.05);
            if (lim.timeout > 0) nap = std::min(nap, lim.timeout - now);
            if (nap <= 0 || quit_.load()) break;
            std::this_thread::sleep_for(std::chrono::duration<double>(nap));
        }
        if (lim.timeout > 0 && now >= lim.timeout) {
            end = End::Timeout;
            break;
        }
    }
    st.instructions = instructions_;
    st.cycles = cycles;
    st.seconds = elapsed();
    return end;
}

}  // namespace ez80run
