#include "frames.h"

namespace ez80run {

void ReturnWatch::start(const ez80::Core &core) {
    frames_.clear();
    frames_.reserve(256);  // deeper nesting grows it, once
    spl0_ = core.s.spl;
    sps0_ = core.s.sps;
}

void ReturnWatch::before(const ez80::Core &core) {
    const ez80::State &s = core.s;
    pc_ = core.pc_address();
    spl_ = s.spl;
    sps_ = s.sps;
    adl_ = s.adl != 0;
    halted_ = s.halted != 0;
}

bool ReturnWatch::after(const ez80::Core &core) {
    const ez80::State &s = core.s;
    const bool fell = !stacks_at_or_above(s.spl, s.sps, spl_, sps_),
               rose = !stacks_at_or_above(spl_, sps_, s.spl, s.sps);
    if (fell == rose) return false;  // no push or pop, or both (no call or return does both)
    const uint32_t pc = core.pc_address();
    const unsigned len = s.last_len;
    uint32_t next;  // where the straight line goes on
    if (len == 0) {
        // Halted, a repeated block iteration, or an interrupt accepted:
        // its return goes to the instruction it came before.
        if (!fell || pc == pc_) return false;
        next = pc_;
    } else {
        next = adl_ ? (pc_ + len) & 0xFFFFFF : (pc_ & 0xFF0000) | ((pc_ + len) & 0xFFFF);
        if (pc == next) return false;  // a push or pop, not a transfer
    }
    if (fell) {
        frames_.push_back({next, spl_, sps_});
        return false;
    }
    const auto at_or_above = [&](const Frame &f) { return stacks_at_or_above(s.spl, s.sps, f.spl, f.sps); };
    for (size_t i = frames_.size(); i-- > 0;) {
        if (frames_[i].ret == pc && at_or_above(frames_[i])) {
            frames_.resize(i);  // an inner return
            return false;
        }
    }
    while (!frames_.empty() && at_or_above(frames_.back())) frames_.pop_back();
    if (!frames_.empty()) return false;  // a return inside a routine entered since
    // At or above: between popping its return address to reach its
    // arguments and pushing it back, a routine has it in a register.
    return stacks_at_or_above(s.spl, s.sps, spl0_, sps0_);
}

}  // namespace ez80run
