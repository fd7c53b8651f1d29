// Paged external memory: serves memory accesses from pages the host owns and
// hands everything else to the host's fall-back handler of the entry.
#ifdef _WIN32
#define MEMTILE_API __declspec(dllexport)
#else
#define MEMTILE_API __attribute__((visibility("default")))
#endif
#include "memtile.h"

#define MEMTILE_EXPORT extern "C" MEMTILE_API

namespace {

// The one page block; static storage, so it is all zero at load.
eZ80pages pages;

inline int fall_back(unsigned entry, int address, int data, int kind) {
    const memtile_access_fn fn = pages.fallback[entry];
    return fn ? fn(address, data, kind) : 0;
}

}  // namespace

MEMTILE_EXPORT eZ80pages *get_eZ80pages(void) { return &pages; }

MEMTILE_EXPORT int eZ80memaccess(int address, int data, int kind) {
    const uint32_t k = uint32_t(kind);
    // Bit 31 marks a chip-select tag; bits 25..24 then name the chip select.
    // Without the tag the mask is 0 and the default entry serves. The hints
    // below keep a served read in one straight run: it is the hottest case.
    const unsigned entry = (((k >> 24) & 3) + 1) & (0u - (k >> 31));
    if (__builtin_expect(k & 2, 0)) return fall_back(entry, address, data, kind);

    // Every field is read afresh: the host may switch banks between accesses.
    const uint32_t size = pages.size[entry];
    uint8_t *const *const table = pages.table[entry];
    if (__builtin_expect(size == 0 || !table, 0)) return fall_back(entry, address, data, kind);

    // Power-of-two sizes (the usual case) split the address with a shift and
    // a mask, which gives the same quotient and remainder as the division.
    const uint32_t a = uint32_t(address);
    uint32_t index, offset;
    if (__builtin_expect((size & (size - 1)) == 0, 1)) {
        index = a >> __builtin_ctz(size);
        offset = a & (size - 1);
    } else {
        index = a / size;
        offset = a % size;
    }
    uint8_t *const page = table[index];
    if (__builtin_expect(!page, 0)) return fall_back(entry, address, data, kind);
    if (__builtin_expect(!(k & 1), 0)) {
        page[offset] = uint8_t(data);
        return 0;
    }
    return page[offset];
}
