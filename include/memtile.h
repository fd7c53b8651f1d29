/*
 * memtile.h - external memory of an eZ80 board as pages that the host owns.
 *
 * memtile serves the accesses that perif passes on. The host fills the page
 * block returned by get_eZ80pages and hands eZ80memaccess to perif as its
 * next access handler (or calls it from its own). There is one entry for
 * untagged accesses (index 0) and one per chip select (index 1 + n for chip
 * select n), picked by the tag that perif puts in bits 31..24 of the kind.
 *
 * memtile allocates, frees and locks nothing. The block is read afresh on
 * every access, so the host may swap a page pointer, a table, a size or a
 * handler between two accesses (bank switching) and the next access follows.
 */
#ifndef MEMTILE_H
#define MEMTILE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define MEMTILE_CDECL __cdecl
#else
#define MEMTILE_CDECL
#endif

#ifndef MEMTILE_API
#if defined(_WIN32)
#define MEMTILE_API __declspec(dllimport)
#else
#define MEMTILE_API
#endif
#endif

/* Every export, as X(name), for hosts that resolve them at run time. */
#define MEMTILE_EXPORTS(X) X(get_eZ80pages) X(eZ80memaccess)

#ifdef __cplusplus
extern "C" {
#endif

/* Access handler: (address, data, kind) -> result, as in perif.h. */
typedef int (MEMTILE_CDECL *memtile_access_fn)(int address, int data, int kind);

enum { EZ80PAGES_ENTRIES = 5 }; /* default entry + chip selects 0..3 */

/* The page block. With 32-bit pointers it is 60 bytes: tables at offset 0,
 * sizes at 20, fall-back handlers at 40. With 64-bit pointers the pointer
 * arrays widen: tables at 0, sizes at 40, handlers at 64 (after 4 bytes of
 * alignment padding), 104 bytes in all.
 *
 * table[e][k] is the page holding addresses k * size[e] .. k * size[e] +
 * size[e] - 1 (pages are indexed by the whole address), or null when that
 * page is absent. A page is a plain buffer of size[e] bytes.
 *
 * eZ80memaccess sends to fallback[e], with its three arguments unchanged:
 * every I/O access, an access to an absent page, and, as this build's
 * choice, any memory access of an entry whose size is 0 or whose table is
 * null. A null fall-back handler answers 0. A table too short for the page
 * index that an address produces is the host's fault and is not detected. */
typedef struct eZ80pages {
    uint8_t **table[EZ80PAGES_ENTRIES];
    uint32_t size[EZ80PAGES_ENTRIES];
    memtile_access_fn fallback[EZ80PAGES_ENTRIES];
} eZ80pages;

/* The address of the one page block: the same on every call, all zero at
 * load, valid while the library is loaded. */
MEMTILE_API eZ80pages *MEMTILE_CDECL get_eZ80pages(void);

/* Serves a memory read (the byte, 0..255) or write (stores the low byte,
 * returns 0) from the pages; everything else goes to the entry's fall-back
 * handler and its result is returned unchanged. */
MEMTILE_API int MEMTILE_CDECL eZ80memaccess(int address, int data, int kind);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define MEMTILE_STATIC_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MEMTILE_STATIC_ASSERT _Static_assert
#endif
#ifdef MEMTILE_STATIC_ASSERT
#include <stddef.h>
#if UINTPTR_MAX == 0xFFFFFFFFu
MEMTILE_STATIC_ASSERT(sizeof(eZ80pages) == 60, "page block is 60 bytes");
MEMTILE_STATIC_ASSERT(offsetof(eZ80pages, size) == 20, "sizes at 20");
MEMTILE_STATIC_ASSERT(offsetof(eZ80pages, fallback) == 40, "handlers at 40");
#else
MEMTILE_STATIC_ASSERT(offsetof(eZ80pages, size) == 5 * sizeof(void *), "sizes follow the tables");
#endif
#endif

#endif /* MEMTILE_H */
