// eZ80 instruction interpreter.
//
// An Executor<Mode> runs one instruction. Its mode is a template parameter,
// so that the width tests of the hot path fold away:
//   ML      - data width and addressing are 24-bit (.L)
//   MIL     - immediates and absolute addresses are 3 bytes (.IL)
//   MSUFFIX - the instruction carries a suffix byte; then ADL is a run-time
//             value, otherwise ADL == L == IL.
//   MDIRECT - every byte of the instruction lies in one direct bank
//             (unsuffixed code only): fetches read the host buffer through
//             ip, unchecked.
// Unsuffixed code runs in Executor<0> (Z80 mode) or Executor<ML|MIL> (ADL
// mode), with MDIRECT when the instruction can be fetched directly; a suffix
// byte switches to one of the four suffixed executors for one instruction.
// The executor keeps PC and the cycle counters in locals and writes them
// back once per instruction.
//
// Every opcode page is decoded alike: the opcode byte selects a member
// template instantiated for that opcode, in which the opcode's fields are
// constants and only its own branch is compiled. The DD/FD pages are the
// main page with IX or IY in place of HL, the DD/FD CB pages the CB page.
//
// Memory accesses read Core::direct when the instruction starts and again
// after every handler call (a handler may re-point it or its entries):
// without a table that costs a load and a branch per access. In directly
// fetched code a read that misses calls the handler out of line
// (bus_read), and a write that misses is made at the end of the
// instruction (write_deferred), so that the direct path keeps nothing
// across a call.
#include "ez80.h"

#include <utility>

namespace ez80 {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte views of the register pairs assume a little-endian host");

#define EZ_INLINE __attribute__((always_inline)) inline

constexpr unsigned ML = 1, MIL = 2, MSUFFIX = 4, MDIRECT = 8;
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

constexpr FlagTables flag_table = make_tables();

// Register pairs, numbered as the opcode field p numbers BC, DE, HL, SP.
enum Reg16 { BC, DE, HL, SP, IX, IY };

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

// An opcode's handler in directly fetched code (MDIRECT): runs the rest of
// the instruction whose first byte is at pc, ip in the host buffer.
// Handlers are separate functions, reached by a tail call through a table,
// so that an opcode that makes no handler call pays no register saves.
using detail::Handler;

using Table = uint8_t *const *;
EZ_INLINE Table table(const Core &c) { return c.direct ? c.direct : detail::kNoDirect; }
template <unsigned Mode> struct Tables;  // the CB, index and ED tables of mode Mode

inline uint8_t &lo(uint32_t &r) { return reinterpret_cast<uint8_t *>(&r)[0]; }
inline uint8_t &hi(uint32_t &r) { return reinterpret_cast<uint8_t *>(&r)[1]; }

// A memory read that the direct table leaves to the handler, made from
// directly fetched code: out of line, on a cold path.
__attribute__((noinline, cold)) int bus_read(Core &c, uint32_t a) { return c.bus(int(a), 0, MEM_READ); }

constexpr unsigned kMaxDeferred = sizeof Core::deferred / sizeof Core::deferred[0];

// The end of an instruction of directly fetched code that left n writes to
// the handler: each looks at the tables afresh, as after a handler call.
__attribute__((noinline, cold)) int write_deferred(Core &c, unsigned n, int cycles) {
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t a = c.deferred[i] >> 8;
        const uint8_t v = uint8_t(c.deferred[i]);
        uint8_t *p = table(c)[uint8_t(a >> 16)];
        if (p && c.direct_write) p = c.direct_write[uint8_t(a >> 16)];
        if (p)
            p[a & 0xFFFF] = v;
        else
            c.bus(int(a), v, MEM_WRITE);
    }
    return cycles;
}

template <unsigned Mode> struct Executor {
    static constexpr bool L = (Mode & ML) != 0;
    static constexpr bool IL = (Mode & MIL) != 0;
    static constexpr bool SUFFIXED = (Mode & MSUFFIX) != 0;
    static constexpr bool DIRECT = (Mode & MDIRECT) != 0;

    Core &core;
    State &s;  // core.s
    uint32_t pc;
    uint32_t mb;            // MBASE << 16
    int fetched;            // bytes fetched
    int cycles;             // data and I/O accesses plus the class extra
    bool adl_;              // ADL when the instruction started (suffixed executors)
    const uint8_t *ip;      // MDIRECT: the instruction's first byte in the buffer
    Table banks = nullptr;  // core.direct, or kNoDirect
    // Directly fetched code: core.direct_write, and the buffers of bank
    // MBASE for reads and writes (null where the handler takes them), where
    // every 16-bit data address lies. They are read when the instruction
    // starts and again after every handler call, the only place where the
    // host may change them; a copy in a register also spares a reload after
    // every byte stored.
    Table wbanks = nullptr;
    uint8_t *zr = nullptr, *zw = nullptr;
    // Directly fetched code: the memory writes left to the handler so far,
    // in Core::deferred (below).
    unsigned deferred = 0;

    EZ_INLINE static Executor make(Core &c, uint32_t pc, int fetched, int cycles, const uint8_t *ip) {
        Executor e{c, c.s, pc, uint32_t(c.s.mbase) << 16, fetched, cycles, c.s.adl != 0, ip};
        if constexpr (DIRECT && !L) {
            // Fetched from bank MBASE, the bank of every 16-bit data
            // address: its reads need no test.
            e.banks = c.direct;
            e.wbanks = c.direct_write;
            e.zr = const_cast<uint8_t *>(ip) - (pc - uint32_t(fetched));
            if (e.zr == nullptr) __builtin_unreachable();
            e.zw = e.wbanks ? e.wbanks[c.s.mbase] : e.zr;
        } else {
            // Directly fetched code was dispatched through core.direct, and
            // no handler has run since: the table is there.
            e.load_tables(DIRECT ? c.direct : table(c));
        }
        return e;
    }
    // Only directly fetched code keeps the write table and the MBASE bank:
    // elsewhere every fetch may call the handler, and the reloads would
    // cost more than they spare.
    EZ_INLINE void load_tables(Table t) {
        banks = t;
        if constexpr (DIRECT) {
            wbanks = core.direct_write;
            zr = t[uint8_t(mb >> 16)];
            zw = zr && wbanks ? wbanks[uint8_t(mb >> 16)] : zr;
        }
    }

    EZ_INLINE bool adl() const {
        if constexpr (SUFFIXED)
            return adl_;
        else
            return L;
    }

    EZ_INLINE int finish() {
        s.pc = pc;
        s.last_len = uint8_t(fetched);
        if constexpr (DIRECT)
            if (__builtin_expect(deferred != 0, 0)) return write_deferred(core, deferred, fetched + cycles);
        return fetched + cycles;
    }

    // An opcode fetch after the first of the step (see State::r).
    EZ_INLINE void incr() { s.r += kInnerFetch; }

    // ---- bus ---------------------------------------------------------------
    // The handler may re-point the tables.
    EZ_INLINE uint8_t call_in(uint32_t a, int kind, Bus h) {
        uint8_t v = uint8_t(h(int(a), 0, kind));
        load_tables(table(core));
        return v;
    }
    EZ_INLINE void call_out(uint32_t a, uint8_t v, int kind, Bus h) {
        h(int(a), v, kind);
        load_tables(table(core));
    }
    EZ_INLINE Bus io_handler() const { return core.io ? core.io : core.bus; }
    // Directly fetched code calls the handler for memory out of line, so
    // that its direct path makes no call; elsewhere the call is the
    // expected path and stays inline.
    EZ_INLINE uint8_t mem_in(uint32_t a) {
        if constexpr (DIRECT) {
            const uint8_t v = uint8_t(bus_read(core, a));
            load_tables(table(core));
            return v;
        } else {
            return call_in(a, MEM_READ, core.bus);
        }
    }
    // Directly fetched code leaves a write that the handler takes, and
    // every write after it, to the end of the instruction, where they are
    // made in order (write_deferred): so its direct path keeps nothing
    // across a call. No instruction reads memory or makes I/O after a
    // write, so the order of accesses is the same.
    EZ_INLINE void mem_out(uint32_t a, uint8_t v) {
        if constexpr (DIRECT)
            core.deferred[deferred++ % kMaxDeferred] = (a & M24) << 8 | v;
        else
            call_out(a, v, MEM_WRITE, core.bus);
    }
    // Memory. The bank index is masked: whatever a host leaves in bits
    // 31-24 of a register must not reach outside the table.
    // The layout favours the handler call in code that is not fetched
    // directly (a host without a table pays a load and an untaken branch),
    // and the buffer in directly fetched code.
    EZ_INLINE uint8_t *direct(uint32_t a) const { return banks[uint8_t(a >> 16)]; }
    EZ_INLINE uint8_t mread(uint32_t a) {
        if (uint8_t *p = direct(a); __builtin_expect(p != nullptr, DIRECT)) return p[a & 0xFFFF];
        return mem_in(a);
    }
    // The write table is looked at only for a bank that is read directly,
    // so that code without a table pays nothing for it.
    EZ_INLINE void mwrite(uint32_t a, uint8_t v) {
        if (uint8_t *p = direct(a); __builtin_expect(p != nullptr && (!DIRECT || deferred == 0), DIRECT)) {
            if (const Table w = DIRECT ? wbanks : core.direct_write; __builtin_expect(w != nullptr, 0))
                p = w[uint8_t(a >> 16)];
            if (__builtin_expect(p != nullptr, 1)) {
                p[a & 0xFFFF] = v;
                return;
            }
        }
        mem_out(a, v);
    }
    // {MBASE, a16} (a16 in the low 16 bits): through zr and zw in directly
    // fetched code; elsewhere the tables are left alone until an access.
    EZ_INLINE uint8_t zread(uint32_t a16) {
        if constexpr (DIRECT) {
            if (__builtin_expect(zr != nullptr, 1)) return zr[uint16_t(a16)];
            return mem_in(mb | uint16_t(a16));
        } else {
            return mread(mb | uint16_t(a16));
        }
    }
    EZ_INLINE void zwrite(uint32_t a16, uint8_t v) {
        if constexpr (DIRECT) {
            // zw stays null after a write left to the handler: no handler
            // call follows one.
            if (__builtin_expect(zw != nullptr, 1))
                zw[uint16_t(a16)] = v;
            else
                mem_out(mb | uint16_t(a16), v);
        } else {
            mwrite(mb | uint16_t(a16), v);
        }
    }

    // Address of the next instruction-stream byte; advances PC.
    EZ_INLINE uint32_t fetch_addr() {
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
    EZ_INLINE uint8_t fetch() {
        ++fetched;
        if constexpr (DIRECT) {
            ++pc;  // cannot wrap: the instruction lies inside the bank
            return ip[fetched - 1];
        } else {
            return mread(fetch_addr());
        }
    }
    EZ_INLINE int8_t disp() { return int8_t(fetch()); }
    EZ_INLINE uint32_t imm() {
        uint32_t v = fetch();
        v |= uint32_t(fetch()) << 8;
        if (IL) v |= uint32_t(fetch()) << 16;
        return v;
    }
    EZ_INLINE uint8_t rd(uint32_t a) {
        ++cycles;
        return mread(a);
    }
    EZ_INLINE void wr(uint32_t a, uint8_t v) {
        ++cycles;
        mwrite(a, v);
    }
    EZ_INLINE uint8_t in(uint32_t port) {
        ++cycles;
        return call_in(port & 0xFFFF, IO_READ, io_handler());
    }
    EZ_INLINE void out(uint32_t port, uint8_t v) {
        ++cycles;
        call_out(port & 0xFFFF, v, IO_WRITE, io_handler());
    }

    // Data address of a logical address: {MBASE, a16} unless .L.
    EZ_INLINE uint32_t da(uint32_t a) const { return L ? (a & M24) : (mb | (a & 0xFFFF)); }
    EZ_INLINE uint8_t rdz(uint32_t a16) {
        ++cycles;
        return zread(a16);
    }
    EZ_INLINE void wrz(uint32_t a16, uint8_t v) {
        ++cycles;
        zwrite(a16, v);
    }
    EZ_INLINE uint8_t rdm(uint32_t a) { return L ? rd(a & M24) : rdz(a); }
    EZ_INLINE void wrm(uint32_t a, uint8_t v) {
        if (L)
            wr(a & M24, v);
        else
            wrz(a, v);
    }
    EZ_INLINE uint32_t rdw(uint32_t a) {
        uint32_t v = rdm(a);
        v |= uint32_t(rdm(a + 1)) << 8;
        if (L) v |= uint32_t(rdm(a + 2)) << 16;
        return v;
    }
    EZ_INLINE void wrw(uint32_t a, uint32_t v) {
        wrm(a, uint8_t(v));
        wrm(a + 1, uint8_t(v >> 8));
        if (L) wrm(a + 2, uint8_t(v >> 16));
    }

    // ---- registers ---------------------------------------------------------
    EZ_INLINE static uint32_t get(uint32_t r) { return L ? r : (r & 0xFFFF); }
    EZ_INLINE void put(uint32_t &r, uint32_t v) {
        if (L)
            r = v & M24;
        else if (SUFFIXED && adl_)
            r = v & 0xFFFF;
        else
            r = (r & 0xFF0000) | (v & 0xFFFF);
    }
    EZ_INLINE uint32_t sp() const { return L ? s.spl : s.sps; }
    EZ_INLINE void setsp(uint32_t v) {
        if (L)
            s.spl = v & M24;
        else
            s.sps = uint16_t(v);
    }
    template <int R> EZ_INLINE uint32_t &reg16() {
        static_assert(R != SP, "SP is SPL or SPS: sp() and setsp()");
        if constexpr (R == BC)
            return s.bc;
        else if constexpr (R == DE)
            return s.de;
        else if constexpr (R == HL)
            return s.hl;
        else if constexpr (R == IX)
            return s.ix;
        else
            return s.iy;
    }
    // Register pair field p (BC, DE, HL, SP); the index pages put their
    // index register in place of HL.
    template <int P, int Index> EZ_INLINE uint32_t &pair_reg() { return reg16 < P == HL ? Index : P > (); }
    template <int P, int Index> EZ_INLINE uint32_t pair() {
        if constexpr (P == SP)
            return sp();
        else
            return get(pair_reg<P, Index>());
    }
    template <int P, int Index> EZ_INLINE void set_pair(uint32_t v) {
        if constexpr (P == SP)
            setsp(v);
        else
            put(pair_reg<P, Index>(), v);
    }
    // Register field r, 6 (the memory operand) aside; the index pages put
    // the index register's halves in place of H and L.
    template <int Index, int R> EZ_INLINE uint8_t &reg8() {
        static_assert(R >= 0 && R <= 7 && R != 6, "register code");
        if constexpr (R == 7)
            return s.a;
        else if constexpr (R & 1)
            return lo(reg16 < R / 2 == HL ? Index : R / 2 > ());
        else
            return hi(reg16 < R / 2 == HL ? Index : R / 2 > ());
    }
    // The memory operand: (HL), or (IX+d) / (IY+d) with d fetched here.
    // Read-modify-write forms fetch d first and form the address at each
    // access: HL kept in a register across a handler call made the main
    // page's switch slower.
    template <int Index> EZ_INLINE uint32_t displacement() {
        if constexpr (Index == HL)
            return 0;
        else
            return uint32_t(int32_t(disp()));
    }
    template <int R> EZ_INLINE uint32_t displaced() {
        const uint32_t d = displacement<R>();
        return reg16<R>() + d;
    }
    template <int Index, int R> EZ_INLINE uint8_t get8() {
        if constexpr (R == 6)
            return rdm(displaced<Index>());
        else
            return reg8<Index, R>();
    }
    // ---- stacks ------------------------------------------------------------
    // N bytes on SPL, the high byte at the top. SPL is read and written
    // once: a copy in a register is not reloaded after every byte stored.
    template <int N> EZ_INLINE void pushl(uint32_t v) {
        uint32_t sp = s.spl;
#pragma GCC unroll 3
        for (int i = N - 1; i >= 0; --i) {
            sp = (sp - 1) & M24;
            wr(sp, uint8_t(v >> (8 * i)));
        }
        s.spl = sp;
    }
    template <int N> EZ_INLINE uint32_t popl() {
        uint32_t sp = s.spl, v = 0;
#pragma GCC unroll 3
        for (int i = 0; i < N; ++i) {
            v |= uint32_t(rd(sp)) << (8 * i);
            sp = (sp + 1) & M24;
        }
        s.spl = sp;
        return v;
    }
    EZ_INLINE void push8l(uint8_t v) { pushl<1>(v); }
    EZ_INLINE uint8_t pop8l() { return uint8_t(popl<1>()); }
    EZ_INLINE void push16l(uint32_t v) { pushl<2>(v); }
    EZ_INLINE uint32_t pop16l() { return popl<2>(); }
    EZ_INLINE void push16s(uint32_t v) {
        uint16_t p = s.sps;
        wrz(p - 1u, uint8_t(v >> 8));
        wrz(p - 2u, uint8_t(v));
        s.sps = uint16_t(p - 2);
    }
    EZ_INLINE uint32_t pop16s() {
        uint16_t p = s.sps;
        uint32_t v = rdz(p);
        v |= uint32_t(rdz(p + 1u)) << 8;
        s.sps = uint16_t(p + 2);
        return v;
    }
    // PUSH/POP of the instruction's own width and stack.
    EZ_INLINE void push(uint32_t v) {
        if (L)
            pushl<3>(v);
        else
            push16s(v);
    }
    EZ_INLINE uint32_t pop() { return L ? popl<3>() : pop16s(); }

    // Return address of a mode-recording transfer: the upper byte of an
    // ADL-mode caller on SPL, the low 16 bits on the stack of the new mode,
    // then the mode byte on SPL.
    EZ_INLINE void push_ret(uint32_t ret, bool new_adl, bool mode_byte) {
        if (adl()) push8l(uint8_t(ret >> 16));
        if (new_adl)
            push16l(ret);
        else
            push16s(ret);
        if (mode_byte) push8l(adl() ? 3 : 2);
    }

    // ---- control transfers -------------------------------------------------
    EZ_INLINE void jr(int8_t d) {
        if (adl())
            pc = (pc + uint32_t(int32_t(d))) & M24;
        else
            pc = (pc + uint32_t(int32_t(d))) & 0xFFFF;
    }
    EZ_INLINE void jp(uint32_t target) {
        if constexpr (SUFFIXED) {
            s.adl = IL;
            pc = IL ? target : (target & 0xFFFF);
        } else {
            pc = target;
        }
        cycles += 1;
    }
    EZ_INLINE void call(uint32_t target) {
        if constexpr (SUFFIXED) {
            push_ret(pc, IL, true);
            s.adl = IL;
            pc = IL ? target : (target & 0xFFFF);
        } else {
            push(pc);
            pc = target;
        }
    }
    EZ_INLINE void ret() {
        if constexpr (SUFFIXED && L) {
            uint8_t mode = pop8l();
            uint32_t v = adl() ? pop16l() : pop16s();
            if (mode & 1) {
                v |= uint32_t(pop8l()) << 16;
                s.adl = 1;
            } else {
                s.adl = 0;
            }
            pc = v;
        } else if constexpr (SUFFIXED) {
            pc = adl() ? (pop16l() | uint32_t(pop8l()) << 16) : pop16s();
        } else {
            pc = pop();
        }
        cycles += 2;
    }
    EZ_INLINE void rst(uint8_t n) {
        if constexpr (SUFFIXED) {
            push_ret(pc, L, true);
            s.adl = L;
        } else {
            if (s.madl)
                push_ret(pc, L, true);
            else
                push(pc);
        }
        pc = n;
        cycles += 2;
    }
    // Entry points take the executor's fields as scalars: the caller's
    // executor never has its address taken, so PC and the counters stay in
    // registers, and no struct copy goes through memory. MBASE and ADL are
    // unchanged at every entry.
#define EZ_ENTRY(name, call)                                                            \
    static int name(Core &c, uint32_t pc, int fetched, int cycles, const uint8_t *ip) { \
        Executor exec = make(c, pc, fetched, cycles, ip);                               \
        return exec.call;                                                               \
    }
    EZ_ENTRY(trap, trap_())
    EZ_ENTRY(cb, cb_page())
    EZ_ENTRY(ed, ed_page())
    EZ_ENTRY(run, main_page())
    EZ_ENTRY(repeat, repeat_())
    template <int Index>
    EZ_ENTRY(index, template index_page<Index>())
    template <int Index>
    EZ_ENTRY(index_cb, template index_cb_page<Index>())
#undef EZ_ENTRY
#define EZ_ARGS core, pc, fetched, cycles, ip

    EZ_INLINE int trap_() {
        s.trap = 1;
        push_ret(s.pc, adl(), s.madl != 0);  // s.pc: the first byte
        pc = 0;
        cycles += 2;
        return finish();
    }
    EZ_INLINE bool cond(int cc) const {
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
    template <int OP> EZ_INLINE void alu(uint8_t v) {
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
    EZ_INLINE uint8_t inc8(uint8_t v) {
        uint8_t r = uint8_t(v + 1);
        s.f = uint8_t((s.f & FC) | flag_table.sz[r] | ((r & 0x0F) == 0 ? FH : 0) | (r == 0x80 ? FPV : 0));
        return r;
    }
    EZ_INLINE uint8_t dec8(uint8_t v) {
        uint8_t r = uint8_t(v - 1);
        s.f = uint8_t((s.f & FC) | FN | flag_table.sz[r] | ((v & 0x0F) == 0 ? FH : 0) | (v == 0x80 ? FPV : 0));
        return r;
    }
    EZ_INLINE void tst(uint8_t v) { s.f = uint8_t(flag_table.szp[s.a & v] | FH); }
    // ADD rr,v: H from bit 11, C from the top bit, S Z P/V kept.
    EZ_INLINE void addw(uint32_t &d, uint32_t v) {
        uint32_t a = get(d), r = a + v;
        s.f = uint8_t((s.f & (FS | FZ | FPV)) | (((a ^ v ^ r) >> 8) & FH) | ((r >> (L ? 24 : 16)) & 1));
        put(d, r);
    }
    EZ_INLINE void adcw(uint32_t v) {
        uint32_t a = get(s.hl), r = a + v + (s.f & FC);
        constexpr int top = L ? 23 : 15;
        constexpr uint32_t mask = L ? M24 : 0xFFFF;
        s.f = uint8_t(((r >> (top - 7)) & FS) | ((r & mask) == 0 ? FZ : 0) | (((a ^ v ^ r) >> 8) & FH) |
                      ((((a ^ ~v) & (a ^ r)) >> top & 1) << 2) | ((r >> (top + 1)) & 1));
        put(s.hl, r);
    }
    EZ_INLINE void sbcw(uint32_t v) {
        uint32_t a = get(s.hl), r = a - v - (s.f & FC);
        constexpr int top = L ? 23 : 15;
        constexpr uint32_t mask = L ? M24 : 0xFFFF;
        s.f = uint8_t(((r >> (top - 7)) & FS) | ((r & mask) == 0 ? FZ : 0) | (((a ^ v ^ r) >> 8) & FH) |
                      ((((a ^ v) & (a ^ r)) >> top & 1) << 2) | FN | ((r >> (top + 1)) & 1));
        put(s.hl, r);
    }
    void daa() {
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
    EZ_INLINE uint8_t rot(int k, uint8_t v) {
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
    EZ_INLINE void bit(int b, uint8_t v) {
        s.f = uint8_t((s.f & FC) | FH | ((v >> b) & 1 ? (b == 7 ? FS : 0) : (FZ | FPV)));
    }

#define EZ_OP(cond) else if constexpr (cond)
    // ---- CB page and the DD/FD CB pages ------------------------------------
    // d: the displacement of (IX+d) / (IY+d), 0 for (HL). The index pages
    // have only the memory forms.
    template <int Index, int OP> EZ_INLINE int cb_(uint32_t d) {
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
                bit(k, v);
                return finish();
            } else {
                if constexpr (g == 0)
                    v = rot(k, v);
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
    template <int OP> bool block() {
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
    template <int OP> void block_first() {
        if (block<OP>()) {
            pc = s.pc;  // still the first byte of the instruction
            s.rep_op = OP;
            s.rep_mode = uint8_t(Mode & ~MDIRECT);
            s.rep_pc = s.pc;
        }
    }
    template <int OP> EZ_INLINE bool block_again() {
        if constexpr (block_kind(OP) == REPEATS)
            return block<OP>();
        else
            return false;  // a host may have written rep_op
    }

    // ---- ED page -----------------------------------------------------------
    template <int OP> EZ_INLINE int ed_() {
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
        EZ_OP(op < 0x40 && z == 4) tst(get8<HL, y>());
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
            alu<2>(v);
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
        EZ_OP(op == 0x64) tst(fetch());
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
                load_tables(banks);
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
    template <int OP, int Self> EZ_INLINE void pair_load(uint32_t a) {
        constexpr int other = Self == IX ? IY : IX, p = OP >> 4;
        constexpr int reg = (OP & 7) == 7 ? (p == SP ? Self : p) : other;
        constexpr bool load = (OP & 7) == 7 ? (OP & 8) == 0 : OP == 0x31;
        if constexpr (load)
            put(reg16<reg>(), rdw(a));
        else
            wrw(a, get(reg16<reg>()));
    }

    // ---- main page and the DD/FD pages -------------------------------------
    template <unsigned N> int suffixed() {
        if constexpr (SUFFIXED)
            return trap(EZ_ARGS);  // a second suffix byte
        else
            return Executor<N>::run(core, pc, fetched, cycles, nullptr);
    }

    // Index: HL for the main page, IX or IY for the DD or FD page, where a
    // cell without an index form traps.
    template <int Index, int OP> EZ_INLINE int main_() {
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
                wrm(reg16<Index>() + d, inc8(rdm(reg16<Index>() + d)));
                cycles += 1;
            } else {
                reg8<Index, y>() = inc8(reg8<Index, y>());
            }
        }
        EZ_OP((op & 0xC7) == 0x05) {  // DEC r
            if constexpr (y == 6) {
                const uint32_t d = displacement<Index>();
                wrm(reg16<Index>() + d, dec8(rdm(reg16<Index>() + d)));
                cycles += 1;
            } else {
                reg8<Index, y>() = dec8(reg8<Index, y>());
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
            if (cond(y & 3)) {
                jr(d);
                cycles += 1;
            }
        }
        EZ_OP(op == 0x22) wrw(imm(), get(reg16<Index>()));
        EZ_OP(op == 0x2A) put(reg16<Index>(), rdw(imm()));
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
        EZ_OP((op & 0xC0) == 0x80) alu<y>(get8<Index, z>());
        EZ_OP((op & 0xC7) == 0xC6) alu<y>(fetch());
        EZ_OP((op & 0xC7) == 0xC0) {  // RET cc
            if (cond(y)) {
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
            if (cond(y)) jp(t);
        }
        EZ_OP(op == 0xC3) jp(imm());
        EZ_OP((op & 0xC7) == 0xC4) {  // CALL cc
            uint32_t t = imm();
            if (cond(y)) call(t);
        }
        EZ_OP(op == 0xCD) call(imm());
        EZ_OP((op & 0xC7) == 0xC7) rst(op & 0x38);
        EZ_OP(op == 0xCB && main_page) return cb_entry();
        EZ_OP(op == 0xCB) return index_cb<Index>(EZ_ARGS);
        // Directly fetched code jumps through the index and ED pages'
        // handler tables, as through the CB page's; a prefix after a prefix
        // runs the page inline.
        EZ_OP(op == 0xDD && DIRECT && main_page) return next(Tables<Mode>::ix);
        EZ_OP(op == 0xFD && DIRECT && main_page) return next(Tables<Mode>::iy);
        EZ_OP(op == 0xDD && DIRECT) return index_page<IX>();
        EZ_OP(op == 0xFD && DIRECT) return index_page<IY>();
        EZ_OP(op == 0xDD) return index<IX>(EZ_ARGS);
        EZ_OP(op == 0xFD) return index<IY>(EZ_ARGS);
        EZ_OP(op == 0xED && DIRECT && main_page) return next(Tables<Mode>::ed);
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

    // ---- dispatch ----------------------------------------------------------
    // Every page: the opcode byte selects its instantiation through a switch
    // inside one function per executor and page, so that fetches that may
    // call the handler anyway save their registers once. Directly fetched
    // code enters the main and CB pages through handler tables instead.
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
    EZ_INLINE int main_page() {
        static_assert(!DIRECT, "directly fetched code starts in the dispatcher");
        if constexpr (SUFFIXED)
            incr();  // the opcode after the suffix byte
        else
            ++s.r;
        switch (fetch()) { EZ_PAGE(EZ_MAIN) }
        __builtin_unreachable();
    }
    template <int Index> EZ_INLINE int index_page() {
        incr();
        switch (fetch()) { EZ_PAGE(EZ_INDEX) }
        __builtin_unreachable();
    }
    EZ_INLINE int cb_page() {
        incr();
        switch (fetch()) { EZ_PAGE(EZ_CB) }
        __builtin_unreachable();
    }
    // The displacement comes before the opcode.
    template <int Index> EZ_INLINE int index_cb_page() {
        const uint32_t d = displacement<Index>();
        switch (fetch()) { EZ_PAGE(EZ_INDEX_CB) }
        __builtin_unreachable();
    }
    EZ_INLINE int ed_page() {
        incr();
        switch (fetch()) { EZ_PAGE(EZ_ED) }
        __builtin_unreachable();
    }
    // A later iteration of a repeating block instruction: nothing is fetched.
    EZ_INLINE int repeat_() {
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
#undef EZ_PAGE
#undef EZ_CASE64
#undef EZ_CASE8
    // Suffixed CB instructions are rare: their page is a function of its own.
    EZ_INLINE int cb_entry() {
        if constexpr (DIRECT)
            return next(Tables<Mode>::cb);
        else if constexpr (SUFFIXED)
            return cb(EZ_ARGS);
        else
            return cb_page();
    }

    // Fetches an opcode byte and jumps to its handler in T.
    EZ_INLINE int next(const Handler *T) {
        incr();
        uint8_t op = fetch();
        return T[op](core, pc - fetched, ip);
    }

    // Handlers start with the opcode (and CB prefix) fetched.
    template <int OP> static int main_h(Core &c, uint32_t pc, const uint8_t *ip) {
        Executor exec = make(c, pc + 1, 1, 0, ip);
        return exec.template main_<HL, OP>();
    }
    template <int OP> static int cb_h(Core &c, uint32_t pc, const uint8_t *ip) {
        Executor exec = make(c, pc + 2, 2, 0, ip);
        return exec.template cb_<HL, OP>(0);
    }
    template <int OP> static int ed_h(Core &c, uint32_t pc, const uint8_t *ip) {
        Executor exec = make(c, pc + 2, 2, 0, ip);
        return exec.template ed_<OP>();
    }
    template <int Index, int OP> static int index_h(Core &c, uint32_t pc, const uint8_t *ip) {
        Executor exec = make(c, pc + 2, 2, 0, ip);
        return exec.template main_<Index, OP>();
    }
};

#undef EZ_OP
#undef EZ_ARGS

template <unsigned Mode> struct Tables {
    template <size_t... I> static constexpr detail::HandlerTable main_tab(std::index_sequence<I...>) {
        return {{&Executor<Mode>::template main_h<int(I)>...}};
    }
    template <size_t... I> static constexpr detail::HandlerTable cb_tab(std::index_sequence<I...>) {
        return {{&Executor<Mode>::template cb_h<int(I)>...}};
    }
    template <size_t... I> static constexpr detail::HandlerTable ed_tab(std::index_sequence<I...>) {
        return {{&Executor<Mode>::template ed_h<int(I)>...}};
    }
    template <int Index, size_t... I> static constexpr detail::HandlerTable index_tab(std::index_sequence<I...>) {
        return {{&Executor<Mode>::template index_h<Index, int(I)>...}};
    }
    static constexpr detail::HandlerTable cb_a = cb_tab(std::make_index_sequence<256>());
    static constexpr const Handler *cb = cb_a.h;
    static constexpr detail::HandlerTable ix_a = index_tab<IX>(std::make_index_sequence<256>());
    static constexpr const Handler *ix = ix_a.h;
    static constexpr detail::HandlerTable iy_a = index_tab<IY>(std::make_index_sequence<256>());
    static constexpr const Handler *iy = iy_a.h;
    static constexpr detail::HandlerTable ed_a = ed_tab(std::make_index_sequence<256>());
    static constexpr const Handler *ed = ed_a.h;
};

using AnyMode = Executor<MSUFFIX>;  // run-time ADL: interrupt entry

// Interrupt entry shared by NMI, IM 0/1/2 and on-chip vectors: pushes as the
// IM 1 rows describe, jumps and returns the acknowledge cycles. The new PC
// is 'arg' (a 16-bit offset in Z80 mode, a 24-bit address in ADL mode), or
// what 'vector' makes of it by reading a table.
int enter(Core &c, void (*vector)(AnyMode &, uint32_t &), uint32_t arg) {
    State &s = c.s;
    AnyMode exec = AnyMode::make(c, c.s.pc, 0, 0, nullptr);
    s.halted = 0;
    s.rep_op = 0;
    s.ei_delay = 0;
    if (s.madl) {
        exec.push_ret(exec.pc, true, true);
        s.adl = 1;
        exec.adl_ = true;
    } else {
        exec.push_ret(exec.pc, exec.adl_, false);
    }
    exec.pc = arg;
    if (vector) vector(exec, exec.pc);
    exec.cycles += 2;
    return exec.finish();
}

}  // namespace

void Core::reset() { s = State{}; }

int Core::interrupt(uint32_t data) {
    if (!s.ief1 || s.ei_delay) return 0;
    s.ief1 = s.ief2 = 0;
    uint8_t op = uint8_t(data);
    switch (s.im) {
    case 1: return enter(*this, nullptr, 0x38);
    case 2:
        return enter(
            *this,
            [](AnyMode &exec, uint32_t &pc) {
                State &st = exec.s;
                uint8_t d = uint8_t(pc);
                if (!exec.adl_ && !st.madl) {
                    uint32_t a = uint32_t(uint8_t(st.i)) << 8 | d;
                    uint32_t v = exec.rd(exec.mb | a);
                    v |= uint32_t(exec.rd(exec.mb | ((a + 1) & 0xFFFF))) << 8;
                    pc = v;
                } else {
                    uint32_t a = uint32_t(st.i) << 8 | d;
                    uint32_t v = exec.rd(a);
                    v |= uint32_t(exec.rd((a + 1) & M24)) << 8;
                    v |= uint32_t(exec.rd((a + 2) & M24)) << 16;
                    pc = v;
                }
            },
            op);
    default:
        if ((op & 0xC7) == 0xC7) return enter(*this, nullptr, op & 0x38);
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

// An unsuffixed instruction that is not fetched directly (see run()):
// every fetch looks up the direct table.
template <bool Adl> int run_checked(Core &c) {
    auto exec = Executor < Adl ? ML | MIL : 0 > ::make(c, c.s.pc, 0, 0, nullptr);
    return exec.main_page();
}
template int run_checked<false>(Core &);
template int run_checked<true>(Core &);

// Everything but the plain instruction: interrupts, HALT, repeats.
int step_slow(Core &c) {
    State &st = c.s;
    if (!(st.irq[0] | st.irq[1])) st.pending &= uint8_t(~PENDING_IRQ);  // irq[] was emptied directly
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
        if (!(st.irq[0] | st.irq[1])) st.pending &= uint8_t(~PENDING_IRQ);
        uint32_t v = uint32_t(w * 128 + b * 2);
        st.ief1 = st.ief2 = 0;
        return enter(
            c,
            [](AnyMode &exec, uint32_t &pc) {
                uint32_t a = uint32_t(uint8_t(exec.s.i)) << 8 | uint8_t(pc);
                uint32_t e = exec.rd(a);
                e |= uint32_t(exec.rd((a + 1) & 0xFFFF)) << 8;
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
            case 0: return Executor<0>::repeat(c, st.pc, 0, 0, nullptr);
            case ML | MIL: return Executor<ML | MIL>::repeat(c, st.pc, 0, 0, nullptr);
            case MSUFFIX: return Executor<MSUFFIX>::repeat(c, st.pc, 0, 0, nullptr);
            case MSUFFIX | ML: return Executor<MSUFFIX | ML>::repeat(c, st.pc, 0, 0, nullptr);
            case MSUFFIX | MIL: return Executor<MSUFFIX | MIL>::repeat(c, st.pc, 0, 0, nullptr);
            default: return Executor<MSUFFIX | ML | MIL>::repeat(c, st.pc, 0, 0, nullptr);
            }
        }
        st.rep_op = 0;
    }
    return run(c);
}

const HandlerTable direct_handlers[2] = {
    Tables<MDIRECT>::main_tab(std::make_index_sequence<256>()),
    Tables<ML | MIL | MDIRECT>::main_tab(std::make_index_sequence<256>()),
};

}  // namespace detail

}  // namespace ez80
