/* probe.c - what the C runtime leaves for main, and the ways a program
 * ends. The input levels of GPIO port B choose: 0 prints the flash and
 * console set-up and returns 3 from main, 1 calls exit(5) from below
 * main, 2 returns 0x1234 (an exit status takes the low byte). */
#include <stdio.h>

#include "ez80.h"

static void leave(int status) { exit(status); }

int main(void) {
    uint16_t brg;
    switch (PB_DR) {
    case 1: leave(5);
    case 2: return 0x1234;
    }
    UART0_LCTL = LCTL_DLAB | LCTL_8N1;
    brg = UART0_BRG_L | UART0_BRG_H << 8;
    UART0_LCTL = LCTL_8N1;
    printf("FLASH_CTRL %02X, BRG %u, clock %lu Hz\n", FLASH_CTRL, brg, ez80_clock_hz());
    return 3;
}
