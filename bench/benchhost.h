// What the benchmarks share: a perif loaded as a host loads it, and the
// baselines the plug-in's paths are measured against.
#ifndef EZ80_BENCHHOST_H
#define EZ80_BENCHHOST_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <string>

#include "loader.h"

namespace benchhost {

// Loads a plug-in as a host does, for the whole run: exits with the reason
// if it cannot. Loading one path twice gives the same instance.
template <class Exports> const Exports &load(const char *path) {
    static std::deque<ez80loader::Library> libraries;
    static std::deque<Exports> loaded;
    std::string error;
    libraries.emplace_back();
    loaded.emplace_back();
    if (!libraries.back().open(path, false, error) || !loaded.back().resolve(libraries.back(), error)) {
        fprintf(stderr, "%s\n", error.c_str());
        exit(1);
    }
    return loaded.back();
}

// perif, loaded once per process; every benchmark rebinds the callbacks and
// resets it before measuring.
inline const ez80loader::PerifExports &perif() {
    static const ez80loader::PerifExports &p = load<ez80loader::PerifExports>(EZ80_PERIF_SO);
    return p;
}

// The baseline for a memory access: a direct indexed array read through a
// function pointer, which is what the cheapest possible host handler costs.
inline uint8_t baseline_memory[1 << 16];
inline int array_access(int address, int data, int kind) {
    uint8_t &b = baseline_memory[uint32_t(address) & 0xFFFF];
    if (kind & 1) return b;
    b = uint8_t(data);
    return 0;
}

// memtile and pumpline, each loaded once per process like perif.
inline const ez80loader::MemtileExports &memtile() {
    static const ez80loader::MemtileExports &m = load<ez80loader::MemtileExports>(EZ80_MEMTILE_SO);
    return m;
}

inline const ez80loader::PumplineExports &pumpline() {
    static const ez80loader::PumplineExports &p = load<ez80loader::PumplineExports>(EZ80_PUMPLINE_SO);
    return p;
}

inline int ignore_reset() { return 0; }
inline void ignore_intreq(int) {}

}  // namespace benchhost

#endif
