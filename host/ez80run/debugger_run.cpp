// The commands that run the board (continue, step, next, finish, until),
// the stop rules they give it, and the report of a stop.
#include "debugger.h"

#include <climits>

#include "term.h"

namespace ez80run {

void Debugger::stopped() {
    ran_ = true;
    report_stop();
    apply(StopRules());  // what stopped it is done with: breakpoints alone, until told
    commands_ready_ = true;
    commands();
}

void Debugger::apply(StopRules rules) {
    for (const Point &p : points_)
        if (!p.watch) rules.breaks.push_back(p.address);
    if (until_set_) rules.breaks.push_back(until_);
    board_.set_rules(rules);
}

Debugger::Outcome Debugger::run(const StopRules &rules) {
    apply(rules);
    return Outcome::Runs;
}

void Debugger::report_stop() {
    const uint32_t pc = board_.core.pc_address();
    switch (board_.break_cause()) {
    case BreakCause::Escape: say("stopped by %s at PC %s", kEscapeName, where(pc).c_str()); break;
    case BreakCause::Watchpoint: report_watch(); break;
    case BreakCause::Breakpoint:
    case BreakCause::Steps:
    case BreakCause::Next:
    case BreakCause::Finish:
        // A stop on a breakpoint's address is its hit, however the run
        // came there: a temporary one is used up.
        if (!report_breakpoint(pc) && until_set_ && pc == until_) say("stopped at %s", where(pc).c_str());
        break;
    }
    until_set_ = false;
    list(pc, 1);
}

Debugger::Outcome Debugger::cmd_continue(const Args &args) {
    uint64_t n = 1;
    if (args.size() > 1) return usage();
    if (args.size() == 1 && !parse_count(args[0], n, uint64_t(UINT_MAX) + 1)) return Outcome::Failed;
    StopRules rules;
    rules.ignore = unsigned(n - 1);
    return run(rules);
}

Debugger::Outcome Debugger::cmd_step(const Args &args) {
    uint64_t n = 1;
    if (args.size() > 1) return usage();
    if (args.size() == 1 && !parse_count(args[0], n)) return Outcome::Failed;
    StopRules rules;
    rules.steps = n;
    return run(rules);
}

// Over a call or restart: on until the stack is back where it is now with
// the PC after the instruction.
Debugger::Outcome Debugger::cmd_next(const Args &args) {
    if (!args.empty()) return usage();
    const ez80::State &s = board_.core.s;
    const uint32_t pc = board_.core.pc_address();
    ez80::Disasm d;
    disassemble(pc, s.adl, d);
    StopRules rules;
    if (d.flow == ez80::Flow::Call || d.flow == ez80::Flow::Rst) {
        rules.next = true;
        rules.return_pc = s.adl ? (pc + d.length) & 0xFFFFFF : (pc & 0xFF0000) | ((pc + d.length) & 0xFFFF);
        rules.spl = s.spl;
        rules.sps = s.sps;
    } else {
        rules.steps = 1;
    }
    return run(rules);
}

Debugger::Outcome Debugger::cmd_finish(const Args &args) {
    if (!args.empty()) return usage();
    // Before the first instruction no routine has been entered: the run
    // would never come back.
    if (!ran_) {
        say("nothing to finish: no routine has been entered since the reset");
        return Outcome::Failed;
    }
    StopRules rules;
    rules.finish = true;  // the board finds the return as it steps (frames.h)
    return run(rules);
}

Debugger::Outcome Debugger::cmd_until(const Args &args) {
    if (args.size() != 1) return usage();
    uint32_t a;
    if (!parse_address(args[0], a)) return Outcome::Failed;
    until_ = a;
    until_set_ = true;
    return run(StopRules());
}

}  // namespace ez80run
