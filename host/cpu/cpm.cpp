#include "cpm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ez80::cpm {
namespace {

uint8_t *g_mem;
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

int bus(int address, int data, int kind) {
    if (kind == MEM_READ) return g_mem[address & 0xFFFF];
    if (kind == MEM_WRITE)
        g_mem[address & 0xFFFF] = uint8_t(data);
    else if (kind == IO_READ)
        return 0xFF;
    return 0;
}

uint16_t word(const uint8_t *m, uint16_t a) { return uint16_t(m[a] | m[uint16_t(a + 1)] << 8); }

// Pops a 16-bit return address from {MBASE, SPS}, as RET in Z80 mode.
uint16_t pop16(State &s, const uint8_t *m) {
    uint16_t v = word(m, s.sps);
    s.sps = uint16_t(s.sps + 2);
    return v;
}

struct Console {
    const Options &opt;
    Result &res;
    std::string line;
    void put(char c) {
        res.output.push_back(c);
        if (opt.echo) opt.echo(&c, 1, opt.echo_ctx);
        if (c == '\n') {
            if (line.find("OK") != std::string::npos || line.find("ERROR") != std::string::npos) ++res.tests;
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
};

}  // namespace

Machine::Machine() : mem(0x10000, 0) {}

bool Machine::load(const std::vector<uint8_t> &image) {
    if (image.size() > mem.size() - 0x100) return false;
    std::fill(mem.begin(), mem.end(), 0);
    std::copy(image.begin(), image.end(), mem.begin() + 0x100);
    return true;
}

Result Machine::run(const Options &opt) {
    Result res;
    uint8_t *m = mem.data();
    g_mem = m;
    m[5] = 0xC3;  // looks like CP/M; never executed
    m[6] = uint8_t(opt.stack_top);
    m[7] = uint8_t(opt.stack_top >> 8);
    core.bus = bus;
    // Every bank is the memory.
    for (uint32_t bank = 0; bank < 0x1000000; bank += 0x10000)
        if (opt.direct)
            core.map(bank, 0x10000, m, m);
        else
            core.unmap(bank, 0x10000);
    core.reset();
    core.s.pc = 0x100;
    core.s.sps = opt.stack_top;
    if (opt.trace)
        run_loop<true, false>(opt, res);
    else if (opt.direct && !opt.max_instructions)
        run_loop<false, true>(opt, res);
    else
        run_loop<false, false>(opt, res);
    return res;
}

// Direct: every bank is the memory. Steps run in the core's runs of its
// fetch window (Core::run_window), up to the next cycle mark and with the
// traps below 6 left out; all else (the BDOS and warm boot traps, events, a
// halted CPU, the next cycle mark) takes the slow branch, which runs the
// same checks in the same order as for a step taken there. It runs without
// an instruction limit.
template <bool Traced, bool Direct> void Machine::run_loop(const Options &opt, Result &res) {
    constexpr uint64_t kPollCycles = 1 << 20;
    // A run fetches fewer opcodes than it takes cycles: below this, the
    // instructions it ran can be told from R (Core::run_window).
    constexpr uint64_t kRunCycles = 1 << 15;
    Console con{opt, res, {}};
    uint8_t *m = mem.data();
    State &s = core.s;
    const uint64_t max_steps = opt.max_instructions ? opt.max_instructions : ~uint64_t(0);
    const uint64_t max_cycles = opt.max_cycles ? opt.max_cycles : ~uint64_t(0);
    const auto next_check = [&](uint64_t now) {
        return opt.stop_requested ? std::min(max_cycles, now + kPollCycles) : max_cycles;
    };
    uint64_t steps = 0, cycles = 0, check_at = next_check(0);
    unsigned c = 0;  // cycles of the last step; 0 when the last pass made none
    for (;;) {
        if constexpr (Direct) {
            if (cycles < check_at) {
                const uint32_t r = s.r;
                const Core::Run run = core.run_window(std::min(check_at - cycles, kRunCycles), 6);
                if (run.cycles) {
                    const uint32_t fetched = s.r - r;
                    steps += (fetched & 0xFFFF) - (fetched >> 16);
                    cycles += run.cycles;
                    c = run.last;
                }
            }
        }
        // What the last step asks for: the rare checks wait behind a halted
        // CPU or the next cycle mark.
        if (c != 0 && (__builtin_expect(s.halted != 0, 0) || __builtin_expect(cycles >= check_at, 0))) {
            if (cycles >= max_cycles) {
                res.stop = Stop::Budget;
                break;
            }
            // A halted step costs 1 cycle: HALT, or a step that began halted.
            if (c == 1 && s.halted && !s.ief1 && !(s.pending & PENDING_NMI)) {
                res.stop = Stop::Halt;
                break;
            }
            if (cycles >= check_at) {
                if (opt.stop_requested(opt.hook_ctx)) {
                    res.stop = Stop::Stopped;
                    break;
                }
                check_at = next_check(cycles);
            }
        }
        c = 0;
        // Both traps sit below 6; one compare keeps them off the hot path.
        if (__builtin_expect((s.pc & 0xFFFF) <= 5, 0)) {
            uint32_t pc = core.pc_address();
            if (pc == 5) {
                bool stopped = false;
                if ((s.bc & 0xFF) == 2) {
                    con.put(char(s.de & 0xFF));
                } else if ((s.bc & 0xFF) == 9) {
                    // A string with no '$' ends with memory, at FFFF, rather
                    // than go round it for ever. A long one looks at the
                    // stop request as it goes.
                    for (uint32_t a = uint16_t(s.de); a <= 0xFFFF && m[a] != '$'; ++a) {
                        con.put(char(m[a]));
                        if ((a & 0xFFF) == 0xFFF && opt.stop_requested && (stopped = opt.stop_requested(opt.hook_ctx)))
                            break;
                    }
                }
                s.pc = pop16(s, m);
                if (stopped) {
                    res.stop = Stop::Stopped;
                    break;
                }
                if (opt.max_tests && res.tests >= opt.max_tests) {
                    res.stop = Stop::Tests;
                    break;
                }
                // A call takes no cycles however long it prints: the stop
                // request is looked at after the next instruction.
                if (opt.stop_requested) check_at = cycles;
                continue;
            }
            if (pc == 0) {
                if (!s.trap) {
                    res.stop = Stop::Exit;
                    break;
                }
                if (!opt.skip_traps) {
                    res.stop = Stop::Trap;
                    break;
                }
                s.trap = 0;
                ++res.traps;
                s.pc = uint16_t(pop16(s, m) + s.last_len);
                continue;
            }
        }
        if (!Direct && __builtin_expect(steps == max_steps, 0)) {
            res.stop = Stop::Budget;
            break;
        }
        if (Traced && !s.halted) opt.trace(core, m, opt.hook_ctx);
        c = unsigned(core.step());
        cycles += c;
        ++steps;
    }
    res.instructions = steps;
    res.cycles = cycles;
}

}  // namespace ez80::cpm
