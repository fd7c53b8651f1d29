// What the benchmarks share: a perif loaded as a host loads it, and the
// baselines the plug-in's paths are measured against.
#ifndef EZ80_BENCHHOST_H
#define EZ80_BENCHHOST_H

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "memtile.h"
#include "perif.h"
#include "pumpline.h"

namespace benchhost {

struct Perif {
    void *handle;
    decltype(&::perifmacfuncset) macfuncset;
    decltype(&::perif_execute) execute;
    decltype(&::perif_execute_cc) execute_cc;
    decltype(&::mac4ez80dll) mac;
    decltype(&::perif_reset) reset;
    decltype(&::perifinternalflashpathset) flashpathset;
};

template <class F> F sym(void *h, const char *name) {
    void *p = dlsym(h, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        exit(1);
    }
    return reinterpret_cast<F>(p);
}

// Loads perif once per process (RTLD_LOCAL); every benchmark rebinds the
// callbacks and resets it before measuring.
inline Perif &perif() {
    static Perif p = [] {
        Perif q{};
        q.handle = dlopen(EZ80_PERIF_SO, RTLD_NOW | RTLD_LOCAL);
        if (!q.handle) {
            fprintf(stderr, "dlopen: %s\n", dlerror());
            exit(1);
        }
        q.macfuncset = sym<decltype(q.macfuncset)>(q.handle, "perifmacfuncset");
        q.execute = sym<decltype(q.execute)>(q.handle, "perif_execute");
        q.execute_cc = sym<decltype(q.execute_cc)>(q.handle, "perif_execute_cc");
        q.mac = sym<decltype(q.mac)>(q.handle, "mac4ez80dll");
        q.reset = sym<decltype(q.reset)>(q.handle, "perif_reset");
        q.flashpathset = sym<decltype(q.flashpathset)>(q.handle, "perifinternalflashpathset");
        return q;
    }();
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
inline void *load_plugin(const char *path) {
    void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        exit(1);
    }
    return h;
}

struct Memtile {
    decltype(&::get_eZ80pages) get_pages;
    decltype(&::eZ80memaccess) access;
};

inline Memtile &memtile() {
    static Memtile m = [] {
        void *h = load_plugin(EZ80_MEMTILE_SO);
        return Memtile{sym<decltype(&::get_eZ80pages)>(h, "get_eZ80pages"),
                       sym<decltype(&::eZ80memaccess)>(h, "eZ80memaccess")};
    }();
    return m;
}

struct Pumpline {
    decltype(&::initredir) initredir;
    decltype(&::startredironce) startredironce;
};

inline Pumpline &pumpline() {
    static Pumpline p = [] {
        void *h = load_plugin(EZ80_PUMPLINE_SO);
        return Pumpline{sym<decltype(&::initredir)>(h, "initredir"),
                        sym<decltype(&::startredironce)>(h, "startredironce")};
    }();
    return p;
}

inline int ignore_reset() { return 0; }
inline void ignore_intreq(int) {}

}  // namespace benchhost

#endif
