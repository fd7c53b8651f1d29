// The interpreter's instructions, by page: each opcode's code is a member
// template instantiated for that opcode alone, in which its fields are
// constants and only its own branch is compiled (each branch names the
// cells it serves). The DD/FD pages are the main page with IX or IY in
// place of HL, the DD/FD CB pages the CB page. Internal to the core; the
// pages that select them are in pages.h.
#ifndef EZ80_INSTRUCTIONS_H
#define EZ80_INSTRUCTIONS_H

#include <utility>

#include "executor.h"

namespace ez80::detail {
#pragma GCC visibility push(hidden)

// The eZ80's word loads through (HL) on the ED page and through (IX+d) /
// (IY+d) on the DD/FD pages: column 7 of rows 0-3, 31 and 3E.
constexpr bool pair_load_cell(unsigned op) { return op < 0x40 && ((op & 7) == 7 || op == 0x31 || op == 0x3E); }
// Main-page cells with a form behind DD/FD: those naming HL, H, L or (HL)
// (HALT aside), and the word loads.
constexpr bool has_index_form(unsigned op) {
    const unsigned y = (op >> 3) & 7, z = op & 7;
    const bool hl_y = y >= 4 && y <= 6, hl_z = z >= 4 && z <= 6;
    if (op < 0x40)
        return pair_load_cell(op) || (op & 0xCF) == 0x09 || op == 0x21 || op == 0x22 || op == 0x23 || op == 0x2A ||
               op == 0x2B || (hl_y && hl_z);
    if (op < 0x80) return op != 0x76 && (hl_y || hl_z);
    if (op < 0xC0) return hl_z;
    return op == 0xCB || op == 0xE1 || op == 0xE3 || op == 0xE5 || op == 0xE9 || op == 0xF9;
}

// The ED page's block instructions: A0-A4, A8-AC, 82-84 and 8A-8C run once;
// the same columns of rows B and 9, and C2, C3, CA, CB, repeat.
enum BlockKind { NOT_BLOCK, ONCE, REPEATS };
constexpr BlockKind block_kind(unsigned op) {
    const unsigned z = op & 7;
    if (((op & 0xE0) == 0xA0 && z <= 4) || ((op & 0xE0) == 0x80 && z >= 2 && z <= 4))
        return (op & 0x10) ? REPEATS : ONCE;
    return (op & 0xF6) == 0xC2 ? REPEATS : NOT_BLOCK;
}

// One branch of an opcode's code, for the cells that meet cond.
#define EZ_OP(cond) else if constexpr (cond)
// The executor's fields, for an entry point.
#define EZ_ARGS core, pc, fetched, ip

// ---- CB page and the DD/FD CB pages ------------------------------------
// d: the displacement of (IX+d) / (IY+d), 0 for (HL). The index pages
// have only the memory forms.
template <unsigned Mode> template <int Index, int OP> EZ_INLINE int Executor<Mode>::cb_(uint32_t d) {
    constexpr int r = OP & 7, k = (OP >> 3) & 7, g = OP >> 6;
    if constexpr ((g == 0 && k == 6) || (Index != HL && r != 6)) {
        return trap(EZ_ARGS);  // no SLL on the eZ80, no register copies behind DD/FD
    } else {
        uint8_t v;
        if constexpr (r == 6)
            v = rdm(reg16<Index>() + d);
        else
            v = reg8<HL, r>();
        if constexpr (g == 1) {
            bit(s, k, v);
            return finish();
        } else {
            if constexpr (g == 0)
                v = rot(s, k, v);
            else if constexpr (g == 2)
                v = uint8_t(v & ~(1 << k));
            else
                v = uint8_t(v | (1 << k));
            if constexpr (r == 6) {
                wrm(reg16<Index>() + d, v);
                cycles += 1;
            } else {
                reg8<HL, r>() = v;
            }
            return finish();
        }
    }
}

// ---- block instructions ------------------------------------------------
// One iteration; returns true when a repeating form wants another.
template <unsigned Mode> template <int OP> bool Executor<Mode>::block() {
    constexpr uint32_t dir = (OP & 0x08) ? uint32_t(-1) : 1u;
    auto ioflags = [this](bool z, uint8_t v) {
        s.f = uint8_t((s.f & ~(FZ | FN)) | (z ? FZ : 0) | (v & 0x80 ? FN : 0));
    };
    auto bdec = [this](uint8_t v) {  // B-- for the *M forms, flags as DEC B
        uint8_t b = hi(s.bc), r = uint8_t(b - 1);
        hi(s.bc) = r;
        s.f = uint8_t(flag_table.sz[r] | ((b & 0x0F) == 0 ? FH : 0) | (b == 0x80 ? FPV : 0) | (b == 0 ? FC : 0) |
                      (v & 0x80 ? FN : 0));
        return r != 0;
    };
    auto bcdec = [this]() {
        put(s.bc, s.bc - 1);
        return get(s.bc) != 0;
    };
    if constexpr ((OP & 0xE7) == 0xA0) {  // LDI LDD LDIR LDDR
        uint8_t v = rdm(s.hl);
        wrm(s.de, v);
        put(s.hl, s.hl + dir);
        put(s.de, s.de + dir);
        bool more = bcdec();
        s.f = uint8_t((s.f & (FS | FZ | FC)) | (more ? FPV : 0));
        cycles += 1;
        return more;
    } else if constexpr ((OP & 0xE7) == 0xA1) {  // CPI CPD CPIR CPDR
        uint8_t v = rdm(s.hl);
        unsigned a = s.a, r = a - v;
        put(s.hl, s.hl + dir);
        bool more = bcdec();
        s.f = uint8_t((s.f & FC) | FN | flag_table.sz[r & 0xFF] | ((a ^ v ^ r) & FH) | (more ? FPV : 0));
        if (OP & 0x10) cycles += 2;
        return more && (r & 0xFF) != 0;
    } else if constexpr ((OP & 0xE7) == 0xA2) {  // INI IND INIR INDR
        uint8_t v = in(s.bc);
        wrm(s.hl, v);
        put(s.hl, s.hl + dir);
        uint8_t b = --hi(s.bc);
        ioflags(b == 0, v);
        cycles += 1;
        return b != 0;
    } else if constexpr ((OP & 0xE7) == 0xA3) {  // OUTI OUTD OTIR OTDR
        uint8_t v = rdm(s.hl);
        uint8_t b = --hi(s.bc);
        out(s.bc, v);
        put(s.hl, s.hl + dir);
        ioflags(b == 0, v);
        cycles += 1;
        return b != 0;
    } else if constexpr (OP == 0x84 || OP == 0x8C) {  // INI2 IND2
        uint8_t v = in(s.bc);
        wrm(s.hl, v);
        lo(s.bc) = uint8_t(lo(s.bc) + dir);
        put(s.hl, s.hl + dir);
        uint8_t b = --hi(s.bc);
        ioflags(b == 0, v);
        cycles += 1;
        return false;
    } else if constexpr (OP == 0xA4 || OP == 0xAC) {  // OUTI2 OUTD2
        uint8_t v = rdm(s.hl);
        uint8_t b = --hi(s.bc);
        out(s.bc, v);
        lo(s.bc) = uint8_t(lo(s.bc) + dir);
        put(s.hl, s.hl + dir);
        ioflags(b == 0, v);
        cycles += 1;
        return false;
    } else if constexpr (OP == 0x94 || OP == 0x9C || OP == 0xC2 || OP == 0xCA) {
        // INI2R IND2R (port DE, stepped) / INIRX INDRX (port DE, fixed)
        uint8_t v = in(s.de);
        wrm(s.hl, v);
        if (OP == 0x94 || OP == 0x9C) put(s.de, s.de + dir);
        put(s.hl, s.hl + dir);
        bool more = bcdec();
        ioflags(!more, v);
        cycles += 1;
        return more;
    } else if constexpr (OP == 0xB4 || OP == 0xBC || OP == 0xC3 || OP == 0xCB) {
        // OTI2R OTD2R / OTIRX OTDRX
        uint8_t v = rdm(s.hl);
        out(s.de, v);
        if (OP == 0xB4 || OP == 0xBC) put(s.de, s.de + dir);
        put(s.hl, s.hl + dir);
        bool more = bcdec();
        ioflags(!more, v);
        cycles += 1;
        return more;
    } else if constexpr ((OP & 0xE7) == 0x82) {  // INIM INDM INIMR INDMR
        uint8_t v = in(lo(s.bc));
        wrm(s.hl, v);
        lo(s.bc) = uint8_t(lo(s.bc) + dir);
        put(s.hl, s.hl + dir);
        cycles += 1;
        return bdec(v);
    } else {  // OTIM OTDM OTIMR OTDMR
        static_assert((OP & 0xE7) == 0x83, "block opcode");
        uint8_t v = rdm(s.hl);
        out(lo(s.bc), v);
        lo(s.bc) = uint8_t(lo(s.bc) + dir);
        put(s.hl, s.hl + dir);
        cycles += 1;
        return bdec(v);
    }
}

// First iteration of a repeating form: if it goes on, PC stays on the
// instruction and the repeat is recorded for the following steps.
template <unsigned Mode> template <int OP> void Executor<Mode>::block_first() {
    if (block<OP>()) {
        pc = s.pc;  // still the first byte of the instruction
        s.rep_op = OP;
        s.rep_mode = uint8_t(Mode & ~MDIRECT);
        s.rep_pc = s.pc;
    }
}
template <unsigned Mode> template <int OP> EZ_INLINE bool Executor<Mode>::block_again() {
    if constexpr (block_kind(OP) == REPEATS)
        return block<OP>();
    else
        return false;  // a host may have written rep_op
}

// ---- ED page -----------------------------------------------------------
template <unsigned Mode> template <int OP> EZ_INLINE int Executor<Mode>::ed_() {
    constexpr unsigned op = unsigned(OP);
    constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1;
    if constexpr (block_kind(op) == ONCE) block<OP>();
    EZ_OP(block_kind(op) == REPEATS) block_first<OP>();
    EZ_OP(pair_load_cell(op)) pair_load<OP, IX>(s.hl);
    EZ_OP(op < 0x40 && z == 0 && y != 6) {  // IN0 r,(n)
        uint8_t v = in(fetch());
        s.f = uint8_t((s.f & FC) | flag_table.szp[v]);
        reg8<HL, y>() = v;
    }
    EZ_OP(op < 0x40 && z == 1 && y != 6) out(fetch(), reg8<HL, y>());  // OUT0 (n),r
    EZ_OP(op < 0x40 && z == 4) tst(s, get8<HL, y>());
    EZ_OP((op & 0xCE) == 0x02) {  // LEA rr,IX+d / LEA rr,IY+d
        constexpr int from = (op & 1) ? IY : IX;
        put(reg16 < p == SP ? from : p > (), displaced<from>());
    }
    EZ_OP(op == 0x54) put(s.ix, displaced<IY>());
    EZ_OP(op == 0x55) put(s.iy, displaced<IX>());
    EZ_OP(op == 0x65) push(get(displaced<IX>()));  // PEA
    EZ_OP(op == 0x66) push(get(displaced<IY>()));
    EZ_OP((op & 0xC7) == 0x40 && y != 6) {  // IN r,(BC)
        uint8_t v = in(s.bc);
        s.f = uint8_t((s.f & FC) | flag_table.szp[v]);
        reg8<HL, y>() = v;
    }
    EZ_OP((op & 0xC7) == 0x41 && y != 6) out(s.bc, reg8<HL, y>());
    EZ_OP((op & 0xCF) == 0x42) sbcw(pair<p, HL>());
    EZ_OP((op & 0xCF) == 0x4A) adcw(pair<p, HL>());
    EZ_OP((op & 0xCF) == 0x43) wrw(imm(), pair<p, HL>());
    EZ_OP((op & 0xCF) == 0x4B) set_pair<p, HL>(rdw(imm()));
    EZ_OP((op & 0xCF) == 0x4C) {  // MLT
        uint32_t v = pair<p, HL>();
        set_pair<p, HL>(((v >> 8) & 0xFF) * (v & 0xFF));
        cycles += 4;
    }
    EZ_OP(op == 0x44) {  // NEG
        uint8_t v = s.a;
        s.a = 0;
        alu<2>(s, v);
    }
    EZ_OP(op == 0x45) {  // RETN
        ret();
        s.ief1 = s.ief2;
    }
    EZ_OP(op == 0x4D) ret();  // RETI
    EZ_OP(op == 0x46) s.im = 0;
    EZ_OP(op == 0x56) s.im = 1;
    EZ_OP(op == 0x5E) s.im = 2;
    EZ_OP(op == 0x47) s.i = uint16_t((s.i & 0xFF00) | s.a);
    EZ_OP(op == 0x4F) s.set_R(s.a);
    EZ_OP(op == 0x57 || op == 0x5F) {  // LD A,I / LD A,R
        s.a = op == 0x57 ? uint8_t(s.i) : s.R();
        s.f = uint8_t((s.f & FC) | flag_table.sz[s.a] | (s.ief2 ? FPV : 0));
    }
    EZ_OP(op == 0x64) tst(s, fetch());
    EZ_OP(op == 0x74) {  // TSTIO: the port byte against n, A is not involved
        uint8_t n = fetch();
        s.f = uint8_t(flag_table.szp[in(lo(s.bc)) & n] | FH);
    }
    EZ_OP(op == 0x67) {  // RRD
        uint8_t v = rdm(s.hl);
        wrm(s.hl, uint8_t(s.a << 4 | v >> 4));
        s.a = uint8_t((s.a & 0xF0) | (v & 0x0F));
        s.f = uint8_t((s.f & FC) | flag_table.szp[s.a]);
        cycles += 1;
    }
    EZ_OP(op == 0x6F) {  // RLD
        uint8_t v = rdm(s.hl);
        wrm(s.hl, uint8_t(v << 4 | (s.a & 0x0F)));
        s.a = uint8_t((s.a & 0xF0) | (v >> 4));
        s.f = uint8_t((s.f & FC) | flag_table.szp[s.a]);
        cycles += 1;
    }
    EZ_OP(op == 0x6D) {  // LD MB,A: only ADL mode may move the Z80-mode window
        if (adl()) {
            s.mbase = s.a;
            mb = uint32_t(s.a) << 16;
            load_banks();
        }
    }
    EZ_OP(op == 0x6E) s.a = s.mbase;
    EZ_OP(op == 0x76) s.halted = 2;  // SLP
    EZ_OP(op == 0x7D) s.madl = 1;
    EZ_OP(op == 0x7E) s.madl = 0;
    EZ_OP(op == 0xC7) s.i = uint16_t(s.hl);
    EZ_OP(op == 0xD7) s.hl = uint32_t(s.mbase) << 16 | s.i;
    else return trap(EZ_ARGS);
    return finish();
}

// LD rr,(a) and LD (a),rr: the ED page with a = HL and Self = IX, the
// index pages with a = IX+d / IY+d and their own register as Self.
// Column 7 names BC, DE, HL and Self, cells 31 and 3E the other index
// register.
template <unsigned Mode> template <int OP, int Self> EZ_INLINE void Executor<Mode>::pair_load(uint32_t a) {
    constexpr int other = Self == IX ? IY : IX, p = OP >> 4;
    constexpr int reg = (OP & 7) == 7 ? (p == SP ? Self : p) : other;
    constexpr bool load = (OP & 7) == 7 ? (OP & 8) == 0 : OP == 0x31;
    if constexpr (load)
        put(reg16<reg>(), rdw(a));
    else
        wrw(a, get(reg16<reg>()));
}

// ---- main page and the DD/FD pages -------------------------------------
template <unsigned Mode> template <unsigned N> inline int Executor<Mode>::suffixed() {
    if constexpr (SUFFIXED)
        return trap(EZ_ARGS);  // a second suffix byte
    else
        return Executor<N>::run(core, pc, fetched, nullptr);
}

// Index: HL for the main page, IX or IY for the DD or FD page, where a
// cell without an index form traps.
template <unsigned Mode> template <int Index, int OP> EZ_INLINE int Executor<Mode>::main_() {
    constexpr unsigned op = unsigned(OP);
    constexpr int y = (op >> 3) & 7, z = op & 7, p = y >> 1;
    constexpr bool main_page = Index == HL;
    if constexpr (!main_page && !has_index_form(op)) return trap(EZ_ARGS);
    EZ_OP(!main_page && pair_load_cell(op)) pair_load<OP, Index>(displaced<Index>());
    EZ_OP(op == 0x00) {}
    EZ_OP((op & 0xCF) == 0x01) set_pair<p, Index>(imm());
    EZ_OP(op == 0x02) wrm(s.bc, s.a);
    EZ_OP(op == 0x12) wrm(s.de, s.a);
    EZ_OP(op == 0x0A) s.a = rdm(s.bc);
    EZ_OP(op == 0x1A) s.a = rdm(s.de);
    EZ_OP((op & 0xCF) == 0x03) set_pair<p, Index>(pair<p, Index>() + 1);
    EZ_OP((op & 0xCF) == 0x0B) set_pair<p, Index>(pair<p, Index>() - 1);
    EZ_OP((op & 0xC7) == 0x04) {  // INC r
        if constexpr (y == 6) {
            const uint32_t d = displacement<Index>();
            wrm(reg16<Index>() + d, inc8(s, rdm(reg16<Index>() + d)));
            cycles += 1;
        } else {
            reg8<Index, y>() = inc8(s, reg8<Index, y>());
        }
    }
    EZ_OP((op & 0xC7) == 0x05) {  // DEC r
        if constexpr (y == 6) {
            const uint32_t d = displacement<Index>();
            wrm(reg16<Index>() + d, dec8(s, rdm(reg16<Index>() + d)));
            cycles += 1;
        } else {
            reg8<Index, y>() = dec8(s, reg8<Index, y>());
        }
    }
    EZ_OP((op & 0xC7) == 0x06) {  // LD r,n
        if constexpr (y == 6) {
            const uint32_t d = displacement<Index>();
            wrm(reg16<Index>() + d, fetch());
        } else {
            reg8<Index, y>() = fetch();
        }
    }
    EZ_OP(op == 0x07) {  // RLCA
        uint8_t c = s.a >> 7;
        s.a = uint8_t(s.a << 1 | c);
        s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
    }
    EZ_OP(op == 0x0F) {  // RRCA
        uint8_t c = s.a & 1;
        s.a = uint8_t(s.a >> 1 | c << 7);
        s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
    }
    EZ_OP(op == 0x17) {  // RLA
        uint8_t c = s.a >> 7;
        s.a = uint8_t(s.a << 1 | (s.f & FC));
        s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
    }
    EZ_OP(op == 0x1F) {  // RRA
        uint8_t c = s.a & 1;
        s.a = uint8_t(s.a >> 1 | (s.f & FC) << 7);
        s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
    }
    EZ_OP(op == 0x08) {
        std::swap(s.a, s.a2);
        std::swap(s.f, s.f2);
    }
    EZ_OP((op & 0xCF) == 0x09) addw(reg16<Index>(), pair<p, Index>());
    EZ_OP(op == 0x10) {  // DJNZ
        int8_t d = disp();
        if (--hi(s.bc)) {
            jr(d);
            cycles += 2;
        }
    }
    EZ_OP(op == 0x18) {
        jr(disp());
        cycles += 1;
    }
    EZ_OP((op & 0xE7) == 0x20) {  // JR cc
        int8_t d = disp();
        if (cond(s, y & 3)) {
            jr(d);
            cycles += 1;
        }
    }
    EZ_OP(op == 0x22) wrw(imm(), get(reg16<Index>()));
    EZ_OP(op == 0x2A) put(reg16<Index>(), rdw(imm()));
    EZ_OP(op == 0x32) wrm(imm(), s.a);
    EZ_OP(op == 0x3A) s.a = rdm(imm());
    EZ_OP(op == 0x27) daa(s);
    EZ_OP(op == 0x2F) {
        s.a = uint8_t(~s.a);
        s.f = uint8_t((s.f & (FS | FZ | FPV | FC)) | FH | FN);
    }
    EZ_OP(op == 0x37) s.f = uint8_t((s.f & (FS | FZ | FPV)) | FC);
    EZ_OP(op == 0x3F) s.f = uint8_t((s.f & (FS | FZ | FPV)) | ((s.f & FC) ? FH : FC));
    // LD r,r' (40, 49, 52 and 5B are the suffixes, 76 is HALT)
    EZ_OP(op == 0x40) return suffixed<MSUFFIX>();
    EZ_OP(op == 0x49) return suffixed<MSUFFIX | ML>();
    EZ_OP(op == 0x52) return suffixed<MSUFFIX | MIL>();
    EZ_OP(op == 0x5B) return suffixed<MSUFFIX | ML | MIL>();
    EZ_OP(op == 0x76) s.halted = 1;
    EZ_OP((op & 0xC0) == 0x40) {  // beside (IX+d), H and L are themselves
        if constexpr (y == 6)
            wrm(displaced<Index>(), reg8<HL, z>());
        else if constexpr (z == 6)
            reg8<HL, y>() = rdm(displaced<Index>());
        else
            reg8<Index, y>() = reg8<Index, z>();
    }
    EZ_OP((op & 0xC0) == 0x80) alu<y>(s, get8<Index, z>());
    EZ_OP((op & 0xC7) == 0xC6) alu<y>(s, fetch());
    EZ_OP((op & 0xC7) == 0xC0) {  // RET cc
        if (cond(s, y)) {
            ret();
            cycles += 1;
        }
    }
    EZ_OP(op == 0xC9) ret();
    EZ_OP(op == 0xF1) {
        uint32_t v = pop();
        s.f = uint8_t(v);
        s.a = uint8_t(v >> 8);
    }
    EZ_OP((op & 0xCF) == 0xC1) put(pair_reg<p, Index>(), pop());
    EZ_OP(op == 0xF5) push(uint32_t(s.a) << 8 | s.f);
    EZ_OP((op & 0xCF) == 0xC5) push(pair<p, Index>());
    EZ_OP((op & 0xC7) == 0xC2) {  // JP cc
        uint32_t t = imm();
        if (cond(s, y)) jp(t);
    }
    EZ_OP(op == 0xC3) jp(imm());
    EZ_OP((op & 0xC7) == 0xC4) {  // CALL cc
        uint32_t t = imm();
        if (cond(s, y)) call(t);
    }
    EZ_OP(op == 0xCD) call(imm());
    EZ_OP((op & 0xC7) == 0xC7) rst(op & 0x38);
    EZ_OP(op == 0xCB && main_page) return cb_entry();
    EZ_OP(op == 0xCB) return index_cb<Index>(EZ_ARGS);
    // Directly fetched code jumps through the index and ED pages'
    // handler tables, as through the CB page's; a prefix after a prefix
    // runs the page inline.
    EZ_OP(op == 0xDD && DIRECT && main_page) return next(ix_handlers[L].h);
    EZ_OP(op == 0xFD && DIRECT && main_page) return next(iy_handlers[L].h);
    EZ_OP(op == 0xDD && DIRECT) return index_page<IX>();
    EZ_OP(op == 0xFD && DIRECT) return index_page<IY>();
    EZ_OP(op == 0xDD) return index<IX>(EZ_ARGS);
    EZ_OP(op == 0xFD) return index<IY>(EZ_ARGS);
    EZ_OP(op == 0xED && DIRECT && main_page) return next(ed_handlers[L].h);
    EZ_OP(op == 0xED) return ed(EZ_ARGS);
    EZ_OP(op == 0xD3) {
        uint8_t n = fetch();
        out(uint32_t(s.a) << 8 | n, s.a);
    }
    EZ_OP(op == 0xDB) {
        uint8_t n = fetch();
        s.a = in(uint32_t(s.a) << 8 | n);
    }
    EZ_OP(op == 0xD9) {
        std::swap(s.bc, s.bc2);
        std::swap(s.de, s.de2);
        std::swap(s.hl, s.hl2);
    }
    EZ_OP(op == 0xEB) std::swap(s.de, s.hl);
    EZ_OP(op == 0xE3) {
        uint32_t v = rdw(sp());
        wrw(sp(), get(reg16<Index>()));
        put(reg16<Index>(), v);
    }
    EZ_OP(op == 0xE9) {
        if constexpr (SUFFIXED) s.adl = L;
        pc = L ? (reg16<Index>() & M24) : (reg16<Index>() & 0xFFFF);
        cycles += 2;
    }
    EZ_OP(op == 0xF9) setsp(get(reg16<Index>()));
    EZ_OP(op == 0xF3) s.ief1 = s.ief2 = 0;
    EZ_OP(op == 0xFB) {
        s.ief1 = s.ief2 = 1;
        s.ei_delay = 1;
    }
    else static_assert(OP < 0, "every main-page opcode has a branch");
    return finish();
}

#pragma GCC visibility pop
}  // namespace ez80::detail

#endif
