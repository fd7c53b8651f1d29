// ez80run --cpm: a CP/M program on the bare core (host/cpu/cpm.h), with
// the run's limits, trace, statistics and stop line.
#ifndef EZ80RUN_CPM_RUN_H
#define EZ80RUN_CPM_RUN_H

#include "options.h"

namespace ez80run {

// Runs o.cpm; returns the exit status.
int run_cpm(const Options &o);

}  // namespace ez80run

#endif
