// SPI master: bytes out bit by bit to the host, bits in from the host.
#include <string.h>

#include "perif_internal.h"

namespace perif {

namespace {

using namespace chip::spi;

struct Spi {
    uint8_t brg_l, brg_h;  // SPI_BRG_L/H: stored only, transfers take no time
    uint8_t ctl;           // SPI_CTL
    uint8_t sr;            // SPI_SR
    uint8_t rx[256];       // receive queue, oldest first, unread positions 0
    uint8_t rx_count;
    uint8_t bit_pos;  // place of the next received bit
    uint8_t shift;    // byte being assembled
};

Spi spi;

int rbr_read() {
    const uint8_t b = spi.rx[0];
    spi.rx[0] = 0;
    if (spi.rx_count == 0) return b;
    memmove(spi.rx, spi.rx + 1, sizeof spi.rx - 1);
    spi.rx[255] = 0;
    --spi.rx_count;
    return b;
}

}  // namespace

void spi_reset() {
    memset(&spi, 0, sizeof spi);
    spi.ctl = CTL_RESET;
}

int spi_read(uint8_t port) {
    switch (port) {
    case SPI_BRG_L: return spi.brg_l;
    case SPI_BRG_H: return spi.brg_h;
    case SPI_CTL: return spi.ctl;
    case SPI_SR: {
        const uint8_t sr = spi.sr;
        spi.sr = 0;
        return sr;
    }
    default: return rbr_read();  // SPI_RBR
    }
}

void spi_write(uint8_t port, uint8_t data) {
    switch (port) {
    case SPI_BRG_L: spi.brg_l = data; break;
    case SPI_BRG_H: spi.brg_h = data; break;
    case SPI_CTL: spi.ctl = data & CTL_WRITABLE; break;
    case SPI_SR: break;  // read-only
    default:             // SPI_TSR: LSB first, all eight bits inside the write
        for (unsigned i = 0; i < 8; ++i) {
            // Re-read: the host may rebind its functions from a callback.
            if (!host.spimosifunc) break;
            host.spimosifunc((data >> i) & 1);
        }
        break;
    }
}

}  // namespace perif

using namespace perif;

PERIF_EXPORT void perifspimisocall(int bit) {
    const unsigned n = spi.bit_pos;
    const uint8_t v = uint8_t(uint8_t(bit) << n);
    spi.bit_pos = uint8_t(n + 1);
    if (n == 0) {
        spi.sr &= uint8_t(~SR_SPIF);
        spi.shift = v;
        return;
    }
    spi.shift |= v;
    if (n + 1 < 8) return;
    spi.sr |= SR_SPIF;
    spi.bit_pos = 0;
    // With 255 bytes unread the count cannot grow: the byte is lost, as on
    // an overrun, and the unread bytes stay.
    if (spi.rx_count < 255) spi.rx[spi.rx_count++] = spi.shift;
    if (spi.ctl & CTL_IRQ_EN) request_interrupt(PERIF_VEC_SPI);
}
