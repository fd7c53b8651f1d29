// The interpreter's pages, compiled in parts: the build compiles this file
// once for each part, with EZ80_PART set to its number, so that no
// translation unit holds more than one page of one mode (the whole core in
// one took minutes, and far longer under the sanitizers). Every entry point
// and handler lies in exactly one part.
#include "pages.h"

// The number of parts; the build reads it from here.
#define EZ80_PARTS 32

namespace ez80::detail {

#define EZ_DEFINE(declaration) template declaration;
// The pages that run through the handler, in mode M: the main page of a
// suffix (the unsuffixed ones are run_checked), with the traps that every
// page reaches; the DD and FD pages; the ED page with the block repeats;
// the DD/FD CB pages, and the CB page of a suffix (the unsuffixed main pages
// hold their own).
#define EZ_MAIN_PART(M) \
    EZ_DEFINE(int Executor<M>::run(EZ_ENTRY_PARAMS)) EZ_DEFINE(int Executor<M>::trap(EZ_ENTRY_PARAMS))
#define EZ_INDEX_PART(M) \
    EZ_DEFINE(int Executor<M>::index<IX>(EZ_ENTRY_PARAMS)) EZ_DEFINE(int Executor<M>::index<IY>(EZ_ENTRY_PARAMS))
#define EZ_ED_PART(M) \
    EZ_DEFINE(int Executor<M>::ed(EZ_ENTRY_PARAMS)) EZ_DEFINE(int Executor<M>::repeat(EZ_ENTRY_PARAMS))
#define EZ_INDEX_CB_PART(M)                                   \
    EZ_DEFINE(int Executor<M>::index_cb<IX>(EZ_ENTRY_PARAMS)) \
    EZ_DEFINE(int Executor<M>::index_cb<IY>(EZ_ENTRY_PARAMS))
#define EZ_CB_PART(M) EZ_DEFINE(int Executor<M>::cb(EZ_ENTRY_PARAMS)) EZ_INDEX_CB_PART(M)
// The handlers of one page of directly fetched code, in mode PART_MODE
// (tables.cpp holds the tables of their addresses).
#define EZ_MAIN_H(n) template int Executor<PART_MODE>::main_h<n>(Core &, uint32_t, const uint8_t *);
#define EZ_CB_H(n) template int Executor<PART_MODE>::cb_h<n>(Core &, uint32_t, const uint8_t *);
#define EZ_ED_H(n) template int Executor<PART_MODE>::ed_h<n>(Core &, uint32_t, const uint8_t *);
#define EZ_IX_H(n) template int Executor<PART_MODE>::index_h<IX, n>(Core &, uint32_t, const uint8_t *);
#define EZ_IY_H(n) template int Executor<PART_MODE>::index_h<IY, n>(Core &, uint32_t, const uint8_t *);

#if !defined(EZ80_PART) || EZ80_PART < 0 || EZ80_PART >= EZ80_PARTS
#error "pages.cpp is compiled once per part, with EZ80_PART from 0 to EZ80_PARTS - 1"

// Main pages.
#elif EZ80_PART == 0
template int run_checked<false>(Core &);
EZ_DEFINE(int Executor<Z80>::trap(EZ_ENTRY_PARAMS))
#elif EZ80_PART == 1
template int run_checked<true>(Core &);
EZ_DEFINE(int Executor<ADL>::trap(EZ_ENTRY_PARAMS))
#elif EZ80_PART == 2
EZ_MAIN_PART(SIS)
#elif EZ80_PART == 3
EZ_MAIN_PART(LIS)
#elif EZ80_PART == 4
EZ_MAIN_PART(SIL)
#elif EZ80_PART == 5
EZ_MAIN_PART(LIL)

// DD and FD pages.
#elif EZ80_PART == 6
EZ_INDEX_PART(Z80)
#elif EZ80_PART == 7
EZ_INDEX_PART(ADL)
#elif EZ80_PART == 8
EZ_INDEX_PART(SIS)
#elif EZ80_PART == 9
EZ_INDEX_PART(LIS)
#elif EZ80_PART == 10
EZ_INDEX_PART(SIL)
#elif EZ80_PART == 11
EZ_INDEX_PART(LIL)

// ED pages.
#elif EZ80_PART == 12
EZ_ED_PART(Z80)
#elif EZ80_PART == 13
EZ_ED_PART(ADL)
#elif EZ80_PART == 14
EZ_ED_PART(SIS)
#elif EZ80_PART == 15
EZ_ED_PART(LIS)
#elif EZ80_PART == 16
EZ_ED_PART(SIL)
#elif EZ80_PART == 17
EZ_ED_PART(LIL)

// CB pages.
#elif EZ80_PART == 18
EZ_INDEX_CB_PART(Z80)
#elif EZ80_PART == 19
EZ_INDEX_CB_PART(ADL)
#elif EZ80_PART == 20
EZ_CB_PART(SIS)
#elif EZ80_PART == 21
EZ_CB_PART(LIS)
#elif EZ80_PART == 22
EZ_CB_PART(SIL)
#elif EZ80_PART == 23
EZ_CB_PART(LIL)

// Directly fetched code: main pages (with their traps), DD and FD pages,
// ED pages (with the ED page entered after DD/FD), CB pages (with the
// DD/FD CB pages).
#elif EZ80_PART == 24
#define PART_MODE DIRECT_Z80
EZ_PAGE(EZ_MAIN_H)
EZ_DEFINE(int Executor<PART_MODE>::trap(EZ_ENTRY_PARAMS))
#elif EZ80_PART == 25
#define PART_MODE DIRECT_ADL
EZ_PAGE(EZ_MAIN_H)
EZ_DEFINE(int Executor<PART_MODE>::trap(EZ_ENTRY_PARAMS))
#elif EZ80_PART == 26
#define PART_MODE DIRECT_Z80
EZ_PAGE(EZ_IX_H)
EZ_PAGE(EZ_IY_H)
#elif EZ80_PART == 27
#define PART_MODE DIRECT_ADL
EZ_PAGE(EZ_IX_H)
EZ_PAGE(EZ_IY_H)
#elif EZ80_PART == 28
#define PART_MODE DIRECT_Z80
EZ_PAGE(EZ_ED_H)
EZ_DEFINE(int Executor<PART_MODE>::ed(EZ_ENTRY_PARAMS))
#elif EZ80_PART == 29
#define PART_MODE DIRECT_ADL
EZ_PAGE(EZ_ED_H)
EZ_DEFINE(int Executor<PART_MODE>::ed(EZ_ENTRY_PARAMS))
#elif EZ80_PART == 30
#define PART_MODE DIRECT_Z80
EZ_PAGE(EZ_CB_H)
EZ_INDEX_CB_PART(PART_MODE)
#elif EZ80_PART == 31
#define PART_MODE DIRECT_ADL
EZ_PAGE(EZ_CB_H)
EZ_INDEX_CB_PART(PART_MODE)
#endif

}  // namespace ez80::detail
