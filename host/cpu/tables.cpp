// The handler tables of directly fetched code, one per page and mode. The
// handlers are compiled in the parts of pages.cpp; only their declarations
// are seen here.
#include <utility>

#include "executor.h"

namespace ez80::detail {
namespace {

template <unsigned Mode, size_t... I> constexpr HandlerTable main_table(std::index_sequence<I...>) {
    return {{&Executor<Mode>::template main_h<int(I)>...}};
}
template <unsigned Mode, size_t... I> constexpr HandlerTable cb_table(std::index_sequence<I...>) {
    return {{&Executor<Mode>::template cb_h<int(I)>...}};
}
template <unsigned Mode, size_t... I> constexpr HandlerTable ed_table(std::index_sequence<I...>) {
    return {{&Executor<Mode>::template ed_h<int(I)>...}};
}
template <unsigned Mode, int Index, size_t... I> constexpr HandlerTable index_table(std::index_sequence<I...>) {
    return {{&Executor<Mode>::template index_h<Index, int(I)>...}};
}

// An opcode of a fetch window with wait states: each byte the instruction
// fetched costs the window's wait states, read before it runs (every fetch
// of an instruction comes before its other accesses). A suffix byte goes
// to run_waited, which leaves the instruction to the suffixed executors.
template <bool Adl, int OP> int waited(Core &c, uint32_t pc, const uint8_t *ip) {
    constexpr bool suffix = OP == 0x40 || OP == 0x49 || OP == 0x52 || OP == 0x5B;
    if constexpr (suffix) {
        return run_waited(c, nullptr, pc, ip, c.window_.wait);
    } else {
        constexpr unsigned kMode = Adl ? ML | MIL | MDIRECT : MDIRECT;
        const unsigned wait = c.window_.wait;
        const int cycles = Executor<kMode>::template main_h<OP>(c, pc, ip);
        return cycles + int(wait * c.s.last_len);
    }
}
template <bool Adl, size_t... I> constexpr HandlerTable waited_table(std::index_sequence<I...>) {
    return {{&waited<Adl, int(I)>...}};
}

constexpr auto kCells = std::make_index_sequence<256>();
constexpr unsigned kZ80 = MDIRECT, kAdl = ML | MIL | MDIRECT;

}  // namespace

const HandlerTable direct_handlers[2] = {main_table<kZ80>(kCells), main_table<kAdl>(kCells)};
const HandlerTable waited_handlers[2] = {waited_table<false>(kCells), waited_table<true>(kCells)};
const HandlerTable cb_handlers[2] = {cb_table<kZ80>(kCells), cb_table<kAdl>(kCells)};
const HandlerTable ed_handlers[2] = {ed_table<kZ80>(kCells), ed_table<kAdl>(kCells)};
const HandlerTable ix_handlers[2] = {index_table<kZ80, IX>(kCells), index_table<kAdl, IX>(kCells)};
const HandlerTable iy_handlers[2] = {index_table<kZ80, IY>(kCells), index_table<kAdl, IY>(kCells)};

}  // namespace ez80::detail
