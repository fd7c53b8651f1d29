/* runtime.c - the C half of the runtime: the board set-up that crt0.s
 * calls before main, interrupt handlers, and the console on UART0. */
#include "ez80.h"

extern ez80_handler ez80_handlers[128]; /* crt0.s, read by its interrupt entry */

void ez80_board_init(void) {
    /* External RAM, 400000-47FFFF, on chip select 0 with no wait states:
     * where ez80run puts its RAM unless told otherwise. */
    CS0_LBR = 0x40;
    CS0_UBR = 0x47;
    CS0_CTL = CS_CTL_EN;

    UART0_LCTL = LCTL_DLAB;
    UART0_BRG_L = UART_BRG_115200;
    UART0_BRG_H = 0;
    UART0_LCTL = LCTL_8N1;
    UART0_FCTL = 0; /* no FIFO */
    UART0_MCTL = MCTL_DTR | MCTL_RTS;
    UART0_IER = IER_RIE; /* wakes getchar's HALT */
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
