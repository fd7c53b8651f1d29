// SPI master: bytes out bit by bit to the host, bits in from the host.
#include "perif_internal.h"

namespace perif {

void spi_reset() {}
int spi_read(uint8_t) { return 0; }
void spi_write(uint8_t, uint8_t) {}

}  // namespace perif

PERIF_EXPORT void perifspimisocall(int) {}
