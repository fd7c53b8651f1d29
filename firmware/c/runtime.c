/* runtime.c - the C half of the runtime: the flash and board set-up that
 * crt0.s calls before main, main's end, the host's services, interrupt
 * handlers, and the console on UART0. */
#include "ez80.h"

extern ez80_handler ez80_handlers[128]; /* crt0.s, read by its interrupt entry */

int main(void);

/* The clock where no host reports one. */
#define CLOCK_DEFAULT 20000000UL

/* How long the flash takes to answer a read, in ns. The chip documentation
 * at hand gives no figure; 60 ns is typical of the NOR flash built into
 * microcontrollers of its kind. One cycle covers it up to this clock, n
 * cycles up to n times it. */
#define FLASH_ACCESS_NS 60
#define FLASH_HZ_PER_CYCLE ((1000000000UL + FLASH_ACCESS_NS / 2) / FLASH_ACCESS_NS)

#define CONSOLE_BAUD 115200UL

/* Bytes 1-3 of the host's multi-byte registers, HOST_CYCLES and HOST_CLOCK
 * (named for every host port, which costs nothing). */
#define HOST_BYTES_(name, port)                     \
    static __sfr __banked __at((port) + 1) name##1; \
    static __sfr __banked __at((port) + 2) name##2; \
    static __sfr __banked __at((port) + 3) name##3;
EZ80_HOST_PORTS(HOST_BYTES_)
#undef HOST_BYTES_

uint8_t ez80_host(void) { return HOST_EXIT == HOST_PRESENT; }

uint32_t ez80_clock_hz(void) {
    if (!ez80_host()) return CLOCK_DEFAULT;
    return HOST_CLOCK | (uint16_t)HOST_CLOCK1 << 8 | (uint32_t)HOST_CLOCK2 << 16 | (uint32_t)HOST_CLOCK3 << 24;
}

uint32_t ez80_cycles(void) {
    if (!ez80_host()) return 0;
    HOST_CYCLES = 0; /* latches the count at the end of this instruction */
    return HOST_CYCLES | (uint16_t)HOST_CYCLES1 << 8 | (uint32_t)HOST_CYCLES2 << 16 | (uint32_t)HOST_CYCLES3 << 24;
}

/* Called by crt0.s first, before anything else runs from flash, on the
 * stack alone (the data are not set up yet). A window read takes 1 + wait
 * states cycles: as many as cover the access time at this clock, 8 at
 * most. */
void ez80_flash_init(void) {
    const uint32_t hz = ez80_clock_hz();
    uint32_t covered = FLASH_HZ_PER_CYCLE;
    uint8_t wait = 0;
    while (wait < 7 && covered < hz) {
        ++wait;
        covered += FLASH_HZ_PER_CYCLE;
    }
    FLASH_CTRL = FLASH_CTRL_EN | wait * FLASH_CTRL_WAIT;
}

static void board_init(void) {
    /* The divisor nearest to clock / (16 * baud): 11 at 20 MHz, 0.5 %
     * fast. */
    uint32_t brg = (ez80_clock_hz() + 8 * CONSOLE_BAUD) / (16 * CONSOLE_BAUD);
    if (brg == 0) brg = 1;
    if (brg > 0xFFFF) brg = 0xFFFF;

    /* External RAM, 400000-47FFFF, on chip select 0 with no wait states:
     * where ez80run puts its RAM unless told otherwise. */
    CS0_LBR = 0x40;
    CS0_UBR = 0x47;
    CS0_CTL = CS_CTL_EN;

    UART0_LCTL = LCTL_DLAB;
    UART0_BRG_L = (uint8_t)brg;
    UART0_BRG_H = (uint8_t)(brg >> 8);
    UART0_LCTL = LCTL_8N1;
    UART0_FCTL = 0; /* no FIFO */
    UART0_MCTL = MCTL_DTR | MCTL_RTS;
    UART0_IER = IER_RIE; /* wakes getchar's HALT */
}

/* Called by crt0.s once the data are set up. */
void ez80_start(void) {
    board_init();
    exit(main());
}

void exit(int status) {
    ez80_di();
    if (ez80_host()) HOST_EXIT = (uint8_t)status; /* the run ends here */
    for (;;) __asm__("halt");
}

void ez80_set_handler(uint8_t vector, ez80_handler f) {
    __critical { ez80_handlers[vector >> 1] = f; }
}

static void send(uint8_t c) {
    while (!(UART0_LSR & LSR_THRE)) {
    }
    UART0_THR = c;
}

int putchar(int c) {
    if (c == '\n') send('\r');
    send((uint8_t)c);
    return c;
}

int getchar(void) {
    uint8_t c;
    ez80_di();
    while (!(UART0_LSR & LSR_DR)) {
        ez80_wait();
        ez80_di();
    }
    c = UART0_RBR;
    ez80_ei();
    return c;
}
