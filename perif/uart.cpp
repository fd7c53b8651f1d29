// UART0 and UART1: registers, FIFOs, modem lines and the host's line side.
#include "perif_internal.h"

namespace perif {

void uart_reset() {}
int uart_read(uint8_t) { return 0; }
void uart_write(uint8_t, uint8_t) {}

}  // namespace perif

using namespace perif;

PERIF_EXPORT void perif_transmitUART(int, int) {}
PERIF_EXPORT int perif_receiveUART(int) { return 0xFF; }
PERIF_EXPORT void perif_setmsgcbUART(perif_uart_out_fn const *, perif_uart_out_fn const *,
                                     perif_uart_in_fn const *, perif_uart_in_fn const *,
                                     perif_uart_in_fn const *, perif_uart_in_fn const *) {}
