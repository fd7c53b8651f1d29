// Breakpoints, and the one numbered list they share with watchpoints:
// `delete` and `info break` take both.
#include "debugger.h"

#include <algorithm>

namespace ez80run {

// A stop that nobody can answer only goes on again: each would be logged,
// perhaps millions of times. Said once, when it first happens.
void Debugger::drop_points() {
    // The `until` target is forgotten as well, so that a later stop is not reported as having
    // reached it.
    until_set_ = false;
    if (!points_.empty()) {
        points_.clear();
        // Cleared together with the list: otherwise the board would go on stopping at watches that
        // no numbered point names any more.
        board_.set_watches({});
        say("no script line and no terminal is left to answer a stop: breakpoints and watchpoints deleted, "
            "the run goes on");
    }
    // This runs whether or not anything was deleted, so the stop rules go back to their defaults
    // in both cases.
    apply(StopRules());
}

// The board watches what the list holds.
void Debugger::set_watches() {
    // Only watchpoints go to the board here, in list order. Breakpoints stay in `points_` and are
    // matched by address in report_breakpoint.
    std::vector<Watch> all;
    for (const Point &q : points_)
        if (q.watch) all.push_back(q.w);
    // The call hands over the whole set each time, and an empty set clears it, as drop_points
    // does. Every change to `points_` therefore has to be followed by a call to this method.
    board_.set_watches(all);
}

// Only the first breakpoint at `pc` is said and, if temporary, deleted. If a permanent breakpoint
// was set before a temporary one at the same address, the temporary one survives this stop.
bool Debugger::report_breakpoint(uint32_t pc) {
    for (auto it = points_.begin(); it != points_.end(); ++it) {
        if (it->watch || it->address != pc) continue;
        say("breakpoint %d at %s%s", it->id, where(pc).c_str(), it->temporary ? ", temporary: deleted" : "");
        // Erasing makes `it` invalid; the return straight after keeps it from being used again.
        if (it->temporary) points_.erase(it);
        return true;
    }
    return false;
}

// Takes exactly one word. The same address may be set more than once, and each setting gets a new
// id.
Debugger::Outcome Debugger::set_breakpoint(const Args &args, bool temporary) {
    if (args.size() != 1) return usage();
    uint32_t a;
    if (!parse_address(args[0], a)) return Outcome::Failed;
    // `{}` zeroes `watch` and `w`, so this point is a breakpoint.
    Point p{};
    // `next_id_` only ever grows, so ids stay unique even after `delete`; the first one is 1.
    p.id = next_id_++;
    p.temporary = temporary;
    p.address = a;
    points_.push_back(p);
    say("%s %d at %s", temporary ? "temporary breakpoint" : "breakpoint", p.id, where(a).c_str());
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_break(const Args &args) { return set_breakpoint(args, false); }

Debugger::Outcome Debugger::cmd_tbreak(const Args &args) { return set_breakpoint(args, true); }

Debugger::Outcome Debugger::cmd_delete(const Args &args) {
    if (args.size() > 1) return usage();
    if (args.empty()) {
        std::string ids;
        // Ids are joined in list order, for example "deleted 1, 3".
        for (const Point &p : points_) ids += (ids.empty() ? "" : ", ") + std::to_string(p.id);
        if (ids.empty())
            say("no breakpoints or watchpoints to delete");
        else
            say("deleted %s", ids.c_str());
        points_.clear();
    } else {
        uint64_t n;
        // parse_count refuses 0 and anything that is not a decimal number; since ids start at 1,
        // no valid id is lost.
        if (!parse_count(args[0], n)) return Outcome::Failed;
        const auto it =
            std::find_if(points_.begin(), points_.end(), [&](const Point &p) { return uint64_t(p.id) == n; });
        if (it == points_.end()) {
            say("no breakpoint or watchpoint %s", args[0].c_str());
            return Outcome::Failed;
        }
        points_.erase(it);
        // Here `n` equals an id that is stored as an int, so the cast keeps its value.
        say("deleted %d", int(n));
    }
    // Both branches end here, so the board's watches and stop rules follow what is left in the
    // list.
    set_watches();
    apply(StopRules());
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_info_break(const Args &args) {
    if (!args.empty()) return usage();
    if (points_.empty()) {
        say("no breakpoints or watchpoints");
        return Outcome::Done;
    }
    say("Num  Type        Where");
    for (const Point &p : points_) {
        // Both kinds are printed in one table in the order they were set, which is also increasing
        // id order.
        if (p.watch)
            say("%-4d %-11s %s", p.id, "watchpoint", describe(p.w).c_str());
        else
            say("%-4d %-11s %s", p.id, p.temporary ? "tbreak" : "breakpoint", where(p.address).c_str());
    }
    return Outcome::Done;
}

}  // namespace ez80run
