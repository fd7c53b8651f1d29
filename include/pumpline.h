/*
 * pumpline.h - relays values between two host functions.
 *
 * A relay record names a source and a sink, each with sixteen saved 32-bit
 * arguments. One relay step calls the source with its saved arguments, then
 * the sink with its saved arguments, with the argument at the splice
 * position replaced by the source's result, and returns the sink's result.
 * A typical use joins a console to a UART of perif.
 *
 * Records are allocated by initredir and belong to the host from then on;
 * pumpline never frees one. Each step reads the record afresh. pumpline
 * takes no locks: whatever the two functions touch must be safe to use from
 * the thread that pumps (a host that feeds perif must serialise with its
 * emulation).
 */
#ifndef PUMPLINE_H
#define PUMPLINE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PUMPLINE_CDECL __cdecl
#else
#define PUMPLINE_CDECL
#endif

#ifndef PUMPLINE_API
#if defined(_WIN32)
#define PUMPLINE_API __declspec(dllimport)
#else
#define PUMPLINE_API
#endif
#endif

/* Every export, as X(name), for hosts that resolve them at run time. */
#define PUMPLINE_EXPORTS(X) X(initredir) X(startredironce) X(startredir)

#ifdef __cplusplus
extern "C" {
#endif

/* Source and sink: sixteen 32-bit arguments, a 32-bit result. A function
 * that declares fewer integer parameters receives the leading arguments
 * and ignores the rest (cdecl: the caller cleans the stack). */
typedef int32_t (PUMPLINE_CDECL *pump_fn)(
    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);

enum { REDIR_ARGS = 16 };

/* The relay record. With 32-bit pointers it is 140 bytes: sink at 0,
 * source at 4, sink arguments at 8, source arguments at 72, splice position
 * at 136, 3 zero fill bytes. With 64-bit pointers the two function pointers
 * widen: sink at 0, source at 8, sink arguments at 16, source arguments at
 * 80, splice position at 144, and the record is 152 bytes long.
 *
 * splice: 1..16 names the sink argument (counted from 1) that receives the
 * source's result; any other value splices nothing (the source still runs
 * and its result is dropped). */
typedef struct redir {
    pump_fn sink;
    pump_fn source;
    int32_t sinkargs[REDIR_ARGS];
    int32_t sourceargs[REDIR_ARGS];
    uint8_t splice;
    uint8_t fill[3];
} redir;

/* Allocates a zero-filled record with the two functions and the low byte of
 * the splice position. Returns null, creating nothing, when either function
 * is null or no memory is left. */
PUMPLINE_API redir *PUMPLINE_CDECL initredir(pump_fn sink, pump_fn source,
                                             int position);

/* Runs one relay step and returns the sink's result. A null record calls
 * nothing and returns 0. */
PUMPLINE_API int32_t PUMPLINE_CDECL startredironce(redir *record);

/* Runs relay steps without end, dropping their results; it returns only
 * when the record is null, and then at once. The host stops a relay by
 * ending its thread (or the process). */
PUMPLINE_API void PUMPLINE_CDECL startredir(redir *record);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define PUMPLINE_STATIC_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PUMPLINE_STATIC_ASSERT _Static_assert
#endif
#ifdef PUMPLINE_STATIC_ASSERT
#include <stddef.h>
#if UINTPTR_MAX == 0xFFFFFFFFu
PUMPLINE_STATIC_ASSERT(sizeof(redir) == 140, "relay record is 140 bytes");
PUMPLINE_STATIC_ASSERT(offsetof(redir, source) == 4, "source at 4");
PUMPLINE_STATIC_ASSERT(offsetof(redir, sinkargs) == 8, "sink arguments at 8");
PUMPLINE_STATIC_ASSERT(offsetof(redir, sourceargs) == 72, "source arguments at 72");
PUMPLINE_STATIC_ASSERT(offsetof(redir, splice) == 136, "splice position at 136");
#else
PUMPLINE_STATIC_ASSERT(offsetof(redir, sinkargs) == 2 * sizeof(void *), "arguments follow the pointers");
#endif
#endif

#endif /* PUMPLINE_H */
