/*
 * perif.h - the eZ80 microcontroller peripherals as a host plug-in.
 *
 * perif models everything around the CPU core of an eZ80 microcontroller:
 * 8 KB of internal SRAM, four chip selects, six reload timers, two UARTs,
 * four GPIO ports, an SPI master and the flash controller, whose contents
 * live in an image file. The host owns the CPU core. It hands perif its
 * callbacks, routes every memory and I/O access of the CPU through
 * mac4ez80dll and runs instructions through perif_execute or
 * perif_execute_cc.
 *
 * Conventions
 *  - Every export and callback is a plain C function with the caller-cleans
 *    (cdecl) convention. Integers are 32-bit; "int" is signed 32-bit.
 *  - The library holds one static instance of its state. Nothing runs by
 *    itself: every callback runs synchronously inside the call that caused
 *    it, on the caller's thread. perif takes no locks; the host serialises
 *    all calls into it. Exports may be re-entered from inside a callback
 *    (perifgpiocall from gpiofunc, perifspimisocall from spimosifunc).
 *  - No export reports an error. Counters wrap modulo 2^32.
 *
 * Start-up order
 *  1. load the library;
 *  2. perifmacfuncset with the seven host functions;
 *  3. perifinternalflashpathset with the flash image, if the program is to
 *     see internal flash;
 *  4. perif_setmsgcbUART with the UART modem-line callbacks, if wanted;
 *  5. perif_reset;
 *  6. perif_execute / perif_execute_cc repeatedly, feeding the outside world
 *     between calls (perif_transmitUART, perif_receiveUART, perifgpiocall,
 *     perifspimisocall);
 *  7. unload the library, which closes the flash image.
 */
#ifndef PERIF_H
#define PERIF_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PERIF_CDECL __cdecl
#else
#define PERIF_CDECL
#endif

#ifndef PERIF_API
#if defined(_WIN32)
#define PERIF_API __declspec(dllimport)
#else
#define PERIF_API
#endif
#endif

/* Every export, as X(name), for hosts that resolve them at run time
 * (dlsym, GetProcAddress): #define X(name) ... PERIF_EXPORTS(X). */
#define PERIF_EXPORTS(X)                                                        \
    X(perifmacfuncset) X(perif_execute) X(perif_execute_cc) X(mac4ez80dll)      \
    X(perif_reset) X(perif_transmitUART) X(perif_receiveUART)                   \
    X(perif_setmsgcbUART) X(perifgpiocall) X(perifspimisocall)                  \
    X(perifinternalflashpathset)

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Host callbacks, in the order perifmacfuncset takes them.
 * ------------------------------------------------------------------------- */

/* Access handler: (address, data, kind) -> result. Shared by mac4ez80dll,
 * nextmacfunc, eZ80memaccess and the fall-back handlers of memtile.
 * kind bits 1..0: 0 memory write, 1 memory read, 2 I/O write, 3 I/O read.
 * On an access that perif passes on, bits 31..24 are 0x80 | n when chip
 * select n claimed it, and 0 otherwise. */
typedef int (PERIF_CDECL *perif_access_fn)(int address, int data, int kind);

/* SPI bit out: called eight times per byte written to SPI_TSR, LSB first. */
typedef void (PERIF_CDECL *perif_spimosi_fn)(int bit);

/* Interrupt request with an 8-bit vector (see the vector table below). */
typedef void (PERIF_CDECL *perif_intreq_fn)(int vector);

/* The host's reset of its CPU core. perif_reset calls it last and returns
 * its result. This build gives it no arguments and an int result. */
typedef int (PERIF_CDECL *perif_reset_fn)(void);

/* Executes exactly one instruction, calling mac4ez80dll for each of its
 * accesses, and returns its clock cycles (taken as unsigned, at least 1). */
typedef int (PERIF_CDECL *perif_step_fn)(void);

/* GPIO notice with the port index 0..3 (A..D): before every read of a data
 * register, and after a write of one while a pin is an output (modes 0, 2
 * or 3). The host may answer with perifgpiocall for that port. */
typedef void (PERIF_CDECL *perif_gpio_fn)(int port);

/* Returns the address of the host's interrupt state word. perif calls it
 * once inside perifmacfuncset, keeps the pointer and only ever reads the
 * word. The word must stay valid while perif is in use. */
typedef uint32_t *(PERIF_CDECL *perif_intstate_fn)(void);

/* UART modem-line callbacks; each takes a line level (1 when the
 * modem-control bit is 0, 0 when it is 1). Outputs return nothing; inputs
 * return nonzero to set their bit in the modem status register. */
typedef void (PERIF_CDECL *perif_uart_out_fn)(int level);
typedef int (PERIF_CDECL *perif_uart_in_fn)(int level);

/* ---------------------------------------------------------------------------
 * Interrupt vectors. Within one instruction step lower numbers win.
 * ------------------------------------------------------------------------- */
enum {
    PERIF_VEC_FLASH = 0x08,
    PERIF_VEC_TIMER0 = 0x0A, /* timer n: PERIF_VEC_TIMER(n) */
    PERIF_VEC_UART0 = 0x18,
    PERIF_VEC_UART1 = 0x1A,
    PERIF_VEC_SPI = 0x1E,
    PERIF_VEC_PORTB = 0x40, /* pin n of port B, C, D: PERIF_VEC_GPIO(port, n) */
    PERIF_VEC_PORTC = 0x60,
    PERIF_VEC_PORTD = 0x80
};
#define PERIF_VEC_TIMER(n) (PERIF_VEC_TIMER0 + 2 * (n))     /* n = 0..5 */
#define PERIF_VEC_UART(n) (PERIF_VEC_UART0 + 2 * (n))       /* n = 0, 1 */
/* Port index 1..3 (B..D; port A has no interrupts), pin 0..7. */
#define PERIF_VEC_GPIO(port, pin) \
    (PERIF_VEC_PORTB + (PERIF_VEC_PORTC - PERIF_VEC_PORTB) * ((port) - 1) + 2 * (pin))

/* ---------------------------------------------------------------------------
 * Internal I/O ports 0x80..0xFF, by the chip's register names: one list,
 * X(name, port), and PERIF_<name> for each. Registers that share a port (a
 * read and a write register, or one behind the UART divisor latch) each
 * have their name. Every other port in the range is unmodelled: it reads 0
 * and ignores writes. The CPU must put 0 on address bits 15..8 to reach
 * them (IN0/OUT0, or IN/OUT (BC) with B = 0).
 * ------------------------------------------------------------------------- */
#define PERIF_TIMER_PORTS(X, n, port)                                           \
    X(TMR##n##_CTL, port) X(TMR##n##_DR_L, (port) + 1) X(TMR##n##_RR_L, (port) + 1) \
    X(TMR##n##_DR_H, (port) + 2) X(TMR##n##_RR_H, (port) + 2)
#define PERIF_GPIO_PORTS(X, p, port)                                            \
    X(P##p##_DR, port) X(P##p##_DDR, (port) + 1) X(P##p##_ALT1, (port) + 2)     \
    X(P##p##_ALT2, (port) + 3)
#define PERIF_CS_PORTS(X, n, port) \
    X(CS##n##_LBR, port) X(CS##n##_UBR, (port) + 1) X(CS##n##_CTL, (port) + 2)
#define PERIF_UART_PORTS(X, n, port)                                            \
    X(UART##n##_RBR, port) X(UART##n##_THR, port) X(UART##n##_BRG_L, port)      \
    X(UART##n##_IER, (port) + 1) X(UART##n##_BRG_H, (port) + 1)                 \
    X(UART##n##_IIR, (port) + 2) X(UART##n##_FCTL, (port) + 2)                  \
    X(UART##n##_LCTL, (port) + 3) X(UART##n##_MCTL, (port) + 4)                 \
    X(UART##n##_LSR, (port) + 5) X(UART##n##_MSR, (port) + 6)                   \
    X(UART##n##_SPR, (port) + 7)
#define PERIF_PORTS(X)                                                          \
    PERIF_TIMER_PORTS(X, 0, 0x80) PERIF_TIMER_PORTS(X, 1, 0x83)                 \
    PERIF_TIMER_PORTS(X, 2, 0x86) PERIF_TIMER_PORTS(X, 3, 0x89)                 \
    PERIF_TIMER_PORTS(X, 4, 0x8C) PERIF_TIMER_PORTS(X, 5, 0x8F)                 \
    PERIF_GPIO_PORTS(X, A, 0x96) PERIF_GPIO_PORTS(X, B, 0x9A)                   \
    PERIF_GPIO_PORTS(X, C, 0x9E) PERIF_GPIO_PORTS(X, D, 0xA2)                   \
    PERIF_CS_PORTS(X, 0, 0xA8) PERIF_CS_PORTS(X, 1, 0xAB)                       \
    PERIF_CS_PORTS(X, 2, 0xAE) PERIF_CS_PORTS(X, 3, 0xB1)                       \
    X(RAM_CTL, 0xB4) X(RAM_ADDR_U, 0xB5)                                        \
    X(SPI_BRG_L, 0xB8) X(SPI_BRG_H, 0xB9) X(SPI_CTL, 0xBA) X(SPI_SR, 0xBB)      \
    X(SPI_RBR, 0xBC) X(SPI_TSR, 0xBC)                                           \
    PERIF_UART_PORTS(X, 0, 0xC0) PERIF_UART_PORTS(X, 1, 0xD0)                   \
    X(FLASH_KEY, 0xF5) X(FLASH_DATA, 0xF6) X(FLASH_ADDR_U, 0xF7)                \
    X(FLASH_CTRL, 0xF8) X(FLASH_FDIV, 0xF9) X(FLASH_PROT, 0xFA)                 \
    X(FLASH_IRQ, 0xFB) X(FLASH_PAGE, 0xFC) X(FLASH_ROW, 0xFD)                   \
    X(FLASH_COL, 0xFE) X(FLASH_PGCTL, 0xFF)

#define PERIF_PORT_ENUM_(name, port) , PERIF_##name = (port)
enum { PERIF_PORT_FIRST = 0x80 PERIF_PORTS(PERIF_PORT_ENUM_) };
#undef PERIF_PORT_ENUM_

/* Access kinds and the chip-select tag. */
enum {
    PERIF_MEM_WRITE = 0,
    PERIF_MEM_READ = 1,
    PERIF_IO_WRITE = 2,
    PERIF_IO_READ = 3
};
#define PERIF_TAG_CS(n) ((int)(0x80u | (unsigned)(n)) << 24)

/* ---------------------------------------------------------------------------
 * Host binding and execution
 * ------------------------------------------------------------------------- */

/* Stores the first six functions (a null stores null; every call replaces
 * all six). If intstatefunc is not null it is called once, its result
 * becomes the interrupt state pointer and is returned. If it is null the
 * stored pointer stays as it was and the call returns null.
 *
 * Null callbacks never crash or hang:
 *  - stepfunc null: perif_execute and perif_execute_cc return 0 at once and
 *    change nothing;
 *  - nextmacfunc null: an access that would be passed on answers 0;
 *  - resetfunc null: perif_reset resets the peripherals and returns 0;
 *  - intreqfunc null: a request that the rule below would pass is dropped,
 *    and the pending vector stays as it was;
 *  - spimosifunc, gpiofunc and intstatefunc may be null: no call is made. */
PERIF_API uint32_t *PERIF_CDECL perifmacfuncset(
    perif_access_fn nextmacfunc, perif_spimosi_fn spimosifunc,
    perif_intreq_fn intreqfunc, perif_reset_fn resetfunc,
    perif_step_fn stepfunc, perif_gpio_fn gpiofunc,
    perif_intstate_fn intstatefunc);

/* One instruction step: clears the pending vector and the wait cycles,
 * calls stepfunc, adds its cycles plus the wait cycles charged by the
 * step's accesses to the cycle count, runs the timer update, and returns
 * that sum. */
PERIF_API uint32_t PERIF_CDECL perif_execute(void);

/* Steps until the sum of the steps' cycles reaches the budget, whatever
 * the budget and the steps: the sum is compared in full after every step
 * (so at least one step runs), never modulo 2^32, so a slice whose steps
 * take the sum past 2^32 ends there too. Returns the sum modulo 2^32. A
 * budget of 0 returns 0 and changes nothing. */
PERIF_API uint32_t PERIF_CDECL perif_execute_cc(uint32_t budget);

/* Interrupt rule, applied to every request with vector V:
 *  1. if the interrupt state pointer is set and the word's low 22 bits are
 *     all 0, the request is dropped and the pending vector becomes 0;
 *  2. else if no vector is pending, or V <= the pending vector,
 *     intreqfunc(V) is called and V becomes the pending vector;
 *  3. else the request is not passed.
 * Every step clears the pending vector before stepfunc runs; between steps
 * it keeps what the last step left, so requests from host calls between
 * steps compete with it. Requests are not queued. */

/* ---------------------------------------------------------------------------
 * Bus access
 * ------------------------------------------------------------------------- */

/* The memory map. A memory access (address bits 23..0; higher bits are
 * ignored) goes to the first of these that claims it:
 *  1. the internal SRAM, 8 KB at RAM_ADDR_U:E000..RAM_ADDR_U:FFFF, while
 *     RAM_CTL bit 7 is set; reads come back sign-extended (0x80..0xFF read
 *     as -128..-1). At reset: enabled, RAM_ADDR_U 0xFF (FFE000..FFFFFF).
 *  2. the flash window, 128 KB at FLASH_ADDR_U:0000 (FLASH_ADDR_U is always
 *     even), while FLASH_CTRL bit 3 is set; every access charges FLASH_CTRL
 *     bits 7..5 wait states. At reset: enabled at 000000, 4 wait states.
 *  3. the memory chip selects: the lowest-numbered n with CSn_CTL bit 3 set
 *     and bit 4 clear and CSn_LBR <= address bits 23..16 <= CSn_UBR; the
 *     access is passed on tagged PERIF_TAG_CS(n).
 *  4. otherwise it is passed on untagged.
 * So the SRAM wins over the window, and both over the chip selects. The
 * registers that place them change only on I/O writes to them and on
 * perif_reset: a host that serves some memory without calling perif (its
 * own external RAM, say) stays exact by re-reading them after such writes
 * and after every reset. No wait states are charged outside the window. */

/* The handler for every access of the CPU, with the access handler
 * signature above. Memory accesses follow the memory map above. I/O
 * addresses 0x80..0xFF are the internal ports (unmodelled ones read 0 and
 * ignore writes); other I/O addresses go to the I/O chip selects (CSn_CTL
 * bits 4 and 3 set, CSn_LBR equal to address bits 15..8) or are passed on
 * untagged. A kind outside 0..3 (taken unsigned) answers 0 and reaches no
 * one. */
PERIF_API int PERIF_CDECL mac4ez80dll(int address, int data, int kind);

/* Resets every register, the SRAM, buffers and counters, then calls
 * resetfunc and returns its result (0 when resetfunc is null). Left alone:
 * the callbacks and interrupt state pointer, the wait cycles, the pending
 * vector, the flash image, the UART line callbacks and holding bytes, the
 * GPIO previous-level byte. */
PERIF_API int PERIF_CDECL perif_reset(void);

/* ---------------------------------------------------------------------------
 * Reload timers (timer n: TMRn_CTL, TMRn_DR_L/TMRn_RR_L, TMRn_DR_H/TMRn_RR_H;
 * vector PERIF_VEC_TIMER(n))
 *
 * Clocked from the cycle count, not host time: after each step every
 * enabled timer whose divisor (TMRn_CTL bits 4..3: 4, 16, 64 or 256 cycles)
 * has passed since the last tick of any timer ticks once. The end-of-count
 * flag is kept inside perif only: no port shows it, and TMRn_CTL reads back
 * as written (bit 0 cleared when a single pass ends).
 * ------------------------------------------------------------------------- */

/* ---------------------------------------------------------------------------
 * UART line side (UART0: uart 0, ports UART0_*, vector PERIF_VEC_UART0;
 * UART1: uart 1, ports UART1_*, vector PERIF_VEC_UART1)
 *
 * The host is the far end of both lines. A uart argument other than 0 or 1
 * makes a call do nothing (perif_receiveUART then answers 0xFF).
 * ------------------------------------------------------------------------- */

/* Delivers a byte from the far end into the UART's receive side (masked to
 * the word length), sets data ready and raises the receive-data source.
 * In FIFO mode a delivery to a receive FIFO that already holds 16 bytes
 * drops the byte, as an overrun loses it on the chip; data ready and the
 * receive-data raises still happen. */
PERIF_API void PERIF_CDECL perif_transmitUART(int uart, int data);

/* Takes the next byte that the CPU wrote, 0..255; 0xFF also means that no
 * byte was there. The CPU's THR writes likewise drop the byte once 16 wait
 * in the transmit FIFO; the dtr callback is still called for such a write,
 * since it is the host's notice of every THR write. */
PERIF_API int PERIF_CDECL perif_receiveUART(int uart);

/* Registers the six modem-line callback arrays. Each argument points to a
 * host-owned array of two functions: entry 0 for UART0, entry 1 for UART1.
 * perif keeps the pointers, not copies, and reads the entry at each use; a
 * null argument or entry means no callback. A reset keeps them. Calls:
 *  - rts: on every MCTL write, then dtr; on every RBR read (DLAB and LOOP
 *    clear), before the byte is taken;
 *  - dtr: after every THR write with LOOP clear, once the byte is stored;
 *  - cts, dsr, ri, dcd, in that order: on every MSR read with LOOP clear,
 *    each with the level of the output that loopback would connect to it
 *    (RTS, DTR, OUT1, OUT2); nonzero sets MSR bit 4, 5, 6 or 7. */
PERIF_API void PERIF_CDECL perif_setmsgcbUART(
    perif_uart_out_fn const *rts, perif_uart_out_fn const *dtr,
    perif_uart_in_fn const *cts, perif_uart_in_fn const *dcd,
    perif_uart_in_fn const *dsr, perif_uart_in_fn const *ri);

/* ---------------------------------------------------------------------------
 * GPIO ports A..D (port index 0..3; registers Px_DR, Px_DDR, Px_ALT1, Px_ALT2)
 * ------------------------------------------------------------------------- */

/* Pin mode = 4 * ALT2 bit + 2 * ALT1 bit + DDR bit:
 *   0 output, 1 input, 2 open-drain output, 3 open-source output,
 *   4 rising-edge interrupt (armed by a data bit of 1), 5 no function,
 *   6 level interrupt (active at the data bit's level), 7 mismatch interrupt.
 * All ports reset to inputs (DR 0x00, DDR 0xFF, ALT1 0x00, ALT2 0x00).
 * gpiofunc hears of every data register read (before the value is taken,
 * so a perifgpiocall from it is what the read returns) and of data register
 * writes while a pin is in mode 0, 2 or 3.
 *
 * perifgpiocall presents pin levels (low 8 bits) to a port: inputs, and
 * open-drain/open-source pins while released, take the level into the data
 * register unless the hold flag (low 8 bits) is nonzero. It returns the
 * levels the port drives high (the data bit of pins in modes 0 and 3). Of
 * the pins whose interrupt condition holds, the lowest-numbered one requests
 * its vector (PERIF_VEC_GPIO(port, n) for ports B..D; port A has none).
 * Modes 6 and 7 are levels: each call requests again while they hold.
 * The mode-4 previous level is one byte shared by all ports (bit n for pin n
 * of whichever port was called) and survives reset.
 * A port index outside 0..3 returns 0 and changes nothing. */
PERIF_API int PERIF_CDECL perifgpiocall(int port, int levels, int hold);

/* ---------------------------------------------------------------------------
 * SPI master
 * ------------------------------------------------------------------------- */

/* SPI_BRG_L, SPI_BRG_H (stored only), SPI_CTL (written AND 0xBC; bit 7
 * enables the interrupt), SPI_SR (bit 7: a byte completed; a read clears
 * it, writes are ignored), SPI_RBR on read (the oldest received byte, 0 when
 * none) and SPI_TSR on write (the byte goes to spimosifunc at once, least
 * significant bit first).
 *
 * perifspimisocall delivers one received bit (normally 0 or 1; the low 8
 * bits are shifted into place as they are). Bits are framed least
 * significant first; the first bit of a byte clears SPI_SR bit 7 and the
 * eighth sets it, queues the byte and, with SPI_CTL bit 7 set, requests
 * PERIF_VEC_SPI. It may be called from inside spimosifunc. The queue holds
 * 255 unread bytes at most: a byte that completes while 255 are held is
 * dropped and the 255 stay; the status flag and the interrupt behave as for
 * any completed byte. */
PERIF_API void PERIF_CDECL perifspimisocall(int bit);

/* ---------------------------------------------------------------------------
 * Flash image
 * ------------------------------------------------------------------------- */

/* The internal flash lives in an image file: a raw byte image, file offset =
 * flash offset, no header. Reads at or past the end of the file give -1;
 * writes past the end grow it, and gap bytes never written read 0x00.
 *
 * The CPU reaches it two ways:
 *  - the window: 128 KB (two banks from FLASH_ADDR_U) while FLASH_CTRL
 *    bit 3 is set, charging FLASH_CTRL bits 7..5 wait states per access. A
 *    write answers the byte after the one written, or the same byte when
 *    protection refused it.
 *  - FLASH_DATA at FLASH_PAGE/ROW/COL with auto-increment, charging
 *    FLASH_FDIV cycles per access, and the page and mass erase commands of
 *    FLASH_PGCTL. The two directions keep their own geometry: programming
 *    counts 2 KB pages of 256-byte rows (up to offset 0x3FFFF), reading and
 *    the page-erase start 1 KB pages of 128-byte rows (up to 0x1FFFF). A
 *    page erase covers 0x800 bytes, a mass erase 0x40000; every byte
 *    programmed, erased or refused sets its FLASH_IRQ bit and requests
 *    PERIF_VEC_FLASH on its own when enabled.
 * FLASH_PROT protects 16 KB blocks below 0x20000; it and FLASH_FDIV take a
 * value only after the key bytes 0xB6, 0x49 at FLASH_KEY.
 *
 * The image is read into memory when it is opened (the first 256 KB, all
 * that any access reaches) and reads are served from that copy: changes
 * that another program makes to the file while it is open are not seen.
 * Every byte programmed or erased is written to the file (unbuffered)
 * before the access that changed it returns, so the file always holds what
 * the firmware wrote. The image is closed when the library is unloaded.
 *
 * A byte that the file does not take (a full disk, a file size limit, an
 * I/O error) is not programmed: the flash keeps its old byte, so reads and
 * the file agree, and the controller answers exactly as for a protected
 * byte: a FLASH_DATA write sets FLASH_IRQ bit 3, a byte of a page erase
 * bit 1 and of a mass erase bit 0 (each requesting vector 0x08 when bit 6
 * is set, and leaving the erase command bit set), and a window write is
 * dropped and answers the byte itself. A successful write sets the done
 * bit as always; nothing reports success for a byte the file lacks. */

/* Names the flash image file and opens it:
 *  - an existing file is opened for update;
 *  - a file that does not exist is created and is write-only for as long as
 *    it stays open: every read of it gives -1, writes go to the file;
 *  - an existing file that cannot be opened for update (no read permission,
 *    no free file descriptor, ...) gives no image and is left exactly as it
 *    was: it is never emptied or recreated;
 *  - a path that names anything but a regular file (a directory, a FIFO, a
 *    device such as /dev/full) gives no image at once: it is not read from
 *    or written to, so a FIFO cannot block the call.
 * Without an image, window accesses and FLASH_DATA accesses still charge
 * their cycles and answer 0, and erase commands erase nothing.
 * A later call closes the image opened before (nothing is lost, it was
 * written through) and opens the new one; if that fails, or path is null,
 * there is no image. Made from a callback in the middle of an erase, it
 * ends the erase command there, on the image it started on (with both
 * command bits, the mass erase does not follow): the bytes erased so far
 * stay erased, and the file grows by no byte the erase did not reach.
 * Returns an opaque non-null handle, or null when no image could be
 * opened. */
PERIF_API void *PERIF_CDECL perifinternalflashpathset(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* PERIF_H */
