/* ticks.c - an interrupt handler in C: timer 0 ends a count about 1000
 * times a second, its handler counts, and the main loop prints the count
 * each time it moves, ten times, then stops.
 *
 * The loop polls rather than sleeping in HALT (ez80_wait): with piped
 * input, ez80run ends a run that idles in HALT once the input is over. */
#include <stdio.h>

#include "ez80.h"

#define TICKS 10
#define RELOAD 78 /* 20 MHz / 256 / 78 = 1001.6 Hz */

static volatile uint16_t ticks;

static void on_tick(void) {
    ++ticks;
}

/* Two bytes: read with the handler kept out, or a tick may come between. */
static uint16_t count(void) {
    uint16_t n;
    ez80_di();
    n = ticks;
    ez80_ei();
    return n;
}

int main(void) {
    uint16_t seen = 0;
    ez80_set_handler(PERIF_VEC_TIMER(0), on_tick);
    TMR0_RR_L = RELOAD & 0xFF;
    TMR0_RR_H = RELOAD >> 8;
    TMR0_CTL = TMR_CTL_IRQ | TMR_CTL_DIV256 | TMR_CTL_RLD | TMR_CTL_EN;

    ez80_ei();

    while (seen < TICKS) {
        uint16_t now;
        while ((now = count()) == seen) {
        }
        seen = now;
        printf("tick %u\n", seen);
    }
    TMR0_CTL = 0;
    printf("%u ticks counted in C\n", seen);
    return 0;
}
