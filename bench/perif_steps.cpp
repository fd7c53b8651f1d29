// Runs perif's step loop over a step function that does nothing, for the
// callgrind script: two runs of different lengths give perif's own host
// instructions per step, start-up cancelled out.
//   perif_steps LIBPERIF STEPS [tick]
// With "tick", timer 0 runs as the monitor sets it up (reload 781, clock
// divided by 256, continuous, interrupts on); the requests go nowhere.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "loader.h"

namespace {

// The cycles of a typical short instruction. Kept apart so that callgrind
// names it and the script can take its own cost out.
extern "C" __attribute__((noinline)) int perif_steps_empty_step(void) { return 2; }

int no_reset() { return 0; }
void no_intreq(int) {}
int no_access(int, int, int) { return 0xFF; }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: perif_steps LIBPERIF STEPS [tick]\n");
        return 2;
    }
    ez80loader::Library lib;
    ez80loader::PerifExports p;
    std::string error;
    if (!lib.open(argv[1], false, error) || !p.resolve(lib, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const unsigned long long steps = strtoull(argv[2], nullptr, 0);
    const bool tick = argc > 3 && strcmp(argv[3], "tick") == 0;
    p.perifmacfuncset(no_access, nullptr, no_intreq, no_reset, perif_steps_empty_step, nullptr, nullptr);
    p.perif_reset();
    if (tick) {
        p.mac4ez80dll(PERIF_TMR0_RR_L, 781 & 0xFF, PERIF_IO_WRITE);
        p.mac4ez80dll(PERIF_TMR0_RR_H, 781 >> 8, PERIF_IO_WRITE);
        p.mac4ez80dll(PERIF_TMR0_CTL, 0x5B, PERIF_IO_WRITE);
    }
    // Slices as ez80run runs them.
    unsigned long long cycles = 0;
    const unsigned long long total = 2 * steps;
    while (cycles < total) {
        const unsigned long long left = total - cycles;
        cycles += p.perif_execute_cc(unsigned(left < 20000 ? left : 20000));
    }
    printf("%llu steps\n", cycles / 2);
    return 0;
}
