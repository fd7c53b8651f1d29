// GPIO ports A..D: pin modes, levels from the host and pin interrupts.
#include "perif_internal.h"

namespace perif {

namespace {

// One port's registers, in the order of their ports.
enum { DR = PA_DR - PA_DR, DDR = PA_DDR - PA_DR, ALT1 = PA_ALT1 - PA_DR, ALT2 = PA_ALT2 - PA_DR };
constexpr unsigned STRIDE = PB_DR - PA_DR;

struct Gpio {
    uint8_t port[4][4];  // Px_DR, Px_DDR, Px_ALT1, Px_ALT2 for A..D
    // Last level seen on pin i in mode 4 while its data bit was 1. One byte
    // for all four ports, and it survives reset.
    uint8_t prev_level;
};

Gpio gpio;

inline unsigned pin_mode(const uint8_t *p, unsigned i) {
    return ((p[ALT2] >> i) & 1) << 2 | ((p[ALT1] >> i) & 1) << 1 | ((p[DDR] >> i) & 1);
}

// Pins in modes 0, 2 and 3 drive the line, so the host hears of writes.
inline bool drives_a_pin(const uint8_t *p) {
    const uint8_t mode0 = uint8_t(~p[ALT2] & ~p[ALT1] & ~p[DDR]);
    const uint8_t mode2or3 = uint8_t(~p[ALT2] & p[ALT1]);
    return (mode0 | mode2or3) != 0;
}

}  // namespace

void gpio_reset() {
    for (auto &p : gpio.port) {
        p[DR] = 0x00;
        p[DDR] = 0xFF;
        p[ALT1] = 0x00;
        p[ALT2] = 0x00;
    }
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
    if (reg == DR && host.gpiofunc && drives_a_pin(gpio.port[k])) host.gpiofunc(int(k));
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
        bool take_level = false, irq = false;
        switch (pin_mode(p, i)) {
        case 0: out |= p[DR] & bit; break;  // output
        case 1: take_level = true; break;   // input
        case 2: take_level = d; break;      // open drain, released at 1
        case 3:
            out |= p[DR] & bit;
            take_level = !d;
            break;  // open source, released at 0
        case 4:     // rising edge, armed by D = 1
            if (d) {
                irq = level && !(gpio.prev_level & bit);
                gpio.prev_level = uint8_t((gpio.prev_level & ~bit) | (pins & bit));
            }
            break;
        case 5: break;                    // no function
        case 6: irq = level == d; break;  // level
        case 7: irq = level != d; break;  // mismatch
        }
        if (take_level && !keep) p[DR] = uint8_t((p[DR] & ~bit) | (pins & bit));
        if (irq && chosen < 0) chosen = int(i);
    }
    if (chosen >= 0 && port != 0) request_interrupt(uint8_t(PERIF_VEC_GPIO(port, chosen)));
    return out;
}
