// GPIO ports A..D: pin modes, levels from the host and pin interrupts.
#include "perif_internal.h"

namespace perif {

void gpio_reset() {}
int gpio_read(uint8_t) { return 0; }
void gpio_write(uint8_t, uint8_t) {}

}  // namespace perif

PERIF_EXPORT int perifgpiocall(int, int, int) { return 0; }
