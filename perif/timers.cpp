// Reload timers: six 16-bit down-counters clocked from the cycle count.
#include "perif_internal.h"

namespace perif {

uint8_t timers_enabled;

void timers_reset() {}
int timers_read(uint8_t) { return 0; }
void timers_write(uint8_t, uint8_t) {}
void timers_update() {}

}  // namespace perif
