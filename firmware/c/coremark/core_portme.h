/* core_portme.h - CoreMark's port to SDCC's eZ80 port (Z80-mode code,
 * 16-bit int and pointers), for the board (core_portme.c, with the C
 * runtime of firmware/c) and for ez80run --cpm (cpm_portme.c). The two
 * differ in where the seeds and the time come from.
 *
 * The seeds must not be known when CoreMark is compiled, so they come from
 * portme_sys1..5 (SEED_FUNC), in a file of their own. */
#ifndef CORE_PORTME_H
#define CORE_PORTME_H

#include <stddef.h>
#include <stdint.h>

#define HAS_FLOAT 0 /* SDCC's printf has no %f */
#define HAS_TIME_H 0
#define USE_CLOCK 0
#define HAS_STDIO 1
#define HAS_PRINTF 1

typedef int16_t ee_s16;
typedef uint16_t ee_u16;
typedef int32_t ee_s32;
typedef uint32_t ee_u32;
typedef uint8_t ee_u8;
typedef uint16_t ee_ptr_int; /* C sees 16-bit addresses */
typedef size_t ee_size_t;

/* Ticks are emulated clock cycles (32 bits: a timed run must stay below
 * 2^32 cycles, 214 s at 20 MHz). */
typedef ee_u32 CORE_TICKS;

/* The next multiple of 4 at or after x. */
#define align_mem(x) (void *)(4 + (((ee_ptr_int)(x)-1) & ~3))

#define EE_STR_(x) #x
#define EE_STR(x) EE_STR_(x)
#define COMPILER_VERSION \
    "SDCC " EE_STR(__SDCC_VERSION_MAJOR) "." EE_STR(__SDCC_VERSION_MINOR) "." EE_STR(__SDCC_VERSION_PATCH)
#ifndef COMPILER_FLAGS
#define COMPILER_FLAGS "-mez80_z80"
#endif
#define MEM_LOCATION "STATIC"

#define SEED_METHOD SEED_FUNC
#define MEM_METHOD MEM_STATIC
#define MULTITHREAD 1
#define MAIN_HAS_NOARGC 1
#define MAIN_HAS_NORETURN 0

/* seed1, seed2, seed3 (0, 0, 0: the performance run; 1, 0, 0: the
 * validation run), the iterations (0: as many as take 10 s) and the
 * algorithms (0: all). */
ee_s32 portme_sys1(void);
ee_s32 portme_sys2(void);
ee_s32 portme_sys3(void);
ee_s32 portme_sys4(void);
ee_s32 portme_sys5(void);

typedef struct CORE_PORTABLE_S {
    ee_u8 portable_id;
} core_portable;

extern ee_u32 default_num_contexts;

void portable_init(core_portable *p, int *argc, char *argv[]);
void portable_fini(core_portable *p);

#endif
