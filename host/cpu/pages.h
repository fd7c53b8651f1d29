// The interpreter's pages: how an opcode byte selects its instruction's
// code (instructions.h), and the entry points and handlers that start a
// page. Internal to the core: pages.cpp compiles them in parts, one page of
// one mode each, and names the part that holds each entry point and
// handler below.
//
// Every page is decoded alike, from one list of the 256 cells (EZ_PAGE):
// the opcode byte selects its instantiation through a switch inside one
// function per executor and page, so that fetches that may call the
// handler anyway save their registers once. Directly fetched code enters
// each page through a table of handlers, one function per opcode, instead
// (tables.cpp).
#ifndef EZ80_PAGES_H
#define EZ80_PAGES_H

#include "instructions.h"

namespace ez80::detail {
#pragma GCC visibility push(hidden)

// Every cell of a page, as F(opcode).
#define EZ_CASE8(n, F) F(n) F(n + 1) F(n + 2) F(n + 3) F(n + 4) F(n + 5) F(n + 6) F(n + 7)
#define EZ_CASE64(n, F) \
    EZ_CASE8(n, F)      \
    EZ_CASE8(n + 8, F)  \
    EZ_CASE8(n + 16, F) \
    EZ_CASE8(n + 24, F) EZ_CASE8(n + 32, F) EZ_CASE8(n + 40, F) EZ_CASE8(n + 48, F) EZ_CASE8(n + 56, F)
#define EZ_PAGE(F) EZ_CASE64(0, F) EZ_CASE64(64, F) EZ_CASE64(128, F) EZ_CASE64(192, F)

// clang-format off
#define EZ_MAIN(n) case n: return main_<HL, n>();
#define EZ_INDEX(n) case n: return main_<Index, n>();
#define EZ_CB(n) case n: return cb_<HL, n>(0);
#define EZ_INDEX_CB(n) case n: return cb_<Index, n>(d);
#define EZ_ED(n) case n: return ed_<n>();
#define EZ_AGAIN(n) case n: more = block_again<n>(); break;
// clang-format on

template <unsigned Mode> EZ_INLINE int Executor<Mode>::main_page() {
    static_assert(!DIRECT, "directly fetched code starts in the dispatcher");
    if constexpr (SUFFIXED)
        incr();  // the opcode after the suffix byte
    else
        ++s.r;
    switch (fetch()) { EZ_PAGE(EZ_MAIN) }
    __builtin_unreachable();
}

template <unsigned Mode> template <int Index> EZ_INLINE int Executor<Mode>::index_page() {
    incr();
    switch (fetch()) { EZ_PAGE(EZ_INDEX) }
    __builtin_unreachable();
}

template <unsigned Mode> EZ_INLINE int Executor<Mode>::cb_page() {
    incr();
    switch (fetch()) { EZ_PAGE(EZ_CB) }
    __builtin_unreachable();
}

// The displacement comes before the opcode.
template <unsigned Mode> template <int Index> EZ_INLINE int Executor<Mode>::index_cb_page() {
    const uint32_t d = displacement<Index>();
    switch (fetch()) { EZ_PAGE(EZ_INDEX_CB) }
    __builtin_unreachable();
}

template <unsigned Mode> EZ_INLINE int Executor<Mode>::ed_page() {
    incr();
    switch (fetch()) { EZ_PAGE(EZ_ED) }
    __builtin_unreachable();
}

// A later iteration of a repeating block instruction: nothing is fetched.
template <unsigned Mode> EZ_INLINE int Executor<Mode>::repeat_() {
    bool more = false;
    switch (s.rep_op) { EZ_PAGE(EZ_AGAIN) }
    s.r += 2;
    if (!more) {
        s.rep_op = 0;
        uint32_t len = SUFFIXED ? 3 : 2;
        pc = adl() ? (pc + len) & M24 : (pc + len) & 0xFFFF;
    }
    return finish();
}

#undef EZ_AGAIN
#undef EZ_ED
#undef EZ_INDEX_CB
#undef EZ_CB
#undef EZ_INDEX
#undef EZ_MAIN

// Suffixed CB instructions are rare: their page is a function of its own.
template <unsigned Mode> EZ_INLINE int Executor<Mode>::cb_entry() {
    if constexpr (DIRECT)
        return next(cb_handlers[L].h);
    else if constexpr (SUFFIXED)
        return cb(EZ_ARGS);
    else
        return cb_page();
}

// Fetches an opcode byte and jumps to its handler in T.
template <unsigned Mode> EZ_INLINE int Executor<Mode>::next(const Handler *T) {
    incr();
    uint8_t op = fetch();
    return T[op](core, pc - fetched, ip);
}

// ---- entry points ------------------------------------------------------

#define EZ_ENTRY(name, call)                                                                                  \
    template <unsigned Mode> int Executor<Mode>::name(Core &c, uint32_t pc, int fetched, const uint8_t *ip) { \
        Executor exec = make(c, pc, fetched, ip);                                                             \
        return exec.call;                                                                                     \
    }
EZ_ENTRY(trap, trap_())
EZ_ENTRY(cb, cb_page())
EZ_ENTRY(ed, ed_page())
EZ_ENTRY(run, main_page())
EZ_ENTRY(repeat, repeat_())
#undef EZ_ENTRY

template <unsigned Mode>
template <int Index>
int Executor<Mode>::index(Core &c, uint32_t pc, int fetched, const uint8_t *ip) {
    Executor exec = make(c, pc, fetched, ip);
    return exec.template index_page<Index>();
}

template <unsigned Mode>
template <int Index>
int Executor<Mode>::index_cb(Core &c, uint32_t pc, int fetched, const uint8_t *ip) {
    Executor exec = make(c, pc, fetched, ip);
    return exec.template index_cb_page<Index>();
}

// An unsuffixed instruction that is not fetched directly (see run()):
// every fetch looks up the direct table.
template <bool Adl> int run_checked(Core &c) {
    auto exec = Executor < Adl ? ML | MIL : 0 > ::make(c, c.s.pc, 0, nullptr);
    return exec.main_page();
}

// ---- handlers of directly fetched code -----------------------------------
// They start with the opcode (and the prefix before it) fetched.

template <unsigned Mode> template <int OP> int Executor<Mode>::main_h(Core &c, uint32_t pc, const uint8_t *ip) {
    Executor exec = make(c, pc + 1, 1, ip);
    return exec.template main_<HL, OP>();
}

template <unsigned Mode> template <int OP> int Executor<Mode>::cb_h(Core &c, uint32_t pc, const uint8_t *ip) {
    Executor exec = make(c, pc + 2, 2, ip);
    return exec.template cb_<HL, OP>(0);
}

template <unsigned Mode> template <int OP> int Executor<Mode>::ed_h(Core &c, uint32_t pc, const uint8_t *ip) {
    Executor exec = make(c, pc + 2, 2, ip);
    return exec.template ed_<OP>();
}

template <unsigned Mode>
template <int Index, int OP>
int Executor<Mode>::index_h(Core &c, uint32_t pc, const uint8_t *ip) {
    Executor exec = make(c, pc + 2, 2, ip);
    return exec.template main_<Index, OP>();
}

// ---- where each entry point is compiled ----------------------------------
// Every part of pages.cpp sees every definition above: these declarations
// keep each entry point in the one part that instantiates it.

// The modes by the names of their suffixes, direct ones by their ADL mode.
constexpr unsigned Z80 = 0, ADL = ML | MIL, SIS = MSUFFIX, LIS = MSUFFIX | ML, SIL = MSUFFIX | MIL,
                   LIL = MSUFFIX | ML | MIL, DIRECT_Z80 = MDIRECT, DIRECT_ADL = ML | MIL | MDIRECT;

#define EZ_ENTRY_PARAMS Core &, uint32_t, int, const uint8_t *
// The entry points of mode M, each as X(its declaration); run and cb are
// entries of the suffixed modes only.
// clang-format off
#define EZ_ENTRIES(X, M)                                  \
    X(int Executor<M>::trap(EZ_ENTRY_PARAMS))             \
    X(int Executor<M>::ed(EZ_ENTRY_PARAMS))               \
    X(int Executor<M>::repeat(EZ_ENTRY_PARAMS))           \
    X(int Executor<M>::index<IX>(EZ_ENTRY_PARAMS))        \
    X(int Executor<M>::index<IY>(EZ_ENTRY_PARAMS))        \
    X(int Executor<M>::index_cb<IX>(EZ_ENTRY_PARAMS))     \
    X(int Executor<M>::index_cb<IY>(EZ_ENTRY_PARAMS))
#define EZ_SUFFIX_ENTRIES(X, M)                           \
    X(int Executor<M>::run(EZ_ENTRY_PARAMS))              \
    X(int Executor<M>::cb(EZ_ENTRY_PARAMS))
// clang-format on
#define EZ_EXTERN(declaration) extern template declaration;
EZ_ENTRIES(EZ_EXTERN, Z80)
EZ_ENTRIES(EZ_EXTERN, ADL)
EZ_ENTRIES(EZ_EXTERN, SIS)
EZ_ENTRIES(EZ_EXTERN, LIS)
EZ_ENTRIES(EZ_EXTERN, SIL)
EZ_ENTRIES(EZ_EXTERN, LIL)
EZ_ENTRIES(EZ_EXTERN, DIRECT_Z80)
EZ_ENTRIES(EZ_EXTERN, DIRECT_ADL)
EZ_SUFFIX_ENTRIES(EZ_EXTERN, SIS)
EZ_SUFFIX_ENTRIES(EZ_EXTERN, LIS)
EZ_SUFFIX_ENTRIES(EZ_EXTERN, SIL)
EZ_SUFFIX_ENTRIES(EZ_EXTERN, LIL)
extern template int run_checked<false>(Core &);
extern template int run_checked<true>(Core &);
#undef EZ_EXTERN

#pragma GCC visibility pop
}  // namespace ez80::detail

#endif
