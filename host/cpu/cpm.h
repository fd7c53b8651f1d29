/*
 * cpm.h - a minimal CP/M environment for running Z80 test programs (.COM)
 * on the eZ80 core.
 *
 * Layout: flat 64 KB of memory (bits 23-16 of every address are ignored),
 * the program at 0x0100, the stack top in the word at 0x0006 and in SPS,
 * Z80 mode with MBASE = 0 and MADL = 0. I/O reads answer 0xFF, writes are
 * dropped. Two addresses are trapped before the instruction there runs:
 *  - PC == 0x0005, the BDOS entry: C = 2 prints E, C = 9 prints the string
 *    at DE up to '$' (or up to the end of memory, FFFF, when no '$'
 *    follows); other functions do nothing. The call then returns as RET
 *    does.
 *  - PC == 0x0000, warm boot: the program has ended. If the core's trap
 *    latch is set, the jump to 0 came from an illegal-instruction trap
 *    instead; with Options::skip_traps the harness then acts as a BIOS trap
 *    handler that skips the offending bytes (pops the pushed address, adds
 *    the fetched length, clears the latch), so that an exerciser goes on to
 *    its next test. Without it the run ends there as on a real machine.
 *
 * The core's bus handler is a plain function, so the harness memory is
 * reached through a process-wide pointer: run one Machine at a time.
 */
#ifndef EZ80_CPM_H
#define EZ80_CPM_H

#include "ez80.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ez80::cpm {

struct Options {
    uint16_t stack_top = 0xF000;
    uint64_t max_instructions = 0; /* steps; 0 = no limit */
    uint64_t max_cycles = 0;       /* 0 = no limit */
    /* Stop after this many result lines: lines that contain "OK" or
     * "ERROR", as the exercisers print one per test. 0 = no limit. */
    unsigned max_tests = 0;
    bool skip_traps = true;
    /* Memory through Core::direct (every bank is the 64 KB) in place of
     * the bus handler: the same results, faster. */
    bool direct = false;
    /* Called with every piece of console output as it is produced. */
    void (*echo)(const char *text, size_t n, void *ctx) = nullptr;
    void *echo_ctx = nullptr;
    /* Called before every instruction, with the 64 KB of memory, when set
     * (the run then takes a slower loop). */
    void (*trace)(const Core &core, const uint8_t *mem, void *ctx) = nullptr;
    /* Asked about every 2^20 cycles, after each BDOS call, and every 4 KB
     * of a long print; true stops the run (Stop::Stopped). */
    bool (*stop_requested)(void *ctx) = nullptr;
    void *hook_ctx = nullptr;
};

enum class Stop {
    Exit,   /* PC reached 0 */
    Trap,   /* an illegal instruction trapped, skip_traps off */
    Halt,   /* HALT with interrupts disabled: nothing can wake it */
    Budget, /* max_instructions or max_cycles reached */
    Tests,  /* max_tests result lines printed */
    Stopped /* Options::stop_requested said so */
};

struct Result {
    Stop stop = Stop::Exit;
    std::string output;
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    unsigned traps = 0; /* traps skipped */
    unsigned tests = 0; /* result lines seen */
};

class Machine {
public:
    Machine();
    /* Loads a program image at 0x0100 after clearing memory. False if it
     * does not fit below the top of memory. */
    bool load(const std::vector<uint8_t> &image);
    /* Runs from 0x0100 until a stop condition. */
    Result run(const Options &opt = Options());

    Core core;
    std::vector<uint8_t> mem; /* 64 KB */

private:
    template <bool Traced, bool Direct> void run_loop(const Options &opt, Result &res);
};

}  // namespace ez80::cpm

#endif
