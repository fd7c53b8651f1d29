/* cpm_portme.c - CoreMark as a CP/M program, for ez80run --cpm: output
 * through the BDOS (function 2, console output), a fixed run.
 *
 * The CP/M machine has no clock that a program can read, so nothing is
 * timed: CoreMark reports 0 ticks (and, as it must, that a run under 10 s
 * gives no score); the cycles of the whole run come from ez80run --stats.
 * The seeds are the performance run's, the iterations ITERATIONS. */
#include <stdint.h>
#include <stdio.h>

#include "coremark.h"

#ifndef ITERATIONS
#define ITERATIONS 5
#endif

ee_u32 default_num_contexts = 1;

ee_s32 portme_sys1(void) { return 0; }
ee_s32 portme_sys2(void) { return 0; }
ee_s32 portme_sys3(void) { return 0; }
ee_s32 portme_sys4(void) { return ITERATIONS; }
ee_s32 portme_sys5(void) { return 0; }

void start_time(void) {}
void stop_time(void) {}
CORE_TICKS get_time(void) { return 0; }
secs_ret time_in_secs(CORE_TICKS ticks) { return ticks; }

void portable_init(core_portable *p, int *argc, char *argv[]) {
    (void)argc;
    (void)argv;
    p->portable_id = 1;
}

void portable_fini(core_portable *p) { p->portable_id = 0; }

/* The byte for cpm_conout (cpm_crt0.s), BDOS function 2. */
uint8_t cpm_char;
void cpm_conout(void);

int putchar(int c) {
    if (c == '\n') {
        cpm_char = '\r';
        cpm_conout();
    }
    cpm_char = (uint8_t)c;
    cpm_conout();
    return c;
}
