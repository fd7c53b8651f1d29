// GPIO ports A..D: pin modes, levels from the host and pin interrupts.
#include <string.h>

#include "perif_internal.h"

namespace perif {

namespace {

using namespace chip::gpio;

struct Gpio {
    uint8_t port[4][4];  // Px_DR, Px_DDR, Px_ALT1, Px_ALT2 for A..D
    // Last level seen on pin i in mode 4 while its data bit was 1. One byte
    // for all four ports, and it survives reset.
    uint8_t prev_level;
};

Gpio gpio;

}  // namespace

void gpio_reset() {
    for (auto &p : gpio.port) memcpy(p, RESET, sizeof p);
}

int gpio_read(uint8_t port) {
    const unsigned k = (port - PA_DR) / STRIDE, reg = (port - PA_DR) % STRIDE;
    // The host may drive the pins from the notice; the read sees that.
    if (reg == DR && host.gpiofunc) host.gpiofunc(int(k));
    return gpio.port[k][reg];
}

void gpio_write(uint8_t port, uint8_t data) {
    const unsigned k = (port - PA_DR) / STRIDE, reg = (port - PA_DR) % STRIDE;
    gpio.port[k][reg] = data;
    // Pins that drive the line: the host hears of the write.
    if (reg == DR && host.gpiofunc && driving(gpio.port[k])) host.gpiofunc(int(k));
}

}  // namespace perif

using namespace perif;

PERIF_EXPORT int perifgpiocall(int port, int levels, int hold) {
    if (uint32_t(port) > 3) return 0;
    uint8_t *p = gpio.port[port];
    const uint8_t pins = uint8_t(levels);
    const bool keep = uint8_t(hold) != 0;
    uint8_t out = 0;
    int chosen = -1;
    for (unsigned i = 0; i < 8; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        const bool d = p[DR] & bit, level = pins & bit;
        const Mode mode = pin_mode(p, i);
        bool irq = false;
        switch (mode) {
        case OUTPUT:
        case OPEN_SOURCE: out |= p[DR] & bit; break;
        case RISING_EDGE:
            if (d) {
                irq = level && !(gpio.prev_level & bit);
                gpio.prev_level = uint8_t((gpio.prev_level & ~bit) | (pins & bit));
            }
            break;
        case LEVEL: irq = level == d; break;
        case MISMATCH: irq = level != d; break;
        default: break;
        }
        if (takes_level(mode, d) && !keep) p[DR] = uint8_t((p[DR] & ~bit) | (pins & bit));
        if (irq && chosen < 0) chosen = int(i);
    }
    if (chosen >= 0 && port != 0) request_interrupt(uint8_t(PERIF_VEC_GPIO(port, chosen)));
    return out;
}
