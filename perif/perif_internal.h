// Shared state of the perif plug-in: the host's callback table, the cycle
// and interrupt bookkeeping, and the hooks through which the core reaches
// each subsystem. One static instance of everything exists per loaded
// library; each subsystem keeps its own registers in its own source file.
#ifndef PERIF_INTERNAL_H
#define PERIF_INTERNAL_H

#include <stdint.h>

// Exports are declared in the public header; building the library turns
// its import declarations into exports.
#ifdef _WIN32
#define PERIF_API __declspec(dllexport)
#else
#define PERIF_API __attribute__((visibility("default")))
#endif
#include "perif.h"
// The register fields and rules, shared with the host (chip/chip.h).
#include "chip.h"

#define PERIF_EXPORT extern "C" PERIF_API

namespace perif {

// The internal ports by the chip's register names (UART0_LCTL, FLASH_PGCTL).
#define PERIF_PORT_CONSTANT(name, port) constexpr uint8_t name = (port);
PERIF_PORTS(PERIF_PORT_CONSTANT)
#undef PERIF_PORT_CONSTANT

// The host functions handed over by perifmacfuncset.
struct Host {
    perif_access_fn nextmacfunc;
    perif_spimosi_fn spimosifunc;
    perif_intreq_fn intreqfunc;
    perif_reset_fn resetfunc;
    perif_step_fn stepfunc;
    perif_gpio_fn gpiofunc;
    const uint32_t *intstate;  // the host's word; read, never written
};

// The cycle count is not kept per step: the loop only counts down, and the
// count is derived from the countdown when someone asks (cycles()).
struct Core {
    // The cycles the step loop may still run before it must look at
    // anything but the step function, less one: the least of the cycles
    // before the timers' update can tick and those left in the current
    // slice, or 0 to make it look after the current or next step (a
    // rebound step function). The loop stops at the step that takes it
    // below 0, so that one subtraction per step stands for the cycle
    // count, the six timers and the slice's budget. 64 bits: a step of any
    // length leaves what it ran past the countdown there, exactly.
    int64_t countdown;
    // Cleared together before every step, in one store.
    struct Step {
        uint32_t waitcycles;     // extra cycles charged by the current step
        uint32_t pendingvector;  // last vector passed in this step, 0 for none
    } step;
    // The clock (cycles run since load) and the countdown when it was
    // last set: clock_now() adds what the steps have counted off it since.
    // 64 bits, so that a slice's cycles are exact whatever their steps.
    uint64_t clock_base;
    int64_t armed;
    // The clock at the last reset, cycle 0. A reset leaves the clock
    // alone, so that the stamps of running slices (nested ones saved on
    // the stack too) stay good.
    uint64_t reset_clock;
    // perifmacfuncset ran since the slice loop last read the step function.
    bool rebound;
};

extern Host host;
extern Core core;

// Inside a step the countdown has not yet been charged with the step's
// cycles, so both give the step's start.
inline uint64_t clock_now() { return core.clock_base + uint64_t(core.armed - core.countdown); }
// Cycles since reset, wait cycles included, modulo 2^32.
inline uint32_t cycles() { return uint32_t(clock_now() - core.reset_clock); }

// Sets the countdown afresh from the timers' wait and the slice, after a
// change to either (or to the step function).
void rearm();

// The one interrupt rule every subsystem goes through.
void request_interrupt(uint8_t vector);

// Internal I/O ports 0x80..0xFF. Reads return the register zero-extended
// (the flash data port may answer -1); writes take the low byte of data.
using PortRead = int (*)(uint8_t port);
using PortWrite = void (*)(uint8_t port, uint8_t data);

// Each subsystem: its reset, its ports, and what the core needs to call.
void timers_reset();
int timers_read(uint8_t port);
void timers_write(uint8_t port, uint8_t data);
void timers_update();
uint32_t timers_wait();         // cycles before the update can tick, from cycles()
extern uint8_t timers_enabled;  // bit n set while TMRn_CTL bit 0 is set

void uart_reset();
int uart_read(uint8_t port);
void uart_write(uint8_t port, uint8_t data);

void gpio_reset();
int gpio_read(uint8_t port);
void gpio_write(uint8_t port, uint8_t data);

void spi_reset();
int spi_read(uint8_t port);
void spi_write(uint8_t port, uint8_t data);

void flash_reset();
int flash_read(uint8_t port);
void flash_write(uint8_t port, uint8_t data);
void flash_close();

// What the bus dispatch needs to serve a read in the flash window without a
// call (it is the fetch path of firmware running from flash); derived from
// the flash registers and the image by one function of the controller,
// after every change to either.
struct FlashWindow {
    // Address bits 23..17 that select the window (FLASH_ADDR_U is always
    // even, so its two banks share them), or 0xFF while it is disabled.
    uint8_t key;
    uint8_t wait;       // wait states per window access, FLASH_CTRL bits 7..5
    int miss;           // a read at or past read_len: -1, or 0 without an image
    uint32_t read_len;  // window offsets below this read from bytes
    const uint8_t *bytes;
};
extern FlashWindow flash_window;
// A memory write inside the window, at window offset `offset`.
int flash_window_write(uint32_t offset, uint8_t value);

}  // namespace perif

#endif
