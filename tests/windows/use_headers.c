/* Compiled as C and as C++ by the Windows cross compiler: the public headers
 * must build in both languages, their static_asserts pin the 32-bit layouts,
 * and each export must fit the callback type of the same signature, which
 * the compiler refuses when the calling conventions differ. */
#include "memtile.h"
#include "perif.h"
#include "pumpline.h"

#if !defined(_WIN32) || defined(_WIN64)
#error "expected 32-bit Windows"
#endif
/* The headers pick their 32-bit layout checks by UINTPTR_MAX; C++98 has no
 * static_assert, and there the checks below stand alone. */
#if (!defined(__cplusplus) || __cplusplus >= 201103L) && UINTPTR_MAX != 0xFFFFFFFFu
#error "the headers do not see 32-bit pointers"
#endif
#include <stddef.h>
typedef char pages_is_60_bytes[sizeof(eZ80pages) == 60 ? 1 : -1];
typedef char redir_is_140_bytes[sizeof(redir) == 140 ? 1 : -1];
typedef char splice_at_136[offsetof(redir, splice) == 136 ? 1 : -1];

typedef void *(PERIF_CDECL *flashpath_fn)(const char *);
typedef uint32_t(PERIF_CDECL *execute_cc_fn)(uint32_t);
typedef eZ80pages *(MEMTILE_CDECL *pages_fn)(void);
typedef redir *(PUMPLINE_CDECL *initredir_fn)(pump_fn, pump_fn, int);
typedef int32_t(PUMPLINE_CDECL *redironce_fn)(redir *);

/* Addresses of imported functions are not constants in C: taken at run time. */
int use_headers(void);
int use_headers(void) {
    perif_access_fn bus = mac4ez80dll;
    perif_reset_fn reset = perif_reset;
    perif_spimosi_fn miso = perifspimisocall;
    flashpath_fn flash = perifinternalflashpathset;
    execute_cc_fn run = perif_execute_cc;
    memtile_access_fn pagebus = eZ80memaccess;
    pages_fn pages = get_eZ80pages;
    initredir_fn init = initredir;
    redironce_fn once = startredironce;
    return bus != 0 && reset != 0 && miso != 0 && flash != 0 && run != 0 && pagebus != 0 && pages != 0 && init != 0 &&
           once != 0;
}
