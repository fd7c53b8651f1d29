// eZ80 instruction interpreter.
//
// Decoding runs in an executor X<M> whose mode M is a template parameter, so
// that the width tests of the hot path fold away:
//   ML  - data width and addressing are 24-bit (.L)
//   MIL - immediates and absolute addresses are 3 bytes (.IL)
//   MSFX - the instruction carries a suffix byte; then ADL is a run-time
//          value, otherwise ADL == L == IL.
//   MFD - every byte of the instruction lies in one direct bank (unsuffixed
//         code only): fetches read the host buffer through ip, unchecked.
// Unsuffixed code runs in X<0> (Z80 mode) or X<ML|MIL> (ADL mode), with MFD
// when the instruction can be fetched directly; a suffix byte switches to
// one of the four suffixed executors for one instruction.
// The executor keeps PC and the cycle counters in locals and writes them
// back once per instruction.
//
// Memory accesses read Core::direct afresh every time (a handler may
// re-point it or its entries): without a table that costs a load and a
// branch.
#include "ez80.h"

#include <utility>

namespace ez80 {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte views of the register pairs assume a little-endian host");

#define EZ_INLINE __attribute__((always_inline)) inline

constexpr unsigned ML = 1, MIL = 2, MSFX = 4, MFD = 8;
constexpr uint32_t M24 = 0xFFFFFF;

constexpr uint8_t FC = FLAG_C, FN = FLAG_N, FPV = FLAG_PV, FH = FLAG_H,
                  FZ = FLAG_Z, FS = FLAG_S;

struct FlagTables {
    uint8_t sz[256];
    uint8_t szp[256];
};

constexpr FlagTables make_tables()
{
    FlagTables t{};
    for (int v = 0; v < 256; ++v) {
        int p = 0;
        for (int b = 0; b < 8; ++b)
            p ^= (v >> b) & 1;
        t.sz[v] = uint8_t((v & 0x80) | (v == 0 ? FZ : 0));
        t.szp[v] = uint8_t(t.sz[v] | (p ? 0 : FPV));
    }
    return t;
}

constexpr FlagTables FT = make_tables();


// An opcode's handler in directly fetched code (MFD): runs the rest of the
// instruction whose first byte is at pc, ip in the host buffer. Handlers
// are separate functions, reached by a tail call through a table, so that
// an opcode that makes no handler call pays no register saves.
using detail::Handler;

// Stands in for a null Core::direct, so that an access tests one entry.
// Internal, unlike detail::kNoDirect: the compiler then keeps its address
// in a register and selects it without a branch.
uint8_t *const kNoTable[256] = {};
using Table = uint8_t *const *;
EZ_INLINE Table table(const Core &c) { return c.direct ? c.direct : kNoTable; }
template <unsigned M> struct Pages; // the CB table of mode M

inline uint8_t &lo(uint32_t &r) { return reinterpret_cast<uint8_t *>(&r)[0]; }
inline uint8_t &hi(uint32_t &r) { return reinterpret_cast<uint8_t *>(&r)[1]; }

template <unsigned M> struct X {
    static constexpr bool L = (M & ML) != 0;
    static constexpr bool IL = (M & MIL) != 0;
    static constexpr bool SFX = (M & MSFX) != 0;
    static constexpr bool FD = (M & MFD) != 0;

    Core &core;
    State &s;     // core.s
    Table dt;     // core.direct, or kNoTable; reloaded after every handler call
    uint32_t pc;
    uint32_t mb;  // MBASE << 16
    int nf;       // bytes fetched
    int cyc;      // data and I/O accesses plus the class extra
    bool adl_;    // ADL when the instruction started (suffixed executors)
    const uint8_t *ip;  // MFD: the instruction's first byte in the buffer

    EZ_INLINE static X make(Core &c, uint32_t pc, int nf, int cyc, const uint8_t *ip)
    {
        return X{c, c.s, table(c), pc, uint32_t(c.s.mbase) << 16, nf, cyc, c.s.adl != 0, ip};
    }

    EZ_INLINE bool adl() const
    {
        if constexpr (SFX)
            return adl_;
        else
            return L;
    }

    EZ_INLINE int finish()
    {
        s.pc = pc;
        s.last_len = uint8_t(nf);
        return nf + cyc;
    }

    EZ_INLINE void incr() { ++s.r; }

    // ---- bus ---------------------------------------------------------------
    // The handler may re-point the table.
    EZ_INLINE uint8_t call_in(uint32_t a, int kind, Bus h)
    {
        uint8_t v = uint8_t(h(int(a), 0, kind));
        dt = table(core);
        return v;
    }
    EZ_INLINE void call_out(uint32_t a, uint8_t v, int kind, Bus h)
    {
        h(int(a), v, kind);
        dt = table(core);
    }
    EZ_INLINE uint8_t call_in(uint32_t a, int kind) { return call_in(a, kind, core.bus); }
    EZ_INLINE void call_out(uint32_t a, uint8_t v, int kind) { call_out(a, v, kind, core.bus); }
    EZ_INLINE Bus io_handler() const { return core.io ? core.io : core.bus; }
    // Memory. The bank index is masked: whatever a host leaves in bits
    // 31-24 of a register must not reach outside the table.
    // The layout favours the handler call in code that is not fetched
    // directly (a host without a table pays a load and an untaken branch),
    // and the buffer in directly fetched code.
    EZ_INLINE uint8_t *direct(uint32_t a) const
    {
        return dt[uint8_t(a >> 16)];
    }
    EZ_INLINE uint8_t mread(uint32_t a)
    {
        if (uint8_t *p = direct(a); __builtin_expect(p != nullptr, FD))
            return p[a & 0xFFFF];
        return call_in(a, MEM_READ);
    }
    // The write table is looked at only for a bank that is read directly,
    // so that code without a table pays nothing for it.
    EZ_INLINE void mwrite(uint32_t a, uint8_t v)
    {
        if (uint8_t *p = direct(a); __builtin_expect(p != nullptr, FD)) {
            if (const Table w = core.direct_write; __builtin_expect(w != nullptr, 0))
                p = w[uint8_t(a >> 16)];
            if (__builtin_expect(p != nullptr, 1)) {
                p[a & 0xFFFF] = v;
                return;
            }
        }
        call_out(a, v, MEM_WRITE);
    }

    // Address of the next instruction-stream byte; advances PC.
    EZ_INLINE uint32_t fetch_addr()
    {
        uint32_t a;
        if (adl()) {
            a = pc;
            pc = (pc + 1) & M24;
        } else {
            a = mb | (pc & 0xFFFF);
            pc = (pc + 1) & 0xFFFF;
        }
        return a;
    }
    EZ_INLINE uint8_t fetch()
    {
        ++nf;
        if constexpr (FD) {
            ++pc; // cannot wrap: the instruction lies inside the bank
            return ip[nf - 1];
        } else {
            return mread(fetch_addr());
        }
    }
    EZ_INLINE int8_t disp() { return int8_t(fetch()); }
    EZ_INLINE uint32_t imm()
    {
        uint32_t v = fetch();
        v |= uint32_t(fetch()) << 8;
        if (IL)
            v |= uint32_t(fetch()) << 16;
        return v;
    }
    EZ_INLINE uint8_t rd(uint32_t a)
    {
        ++cyc;
        return mread(a);
    }
    EZ_INLINE void wr(uint32_t a, uint8_t v)
    {
        ++cyc;
        mwrite(a, v);
    }
    EZ_INLINE uint8_t in(uint32_t port)
    {
        ++cyc;
        return call_in(port & 0xFFFF, IO_READ, io_handler());
    }
    EZ_INLINE void out(uint32_t port, uint8_t v)
    {
        ++cyc;
        call_out(port & 0xFFFF, v, IO_WRITE, io_handler());
    }

    // Data address of a logical address: {MBASE, a16} unless .L.
    EZ_INLINE uint32_t da(uint32_t a) const { return L ? (a & M24) : (mb | (a & 0xFFFF)); }
    EZ_INLINE uint8_t rdm(uint32_t a) { return rd(da(a)); }
    EZ_INLINE void wrm(uint32_t a, uint8_t v) { wr(da(a), v); }
    EZ_INLINE uint32_t rdw(uint32_t a)
    {
        uint32_t v = rdm(a);
        v |= uint32_t(rdm(a + 1)) << 8;
        if (L)
            v |= uint32_t(rdm(a + 2)) << 16;
        return v;
    }
    EZ_INLINE void wrw(uint32_t a, uint32_t v)
    {
        wrm(a, uint8_t(v));
        wrm(a + 1, uint8_t(v >> 8));
        if (L)
            wrm(a + 2, uint8_t(v >> 16));
    }

    // ---- registers ---------------------------------------------------------
    EZ_INLINE static uint32_t get(uint32_t r) { return L ? r : (r & 0xFFFF); }
    EZ_INLINE void put(uint32_t &r, uint32_t v)
    {
        if (L)
            r = v & M24;
        else if (SFX && adl_)
            r = v & 0xFFFF;
        else
            r = (r & 0xFF0000) | (v & 0xFFFF);
    }
    EZ_INLINE uint32_t sp() const { return L ? s.spl : s.sps; }
    EZ_INLINE void setsp(uint32_t v)
    {
        if (L)
            s.spl = v & M24;
        else
            s.sps = uint16_t(v);
    }
    template <int R> EZ_INLINE uint8_t &r8()
    {
        static_assert(R >= 0 && R <= 7 && R != 6, "register code");
        if constexpr (R == 0)
            return hi(s.bc);
        else if constexpr (R == 1)
            return lo(s.bc);
        else if constexpr (R == 2)
            return hi(s.de);
        else if constexpr (R == 3)
            return lo(s.de);
        else if constexpr (R == 4)
            return hi(s.hl);
        else if constexpr (R == 5)
            return lo(s.hl);
        else
            return s.a;
    }
    template <int R> EZ_INLINE uint8_t get8()
    {
        if constexpr (R == 6)
            return rdm(s.hl);
        else
            return r8<R>();
    }
    template <int R> EZ_INLINE void set8(uint8_t v)
    {
        if constexpr (R == 6)
            wrm(s.hl, v);
        else
            r8<R>() = v;
    }
    uint8_t get8r(int r)
    {
        switch (r) {
        case 0: return r8<0>();
        case 1: return r8<1>();
        case 2: return r8<2>();
        case 3: return r8<3>();
        case 4: return r8<4>();
        case 5: return r8<5>();
        case 6: return rdm(s.hl);
        default: return s.a;
        }
    }
    void set8r(int r, uint8_t v)
    {
        switch (r) {
        case 0: r8<0>() = v; break;
        case 1: r8<1>() = v; break;
        case 2: r8<2>() = v; break;
        case 3: r8<3>() = v; break;
        case 4: r8<4>() = v; break;
        case 5: r8<5>() = v; break;
        case 6: wrm(s.hl, v); break;
        default: s.a = v; break;
        }
    }

    // ---- stacks ------------------------------------------------------------
    EZ_INLINE void push8l(uint8_t v)
    {
        s.spl = (s.spl - 1) & M24;
        wr(s.spl, v);
    }
    EZ_INLINE uint8_t pop8l()
    {
        uint8_t v = rd(s.spl);
        s.spl = (s.spl + 1) & M24;
        return v;
    }
    EZ_INLINE void push16l(uint32_t v)
    {
        push8l(uint8_t(v >> 8));
        push8l(uint8_t(v));
    }
    EZ_INLINE uint32_t pop16l()
    {
        uint32_t v = pop8l();
        return v | uint32_t(pop8l()) << 8;
    }
    EZ_INLINE void push16s(uint32_t v)
    {
        uint16_t p = s.sps;
        wr(mb | uint16_t(p - 1), uint8_t(v >> 8));
        wr(mb | uint16_t(p - 2), uint8_t(v));
        s.sps = uint16_t(p - 2);
    }
    EZ_INLINE uint32_t pop16s()
    {
        uint16_t p = s.sps;
        uint32_t v = rd(mb | p);
        v |= uint32_t(rd(mb | uint16_t(p + 1))) << 8;
        s.sps = uint16_t(p + 2);
        return v;
    }
    // PUSH/POP of the instruction's own width and stack.
    EZ_INLINE void push(uint32_t v)
    {
        if (L) {
            push8l(uint8_t(v >> 16));
            push16l(v);
        } else {
            push16s(v);
        }
    }
    EZ_INLINE uint32_t pop()
    {
        if (L) {
            uint32_t v = pop16l();
            return v | uint32_t(pop8l()) << 16;
        }
        return pop16s();
    }

    // Return address of a mode-recording transfer: the upper byte of an
    // ADL-mode caller on SPL, the low 16 bits on the stack of the new mode,
    // then the mode byte on SPL.
    EZ_INLINE void push_ret(uint32_t ret, bool new_adl, bool mode_byte)
    {
        if (adl())
            push8l(uint8_t(ret >> 16));
        if (new_adl)
            push16l(ret);
        else
            push16s(ret);
        if (mode_byte)
            push8l(adl() ? 3 : 2);
    }

    // ---- control transfers -------------------------------------------------
    EZ_INLINE void jr(int8_t d)
    {
        if (adl())
            pc = (pc + uint32_t(int32_t(d))) & M24;
        else
            pc = (pc + uint32_t(int32_t(d))) & 0xFFFF;
    }
    EZ_INLINE void jp(uint32_t target)
    {
        if constexpr (SFX) {
            s.adl = IL;
            pc = IL ? target : (target & 0xFFFF);
        } else {
            pc = target;
        }
        cyc += 1;
    }
    EZ_INLINE void call(uint32_t target)
    {
        if constexpr (SFX) {
            push_ret(pc, IL, true);
            s.adl = IL;
            pc = IL ? target : (target & 0xFFFF);
        } else {
            push(pc);
            pc = target;
        }
    }
    EZ_INLINE void ret()
    {
        if constexpr (SFX && L) {
            uint8_t mode = pop8l();
            uint32_t v = adl() ? pop16l() : pop16s();
            if (mode & 1) {
                v |= uint32_t(pop8l()) << 16;
                s.adl = 1;
            } else {
                s.adl = 0;
            }
            pc = v;
        } else if constexpr (SFX) {
            pc = adl() ? (pop16l() | uint32_t(pop8l()) << 16) : pop16s();
        } else {
            pc = pop();
        }
        cyc += 2;
    }
    EZ_INLINE void rst(uint8_t n)
    {
        if constexpr (SFX) {
            push_ret(pc, L, true);
            s.adl = L;
        } else {
            if (s.madl)
                push_ret(pc, L, true);
            else
                push(pc);
        }
        pc = n;
        cyc += 2;
    }
    // Entry points take the executor's fields as scalars: the caller's
    // executor never has its address taken, so PC and the counters stay in
    // registers, and no struct copy goes through memory. MBASE and ADL are
    // unchanged at every entry.
#define EZ_ENTRY(name, call)                                                       \
    static int name(Core &c, uint32_t pc, int nf, int cyc, const uint8_t *ip)     \
    {                                                                              \
        X x = make(c, pc, nf, cyc, ip);                                            \
        return x.call;                                                             \
    }
    EZ_ENTRY(trap, trap_())
    EZ_ENTRY(cb, cb_switch())
    EZ_ENTRY(ed, ed_())
    EZ_ENTRY(run, run_())
    EZ_ENTRY(repeat, repeat_())
    template <int XY> EZ_ENTRY(idx, template idx_<XY>())
    template <int XY> EZ_ENTRY(idxcb, template idxcb_<XY>())
#undef EZ_ENTRY
#define EZ_ARGS core, pc, nf, cyc, ip

    EZ_INLINE int trap_()
    {
        s.trap = 1;
        push_ret(s.pc, adl(), s.madl != 0); // s.pc: the first byte
        pc = 0;
        cyc += 2;
        return finish();
    }
    EZ_INLINE bool cond(int cc) const
    {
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

    // ---- arithmetic --------------------------------------------------------
    template <int OP> EZ_INLINE void alu(uint8_t v)
    {
        unsigned a = s.a, r;
        if constexpr (OP == 0 || OP == 1) { // ADD, ADC
            r = a + v + (OP == 1 ? (s.f & FC) : 0);
            s.f = uint8_t(FT.sz[r & 0xFF] | ((a ^ v ^ r) & FH) |
                          (((a ^ ~unsigned(v)) & (a ^ r) & 0x80) >> 5) | ((r >> 8) & 1));
            s.a = uint8_t(r);
        } else if constexpr (OP == 2 || OP == 3 || OP == 7) { // SUB, SBC, CP
            r = a - v - (OP == 3 ? (s.f & FC) : 0);
            s.f = uint8_t(FT.sz[r & 0xFF] | ((a ^ v ^ r) & FH) |
                          (((a ^ v) & (a ^ r) & 0x80) >> 5) | FN | ((r >> 8) & 1));
            if (OP != 7)
                s.a = uint8_t(r);
        } else if constexpr (OP == 4) { // AND
            s.a = uint8_t(a & v);
            s.f = uint8_t(FT.szp[s.a] | FH);
        } else if constexpr (OP == 5) { // XOR
            s.a = uint8_t(a ^ v);
            s.f = FT.szp[s.a];
        } else { // OR
            s.a = uint8_t(a | v);
            s.f = FT.szp[s.a];
        }
    }
    EZ_INLINE uint8_t inc8(uint8_t v)
    {
        uint8_t r = uint8_t(v + 1);
        s.f = uint8_t((s.f & FC) | FT.sz[r] | ((r & 0x0F) == 0 ? FH : 0) | (r == 0x80 ? FPV : 0));
        return r;
    }
    EZ_INLINE uint8_t dec8(uint8_t v)
    {
        uint8_t r = uint8_t(v - 1);
        s.f = uint8_t((s.f & FC) | FN | FT.sz[r] | ((v & 0x0F) == 0 ? FH : 0) |
                      (v == 0x80 ? FPV : 0));
        return r;
    }
    EZ_INLINE void tst(uint8_t v) { s.f = uint8_t(FT.szp[s.a & v] | FH); }
    // ADD rr,v: H from bit 11, C from the top bit, S Z P/V kept.
    EZ_INLINE void addw(uint32_t &d, uint32_t v)
    {
        uint32_t a = get(d), r = a + v;
        s.f = uint8_t((s.f & (FS | FZ | FPV)) | (((a ^ v ^ r) >> 8) & FH) |
                      ((r >> (L ? 24 : 16)) & 1));
        put(d, r);
    }
    EZ_INLINE void adcw(uint32_t v)
    {
        uint32_t a = get(s.hl), r = a + v + (s.f & FC);
        constexpr int top = L ? 23 : 15;
        constexpr uint32_t mask = L ? M24 : 0xFFFF;
        s.f = uint8_t(((r >> (top - 7)) & FS) | ((r & mask) == 0 ? FZ : 0) |
                      (((a ^ v ^ r) >> 8) & FH) |
                      ((((a ^ ~v) & (a ^ r)) >> top & 1) << 2) | ((r >> (top + 1)) & 1));
        put(s.hl, r);
    }
    EZ_INLINE void sbcw(uint32_t v)
    {
        uint32_t a = get(s.hl), r = a - v - (s.f & FC);
        constexpr int top = L ? 23 : 15;
        constexpr uint32_t mask = L ? M24 : 0xFFFF;
        s.f = uint8_t(((r >> (top - 7)) & FS) | ((r & mask) == 0 ? FZ : 0) |
                      (((a ^ v ^ r) >> 8) & FH) | ((((a ^ v) & (a ^ r)) >> top & 1) << 2) |
                      FN | ((r >> (top + 1)) & 1));
        put(s.hl, r);
    }
    void daa()
    {
        uint8_t a = s.a, f = s.f, c = f & FC, h;
        unsigned d = 0;
        if ((f & FH) || (a & 0x0F) > 9)
            d = 0x06;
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
        s.f = uint8_t(FT.szp[a] | h | c | (f & FN));
    }
    EZ_INLINE uint8_t rot(int k, uint8_t v)
    {
        uint8_t c;
        switch (k) {
        case 0: c = v >> 7; v = uint8_t(v << 1 | c); break;                   // RLC
        case 1: c = v & 1; v = uint8_t(v >> 1 | c << 7); break;               // RRC
        case 2: c = v >> 7; v = uint8_t(v << 1 | (s.f & FC)); break;          // RL
        case 3: c = v & 1; v = uint8_t(v >> 1 | (s.f & FC) << 7); break;      // RR
        case 4: c = v >> 7; v = uint8_t(v << 1); break;                       // SLA
        case 5: c = v & 1; v = uint8_t(v >> 1 | (v & 0x80)); break;           // SRA
        default: c = v & 1; v = uint8_t(v >> 1); break;                       // SRL
        }
        s.f = uint8_t(FT.szp[v] | c);
        return v;
    }
    EZ_INLINE void bit(int b, uint8_t v)
    {
        s.f = uint8_t((s.f & FC) | FH |
                      ((v >> b) & 1 ? (b == 7 ? FS : 0) : (FZ | FPV)));
    }

    // ---- CB page -----------------------------------------------------------
    template <int OP> EZ_INLINE int cb_()
    {
        constexpr int r = OP & 7, k = (OP >> 3) & 7, g = OP >> 6;
        if constexpr (g == 0 && k == 6) {
            return trap(EZ_ARGS); // SLL is not in the eZ80 map
        } else {
            uint8_t v = get8<r>();
            if constexpr (g == 1) {
                bit(k, v);
                return finish();
            } else {
                if constexpr (g == 0)
                    v = rot(k, v);
                else if constexpr (g == 2)
                    v = uint8_t(v & ~(1 << k));
                else
                    v = uint8_t(v | (1 << k));
                set8<r>(v);
                if (r == 6)
                    cyc += 1;
                return finish();
            }
        }
    }

    // ---- DD / FD page ------------------------------------------------------
    template <int XY> EZ_INLINE uint32_t &xr() { return XY == 1 ? s.ix : s.iy; }
    template <int XY> EZ_INLINE uint32_t &xo() { return XY == 1 ? s.iy : s.ix; }
    // r8 with H and L replaced by the index register's halves.
    template <int XY, int R> EZ_INLINE uint8_t &rx()
    {
        if constexpr (R == 4)
            return hi(xr<XY>());
        else if constexpr (R == 5)
            return lo(xr<XY>());
        else
            return r8<R>();
    }
    template <int XY> EZ_INLINE uint32_t ixd()
    {
        int8_t d = disp();
        return xr<XY>() + uint32_t(int32_t(d));
    }

    template <int XY> EZ_INLINE int idx_()
    {
        incr();
        uint8_t op = fetch();
        uint32_t &x = xr<XY>();
        switch (op) {
        case 0x07: put(s.bc, rdw(ixd<XY>())); break;
        case 0x17: put(s.de, rdw(ixd<XY>())); break;
        case 0x27: put(s.hl, rdw(ixd<XY>())); break;
        case 0x37: put(x, rdw(ixd<XY>())); break;
        case 0x31: put(xo<XY>(), rdw(ixd<XY>())); break;
        case 0x0F: wrw(ixd<XY>(), get(s.bc)); break;
        case 0x1F: wrw(ixd<XY>(), get(s.de)); break;
        case 0x2F: wrw(ixd<XY>(), get(s.hl)); break;
        case 0x3F: wrw(ixd<XY>(), get(x)); break;
        case 0x3E: wrw(ixd<XY>(), get(xo<XY>())); break;
        case 0x09: addw(x, get(s.bc)); break;
        case 0x19: addw(x, get(s.de)); break;
        case 0x29: addw(x, get(x)); break;
        case 0x39: addw(x, sp()); break;
        case 0x21: put(x, imm()); break;
        case 0x22: wrw(imm(), get(x)); break;
        case 0x2A: put(x, rdw(imm())); break;
        case 0x23: put(x, x + 1); break;
        case 0x2B: put(x, x - 1); break;
        case 0x24: hi(x) = inc8(hi(x)); break;
        case 0x25: hi(x) = dec8(hi(x)); break;
        case 0x26: hi(x) = fetch(); break;
        case 0x2C: lo(x) = inc8(lo(x)); break;
        case 0x2D: lo(x) = dec8(lo(x)); break;
        case 0x2E: lo(x) = fetch(); break;
        case 0x34: {
            uint32_t a = ixd<XY>();
            wrm(a, inc8(rdm(a)));
            cyc += 1;
            break;
        }
        case 0x35: {
            uint32_t a = ixd<XY>();
            wrm(a, dec8(rdm(a)));
            cyc += 1;
            break;
        }
        case 0x36: {
            uint32_t a = ixd<XY>();
            wrm(a, fetch());
            break;
        }
#define EZ_LDX(op, D, S) \
    case op: rx<XY, D>() = rx<XY, S>(); break;
#define EZ_LDXM(op, D) \
    case op: r8<D>() = rdm(ixd<XY>()); break;
#define EZ_STXM(op, S) \
    case op: wrm(ixd<XY>(), r8<S>()); break;
        EZ_LDX(0x44, 0, 4) EZ_LDX(0x45, 0, 5) EZ_LDXM(0x46, 0)
        EZ_LDX(0x4C, 1, 4) EZ_LDX(0x4D, 1, 5) EZ_LDXM(0x4E, 1)
        EZ_LDX(0x54, 2, 4) EZ_LDX(0x55, 2, 5) EZ_LDXM(0x56, 2)
        EZ_LDX(0x5C, 3, 4) EZ_LDX(0x5D, 3, 5) EZ_LDXM(0x5E, 3)
        EZ_LDX(0x60, 4, 0) EZ_LDX(0x61, 4, 1) EZ_LDX(0x62, 4, 2) EZ_LDX(0x63, 4, 3)
        EZ_LDX(0x64, 4, 4) EZ_LDX(0x65, 4, 5) EZ_LDXM(0x66, 4) EZ_LDX(0x67, 4, 7)
        EZ_LDX(0x68, 5, 0) EZ_LDX(0x69, 5, 1) EZ_LDX(0x6A, 5, 2) EZ_LDX(0x6B, 5, 3)
        EZ_LDX(0x6C, 5, 4) EZ_LDX(0x6D, 5, 5) EZ_LDXM(0x6E, 5) EZ_LDX(0x6F, 5, 7)
        EZ_STXM(0x70, 0) EZ_STXM(0x71, 1) EZ_STXM(0x72, 2) EZ_STXM(0x73, 3)
        EZ_STXM(0x74, 4) EZ_STXM(0x75, 5) EZ_STXM(0x77, 7)
        EZ_LDX(0x7C, 7, 4) EZ_LDX(0x7D, 7, 5) EZ_LDXM(0x7E, 7)
#undef EZ_LDX
#undef EZ_LDXM
#undef EZ_STXM
#define EZ_ALUX(base, OP)                                 \
    case base + 4: alu<OP>(hi(x)); break;                 \
    case base + 5: alu<OP>(lo(x)); break;                 \
    case base + 6: alu<OP>(rdm(ixd<XY>())); break;
        EZ_ALUX(0x80, 0) EZ_ALUX(0x88, 1) EZ_ALUX(0x90, 2) EZ_ALUX(0x98, 3)
        EZ_ALUX(0xA0, 4) EZ_ALUX(0xA8, 5) EZ_ALUX(0xB0, 6) EZ_ALUX(0xB8, 7)
#undef EZ_ALUX
        case 0xCB: return idxcb<XY>(EZ_ARGS);
        case 0xE1: put(x, pop()); break;
        case 0xE3: {
            uint32_t v = rdw(sp());
            wrw(sp(), get(x));
            put(x, v);
            break;
        }
        case 0xE5: push(get(x)); break;
        case 0xE9:
            if constexpr (SFX)
                s.adl = L;
            pc = L ? (x & M24) : (x & 0xFFFF);
            cyc += 2;
            break;
        case 0xF9: setsp(get(x)); break;
        default: return trap(EZ_ARGS);
        }
        return finish();
    }

    template <int XY> EZ_INLINE int idxcb_()
    {
        uint32_t a = ixd<XY>();
        uint8_t op = fetch();
        // Only the (IX+d) forms exist: no register copies, no SLL.
        if ((op & 7) != 6 || op == 0x36)
            return trap(EZ_ARGS);
        uint8_t v = rdm(a);
        int k = (op >> 3) & 7;
        switch (op >> 6) {
        case 0: v = rot(k, v); break;
        case 1: bit(k, v); return finish();
        case 2: v = uint8_t(v & ~(1 << k)); break;
        default: v = uint8_t(v | (1 << k)); break;
        }
        wrm(a, v);
        cyc += 1;
        return finish();
    }

    // ---- block instructions --------------------------------------------------
    // One iteration; returns true when a repeating form wants another.
    template <int OP> bool blk()
    {
        constexpr uint32_t dir = (OP & 0x08) ? uint32_t(-1) : 1u;
        auto ioflags = [this](bool z, uint8_t v) {
            s.f = uint8_t((s.f & ~(FZ | FN)) | (z ? FZ : 0) | (v & 0x80 ? FN : 0));
        };
        auto bdec = [this](uint8_t v) { // B-- for the *M forms, flags as DEC B
            uint8_t b = hi(s.bc), r = uint8_t(b - 1);
            hi(s.bc) = r;
            s.f = uint8_t(FT.sz[r] | ((b & 0x0F) == 0 ? FH : 0) | (b == 0x80 ? FPV : 0) |
                          (b == 0 ? FC : 0) | (v & 0x80 ? FN : 0));
            return r != 0;
        };
        auto bcdec = [this]() {
            put(s.bc, s.bc - 1);
            return get(s.bc) != 0;
        };
        if constexpr ((OP & 0xF7) == 0xA0 || (OP & 0xF7) == 0xB0) { // LDI LDD LDIR LDDR
            uint8_t v = rdm(s.hl);
            wrm(s.de, v);
            put(s.hl, s.hl + dir);
            put(s.de, s.de + dir);
            bool more = bcdec();
            s.f = uint8_t((s.f & (FS | FZ | FC)) | (more ? FPV : 0));
            cyc += 1;
            return more;
        } else if constexpr ((OP & 0xF7) == 0xA1 || (OP & 0xF7) == 0xB1) { // CPI CPD CPIR CPDR
            uint8_t v = rdm(s.hl);
            unsigned a = s.a, r = a - v;
            put(s.hl, s.hl + dir);
            bool more = bcdec();
            s.f = uint8_t((s.f & FC) | FN | FT.sz[r & 0xFF] | ((a ^ v ^ r) & FH) |
                          (more ? FPV : 0));
            if (OP & 0x10)
                cyc += 2;
            return more && (r & 0xFF) != 0;
        } else if constexpr ((OP & 0xF7) == 0xA2 || (OP & 0xF7) == 0xB2) { // INI IND INIR INDR
            uint8_t v = in(s.bc);
            wrm(s.hl, v);
            put(s.hl, s.hl + dir);
            uint8_t b = --hi(s.bc);
            ioflags(b == 0, v);
            cyc += 1;
            return b != 0;
        } else if constexpr ((OP & 0xF7) == 0xA3 || (OP & 0xF7) == 0xB3) { // OUTI OUTD OTIR OTDR
            uint8_t v = rdm(s.hl);
            uint8_t b = --hi(s.bc);
            out(s.bc, v);
            put(s.hl, s.hl + dir);
            ioflags(b == 0, v);
            cyc += 1;
            return b != 0;
        } else if constexpr (OP == 0x84 || OP == 0x8C) { // INI2 IND2
            uint8_t v = in(s.bc);
            wrm(s.hl, v);
            lo(s.bc) = uint8_t(lo(s.bc) + dir);
            put(s.hl, s.hl + dir);
            uint8_t b = --hi(s.bc);
            ioflags(b == 0, v);
            cyc += 1;
            return false;
        } else if constexpr (OP == 0xA4 || OP == 0xAC) { // OUTI2 OUTD2
            uint8_t v = rdm(s.hl);
            uint8_t b = --hi(s.bc);
            out(s.bc, v);
            lo(s.bc) = uint8_t(lo(s.bc) + dir);
            put(s.hl, s.hl + dir);
            ioflags(b == 0, v);
            cyc += 1;
            return false;
        } else if constexpr (OP == 0x94 || OP == 0x9C || OP == 0xC2 || OP == 0xCA) {
            // INI2R IND2R (port DE, stepped) / INIRX INDRX (port DE, fixed)
            uint8_t v = in(s.de);
            wrm(s.hl, v);
            if (OP == 0x94 || OP == 0x9C)
                put(s.de, s.de + dir);
            put(s.hl, s.hl + dir);
            bool more = bcdec();
            ioflags(!more, v);
            cyc += 1;
            return more;
        } else if constexpr (OP == 0xB4 || OP == 0xBC || OP == 0xC3 || OP == 0xCB) {
            // OTI2R OTD2R / OTIRX OTDRX
            uint8_t v = rdm(s.hl);
            out(s.de, v);
            if (OP == 0xB4 || OP == 0xBC)
                put(s.de, s.de + dir);
            put(s.hl, s.hl + dir);
            bool more = bcdec();
            ioflags(!more, v);
            cyc += 1;
            return more;
        } else if constexpr ((OP & 0xE7) == 0x82) { // INIM INDM INIMR INDMR
            uint8_t v = in(lo(s.bc));
            wrm(s.hl, v);
            lo(s.bc) = uint8_t(lo(s.bc) + dir);
            put(s.hl, s.hl + dir);
            cyc += 1;
            return bdec(v);
        } else { // OTIM OTDM OTIMR OTDMR
            static_assert((OP & 0xE7) == 0x83, "block opcode");
            uint8_t v = rdm(s.hl);
            out(lo(s.bc), v);
            lo(s.bc) = uint8_t(lo(s.bc) + dir);
            put(s.hl, s.hl + dir);
            cyc += 1;
            return bdec(v);
        }
    }

    // First iteration of a repeating form: if it goes on, PC stays on the
    // instruction and the repeat is recorded for the following steps.
    template <int OP> void blkrep()
    {
        if (blk<OP>()) {
            pc = s.pc; // still the first byte of the instruction
            s.rep_op = OP;
            s.rep_mode = uint8_t(M & ~MFD);
            s.rep_pc = s.pc;
        }
    }

    // A later iteration: nothing is fetched.
    EZ_INLINE int repeat_()
    {
        bool more;
        switch (s.rep_op) {
#define EZ_REP(op) \
    case op: more = blk<op>(); break;
            EZ_REP(0xB0) EZ_REP(0xB8) EZ_REP(0xB1) EZ_REP(0xB9) EZ_REP(0xB2) EZ_REP(0xBA)
            EZ_REP(0xB3) EZ_REP(0xBB) EZ_REP(0x92) EZ_REP(0x9A) EZ_REP(0x93) EZ_REP(0x9B)
            EZ_REP(0x94) EZ_REP(0x9C) EZ_REP(0xB4) EZ_REP(0xBC) EZ_REP(0xC2) EZ_REP(0xCA)
            EZ_REP(0xC3) EZ_REP(0xCB)
#undef EZ_REP
        default: more = false; break;
        }
        s.r = uint8_t(s.r + 2);
        if (!more) {
            s.rep_op = 0;
            uint32_t len = SFX ? 3 : 2;
            pc = adl() ? (pc + len) & M24 : (pc + len) & 0xFFFF;
        }
        return finish();
    }

    // ---- ED page -----------------------------------------------------------
    EZ_INLINE int ed_()
    {
        incr();
        uint8_t op = fetch();
        switch (op) {
#define EZ_IN0(op, R)                               \
    case op: {                                      \
        uint8_t v = in(fetch());                    \
        s.f = uint8_t((s.f & FC) | FT.szp[v]);      \
        r8<R>() = v;                                \
        break;                                      \
    }
#define EZ_OUT0(op, R) \
    case op: out(fetch(), r8<R>()); break;
#define EZ_TST(op, R) \
    case op: tst(r8<R>()); break;
#define EZ_INBC(op, R)                              \
    case op: {                                      \
        uint8_t v = in(s.bc);                       \
        s.f = uint8_t((s.f & FC) | FT.szp[v]);      \
        r8<R>() = v;                                \
        break;                                      \
    }
#define EZ_OUTBC(op, R) \
    case op: out(s.bc, r8<R>()); break;
        EZ_IN0(0x00, 0) EZ_IN0(0x08, 1) EZ_IN0(0x10, 2) EZ_IN0(0x18, 3)
        EZ_IN0(0x20, 4) EZ_IN0(0x28, 5) EZ_IN0(0x38, 7)
        EZ_OUT0(0x01, 0) EZ_OUT0(0x09, 1) EZ_OUT0(0x11, 2) EZ_OUT0(0x19, 3)
        EZ_OUT0(0x21, 4) EZ_OUT0(0x29, 5) EZ_OUT0(0x39, 7)
        EZ_TST(0x04, 0) EZ_TST(0x0C, 1) EZ_TST(0x14, 2) EZ_TST(0x1C, 3)
        EZ_TST(0x24, 4) EZ_TST(0x2C, 5) EZ_TST(0x3C, 7)
        EZ_INBC(0x40, 0) EZ_INBC(0x48, 1) EZ_INBC(0x50, 2) EZ_INBC(0x58, 3)
        EZ_INBC(0x60, 4) EZ_INBC(0x68, 5) EZ_INBC(0x78, 7)
        EZ_OUTBC(0x41, 0) EZ_OUTBC(0x49, 1) EZ_OUTBC(0x51, 2) EZ_OUTBC(0x59, 3)
        EZ_OUTBC(0x61, 4) EZ_OUTBC(0x69, 5) EZ_OUTBC(0x79, 7)
#undef EZ_IN0
#undef EZ_OUT0
#undef EZ_TST
#undef EZ_INBC
#undef EZ_OUTBC
        case 0x34: tst(rdm(s.hl)); break;
        case 0x64: tst(fetch()); break;
        case 0x74: { // TSTIO: the port byte against n, A is not involved
            uint8_t n = fetch();
            s.f = uint8_t(FT.szp[in(lo(s.bc)) & n] | FH);
            break;
        }
        // LEA rr,IX/IY+d and PEA
        case 0x02: put(s.bc, s.ix + uint32_t(int32_t(disp()))); break;
        case 0x12: put(s.de, s.ix + uint32_t(int32_t(disp()))); break;
        case 0x22: put(s.hl, s.ix + uint32_t(int32_t(disp()))); break;
        case 0x32: put(s.ix, s.ix + uint32_t(int32_t(disp()))); break;
        case 0x55: put(s.iy, s.ix + uint32_t(int32_t(disp()))); break;
        case 0x03: put(s.bc, s.iy + uint32_t(int32_t(disp()))); break;
        case 0x13: put(s.de, s.iy + uint32_t(int32_t(disp()))); break;
        case 0x23: put(s.hl, s.iy + uint32_t(int32_t(disp()))); break;
        case 0x33: put(s.iy, s.iy + uint32_t(int32_t(disp()))); break;
        case 0x54: put(s.ix, s.iy + uint32_t(int32_t(disp()))); break;
        case 0x65: push(get(s.ix + uint32_t(int32_t(disp())))); break;
        case 0x66: push(get(s.iy + uint32_t(int32_t(disp())))); break;
        // LD rr,(HL) / LD (HL),rr
        case 0x07: put(s.bc, rdw(s.hl)); break;
        case 0x17: put(s.de, rdw(s.hl)); break;
        case 0x27: put(s.hl, rdw(s.hl)); break;
        case 0x37: put(s.ix, rdw(s.hl)); break;
        case 0x31: put(s.iy, rdw(s.hl)); break;
        case 0x0F: wrw(s.hl, get(s.bc)); break;
        case 0x1F: wrw(s.hl, get(s.de)); break;
        case 0x2F: wrw(s.hl, get(s.hl)); break;
        case 0x3F: wrw(s.hl, get(s.ix)); break;
        case 0x3E: wrw(s.hl, get(s.iy)); break;
        // 16/24-bit arithmetic and absolute loads
        case 0x42: sbcw(get(s.bc)); break;
        case 0x52: sbcw(get(s.de)); break;
        case 0x62: sbcw(get(s.hl)); break;
        case 0x72: sbcw(sp()); break;
        case 0x4A: adcw(get(s.bc)); break;
        case 0x5A: adcw(get(s.de)); break;
        case 0x6A: adcw(get(s.hl)); break;
        case 0x7A: adcw(sp()); break;
        case 0x43: wrw(imm(), get(s.bc)); break;
        case 0x53: wrw(imm(), get(s.de)); break;
        case 0x63: wrw(imm(), get(s.hl)); break;
        case 0x73: wrw(imm(), sp()); break;
        case 0x4B: put(s.bc, rdw(imm())); break;
        case 0x5B: put(s.de, rdw(imm())); break;
        case 0x6B: put(s.hl, rdw(imm())); break;
        case 0x7B: setsp(rdw(imm())); break;
        case 0x44: {
            uint8_t v = s.a;
            s.a = 0;
            alu<2>(v);
            break;
        }
        case 0x45: // RETN
            ret();
            s.ief1 = s.ief2;
            break;
        case 0x4D: ret(); break; // RETI
        case 0x46: s.im = 0; break;
        case 0x56: s.im = 1; break;
        case 0x5E: s.im = 2; break;
        case 0x47: s.i = uint16_t((s.i & 0xFF00) | s.a); break;
        case 0x4F: s.set_R(s.a); break;
        case 0x57:
            s.a = uint8_t(s.i);
            s.f = uint8_t((s.f & FC) | FT.sz[s.a] | (s.ief2 ? FPV : 0));
            break;
        case 0x5F:
            s.a = s.R();
            s.f = uint8_t((s.f & FC) | FT.sz[s.a] | (s.ief2 ? FPV : 0));
            break;
        case 0x4C: put(s.bc, uint32_t(hi(s.bc)) * lo(s.bc)); cyc += 4; break;
        case 0x5C: put(s.de, uint32_t(hi(s.de)) * lo(s.de)); cyc += 4; break;
        case 0x6C: put(s.hl, uint32_t(hi(s.hl)) * lo(s.hl)); cyc += 4; break;
        case 0x7C: {
            uint32_t v = sp();
            setsp(((v >> 8) & 0xFF) * (v & 0xFF));
            cyc += 4;
            break;
        }
        case 0x67: { // RRD
            uint8_t v = rdm(s.hl);
            wrm(s.hl, uint8_t(s.a << 4 | v >> 4));
            s.a = uint8_t((s.a & 0xF0) | (v & 0x0F));
            s.f = uint8_t((s.f & FC) | FT.szp[s.a]);
            cyc += 1;
            break;
        }
        case 0x6F: { // RLD
            uint8_t v = rdm(s.hl);
            wrm(s.hl, uint8_t(v << 4 | (s.a & 0x0F)));
            s.a = uint8_t((s.a & 0xF0) | (v >> 4));
            s.f = uint8_t((s.f & FC) | FT.szp[s.a]);
            cyc += 1;
            break;
        }
        case 0x6D: // LD MB,A: only ADL mode may move the Z80-mode window
            if (adl()) {
                s.mbase = s.a;
                mb = uint32_t(s.a) << 16;
            }
            break;
        case 0x6E: s.a = s.mbase; break;
        case 0x76: s.halted = 2; break; // SLP
        case 0x7D: s.madl = 1; break;
        case 0x7E: s.madl = 0; break;
        case 0xC7: s.i = uint16_t(s.hl); break;
        case 0xD7: s.hl = uint32_t(s.mbase) << 16 | s.i; break;
        // block instructions
        case 0xA0: blk<0xA0>(); break;
        case 0xA8: blk<0xA8>(); break;
        case 0xA1: blk<0xA1>(); break;
        case 0xA9: blk<0xA9>(); break;
        case 0xA2: blk<0xA2>(); break;
        case 0xAA: blk<0xAA>(); break;
        case 0xA3: blk<0xA3>(); break;
        case 0xAB: blk<0xAB>(); break;
        case 0x84: blk<0x84>(); break;
        case 0x8C: blk<0x8C>(); break;
        case 0xA4: blk<0xA4>(); break;
        case 0xAC: blk<0xAC>(); break;
        case 0x82: blk<0x82>(); break;
        case 0x8A: blk<0x8A>(); break;
        case 0x83: blk<0x83>(); break;
        case 0x8B: blk<0x8B>(); break;
        case 0xB0: blkrep<0xB0>(); break;
        case 0xB8: blkrep<0xB8>(); break;
        case 0xB1: blkrep<0xB1>(); break;
        case 0xB9: blkrep<0xB9>(); break;
        case 0xB2: blkrep<0xB2>(); break;
        case 0xBA: blkrep<0xBA>(); break;
        case 0xB3: blkrep<0xB3>(); break;
        case 0xBB: blkrep<0xBB>(); break;
        case 0x92: blkrep<0x92>(); break;
        case 0x9A: blkrep<0x9A>(); break;
        case 0x93: blkrep<0x93>(); break;
        case 0x9B: blkrep<0x9B>(); break;
        case 0x94: blkrep<0x94>(); break;
        case 0x9C: blkrep<0x9C>(); break;
        case 0xB4: blkrep<0xB4>(); break;
        case 0xBC: blkrep<0xBC>(); break;
        case 0xC2: blkrep<0xC2>(); break;
        case 0xCA: blkrep<0xCA>(); break;
        case 0xC3: blkrep<0xC3>(); break;
        case 0xCB: blkrep<0xCB>(); break;
        default: return trap(EZ_ARGS);
        }
        return finish();
    }

    // ---- dispatch ----------------------------------------------------------
    // Directly fetched code jumps through handler tables. Everything else
    // switches inside one function per executor: there the fetches may call
    // the handler anyway, and one function saves its registers once.
#define EZ_CASE(n, F) \
    case n: return F<n>();
#define EZ_CASE8(n, F)                                                                   \
    EZ_CASE(n, F) EZ_CASE(n + 1, F) EZ_CASE(n + 2, F) EZ_CASE(n + 3, F) EZ_CASE(n + 4, F) \
    EZ_CASE(n + 5, F) EZ_CASE(n + 6, F) EZ_CASE(n + 7, F)
#define EZ_CASE64(n, F)                                                          \
    EZ_CASE8(n, F) EZ_CASE8(n + 8, F) EZ_CASE8(n + 16, F) EZ_CASE8(n + 24, F)     \
    EZ_CASE8(n + 32, F) EZ_CASE8(n + 40, F) EZ_CASE8(n + 48, F) EZ_CASE8(n + 56, F)
#define EZ_CASE256(F) EZ_CASE64(0, F) EZ_CASE64(64, F) EZ_CASE64(128, F) EZ_CASE64(192, F)
    EZ_INLINE int run_()
    {
        static_assert(!FD, "directly fetched code starts in the dispatcher");
        incr();
        switch (fetch()) {
            EZ_CASE256(main_)
        }
        __builtin_unreachable();
    }
    EZ_INLINE int cb_switch()
    {
        incr();
        switch (fetch()) {
            EZ_CASE256(cb_)
        }
        __builtin_unreachable();
    }
    // Suffixed CB instructions are rare: their page is a function of its own.
    EZ_INLINE int cb_page()
    {
        if constexpr (FD)
            return next(Pages<M>::cb);
        else if constexpr (SFX)
            return cb(EZ_ARGS);
        else
            return cb_switch();
    }
#undef EZ_CASE256
#undef EZ_CASE64
#undef EZ_CASE8
#undef EZ_CASE

    // Fetches an opcode byte and jumps to its handler in T.
    EZ_INLINE int next(const Handler *T)
    {
        incr();
        uint8_t op = fetch();
        return T[op](core, pc - nf, ip);
    }

    // Handlers start with the opcode (and CB prefix) fetched.
    template <int OP> static int main_h(Core &c, uint32_t pc, const uint8_t *ip)
    {
        X x = make(c, pc + 1, 1, 0, ip);
        return x.template main_<OP>();
    }
    template <int OP> static int cb_h(Core &c, uint32_t pc, const uint8_t *ip)
    {
        X x = make(c, pc + 2, 2, 0, ip);
        return x.template cb_<OP>();
    }

    // ---- main page ---------------------------------------------------------
    template <unsigned N> int suffixed()
    {
        if constexpr (SFX) {
            return trap(EZ_ARGS); // a second suffix byte
        } else {
            return X<N>::run(core, pc, nf, cyc, nullptr);
        }
    }

    // The opcode's own branch only is instantiated in each handler.
#define EZ_OP(cond) else if constexpr (cond)
    template <int OP> EZ_INLINE int main_()
    {
        constexpr unsigned op = unsigned(OP);
        constexpr int y = (op >> 3) & 7, z = op & 7;
        if constexpr (op == 0x00) {
        }
        EZ_OP(op == 0x01) put(s.bc, imm());
        EZ_OP(op == 0x11) put(s.de, imm());
        EZ_OP(op == 0x21) put(s.hl, imm());
        EZ_OP(op == 0x31) setsp(imm());
        EZ_OP(op == 0x02) wrm(s.bc, s.a);
        EZ_OP(op == 0x12) wrm(s.de, s.a);
        EZ_OP(op == 0x0A) s.a = rdm(s.bc);
        EZ_OP(op == 0x1A) s.a = rdm(s.de);
        EZ_OP(op == 0x03) put(s.bc, s.bc + 1);
        EZ_OP(op == 0x13) put(s.de, s.de + 1);
        EZ_OP(op == 0x23) put(s.hl, s.hl + 1);
        EZ_OP(op == 0x33) setsp(sp() + 1);
        EZ_OP(op == 0x0B) put(s.bc, s.bc - 1);
        EZ_OP(op == 0x1B) put(s.de, s.de - 1);
        EZ_OP(op == 0x2B) put(s.hl, s.hl - 1);
        EZ_OP(op == 0x3B) setsp(sp() - 1);
        EZ_OP((op & 0xC7) == 0x04) { // INC r
            set8<y>(inc8(get8<y>()));
            cyc += y == 6;
        }
        EZ_OP((op & 0xC7) == 0x05) { // DEC r
            set8<y>(dec8(get8<y>()));
            cyc += y == 6;
        }
        EZ_OP((op & 0xC7) == 0x06) set8<y>(fetch()); // LD r,n
        EZ_OP(op == 0x07) { // RLCA
            uint8_t c = s.a >> 7;
            s.a = uint8_t(s.a << 1 | c);
            s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
        }
        EZ_OP(op == 0x0F) { // RRCA
            uint8_t c = s.a & 1;
            s.a = uint8_t(s.a >> 1 | c << 7);
            s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
        }
        EZ_OP(op == 0x17) { // RLA
            uint8_t c = s.a >> 7;
            s.a = uint8_t(s.a << 1 | (s.f & FC));
            s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
        }
        EZ_OP(op == 0x1F) { // RRA
            uint8_t c = s.a & 1;
            s.a = uint8_t(s.a >> 1 | (s.f & FC) << 7);
            s.f = uint8_t((s.f & (FS | FZ | FPV)) | c);
        }
        EZ_OP(op == 0x08) {
            uint8_t t = s.a;
            s.a = s.a2;
            s.a2 = t;
            t = s.f;
            s.f = s.f2;
            s.f2 = t;
        }
        EZ_OP(op == 0x09) addw(s.hl, get(s.bc));
        EZ_OP(op == 0x19) addw(s.hl, get(s.de));
        EZ_OP(op == 0x29) addw(s.hl, get(s.hl));
        EZ_OP(op == 0x39) addw(s.hl, sp());
        EZ_OP(op == 0x10) { // DJNZ
            int8_t d = disp();
            if (--hi(s.bc)) {
                jr(d);
                cyc += 2;
            }
        }
        EZ_OP(op == 0x18) {
            jr(disp());
            cyc += 1;
        }
        EZ_OP((op & 0xE7) == 0x20) { // JR cc
            int8_t d = disp();
            if (cond(y & 3)) {
                jr(d);
                cyc += 1;
            }
        }
        EZ_OP(op == 0x22) wrw(imm(), get(s.hl));
        EZ_OP(op == 0x2A) put(s.hl, rdw(imm()));
        EZ_OP(op == 0x32) wrm(imm(), s.a);
        EZ_OP(op == 0x3A) s.a = rdm(imm());
        EZ_OP(op == 0x27) daa();
        EZ_OP(op == 0x2F) {
            s.a = uint8_t(~s.a);
            s.f = uint8_t((s.f & (FS | FZ | FPV | FC)) | FH | FN);
        }
        EZ_OP(op == 0x37) s.f = uint8_t((s.f & (FS | FZ | FPV)) | FC);
        EZ_OP(op == 0x3F) s.f = uint8_t((s.f & (FS | FZ | FPV)) | ((s.f & FC) ? FH : FC));
        // LD r,r' (40, 49, 52 and 5B are the suffixes, 76 is HALT)
        EZ_OP(op == 0x40) return suffixed<MSFX>();
        EZ_OP(op == 0x49) return suffixed<MSFX | ML>();
        EZ_OP(op == 0x52) return suffixed<MSFX | MIL>();
        EZ_OP(op == 0x5B) return suffixed<MSFX | ML | MIL>();
        EZ_OP(op == 0x76) s.halted = 1;
        EZ_OP((op & 0xC0) == 0x40) set8<y>(get8<z>());
        EZ_OP((op & 0xC0) == 0x80) alu<y>(get8<z>());
        EZ_OP((op & 0xC7) == 0xC6) alu<y>(fetch());
        EZ_OP((op & 0xC7) == 0xC0) { // RET cc
            if (cond(y)) {
                ret();
                cyc += 1;
            }
        }
        EZ_OP(op == 0xC9) ret();
        EZ_OP(op == 0xC1) put(s.bc, pop());
        EZ_OP(op == 0xD1) put(s.de, pop());
        EZ_OP(op == 0xE1) put(s.hl, pop());
        EZ_OP(op == 0xF1) {
            uint32_t v = pop();
            s.f = uint8_t(v);
            s.a = uint8_t(v >> 8);
        }
        EZ_OP(op == 0xC5) push(get(s.bc));
        EZ_OP(op == 0xD5) push(get(s.de));
        EZ_OP(op == 0xE5) push(get(s.hl));
        EZ_OP(op == 0xF5) push(uint32_t(s.a) << 8 | s.f);
        EZ_OP((op & 0xC7) == 0xC2) { // JP cc
            uint32_t t = imm();
            if (cond(y))
                jp(t);
        }
        EZ_OP(op == 0xC3) jp(imm());
        EZ_OP((op & 0xC7) == 0xC4) { // CALL cc
            uint32_t t = imm();
            if (cond(y))
                call(t);
        }
        EZ_OP(op == 0xCD) call(imm());
        EZ_OP((op & 0xC7) == 0xC7) rst(op & 0x38);
        EZ_OP(op == 0xCB) return cb_page();
        EZ_OP(op == 0xDD) return idx<1>(EZ_ARGS);
        EZ_OP(op == 0xFD) return idx<2>(EZ_ARGS);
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
            uint32_t t = s.bc;
            s.bc = s.bc2;
            s.bc2 = t;
            t = s.de;
            s.de = s.de2;
            s.de2 = t;
            t = s.hl;
            s.hl = s.hl2;
            s.hl2 = t;
        }
        EZ_OP(op == 0xEB) {
            uint32_t t = s.de;
            s.de = s.hl;
            s.hl = t;
        }
        EZ_OP(op == 0xE3) {
            uint32_t v = rdw(sp());
            wrw(sp(), get(s.hl));
            put(s.hl, v);
        }
        EZ_OP(op == 0xE9) {
            if constexpr (SFX)
                s.adl = L;
            pc = L ? (s.hl & M24) : (s.hl & 0xFFFF);
            cyc += 2;
        }
        EZ_OP(op == 0xF9) setsp(get(s.hl));
        EZ_OP(op == 0xF3) s.ief1 = s.ief2 = 0;
        EZ_OP(op == 0xFB) {
            s.ief1 = s.ief2 = 1;
            s.ei_delay = 1;
        }
        else
            static_assert(OP < 0, "every main-page opcode has a branch");
        return finish();
    }
#undef EZ_OP
};

#undef EZ_ARGS

template <unsigned M> struct Pages {
    template <size_t... I> static constexpr detail::HandlerTable main_tab(std::index_sequence<I...>)
    {
        return {{&X<M>::template main_h<int(I)>...}};
    }
    template <size_t... I> static constexpr detail::HandlerTable cb_tab(std::index_sequence<I...>)
    {
        return {{&X<M>::template cb_h<int(I)>...}};
    }
    static constexpr detail::HandlerTable cb_a = cb_tab(std::make_index_sequence<256>());
    static constexpr const Handler *cb = cb_a.h;
};

using Z80X = X<0>;
using AdlX = X<ML | MIL>;
using AnyX = X<MSFX>; // run-time ADL: interrupt entry

AnyX any(Core &c)
{
    return AnyX::make(c, c.s.pc, 0, 0, nullptr);
}

// An unsuffixed instruction that is not fetched directly (see detail::run):
// every fetch looks up the direct table.
template <unsigned M> EZ_INLINE int run_checked(Core &c)
{
    X<M> x = X<M>::make(c, c.s.pc, 0, 0, nullptr);
    return x.run_();
}

// Interrupt entry shared by NMI, IM 0/1/2 and on-chip vectors: pushes as the
// IM 1 rows describe, jumps and returns the acknowledge cycles. The new PC
// is 'arg' (a 16-bit offset in Z80 mode, a 24-bit address in ADL mode), or
// what 'vector' makes of it by reading a table.
int enter(Core &c, void (*vector)(AnyX &, uint32_t &), uint32_t arg)
{
    State &s = c.s;
    AnyX x = any(c);
    s.halted = 0;
    s.rep_op = 0;
    s.ei_delay = 0;
    if (s.madl) {
        x.push_ret(x.pc, true, true);
        s.adl = 1;
        x.adl_ = true;
    } else {
        x.push_ret(x.pc, x.adl_, false);
    }
    x.pc = arg;
    if (vector)
        vector(x, x.pc);
    x.cyc += 2;
    return x.finish();
}

// Everything but the plain instruction: interrupts, HALT, repeats.
int slow(Core &c)
{
    State &st = c.s;
    if (!(st.irq[0] | st.irq[1]))
        st.pending &= uint8_t(~PENDING_IRQ); // irq[] was emptied directly
    if (st.pending & PENDING_NMI) {
        st.pending &= uint8_t(~PENDING_NMI);
        st.ief2 = st.ief1;
        st.ief1 = 0;
        return enter(c, nullptr, 0x66);
    }
    if (st.ei_delay) {
        st.ei_delay = 0;
    } else if (st.ief1 && (st.irq[0] | st.irq[1])) {
        int w = st.irq[0] ? 0 : 1;
        int b = __builtin_ctzll(st.irq[w]);
        st.irq[w] &= st.irq[w] - 1;
        if (!(st.irq[0] | st.irq[1]))
            st.pending &= uint8_t(~PENDING_IRQ);
        uint32_t v = uint32_t(w * 128 + b * 2);
        st.ief1 = st.ief2 = 0;
        return enter(c,
                     [](AnyX &x, uint32_t &pc) {
                         uint32_t a = uint32_t(uint8_t(x.s.i)) << 8 | uint8_t(pc);
                         uint32_t e = x.rd(a);
                         e |= uint32_t(x.rd((a + 1) & 0xFFFF)) << 8;
                         pc = e;
                     },
                     v);
    }
    if (st.halted) {
        st.last_len = 0;
        return 1;
    }
    if (st.rep_op) {
        if (st.pc == st.rep_pc) {
            switch (st.rep_mode) {
            case 0: return Z80X::repeat(c, st.pc, 0, 0, nullptr);
            case ML | MIL: return AdlX::repeat(c, st.pc, 0, 0, nullptr);
            case MSFX: return X<MSFX>::repeat(c, st.pc, 0, 0, nullptr);
            case MSFX | ML: return X<MSFX | ML>::repeat(c, st.pc, 0, 0, nullptr);
            case MSFX | MIL: return X<MSFX | MIL>::repeat(c, st.pc, 0, 0, nullptr);
            default: return X<MSFX | ML | MIL>::repeat(c, st.pc, 0, 0, nullptr);
            }
        }
        st.rep_op = 0;
    }
    return detail::run(c);
}

} // namespace

void Core::reset()
{
    s = State{};
}

int Core::interrupt(uint32_t data)
{
    if (!s.ief1 || s.ei_delay)
        return 0;
    s.ief1 = s.ief2 = 0;
    uint8_t op = uint8_t(data);
    switch (s.im) {
    case 1:
        return enter(*this, nullptr, 0x38);
    case 2:
        return enter(*this,
                     [](AnyX &x, uint32_t &pc) {
                         State &st = x.s;
                         uint8_t d = uint8_t(pc);
                         if (!x.adl_ && !st.madl) {
                             uint32_t a = uint32_t(uint8_t(st.i)) << 8 | d;
                             uint32_t v = x.rd(x.mb | a);
                             v |= uint32_t(x.rd(x.mb | ((a + 1) & 0xFFFF))) << 8;
                             pc = v;
                         } else {
                             uint32_t a = uint32_t(st.i) << 8 | d;
                             uint32_t v = x.rd(a);
                             v |= uint32_t(x.rd((a + 1) & M24)) << 8;
                             v |= uint32_t(x.rd((a + 2) & M24)) << 16;
                             pc = v;
                         }
                     },
                     op);
    default:
        if ((op & 0xC7) == 0xC7)
            return enter(*this, nullptr, op & 0x38);
        if (op == 0xCD) {
            bool to_adl = s.adl || s.madl;
            return enter(*this, nullptr, (data >> 8) & (to_adl ? M24 : 0xFFFF));
        }
        s.halted = 0;
        s.last_len = 0;
        return 2;
    }
}

namespace detail {

int run_z80(Core &c) { return run_checked<0>(c); }

int run_adl(Core &c) { return run_checked<ML | MIL>(c); }

uint8_t *const kNoDirect[256] = {};

const HandlerTable direct_handlers[2] = {
    Pages<MFD>::main_tab(std::make_index_sequence<256>()),
    Pages<ML | MIL | MFD>::main_tab(std::make_index_sequence<256>()),
};

int step_slow(Core &c) { return slow(c); }

} // namespace detail

} // namespace ez80
