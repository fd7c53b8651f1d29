// A Value Change Dump of named wires, for a waveform viewer: signals are
// declared with their scope, name, width and value at time 0, and then
// only observed: each change is written at the cycle given, in the units
// of a timescale chosen from the clock. Nothing here knows what the
// signals stand for.
//
// Timescale: the coarsest of 1 ns, 100 ps, 10 ps and 1 ps (below 1 kHz, of
// 1 s, 100 ms, ... 1 ps) that holds one cycle exactly in at most a million
// units; else the finest unit in which a cycle is at most a million units,
// each time rounded to it (so that no time overflows in a run of 10^13
// cycles).
#ifndef EZ80RUN_VCDFILE_H
#define EZ80RUN_VCDFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ez80run {

class VcdFile {
public:
    VcdFile(FILE *out, double clock_hz);
    VcdFile(const VcdFile &) = delete;
    VcdFile &operator=(const VcdFile &) = delete;

    // Before start(): a signal of 1 to 32 bits, and its id (0, 1, ... in
    // the order declared; at most 94). Signals of one scope are declared
    // one after the other.
    int add(const char *scope, std::string name, int width, uint32_t initial);
    // The header and every signal's value at time 0. A change before it
    // sets the value at time 0.
    void start();
    // The signal takes `value` at cycle `t`, no earlier than the last
    // change written; nothing is written if it holds that value already.
    void change(int id, uint32_t value, uint64_t t);
    uint32_t value(int id) const { return signals_[size_t(id)].value; }
    // The dump ends at cycle `end`, or at the last change if that is later.
    // False when the file could not be written.
    bool finish(uint64_t end);
    // The errno of the write that failed (nothing more is written after
    // it), or 0.
    int error() const { return error_; }

private:
    struct Signal {
        const char *scope;
        std::string name;
        int width;
        uint32_t value;
    };
    void time(uint64_t t);
    void put(const char *s, size_t n);
    void put(const char *s);
    void put_number(uint64_t v);
    void put_value(int id, uint32_t value);
    void spill();

    FILE *out_;
    int error_ = 0;
    double clock_hz_;
    const char *timescale_ = nullptr;
    uint32_t units_per_cycle_ = 0;  // exact timescale: units a cycle, 0: rounded
    long double rounded_units_per_cycle_ = 0;
    std::vector<Signal> signals_;
    uint64_t last_time_ = 0;
    bool started_ = false;
    char buf_[1 << 16];
    size_t used_ = 0;
};

}  // namespace ez80run

#endif
