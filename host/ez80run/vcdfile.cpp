/*
 * Writes a Value Change Dump as text. Signals are declared with add, then start writes the header
 * and every value at time 0, and change adds a time line followed by a value line. Output collects
 * in a 64 KiB buffer that spill hands to fwrite; after the first failed write, error_ keeps its
 * errno and nothing more is written. The constructor chooses the timescale and either a whole
 * number of units a cycle or a rounded factor, and time() converts cycles with that.
 */
#include "vcdfile.h"

#include <errno.h>

#include <cmath>
#include <cstring>
#include <iterator>

namespace ez80run {

VcdFile::VcdFile(FILE *out, double clock_hz) : out_(out), clock_hz_(clock_hz) {
    // The coarsest of 1 ns, 100 ps, 10 ps and 1 ps (below 1 kHz, of all
    // these) that holds a cycle exactly in at most a million units: a time
    // stays within 64 bits for 10^13 cycles and more, whatever the clock.
    static const struct {
        long double ps;
        const char *name;
    } kUnits[] = {{1e12L, "1s"},   {1e11L, "100ms"}, {1e10L, "10ms"}, {1e9L, "1ms"},  {1e8L, "100us"},
                  {1e7L, "10us"},  {1e6L, "1us"},    {1e5L, "100ns"}, {1e4L, "10ns"}, {1e3L, "1ns"},
                  {1e2L, "100ps"}, {1e1L, "10ps"},   {1, "1ps"}};
    constexpr long double kMaxUnits = 1e6L;
    const long double ps_per_cycle = 1e12L / (long double)clock_hz;
    for (const auto &u : kUnits) {
        // At 1 kHz or faster the search starts at 1 ns: at 50 MHz a cycle is 20000 ps, 20 whole
        // units of 1 ns, so the timescale is "1ns" with 20 units a cycle.
        if (u.ps > 1e3L && ps_per_cycle <= 1e9L) continue;  // nothing coarser than 1 ns down to 1 kHz
        const long double per = ps_per_cycle / u.ps, whole = std::round(per);
        // A unit counts as exact when one cycle is within a relative 1e-9 of a whole number of
        // units from 1 to a million.
        if (whole >= 1 && whole <= kMaxUnits && std::fabs(per - whole) < 1e-9L * per) {
            units_per_cycle_ = uint32_t(whole);
            timescale_ = u.name;
            break;
        }
    }
    // None holds a cycle exactly: the finest that keeps to the limit, each
    // time rounded.
    for (size_t k = std::size(kUnits); !timescale_ && k-- > 0;) {
        if (ps_per_cycle / kUnits[k].ps > kMaxUnits && k > 0) continue;
        rounded_units_per_cycle_ = ps_per_cycle / kUnits[k].ps;
        timescale_ = kUnits[k].name;
    }
}

int VcdFile::add(const char *scope, std::string name, int width, uint32_t initial) {
    signals_.push_back({scope, std::move(name), width, initial});
    return int(signals_.size() - 1);
}

void VcdFile::start() {
    char clock[64];
    snprintf(clock, sizeof clock, "$comment ez80run, a %.9g Hz clock $end\n", clock_hz_);
    put(clock);
    put("$timescale ");
    put(timescale_);
    put(" $end\n$scope module board $end\n");
    const char *scope = nullptr;
    for (size_t id = 0; id < signals_.size(); ++id) {
        const Signal &s = signals_[id];
        // A new scope block opens whenever the scope text differs from the previous signal's,
        // which is why one scope's signals must be declared together.
        if (!scope || strcmp(scope, s.scope) != 0) {
            if (scope) put("$upscope $end\n");
            put("$scope module ");
            put(s.scope);
            put(" $end\n");
            scope = s.scope;
        }
        char var[48];
        // A signal's code is the character '!' + id, which limits the ids to the 94 from '!' to
        // '~'.
        snprintf(var, sizeof var, "$var wire %d %c ", s.width, char('!' + id));
        put(var);
        put(s.name.c_str());
        if (s.width > 1) {
            snprintf(var, sizeof var, " [%d:0]", s.width - 1);
            put(var);
        }
        put(" $end\n");
    }
    // Closes the last signal scope and the board scope; $dumpvars then gives each value, including
    // those set by changes made before start.
    put("$upscope $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (size_t id = 0; id < signals_.size(); ++id) put_value(int(id), signals_[id].value);
    put("$end\n");
    started_ = true;
}

void VcdFile::change(int id, uint32_t value, uint64_t t) {
    Signal &s = signals_[size_t(id)];
    // An unchanged value writes nothing, and before start only the time-0 value is updated.
    if (s.value == value) return;
    s.value = value;
    if (!started_) return;
    time(t);
    put_value(id, value);
}

bool VcdFile::finish(uint64_t end) {
    if (end > last_time_) time(end);
    spill();
    // A failed final flush is recorded the same way, and ferror catches an error the stream kept.
    if (!error_ && fflush(out_) != 0) error_ = errno ? errno : EIO;
    return !error_ && !ferror(out_);
}

void VcdFile::time(uint64_t t) {
    // Values follow the last time line written, so a time not later than it adds no new line.
    if (t <= last_time_) return;  // #0 is written with the values at start
    last_time_ = t;
    put("#");
    // Past 2^64 units (some 10^13 cycles at least) the time stays there.
    const long double units =
        units_per_cycle_ ? (long double)t * units_per_cycle_ : std::round((long double)t * rounded_units_per_cycle_);
    // With an exact unit the time is t times the units a cycle, otherwise the rounded product;
    // anything at 2^64 or above is written as UINT64_MAX.
    put_number(units < 18446744073709551615.0L ? uint64_t(units) : UINT64_MAX);
    put("\n");
}

void VcdFile::put_value(int id, uint32_t value) {
    const Signal &s = signals_[size_t(id)];
    char text[40];
    size_t n = 0;
    // A one-bit signal is a digit and its code; a wider one is 'b', its bits from the most
    // significant, a space and the code, so 5 on an 8-bit signal 0 is "b00000101 !".
    if (s.width == 1) {
        text[n++] = char('0' + (value & 1));
    } else {
        text[n++] = 'b';
        for (int i = s.width - 1; i >= 0; --i) text[n++] = char('0' + ((value >> i) & 1));
        text[n++] = ' ';
    }
    text[n++] = char('!' + id);
    text[n++] = '\n';
    put(text, n);
}

void VcdFile::put_number(uint64_t v) {
    char text[24];
    size_t n = sizeof text;
    // Digits fill the buffer from its end backward; the do loop writes "0" for zero.
    do text[--n] = char('0' + v % 10);
    while (v /= 10);
    put(text + n, sizeof text - n);
}

void VcdFile::put(const char *s) { put(s, strlen(s)); }

void VcdFile::put(const char *s, size_t n) {
    // The buffer is written out before text that would not fit in what is left.
    if (used_ + n > sizeof buf_) spill();
    memcpy(buf_ + used_, s, n);
    used_ += n;
}

void VcdFile::spill() {
    // When errno is 0 after a short write, EIO is recorded; used_ goes to 0 even on error, so
    // later text just refills the buffer.
    if (used_ && !error_ && fwrite(buf_, 1, used_, out_) != used_) error_ = errno ? errno : EIO;
    used_ = 0;
}

}  // namespace ez80run
