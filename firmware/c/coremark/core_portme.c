/* core_portme.c - CoreMark on the board.
 *
 * The run is chosen as switches on a real board would choose it: the input
 * levels of GPIO port C give seed1 (0: the performance run, 1: the
 * validation run) and those of port B the iterations (0: as many as take
 * 10 s). Under ez80run: --gpio C=1 --gpio B=2 validates in two iterations.
 *
 * Time: ticks are cycles of ez80run's cycle counter, seconds come from the
 * clock it reports (ez80_cycles, ez80_clock_hz). Another host has no such
 * counter: ticks stay 0 there, so give the iterations (0 would never end).
 * Output: printf on UART0. */
#include <stddef.h>
#include <stdio.h>

#include "coremark.h"
#include "ez80.h"

ee_u32 default_num_contexts = 1;

ee_s32 portme_sys1(void) { return PC_DR; }
ee_s32 portme_sys2(void) { return 0; }
ee_s32 portme_sys3(void) { return 0; }
ee_s32 portme_sys4(void) { return PB_DR; }
ee_s32 portme_sys5(void) { return 0; }

static CORE_TICKS start, stop;

void start_time(void) { start = ez80_cycles(); }
void stop_time(void) { stop = ez80_cycles(); }
CORE_TICKS get_time(void) { return stop - start; }
secs_ret time_in_secs(CORE_TICKS ticks) { return ticks / ez80_clock_hz(); }

void portable_init(core_portable *p, int *argc, char *argv[]) {
    (void)argc;
    (void)argv;
    p->portable_id = 1;
}

/* CoreMark prints whole iterations per second, which say little below a
 * few; the score per MHz, with three decimals, is what compares. */
void portable_fini(core_portable *p) {
    const core_results *r = (const core_results *)((char *)p - offsetof(core_results, port));
    const CORE_TICKS ticks = get_time();
    p->portable_id = 0;
    if (ticks) {
        const uint32_t milli = (uint32_t)((float)r->iterations * 1e9f / (float)ticks + 0.5f);
        printf("CoreMark/MHz     : %lu.%03lu\n", milli / 1000, milli % 1000);
    }
}
