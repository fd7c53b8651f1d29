/*
 * Builds, once, the table of opcode cells where the eZ80 in Z80 mode differs from a Z80, each
 * entry pairing a page with a predicate over the opcode byte. The predicates either look the byte
 * up in small static arrays or test its bits. ed_defined joins the shared set with the eZ80-only
 * set, and ed_only and ed_undefined are derived from it, so the three ED entries never overlap.
 * Lookups scan the list in order and return the first entry whose page and predicate match. The
 * zexdoc group names are collected from the same list.
 */
#include "z80_differences.h"

#include <algorithm>
#include <iterator>

namespace ez80test {
namespace {

// N is deduced from the array reference, so callers pass the array itself; the search is linear.
template <size_t N> bool among(const uint8_t (&list)[N], uint8_t op) {
    return std::find(std::begin(list), std::end(list), op) != std::end(list);
}

// ED cells the Z80 documents and the eZ80 runs the same way.
bool ed_shared(uint8_t op) {
    static const uint8_t cells[] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
                                    0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B,
                                    0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6F,
                                    0x72, 0x73, 0x78, 0x79, 0x7A, 0x7B, 0xA0, 0xA1, 0xA2, 0xA3, 0xA8, 0xA9,
                                    0xAA, 0xAB, 0xB0, 0xB1, 0xB2, 0xB3, 0xB8, 0xB9, 0xBA, 0xBB};
    return among(cells, op);
}

// Every ED cell the eZ80 defines.
bool ed_defined(uint8_t op) {
    static const uint8_t cells[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x07, 0x08, 0x09, 0x0C, 0x0F, 0x10, 0x11, 0x12,
                                    0x13, 0x14, 0x17, 0x18, 0x19, 0x1C, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x27,
                                    0x28, 0x29, 0x2C, 0x2F, 0x31, 0x32, 0x33, 0x34, 0x37, 0x38, 0x39, 0x3C, 0x3E,
                                    0x3F, 0x4C, 0x54, 0x55, 0x5C, 0x64, 0x65, 0x66, 0x6C, 0x6D, 0x6E, 0x74, 0x76,
                                    0x7C, 0x7D, 0x7E, 0x82, 0x83, 0x84, 0x8A, 0x8B, 0x8C, 0x92, 0x93, 0x94, 0x9A,
                                    0x9B, 0x9C, 0xA4, 0xAC, 0xB4, 0xBC, 0xC2, 0xC3, 0xC7, 0xCA, 0xCB, 0xD7};
    return ed_shared(op) || among(cells, op);
}

bool ed_only(uint8_t op) { return ed_defined(op) && !ed_shared(op); }
bool ed_undefined(uint8_t op) { return !ed_defined(op); }
// The mask keeps bits 7, 6, 5, 2 and 1, leaving bits 0, 3 and 4 free. That matches exactly A2 A3
// AA AB B2 B3 BA BB, all of which are also in ed_shared.
bool ed_block_io(uint8_t op) { return (op & 0xE6) == 0xA2; }  // INI OUTI IND OUTD and repeats
bool ed_reti(uint8_t op) { return op == 0x4D; }

bool suffix(uint8_t op) { return op == 0x40 || op == 0x49 || op == 0x52 || op == 0x5B; }
bool sll(uint8_t op) { return op >= 0x30 && op <= 0x37; }

// eZ80 index cells with no Z80 counterpart: the word loads and stores.
bool index_only(uint8_t op) {
    static const uint8_t cells[] = {0x07, 0x0F, 0x17, 0x1F, 0x27, 0x2F, 0x31, 0x37, 0x3E, 0x3F};
    return among(cells, op);
}
// DD CB / FD CB is a page of its own, not a cell of the DD page.
bool index_undefined(uint8_t op) { return op != 0xCB && !index_cell(op); }
// Covers every cell whose low three bits are not 6; for example, 0x00 is covered and 0x06 is not.
// Because 0x36 & 7 == 6, it does not overlap index_cb_sll.
bool index_cb_copy(uint8_t op) { return (op & 7) != 6; }
bool index_cb_sll(uint8_t op) { return op == 0x36; }

// Bit 6 (Z) and bit 1 (N) of F, the only flags compared for the block I/O entry.
constexpr uint8_t kZN = 0x42;

std::vector<Z80Difference> make_list() {
    std::vector<Z80Difference> list = {
        {Page::Main, suffix, Unlike::Everything, 0,
         "40 49 52 5B are the mode suffixes .SIS .LIS .SIL .LIL, not LD B,B C,C D,D E,E "
         "(zexdoc's ld <bcdehla>,<bcdehla> follows them with NOPs and still passes)",
         nullptr},
        {Page::CB, sll, Unlike::Everything, 0, "CB 30-37, the Z80's undocumented SLL, is not in the eZ80 map: it traps",
         "shf/rot <b,c,d,e,h,l,(hl),a>"},
        {Page::ED, ed_only, Unlike::Everything, 0,
         "an eZ80 instruction (IN0, OUT0, TST, LEA, PEA, MLT, the word loads through HL, "
         "LD MB, SLP, STMIX, the new block I/O); the Z80 has a NEG, RETN or IM mirror or an "
         "8-state NOP there",
         nullptr},
        {Page::ED, ed_undefined, Unlike::Everything, 0,
         "undefined on the eZ80, where it traps: IN F,(C), OUT (C),0, the NEG/RETN/IM mirrors the "
         "eZ80 does not reuse, the Z80's ED NOPs",
         nullptr},
        {Page::ED, ed_block_io, Unlike::Flags, kZN,
         "INI IND OUTI OUTD and their repeats: the eZ80 sets Z and N only and leaves S, H, P/V "
         "and C alone, where the Z80 sets them from internal sums",
         nullptr},
        {Page::ED, ed_reti, Unlike::Enables, 0,
         "RETI on the eZ80 leaves IEF1 alone (RETN restores it from IEF2); the emulated Z80 "
         "restores it as RETN does",
         nullptr},
    };
    // Each prefix page gets its own entry because z80_difference matches the page exactly.
    for (Page page : {Page::DD, Page::FD}) {
        list.push_back({page, index_undefined, Unlike::Everything, 0,
                        "the prefix in front of an instruction without an index form: the eZ80 "
                        "traps, the Z80 ignores the prefix",
                        "ld <bcdexya>,<bcdexya>"});
        list.push_back({page, index_only, Unlike::Everything, 0,
                        "an eZ80 instruction (word loads and stores through (IX+d)/(IY+d)); the "
                        "Z80 ignores the prefix",
                        nullptr});
    }
    for (Page page : {Page::DDCB, Page::FDCB}) {
        list.push_back({page, index_cb_copy, Unlike::Everything, 0,
                        "the Z80's register-copy forms (RLC (IX+d),B ...) are not in the eZ80 "
                        "map: they trap",
                        nullptr});
        list.push_back({page, index_cb_sll, Unlike::Everything, 0, "SLL (IX+d) is not in the eZ80 map: it traps",
                        "shf/rot (<ix,iy>+1)"});
    }
    return list;
}

}  // namespace

// Decides the 0x40-0xBF rows arithmetically and the rest from the two tables.
bool index_cell(uint8_t op) {
    static const uint8_t low[] = {0x07, 0x09, 0x0F, 0x17, 0x19, 0x1F, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x29,
                                  0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x31, 0x34, 0x35, 0x36, 0x37, 0x39, 0x3E, 0x3F};
    static const uint8_t high[] = {0xCB, 0xE1, 0xE3, 0xE5, 0xE9, 0xF9};
    // For example, 0x66 gives dst=4 and src=6, so it is defined; 0x41 gives dst=0 and src=1, so it
    // is not.
    const int dst = (op >> 3) & 7, src = op & 7;
    if (op >= 0x40 && op < 0x80)  // LD with IXH, IXL or (IX+d) on either side
        return op != 0x76 && ((dst >= 4 && dst <= 6) || (src >= 4 && src <= 6));
    if (op >= 0x80 && op < 0xC0)  // ALU A,IXH / IXL / (IX+d)
        return src >= 4 && src <= 6;
    return op < 0x40 ? among(low, op) : among(high, op);
}

const std::vector<Z80Difference> &z80_differences() {
    // A function-local static, so it is built on the first call and the returned reference stays
    // valid for the rest of the program.
    static const std::vector<Z80Difference> list = make_list();
    return list;
}

const Z80Difference *z80_difference(Page page, uint8_t op) {
    // Returns the first match; no entry's order matters as long as the predicates for a page stay
    // disjoint.
    for (const Z80Difference &d : z80_differences())
        if (d.page == page && d.covers(op)) return &d;
    return nullptr;
}

uint8_t documented_flags(Page page, uint8_t op) {
    // On the CB pages, the 0x40-0x7F row (top bits 01) gets the narrower mask. For example, CB 46
    // gives 0x46 & 0xC0 == 0x40, so the result is 0x53 (Z, H, N, C) instead of 0xD7.
    const bool bit = (page == Page::CB || page == Page::DDCB || page == Page::FDCB) && (op & 0xC0) == 0x40;
    return bit ? 0x53 : 0xD7;
}

std::set<std::string> zexdoc_groups_expected_to_fail() {
    std::set<std::string> groups;
    for (const Z80Difference &d : z80_differences())
        if (d.zexdoc) groups.insert(d.zexdoc);
    return groups;
}

}  // namespace ez80test
