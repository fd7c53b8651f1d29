// The interpreter's executor: one instruction's state, its memory and I/O
// accesses, registers, stacks and control transfers. Internal to the core;
// the instructions are in instructions.h, their pages in pages.h, the
// arithmetic in alu.h.
//
// An Executor<Mode> runs one instruction. Its mode is a template parameter,
// so that the width tests of the hot path fold away:
//   ML      - data width and addressing are 24-bit (.L)
//   MIL     - immediates and absolute addresses are 3 bytes (.IL)
//   MSUFFIX - the instruction carries a suffix byte; then ADL is a run-time
//             value, otherwise ADL == L == IL.
//   MDIRECT - every byte of the instruction lies in one direct page
//             (unsuffixed code only): fetches read the host buffer through
//             ip, unchecked.
// Unsuffixed code runs in Executor<0> (Z80 mode) or Executor<ML|MIL> (ADL
// mode), with MDIRECT when the instruction can be fetched directly; a suffix
// byte switches to one of the four suffixed executors for one instruction.
// The executor keeps PC and the cycle counters in locals and writes them
// back once per instruction.
//
// Memory accesses look up the core's map at every access (a handler may
// map and unmap): one load and a branch per access. In directly fetched
// code a read that misses is made out of line (read_miss), and a write that
// misses is made at the end of the instruction (write_deferred), so that
// the direct path keeps nothing across a call.
#ifndef EZ80_EXECUTOR_H
#define EZ80_EXECUTOR_H

#include "alu.h"
#include "ez80.h"

namespace ez80::detail {
#pragma GCC visibility push(hidden)

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "byte views of the register pairs assume a little-endian host");

constexpr unsigned ML = 1, MIL = 2, MSUFFIX = 4, MDIRECT = 8;

// Register pairs, numbered as the opcode field p numbers BC, DE, HL, SP.
enum Reg16 { BC, DE, HL, SP, IX, IY };

// The page of an address, whatever a host leaves in bits 31-24.
EZ_INLINE uint32_t page_of(uint32_t a) { return (a >> kPageBits) & (kPages - 1); }
EZ_INLINE uint32_t in_page(uint32_t a) { return a & (kPageSize - 1); }

inline uint8_t &lo(uint32_t &r) { return reinterpret_cast<uint8_t *>(&r)[0]; }
inline uint8_t &hi(uint32_t &r) { return reinterpret_cast<uint8_t *>(&r)[1]; }

// A memory read that data_ does not serve, made from directly fetched code:
// out of line. A page read with wait states gives its byte here; the
// result is the byte, plus the wait states times 256.
uint32_t read_miss(Core &c, uint32_t a);

constexpr unsigned kMaxDeferred = sizeof Core::deferred / sizeof Core::deferred[0];

// The end of an instruction of directly fetched code that left n writes to
// the handler: each looks at the tables afresh, as after a handler call.
// Returns cycles.
__attribute__((cold)) int write_deferred(Core &c, unsigned n, int cycles);

// The handler tables of the prefixed pages of directly fetched code, as
// direct_handlers holds the main page's: [0] Z80 mode, [1] ADL mode. An
// opcode's handler runs the rest of the instruction whose first byte is at
// pc, ip in the host buffer. Handlers are separate functions, reached by a
// tail call through a table, so that an opcode that makes no handler call
// pays no register saves.
extern const HandlerTable cb_handlers[2], ed_handlers[2], ix_handlers[2], iy_handlers[2];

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
    // Directly fetched Z80-mode code: the buffers of bank MBASE, where
    // every 16-bit data address lies, for reads and writes (null where the
    // pages do not make one buffer). Read when the instruction starts and
    // again after every handler call, the only place where the host may
    // change the map; a copy in a register also spares a reload after
    // every byte stored.
    const uint8_t *zr = nullptr;
    uint8_t *zw = nullptr;
    // Directly fetched code: the memory writes left to the handler so far,
    // in Core::deferred (below).
    unsigned deferred = 0;

    EZ_INLINE static Executor make(Core &c, uint32_t pc, int fetched, const uint8_t *ip) {
        Executor e{c, c.s, pc, uint32_t(c.s.mbase) << 16, fetched, 0, c.s.adl != 0, ip};
        e.load_banks();
        return e;
    }
    EZ_INLINE void load_banks() {
        if constexpr (DIRECT && !L) {
            zr = core.bank_read_[s.mbase];
            zw = core.bank_write_[s.mbase];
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
        if constexpr (DIRECT) {
            if (__builtin_expect(deferred != 0, 0)) return write_deferred(core, deferred, fetched + cycles);
        } else if (const unsigned wait = core.fetch_wait; __builtin_expect(wait != 0, 0)) {
            core.fetch_wait = 0;
            return fetched + cycles + int(wait);
        }
        return fetched + cycles;
    }

    // An opcode fetch after the first of the step (see State::r).
    EZ_INLINE void incr() { s.r += kInnerFetch; }

    // ---- bus ---------------------------------------------------------------
    EZ_INLINE Bus io_handler() const { return core.io ? core.io : core.bus; }
    // A read that data_ does not serve: a page with wait states, else the
    // handler. Directly fetched code makes it out of line, so that its
    // direct path makes no call; elsewhere the call is the expected path
    // and stays inline.
    EZ_INLINE uint8_t mem_in(uint32_t a) {
        if constexpr (DIRECT) {
            const uint32_t v = read_miss(core, a);
            cycles += int(v >> 8);
            load_banks();
            return uint8_t(v);
        } else {
            const uint32_t page = page_of(a);
            if (const uint8_t *p = core.code_[page]) {
                cycles += core.wait_[page];
                return p[in_page(a)];
            }
            return uint8_t(core.bus(int(a), 0, MEM_READ));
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
            core.bus(int(a), v, MEM_WRITE);
    }
    // Memory. The layout favours the handler call in code that is not
    // fetched directly, and the buffer in directly fetched code.
    EZ_INLINE uint8_t mread(uint32_t a) {
        if (const uint8_t *p = core.data_[page_of(a)]; __builtin_expect(p != nullptr, DIRECT)) return p[in_page(a)];
        return mem_in(a);
    }
    EZ_INLINE void mwrite(uint32_t a, uint8_t v) {
        if (uint8_t *p = core.write_[page_of(a)];
            __builtin_expect(p != nullptr && (!DIRECT || deferred == 0), DIRECT)) {
            p[in_page(a)] = v;
            return;
        }
        mem_out(a, v);
    }
    // {MBASE, a16} (a16 in the low 16 bits): through zr and zw in directly
    // fetched Z80-mode code, where they are set.
    EZ_INLINE uint8_t zread(uint32_t a16) {
        if constexpr (DIRECT && !L)
            if (__builtin_expect(zr != nullptr, 1)) return zr[uint16_t(a16)];
        return mread(mb | uint16_t(a16));
    }
    EZ_INLINE void zwrite(uint32_t a16, uint8_t v) {
        // A write left to the handler makes every later one wait too; zw
        // is null then, as no handler call follows a write.
        if constexpr (DIRECT && !L)
            if (__builtin_expect(zw != nullptr, 1)) {
                zw[uint16_t(a16)] = v;
                return;
            }
        mwrite(mb | uint16_t(a16), v);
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
    // A fetch through the map: the wait states of a page read directly go
    // to Core::fetch_wait, which outlives the executor when a prefix or
    // suffix byte hands the instruction to another.
    EZ_INLINE uint8_t fetch() {
        ++fetched;
        if constexpr (DIRECT) {
            ++pc;  // cannot wrap: the instruction lies inside the page
            return ip[fetched - 1];
        } else {
            const uint32_t a = fetch_addr(), page = page_of(a);
            if (const uint8_t *p = core.data_[page]; __builtin_expect(p != nullptr, 0)) return p[in_page(a)];
            if (const uint8_t *p = core.code_[page]) {
                core.fetch_wait += core.wait_[page];
                return p[in_page(a)];
            }
            return uint8_t(core.bus(int(a), 0, MEM_READ));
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
        const uint8_t v = uint8_t(io_handler()(int(port & 0xFFFF), 0, IO_READ));
        load_banks();
        return v;
    }
    EZ_INLINE void out(uint32_t port, uint8_t v) {
        ++cycles;
        io_handler()(int(port & 0xFFFF), v, IO_WRITE);
        load_banks();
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
    EZ_INLINE int trap_() {
        s.trap = 1;
        push_ret(s.pc, adl(), s.madl != 0);  // s.pc: the first byte
        pc = 0;
        cycles += 2;
        return finish();
    }

    // ---- word arithmetic, with the width rule --------------------------
    EZ_INLINE void addw(uint32_t &d, uint32_t v) { put(d, add_word<L>(s, get(d), v)); }
    EZ_INLINE void adcw(uint32_t v) { put(s.hl, adc_word<L>(s, get(s.hl), v)); }
    EZ_INLINE void sbcw(uint32_t v) { put(s.hl, sbc_word<L>(s, get(s.hl), v)); }

    // ---- instructions (instructions.h) ---------------------------------
    // The main page and the DD/FD pages (Index HL, IX or IY).
    template <int Index, int OP> EZ_INLINE int main_();
    // The CB page and the DD/FD CB pages; d: the displacement, 0 for (HL).
    template <int Index, int OP> EZ_INLINE int cb_(uint32_t d);
    template <int OP> EZ_INLINE int ed_();
    // One iteration of a block instruction; true when it repeats.
    template <int OP> bool block();
    template <int OP> void block_first();
    template <int OP> EZ_INLINE bool block_again();
    template <int OP, int Self> EZ_INLINE void pair_load(uint32_t a);
    template <unsigned N> int suffixed();

    // ---- pages (pages.h) -----------------------------------------------
    EZ_INLINE int main_page();
    template <int Index> EZ_INLINE int index_page();
    EZ_INLINE int cb_page();
    template <int Index> EZ_INLINE int index_cb_page();
    EZ_INLINE int ed_page();
    EZ_INLINE int repeat_();
    EZ_INLINE int cb_entry();
    EZ_INLINE int next(const Handler *T);

    // Entry points, each compiled in the part of pages.cpp that holds its
    // page. They take the executor's fields as scalars: the caller's
    // executor never has its address taken, so PC and the counters stay in
    // registers, and no struct copy goes through memory. MBASE and ADL are
    // unchanged at every entry.
    static int trap(Core &c, uint32_t pc, int fetched, const uint8_t *ip);
    static int cb(Core &c, uint32_t pc, int fetched, const uint8_t *ip);
    static int ed(Core &c, uint32_t pc, int fetched, const uint8_t *ip);
    static int run(Core &c, uint32_t pc, int fetched, const uint8_t *ip);
    static int repeat(Core &c, uint32_t pc, int fetched, const uint8_t *ip);
    template <int Index> static int index(Core &c, uint32_t pc, int fetched, const uint8_t *ip);
    template <int Index> static int index_cb(Core &c, uint32_t pc, int fetched, const uint8_t *ip);

    // The handlers of directly fetched code, by page and opcode; they start
    // with the opcode (and its prefix) fetched.
    template <int OP> static int main_h(Core &c, uint32_t pc, const uint8_t *ip);
    template <int OP> static int cb_h(Core &c, uint32_t pc, const uint8_t *ip);
    template <int OP> static int ed_h(Core &c, uint32_t pc, const uint8_t *ip);
    template <int Index, int OP> static int index_h(Core &c, uint32_t pc, const uint8_t *ip);
};

// Interrupt entry, and the mode whose executor serves it: ADL is a run-time
// value there.
using AnyMode = Executor<MSUFFIX>;

#pragma GCC visibility pop
}  // namespace ez80::detail

#endif
