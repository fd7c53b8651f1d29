/* A minimal host in C: loads the three plug-ins from beside itself, binds
 * perif, chains memtile behind it, and runs a few scripted instruction
 * steps. It shows the start-up order a real host follows. */
#include <dlfcn.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "memtile.h"
#include "perif.h"
#include "pumpline.h"

static perif_access_fn bus;     /* mac4ez80dll */
static uint32_t intstate = 1;   /* interrupts always accepted */
static unsigned pc;             /* the "program counter" of the script */
static uint8_t external[65536]; /* one page of external RAM at 0x400000 */

static void *load(const char *dir, const char *name) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/lib%s.so", dir, name);
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "ez80demo: cannot load %s: %s\n", path, dlerror());
        exit(1);
    }
    return h;
}

static void *need(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "ez80demo: missing export %s\n", name);
        exit(1);
    }
    return p;
}

/* One "instruction": store a byte into internal SRAM and into external RAM,
 * then read both back, as a CPU core would through the bus handler. */
static int step(void) {
    int v = (int)(pc * 7u & 0xFF);
    bus(0xFFE000 + (int)(pc & 0x1FFF), v, PERIF_MEM_WRITE);
    bus(0x400000 + (int)pc, v, PERIF_MEM_WRITE);
    if ((bus(0xFFE000 + (int)(pc & 0x1FFF), 0, PERIF_MEM_READ) & 0xFF) != v ||
        bus(0x400000 + (int)pc, 0, PERIF_MEM_READ) != v)
        fprintf(stderr, "ez80demo: memory mismatch at step %u\n", pc);
    ++pc;
    return 4;
}

static void on_interrupt(int vector) { printf("interrupt request, vector 0x%02X\n", vector); }
static int reset_core(void) {
    pc = 0;
    return 0;
}
static uint32_t *intstate_word(void) { return &intstate; }
static int unmapped(int address, int data, int kind) {
    (void)address, (void)data, (void)kind;
    return 0xFF;
}

int main(void) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0) return 1;
    exe[n] = 0;
    const char *dir = dirname(exe);

    void *perif = load(dir, "perif");
    void *memtile = load(dir, "memtile");
    load(dir, "pumpline");

    /* memtile: 64 KB pages; chip select 0 (entry 1) serves the external RAM. */
    eZ80pages *pages = ((eZ80pages * (*)(void)) need(memtile, "get_eZ80pages"))();
    static uint8_t *cs0_table[256];
    cs0_table[0x40] = external;
    pages->table[1] = cs0_table;
    pages->size[1] = 0x10000;
    pages->fallback[0] = pages->fallback[1] = unmapped;

    /* perif: callbacks, then reset, then run. */
    bus = (perif_access_fn)need(perif, "mac4ez80dll");
    ((uint32_t * (*)(perif_access_fn, perif_spimosi_fn, perif_intreq_fn, perif_reset_fn, perif_step_fn, perif_gpio_fn,
                     perif_intstate_fn)) need(perif, "perifmacfuncset"))(
        (perif_access_fn)need(memtile, "eZ80memaccess"), NULL, on_interrupt, reset_core, step, NULL, intstate_word);
    ((int (*)(void))need(perif, "perif_reset"))();
    uint32_t cycles = ((uint32_t(*)(uint32_t))need(perif, "perif_execute_cc"))(4000);
    printf("ez80demo: %u instruction steps, %u cycles; SRAM and external RAM read back\n", pc, cycles);
    return 0;
}
