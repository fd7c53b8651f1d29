/* A host built against an installed tree: it links the three libraries at
 * load time and calls into each. */
#include <stdio.h>
#include <stdlib.h>

#include "memtile.h"
#include "perif.h"
#include "pumpline.h"

/* Starts at 1 so its low 22 bits are not all clear, the state in which requests are passed. */
static uint32_t intstate = 1;
/* Handed to perifmacfuncset as the function that supplies the interrupt state word. */
static uint32_t *intstate_word(void) { return &intstate; }
static int steps;
/* Each step counts itself and reports 3 cycles. */
static int step(void) { return ++steps, 3; }

static int failures;
/* Logs the failed check and counts it without stopping, so every check runs and main sets the exit
   status. */
static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "host: %s\n", what);
        ++failures;
    }
}

/* Ignores all sixteen arguments and yields 42. */
static int32_t source(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
                      int32_t j, int32_t k, int32_t l, int32_t m, int32_t n, int32_t o, int32_t p) {
    (void)a, (void)b, (void)c, (void)d, (void)e, (void)f, (void)g, (void)h;
    (void)i, (void)j, (void)k, (void)l, (void)m, (void)n, (void)o, (void)p;
    return 42;
}
static int32_t sink(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
                    int32_t j, int32_t k, int32_t l, int32_t m, int32_t n, int32_t o, int32_t p) {
    (void)c, (void)d, (void)e, (void)f, (void)g, (void)h;
    (void)i, (void)j, (void)k, (void)l, (void)m, (void)n, (void)o, (void)p;
    /* Returns a + b, so 1042 from startredironce shows sinkargs[0] arrived as a and the source's
       42 as b. */
    return a + b;
}

int main(void) {
    /* Only step and the intstate function are bound; the call must return the address
       intstate_word gives. */
    expect(perifmacfuncset(NULL, NULL, NULL, NULL, step, NULL, intstate_word) == &intstate,
           "perifmacfuncset does not return the interrupt state word");
    perif_reset();
    /* Steps of 3 cycles until the budget of 10 is reached: four of them. */
    expect(perif_execute_cc(10) == 12 && steps == 4, "perif_execute_cc ran the wrong steps");
    mac4ez80dll(0xFFE000, 0x5A, PERIF_MEM_WRITE);
    expect(mac4ez80dll(0xFFE000, 0, PERIF_MEM_READ) == 0x5A, "internal SRAM does not read back");

    /* Static so the page outlives the calls that reach it through the table; table 0 holds one
       256-byte page. */
    static uint8_t page[256], *table[1] = {page};
    eZ80pages *pages = get_eZ80pages();
    pages->table[0] = table;
    pages->size[0] = sizeof page;
    /* Address 0x12 falls in that page, so the write must land in page[0x12] and read back through
       eZ80memaccess. */
    eZ80memaccess(0x12, 0xA5, PERIF_MEM_WRITE);
    expect(page[0x12] == 0xA5 && eZ80memaccess(0x12, 0, PERIF_MEM_READ) == 0xA5, "memtile does not serve its page");

    redir *r = initredir(sink, source, 2);
    expect(r != NULL, "initredir failed");
    if (r) {
        r->sinkargs[0] = 1000;
        expect(startredironce(r) == 1042, "pumpline does not splice the source's result");
    }
    /* Any failed check gives exit status 1. */
    if (failures) return 1;
    printf("host: ok\n");
    return 0;
}
