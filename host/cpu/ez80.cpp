// The core's slow step: interrupt acceptance, halted cycles and block
// repeats; reset; and what directly fetched code leaves to the handler.
// The instructions themselves are in pages.cpp (pages.h, instructions.h,
// executor.h).
#include <algorithm>
#include <iterator>

#include "executor.h"

namespace ez80 {
namespace detail {

uint32_t read_miss(Core &c, uint32_t a) {
    const uint32_t page = page_of(a);
    if (const uint8_t *p = c.code_[page]) return p[in_page(a)] | uint32_t(c.wait_[page]) << 8;
    return uint8_t(c.bus(int(a), 0, MEM_READ));
}

int write_deferred(Core &c, unsigned n, int cycles) {
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t a = c.deferred[i % kMaxDeferred] >> 8;
        const uint8_t v = uint8_t(c.deferred[i % kMaxDeferred]);
        if (uint8_t *p = c.write_[page_of(a)])
            p[in_page(a)] = v;
        else
            c.bus(int(a), v, MEM_WRITE);
    }
    return cycles;
}

// An instruction fetched from a page with wait states: each byte fetched
// costs them, at the wait states the page had when the instruction began
// (every fetch of an instruction comes before its other accesses). A suffix
// byte hands the rest to the suffixed executors, which fetch through the
// map and charge the wait states as they go: such an instruction is run
// that way from its first byte.
int run_waited(Core &c, Handler h, uint32_t pc, const uint8_t *ip, unsigned wait) {
    if (const uint8_t op = *ip; op == 0x40 || op == 0x49 || op == 0x52 || op == 0x5B) {
        --c.s.r;  // run_checked counts the fetch itself
        return c.s.adl ? run_checked<true>(c) : run_checked<false>(c);
    }
    const int cycles = h(c, pc, ip);
    return cycles + int(wait * c.s.last_len);
}

namespace {

// Interrupt entry shared by NMI, IM 0/1/2 and on-chip vectors: pushes as the
// IM 1 rows describe, jumps and returns the acknowledge cycles. The new PC
// is 'arg' (a 16-bit offset in Z80 mode, a 24-bit address in ADL mode), or
// what 'vector' makes of it by reading a table.
int enter(Core &c, void (*vector)(AnyMode &, uint32_t &), uint32_t arg) {
    State &s = c.s;
    AnyMode exec = AnyMode::make(c, c.s.pc, 0, nullptr);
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
}  // namespace detail

using detail::AnyMode;
using detail::enter;
using detail::M24;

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
            case 0: return Executor<0>::repeat(c, st.pc, 0, nullptr);
            case ML | MIL: return Executor<ML | MIL>::repeat(c, st.pc, 0, nullptr);
            case MSUFFIX: return Executor<MSUFFIX>::repeat(c, st.pc, 0, nullptr);
            case MSUFFIX | ML: return Executor<MSUFFIX | ML>::repeat(c, st.pc, 0, nullptr);
            case MSUFFIX | MIL: return Executor<MSUFFIX | MIL>::repeat(c, st.pc, 0, nullptr);
            default: return Executor<MSUFFIX | ML | MIL>::repeat(c, st.pc, 0, nullptr);
            }
        }
        st.rep_op = 0;
    }
    return run_paged(c);
}

// One instruction, found through the map: dispatched to the handlers when
// it lies wholly in a direct page (up to 5 bytes from the opcode, so not in
// the last 4 bytes of the page), where they fetch unchecked. A Z80-mode PC
// register with bits above 15 set (a host may write one) runs from its low
// 16 bits, as every fetch forms the address.
int run_paged(Core &c) {
    State &s = c.s;
    const bool adl = s.adl != 0;
    const uint32_t pc = adl ? s.pc : s.pc & 0xFFFF;
    const uint32_t address = adl ? pc : uint32_t(s.mbase) << 16 | pc;
    const uint32_t page = page_of(address), offset = in_page(address);
    const uint8_t *p = c.code_[page];
    if (p && offset <= kPageSize - 5) {
        const uint8_t *ip = p + offset;
        ++s.r;
        const Handler h = direct_handlers[adl].h[*ip];
        if (const unsigned wait = c.wait_[page]) return run_waited(c, h, pc, ip, wait);
        return h(c, pc, ip);
    }
    return adl ? run_checked<true>(c) : run_checked<false>(c);
}

// Outside the window, or an event on: sets the window around the PC's page
// when that is direct, then runs the step.
int step_miss(Core &c) {
    State &s = c.s;
    if (c.events()) return step_slow(c);
    const bool adl = s.adl != 0;
    if (adl || s.pc <= 0xFFFF) {
        const uint32_t address = adl ? s.pc & M24 : uint32_t(s.mbase) << 16 | s.pc;
        const uint32_t page = page_of(address);
        if (c.code_[page]) {
            // The run of pages consecutive in the buffer, inside the bank.
            const unsigned wait = c.wait_[page];
            const auto joins = [&](uint32_t a, uint32_t b) {
                return c.code_[b] == c.code_[a] + kPageSize && c.wait_[b] == wait;
            };
            const uint32_t bank_first = page & ~uint32_t(0xF), bank_last = page | 0xF;
            uint32_t first = page, last = page;
            while (first > bank_first && c.code_[first - 1] && joins(first - 1, first)) --first;
            while (last < bank_last && c.code_[last + 1] && joins(last, last + 1)) ++last;
            Core::Window &w = c.window_;
            const uint32_t base = adl ? first << kPageBits : (first & 0xF) << kPageBits;
            w.key = c.state_key();
            w.lo = base;
            w.last = ((last - first + 1) << kPageBits) - 5;
            w.bytes = c.code_[first];
            w.wait = wait;
            if (const int kind = int(adl) | (wait ? 2 : 0); w.kind != kind) {
                w.kind = kind;
                const HandlerTable &t = (wait ? waited_handlers : direct_handlers)[adl];
                std::copy(std::begin(t.h), std::end(t.h), w.handlers);
            }
        }
    }
    return run_paged(c);
}

}  // namespace detail

}  // namespace ez80
