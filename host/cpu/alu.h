// The interpreter's arithmetic: what every instruction that computes makes
// of A, F and its operands. Internal to the core (executor.h).
#ifndef EZ80_ALU_H
#define EZ80_ALU_H

#include "ez80.h"

#define EZ_INLINE __attribute__((always_inline)) inline

namespace ez80::detail {
#pragma GCC visibility push(hidden)

constexpr uint32_t M24 = 0xFFFFFF;

constexpr uint8_t FC = FLAG_C, FN = FLAG_N, FPV = FLAG_PV, FH = FLAG_H, FZ = FLAG_Z, FS = FLAG_S;

struct FlagTables {
    uint8_t sz[256];
    uint8_t szp[256];
};

constexpr FlagTables make_tables() {
    FlagTables t{};
    for (int v = 0; v < 256; ++v) {
        int p = 0;
        for (int b = 0; b < 8; ++b) p ^= (v >> b) & 1;
        t.sz[v] = uint8_t((v & 0x80) | (v == 0 ? FZ : 0));
        t.szp[v] = uint8_t(t.sz[v] | (p ? 0 : FPV));
    }
    return t;
}

inline constexpr FlagTables flag_table = make_tables();

// Condition field cc of JP, JR, CALL and RET.
EZ_INLINE bool cond(const State &s, int cc) {
    switch (cc) {
    case 0: return !(s.f & FZ);
    case 1: return (s.f & FZ) != 0;
    case 2: return !(s.f & FC);
    case 3: return (s.f & FC) != 0;
    case 4: return !(s.f & FPV);
    case 5: return (s.f & FPV) != 0;
    case 6: return !(s.f & FS);
    default: return (s.f & FS) != 0;
    }
}

// ADD ADC SUB SBC AND XOR OR CP, by the opcode field y.
template <int OP> EZ_INLINE void alu(State &s, uint8_t v) {
    unsigned a = s.a, r;
    if constexpr (OP == 0 || OP == 1) {  // ADD, ADC
        r = a + v + (OP == 1 ? (s.f & FC) : 0);
        s.f = uint8_t(flag_table.sz[r & 0xFF] | ((a ^ v ^ r) & FH) | (((a ^ ~unsigned(v)) & (a ^ r) & 0x80) >> 5) |
                      ((r >> 8) & 1));
        s.a = uint8_t(r);
    } else if constexpr (OP == 2 || OP == 3 || OP == 7) {  // SUB, SBC, CP
        r = a - v - (OP == 3 ? (s.f & FC) : 0);
        s.f = uint8_t(flag_table.sz[r & 0xFF] | ((a ^ v ^ r) & FH) | (((a ^ v) & (a ^ r) & 0x80) >> 5) | FN |
                      ((r >> 8) & 1));
        if (OP != 7) s.a = uint8_t(r);
    } else if constexpr (OP == 4) {  // AND
        s.a = uint8_t(a & v);
        s.f = uint8_t(flag_table.szp[s.a] | FH);
    } else if constexpr (OP == 5) {  // XOR
        s.a = uint8_t(a ^ v);
        s.f = flag_table.szp[s.a];
    } else {  // OR
        s.a = uint8_t(a | v);
        s.f = flag_table.szp[s.a];
    }
}

EZ_INLINE uint8_t inc8(State &s, uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    s.f = uint8_t((s.f & FC) | flag_table.sz[r] | ((r & 0x0F) == 0 ? FH : 0) | (r == 0x80 ? FPV : 0));
    return r;
}

EZ_INLINE uint8_t dec8(State &s, uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    s.f = uint8_t((s.f & FC) | FN | flag_table.sz[r] | ((v & 0x0F) == 0 ? FH : 0) | (v == 0x80 ? FPV : 0));
    return r;
}

EZ_INLINE void tst(State &s, uint8_t v) { s.f = uint8_t(flag_table.szp[s.a & v] | FH); }

// ADD rr,v of width L: H from bit 11, C from the top bit, S Z P/V kept.
// The word ALU returns the result before the width rule (Executor::put).
template <bool L> EZ_INLINE uint32_t add_word(State &s, uint32_t a, uint32_t v) {
    uint32_t r = a + v;
    s.f = uint8_t((s.f & (FS | FZ | FPV)) | (((a ^ v ^ r) >> 8) & FH) | ((r >> (L ? 24 : 16)) & 1));
    return r;
}

template <bool L> EZ_INLINE uint32_t adc_word(State &s, uint32_t a, uint32_t v) {
    uint32_t r = a + v + (s.f & FC);
    constexpr int top = L ? 23 : 15;
    constexpr uint32_t mask = L ? M24 : 0xFFFF;
    s.f = uint8_t(((r >> (top - 7)) & FS) | ((r & mask) == 0 ? FZ : 0) | (((a ^ v ^ r) >> 8) & FH) |
                  ((((a ^ ~v) & (a ^ r)) >> top & 1) << 2) | ((r >> (top + 1)) & 1));
    return r;
}

template <bool L> EZ_INLINE uint32_t sbc_word(State &s, uint32_t a, uint32_t v) {
    uint32_t r = a - v - (s.f & FC);
    constexpr int top = L ? 23 : 15;
    constexpr uint32_t mask = L ? M24 : 0xFFFF;
    s.f = uint8_t(((r >> (top - 7)) & FS) | ((r & mask) == 0 ? FZ : 0) | (((a ^ v ^ r) >> 8) & FH) |
                  ((((a ^ v) & (a ^ r)) >> top & 1) << 2) | FN | ((r >> (top + 1)) & 1));
    return r;
}

inline void daa(State &s) {
    uint8_t a = s.a, f = s.f, c = f & FC, h;
    unsigned d = 0;
    if ((f & FH) || (a & 0x0F) > 9) d = 0x06;
    if (c || a > 0x99) {
        d |= 0x60;
        c = FC;
    }
    if (f & FN) {
        h = ((f & FH) && (a & 0x0F) < 6) ? FH : 0;
        a = uint8_t(a - d);
    } else {
        h = (a & 0x0F) > 9 ? FH : 0;
        a = uint8_t(a + d);
    }
    s.a = a;
    s.f = uint8_t(flag_table.szp[a] | h | c | (f & FN));
}

// RLC RRC RL RR SLA SRA SRL, by the CB page's field y (6, SLL, traps).
EZ_INLINE uint8_t rot(State &s, int k, uint8_t v) {
    uint8_t c;
    switch (k) {
    case 0:
        c = v >> 7;
        v = uint8_t(v << 1 | c);
        break;  // RLC
    case 1:
        c = v & 1;
        v = uint8_t(v >> 1 | c << 7);
        break;  // RRC
    case 2:
        c = v >> 7;
        v = uint8_t(v << 1 | (s.f & FC));
        break;  // RL
    case 3:
        c = v & 1;
        v = uint8_t(v >> 1 | (s.f & FC) << 7);
        break;  // RR
    case 4:
        c = v >> 7;
        v = uint8_t(v << 1);
        break;  // SLA
    case 5:
        c = v & 1;
        v = uint8_t(v >> 1 | (v & 0x80));
        break;  // SRA
    default:
        c = v & 1;
        v = uint8_t(v >> 1);
        break;  // SRL
    }
    s.f = uint8_t(flag_table.szp[v] | c);
    return v;
}

EZ_INLINE void bit(State &s, int b, uint8_t v) {
    s.f = uint8_t((s.f & FC) | FH | ((v >> b) & 1 ? (b == 7 ? FS : 0) : (FZ | FPV)));
}

#pragma GCC visibility pop
}  // namespace ez80::detail

#endif
