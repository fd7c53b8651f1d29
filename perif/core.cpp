// The plug-in core: host binding, the step loop, the interrupt rule, bus
// dispatch with the internal SRAM and the chip selects, and reset.
#include <string.h>

#include "perif_internal.h"

namespace perif {

Host host;
Core core;

namespace {

// Internal SRAM and chip selects, as the CPU sees them through ports
// 0xA8..0xB5.
struct Memory {
    uint8_t sram[8192];
    uint8_t cs[4][3];  // CSn_LBR, CSn_UBR, CSn_CTL
    uint8_t ram_ctl;
    uint8_t ram_addr_u;
    // Derived on every register write, so that an access costs one compare
    // per stage: the address bits 23..13 that hit the SRAM (or an
    // impossible value while it is disabled), and the kind tag each bank
    // (memory) or port upper byte (I/O) gets from the chip selects.
    uint32_t sram_key;
    uint32_t mem_tag[256];
    uint32_t io_tag[256];
};

Memory mem;

using chip::memory::CS_CTL_EN;
using chip::memory::CS_CTL_IO;
using chip::memory::RAM_CTL_EN;

void memory_derive() {
    mem.sram_key = (mem.ram_ctl & RAM_CTL_EN) ? (uint32_t(mem.ram_addr_u) << 16) | 0xE000 : 0xFFFFFFFFu;
    for (unsigned b = 0; b < 256; ++b) {
        uint32_t mtag = 0, itag = 0;
        for (unsigned i = 4; i-- > 0;) {  // the lowest-numbered match wins
            const uint8_t lbr = mem.cs[i][0], ubr = mem.cs[i][1], ctl = mem.cs[i][2];
            if ((ctl & (CS_CTL_IO | CS_CTL_EN)) == CS_CTL_EN && lbr <= b && b <= ubr) mtag = (0x80u | i) << 24;
            if ((ctl & (CS_CTL_IO | CS_CTL_EN)) == (CS_CTL_IO | CS_CTL_EN) && lbr == b) itag = (0x80u | i) << 24;
        }
        mem.mem_tag[b] = mtag;
        mem.io_tag[b] = itag;
    }
}

void memory_reset() {
    memset(mem.sram, 0, sizeof mem.sram);
    memset(mem.cs, 0, sizeof mem.cs);
    mem.cs[0][1] = 0xFF;
    mem.cs[0][2] = 0xE8;
    mem.ram_ctl = RAM_CTL_EN;
    mem.ram_addr_u = 0xFF;
    memory_derive();
}

// Chip select n's registers, CSn_LBR, CSn_UBR, CSn_CTL, follow each other.
constexpr unsigned CS_STRIDE = CS1_LBR - CS0_LBR;

int memory_read(uint8_t port) {
    if (port == RAM_CTL) return mem.ram_ctl;
    if (port == RAM_ADDR_U) return mem.ram_addr_u;
    return mem.cs[(port - CS0_LBR) / CS_STRIDE][(port - CS0_LBR) % CS_STRIDE];
}

void memory_write(uint8_t port, uint8_t data) {
    if (port == RAM_CTL)
        mem.ram_ctl = data & RAM_CTL_EN;
    else if (port == RAM_ADDR_U)
        mem.ram_addr_u = data;
    else
        mem.cs[(port - CS0_LBR) / CS_STRIDE][(port - CS0_LBR) % CS_STRIDE] = data;
    memory_derive();
}

int unmodelled_read(uint8_t) { return 0; }
void unmodelled_write(uint8_t, uint8_t) {}

struct PortHandler {
    PortRead read;
    PortWrite write;
};

// Internal ports 0x80..0xFF, indexed by port - PERIF_PORT_FIRST. Every
// port has an entry, so no internal access is ever passed on.
struct PortTable {
    PortHandler at[128];
    constexpr PortTable() : at() {
        for (auto &h : at) h = {unmodelled_read, unmodelled_write};
        set(TMR0_CTL, TMR5_RR_H, timers_read, timers_write);
        set(PA_DR, PD_ALT2, gpio_read, gpio_write);
        set(CS0_LBR, RAM_ADDR_U, memory_read, memory_write);
        set(SPI_BRG_L, SPI_TSR, spi_read, spi_write);
        set(UART0_RBR, UART0_SPR, uart_read, uart_write);
        set(UART1_RBR, UART1_SPR, uart_read, uart_write);
        set(FLASH_KEY, FLASH_PGCTL, flash_read, flash_write);
    }
    constexpr void set(unsigned first, unsigned last, PortRead r, PortWrite w) {
        for (unsigned p = first; p <= last; ++p) at[p - PERIF_PORT_FIRST] = {r, w};
    }
};

constexpr PortTable ports;

inline int pass_on(int address, int data, int kind) {
    return host.nextmacfunc ? host.nextmacfunc(address, data, kind) : 0;
}

// The slice perif_execute_cc is running: the clock at its start and its
// budget. Calls nested in its steps move the start on by the cycles they
// run, which count towards their own results only.
struct Slice {
    bool active;
    uint64_t start;
    uint32_t budget;
};

Slice slice;

// Counts a step's cycles off the countdown; true when they reach it (a
// step of any length, 0 included, that gets there).
inline bool countdown_out(uint32_t s) { return (core.countdown -= s) < 0; }

// One instruction step: clear, host instruction, count, timers.
inline uint32_t step(perif_step_fn stepfunc) {
    core.step = Core::Step{};
    const uint32_t s = uint32_t(stepfunc()) + core.step.waitcycles;
    if (__builtin_expect(countdown_out(s), 0)) timers_update();
    return s;
}

// Steps until the countdown runs out: the whole per-step cost of a slice.
// The step function stays in a register; a rebinding zeroes the countdown
// so that the caller reads it again.
inline __attribute__((always_inline)) void run_down(perif_step_fn stepfunc) {
    do core.step = Core::Step{};
    while (!countdown_out(uint32_t(stepfunc()) + core.step.waitcycles));
}

// The end of a perif_execute nested in a slice's step: its cycles are not
// the slice's.
__attribute__((noinline)) void leave_nested_step(uint32_t s) {
    slice.start += s;
    rearm();
}

void reset_all() {
    memory_reset();
    spi_reset();
    flash_reset();
    gpio_reset();
    core.reset_clock = clock_now();
    uart_reset();
    timers_reset();  // also the shared tick stamp
}

// At load every register already holds its reset value.
__attribute__((constructor)) void on_load() { reset_all(); }

#ifndef _WIN32
__attribute__((destructor)) void on_unload() { flash_close(); }
#endif

}  // namespace

// The timers' wait is asked afresh each time rather than kept as a due
// cycle, so that it reads exactly as the timers' own compare does, even
// for an elapsed time beyond 2^31.
void rearm() {
    const uint64_t now = clock_now();
    uint32_t wait = timers_wait();
    if (slice.active) {
        // Past the budget only in the update that ends the slice, which
        // rearms again once it is gone.
        const uint32_t left = slice.budget - uint32_t(now - slice.start);
        wait = core.rebound ? 0 : left < wait ? left : wait;
    }
    core.clock_base = now;
    core.armed = core.countdown = int64_t(wait) - 1;
}

void request_interrupt(uint8_t vector) {
    if (host.intstate && (*host.intstate & 0x3FFFFF) == 0) {
        core.step.pendingvector = 0;
        return;
    }
    if (core.step.pendingvector == 0 || vector <= core.step.pendingvector) {
        if (!host.intreqfunc) return;
        host.intreqfunc(vector);
        core.step.pendingvector = vector;
    }
}

}  // namespace perif

using namespace perif;

PERIF_EXPORT uint32_t *perifmacfuncset(perif_access_fn nextmacfunc, perif_spimosi_fn spimosifunc,
                                       perif_intreq_fn intreqfunc, perif_reset_fn resetfunc, perif_step_fn stepfunc,
                                       perif_gpio_fn gpiofunc, perif_intstate_fn intstatefunc) {
    host.nextmacfunc = nextmacfunc;
    host.spimosifunc = spimosifunc;
    host.intreqfunc = intreqfunc;
    host.resetfunc = resetfunc;
    host.stepfunc = stepfunc;
    host.gpiofunc = gpiofunc;
    // A slice's loop keeps the step function in a register: make it look.
    core.rebound = true;
    if (slice.active) rearm();
    if (!intstatefunc) return nullptr;
    uint32_t *word = intstatefunc();
    host.intstate = word;
    return word;
}

PERIF_EXPORT uint32_t perif_execute(void) {
    const perif_step_fn stepfunc = host.stepfunc;
    if (!stepfunc) return 0;
    const uint32_t s = step(stepfunc);
    if (__builtin_expect(slice.active, 0)) leave_nested_step(s);
    return s;
}

PERIF_EXPORT uint32_t perif_execute_cc(uint32_t budget) {
    if (budget == 0) return 0;
    perif_step_fn stepfunc = host.stepfunc;
    if (!stepfunc) return 0;
    // A step may run a slice of its own: the one it interrupts waits here.
    const Slice outer = slice;
    const uint64_t entry = clock_now();
    slice = Slice{true, entry, budget};
    core.rebound = false;
    rearm();
    for (;;) {
        run_down(stepfunc);
        // The timers' wait, the budget or a rebinding: the update finds out
        // the first, ticking only when due, and rearms.
        core.rebound = false;
        timers_update();
        if (clock_now() - slice.start >= budget) break;
        stepfunc = host.stepfunc;  // a callback may have rebound it
        if (!stepfunc) break;
    }
    const uint64_t now = clock_now();
    const uint32_t sum = uint32_t(now - slice.start);
    slice = outer;
    if (slice.active) {
        slice.start += now - entry;
        core.rebound = true;  // this slice may have consumed a rebinding
    }
    rearm();
    return sum;
}

PERIF_EXPORT int mac4ez80dll(int address, int data, int kind) {
    const uint32_t a = uint32_t(address), k = uint32_t(kind);
    if (k > PERIF_IO_READ) return 0;
    if (!(k & 2)) {
        if ((a & 0xFFE000) == mem.sram_key) {
            if (k & 1) return int8_t(mem.sram[a & 0x1FFF]);
            mem.sram[a & 0x1FFF] = uint8_t(data);
            return 0;
        }
        if (((a >> 17) & 0x7F) == flash_window.key) {
            core.step.waitcycles += flash_window.wait;
            const uint32_t off = a & 0x1FFFF;  // the window base is even
            if (k & 1) return off < flash_window.read_len ? flash_window.bytes[off] : flash_window.miss;
            return flash_window_write(off, uint8_t(data));
        }
        return pass_on(address, data, int(k | mem.mem_tag[(a >> 16) & 0xFF]));
    }
    if (a - PERIF_PORT_FIRST < 0x80) {
        const PortHandler &h = ports.at[a - PERIF_PORT_FIRST];
        if (k & 1) return h.read(uint8_t(a));
        h.write(uint8_t(a), uint8_t(data));
        return 0;
    }
    return pass_on(address, data, int(k | mem.io_tag[(a >> 8) & 0xFF]));
}

PERIF_EXPORT int perif_reset(void) {
    reset_all();
    return host.resetfunc ? host.resetfunc() : 0;
}

#ifdef _WIN32
#include <windows.h>
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) flash_close();
    return TRUE;
}
#endif
