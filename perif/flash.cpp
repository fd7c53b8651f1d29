// Flash controller: the memory window, the flash registers and the image.
#include "perif_internal.h"

namespace perif {

namespace {
struct Flash {
    uint8_t addr_u;  // FLASH_ADDR_U
    uint8_t ctrl;    // FLASH_CTRL
};
Flash flash;
}  // namespace

uint8_t flash_window_key;

void flash_reset() {
    flash.addr_u = 0x00;
    flash.ctrl = 0x88;
    flash_window_key = flash.addr_u >> 1;
}
int flash_read(uint8_t) { return 0; }
void flash_write(uint8_t, uint8_t) {}

int flash_window_access(uint32_t, int, uint32_t) {
    core.waitcycles += flash.ctrl >> 5;
    return 0;
}

void flash_close() {}

}  // namespace perif

PERIF_EXPORT void *perifinternalflashpathset(const char *) { return nullptr; }
