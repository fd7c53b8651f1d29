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

// An opcode of a fetch window with wait states: the window's wait states,
// read before the instruction runs.
template <bool Adl, int OP> int waited(Core &c, uint32_t pc, const uint8_t *ip) {
    return run_waited(c, direct_handlers[Adl].h[OP], pc, ip, c.window_.wait);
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
