// The plug-in binding: what perif, memtile and the core call back into the
// board, but for the step functions and the handlers of the debugger's and
// the waveforms' hooks (each in the file of what it serves), and the one
// pointer they all find the board through, since the callbacks carry no
// context. The only static state of the board lives here.
#include "board.h"

#include "hostout.h"
#include "vcd.h"

namespace ez80run {

Board *Board::self = nullptr;

// The interrupt state word: the host latches every request in the core,
// which takes it when it can, so perif never has to drop one.
uint32_t *Board::intstate_word() { return &self->intstate_; }

int Board::reset_core() {
    self->count_fetched();
    self->core.reset();
    self->r_mark_ = self->core.s.r;
    self->remap();  // perif has just reset its memory map
    if (self->waves_) self->waves_->reset(self->cycles_);
    return 0;
}

// Writes to the registers that place the SRAM or the flash window move
// them: remap at once, so that the very next access follows.
int Board::io_watching_map(int address, int data, int kind) {
    const int r = self->p_.mac4ez80dll(address, data, kind);
    if (kind != PERIF_IO_WRITE) return r;
    if (address == PERIF_RAM_CTL || address == PERIF_RAM_ADDR_U || address == PERIF_FLASH_ADDR_U ||
        address == PERIF_FLASH_CTRL)
        self->remap();
    return r;
}

void Board::intreq(int vector) { self->core.raise(vector); }

// The SPI device: a loop-back that shifts every bit straight back.
void Board::spi_bit(int bit) {
    self->p_.perifspimisocall(bit);
    if (self->waves_) self->waves_->spi_bit(bit, bit);
}

// The world beyond the GPIO pins: fixed input levels; output changes are
// reported when asked for.
void Board::gpio_notice(int port) {
    Board &b = *self;
    const uint8_t out = uint8_t(b.p_.perifgpiocall(port, b.cfg_.gpio_in[port], 0));
    if (b.waves_) b.waves_->gpio_levels_taken(port);
    if (b.cfg_.gpio_trace && out != b.gpio_out_[port]) host_line("[gpio] port %c outputs 0x%02X", 'A' + port, out);
    b.gpio_out_[port] = out;
}

int Board::modem_on(int) { return 1; }
int Board::modem_off(int) { return 0; }

// What perif passes on and memtile does not serve: unmapped, but for the
// host control ports.
int Board::unmapped(int address, int data, int kind) {
    const uint32_t port = uint32_t(address) & 0xFFFF;
    if ((kind & 2) && port >= host_port::kExit && port < host_port::kEnd)
        return self->host_port(port, data, kind == PERIF_IO_WRITE);
    return (kind & 1) ? 0xFF : 0;
}

void Board::bind_uart_lines() {
    static perif_uart_out_fn dtr[2] = {dtr0, dtr1};
    static perif_uart_in_fn on[2] = {modem_on, modem_on}, off[2] = {modem_off, modem_off};
    // CTS, DCD and DSR read active: a terminal is attached; RI stays quiet.
    p_.perif_setmsgcbUART(nullptr, dtr, on, on, on, off);
}

// The dtr notice follows every THR write (and every MCTL write): take what
// the firmware wrote, if anything waits.
void Board::dtr0(int) { self->take_output(0); }
void Board::dtr1(int) { self->take_output(1); }

}  // namespace ez80run
