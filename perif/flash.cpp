// Flash controller: the memory window, the flash registers, programming,
// erasing, protection and the image file.
//
// The image is served from a copy in memory, loaded when it is opened, so
// that firmware running from flash pays a bounds check and a byte load per
// fetch instead of a trip to the kernel. Every byte programmed or erased
// goes through to the file at once, and the file is flushed after each
// write operation, so the file always holds what the firmware wrote.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "perif_internal.h"

namespace perif {

namespace {

enum : uint8_t {
    // FLASH_CTRL
    CTRL_WINDOW = 0x08,
    // FLASH_IRQ
    IRQ_DONE_IEN = 0x80,
    IRQ_ERR_IEN = 0x40,
    IRQ_DONE = 0x20,
    IRQ_WRITE_VIOL = 0x08,
    IRQ_PAGE_VIOL = 0x02,
    IRQ_MASS_VIOL = 0x01,
    // FLASH_PGCTL
    PGCTL_PAGE_ERASE = 0x02,
    PGCTL_MASS_ERASE = 0x01,
    // FLASH_PAGE
    PAGE_INFO = 0x80,
};

constexpr uint8_t VECTOR_FLASH = 0x08;
// Programming and the mass erase reach offsets up to 0x3FFFF; nothing
// reaches further, so the copy never needs to be larger.
constexpr uint32_t IMAGE_SIZE = 0x40000;
constexpr uint32_t PROTECTED_LIMIT = 0x20000;  // blocks with a FLASH_PROT bit

struct Flash {
    uint8_t key;  // 0 locked, 1 first key byte seen, 2 unlocked
    uint8_t addr_u;  // FLASH_ADDR_U
    uint8_t ctrl;    // FLASH_CTRL
    uint8_t fdiv;    // FLASH_FDIV
    uint8_t prot;    // FLASH_PROT
    uint8_t irq;     // FLASH_IRQ
    uint8_t page;    // FLASH_PAGE
    uint8_t row;     // FLASH_ROW
    uint8_t col;     // FLASH_COL
    uint8_t pgctl;   // FLASH_PGCTL
};

struct Image {
    FILE *file;         // null: no image
    bool readable;      // false for an image created write-only
    // Erased bytes not yet written to the file: [run_start, run_end).
    uint32_t run_start, run_end;
    uint8_t bytes[IMAGE_SIZE];  // zero past the end of the file, as the
                                // gap that a write past the end leaves
};

Flash flash;
Image image;

// Reads below this offset are served from the copy; 0 for no image or a
// write-only one.
inline uint32_t &read_len() { return flash_window.read_len; }

// --------------------------------------------------------------- the file

// Extends what reads see after a byte at off has been stored.
inline void grow(uint32_t off) {
    if (image.readable && off >= read_len()) read_len() = off + 1;
}

void write_through(uint32_t off, uint32_t n) {
    if (!image.file || n == 0) return;
    fseek(image.file, long(off), SEEK_SET);
    fwrite(image.bytes + off, 1, n, image.file);
}

// Writes the pending run of erased bytes from the copy, which also carries
// whatever a callback wrote into the run meanwhile.
void flush_run() {
    write_through(image.run_start, image.run_end - image.run_start);
    image.run_start = image.run_end = 0;
}

void finish_write() {
    if (image.file) fflush(image.file);
}

void store(uint32_t off, uint8_t value) {
    image.bytes[off] = value;
    grow(off);
    write_through(off, 1);
    finish_write();
}

// Creating is the fall-back only for a file that does not exist: an
// exclusive create never empties an existing image, whatever made the
// update open fail.
FILE *create_write_only(const char *path) {
#ifdef _WIN32
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE *f = _fdopen(fd, "wb");
    if (!f) _close(fd);
#else
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "wb");
    if (!f) close(fd);
#endif
    return f;
}

void open_image(const char *path) {
    memset(image.bytes, 0, sizeof image.bytes);
    image.run_start = image.run_end = 0;
    read_len() = 0;
    image.readable = false;
    image.file = nullptr;
    flash_window.miss = 0;
    if (!path) return;
    if (FILE *f = fopen(path, "rb+")) {
        // A longer file keeps its tail; no access reaches it.
        const size_t n = fread(image.bytes, 1, IMAGE_SIZE, f);
        image.file = f;
        image.readable = true;
        read_len() = uint32_t(n);
    } else {
        image.file = create_write_only(path);
    }
    if (image.file) flash_window.miss = -1;
}

// ------------------------------------------------------------- addressing

inline bool is_protected(uint32_t off) {
    return off < PROTECTED_LIMIT && ((flash.prot >> (off >> 14)) & 1);
}

inline uint32_t row_mask() { return (flash.page & PAGE_INFO) ? 0x01 : 0x07; }

// Programming: 2 KB pages of 256-byte rows, all eight column bits.
uint32_t program_offset() {
    return (flash.page & 0x7Fu) * 0x800 + (flash.row & row_mask()) * 0x100 + flash.col;
}

// Reading and the page-erase start: 1 KB pages of 128-byte rows.
uint32_t read_offset() {
    return (flash.page & 0x7Fu) * 0x400 + (flash.row & row_mask()) * 0x80 + (flash.col & 0x7Fu);
}

// Auto-increment. Only the masked row bits take the carry, so in the
// information area the address wraps within its first rows.
void advance(uint32_t next, unsigned page_shift, unsigned row_shift, uint32_t col_mask) {
    const uint32_t mask = row_mask();
    flash.col = uint8_t(next & col_mask);
    flash.page = uint8_t((flash.page & PAGE_INFO) | ((next >> page_shift) & 0x7F));
    flash.row = uint8_t((flash.row & ~mask) | ((next >> row_shift) & mask));
}

void request_if(uint8_t enable) {
    if (flash.irq & enable) request_interrupt(VECTOR_FLASH);
}

// --------------------------------------------------------------- commands

void refuse(uint8_t violation) {
    flash.irq |= violation;
    request_if(IRQ_ERR_IEN);
}

void erase_byte(uint32_t off) {
    image.bytes[off] = 0xFF;
    grow(off);
    if (image.run_end != off || image.run_start == image.run_end) {
        flush_run();
        image.run_start = off;
    }
    image.run_end = off + 1;
    flash.irq |= IRQ_DONE;
    request_if(IRQ_DONE_IEN);
}

// Registers are re-read for every byte: an interrupt callback may change
// them in the middle of an erase.
void page_erase() {
    const uint32_t start = read_offset();
    for (uint32_t off = start; off < start + 0x800; ++off) {
        if (is_protected(off) || ((flash.page & PAGE_INFO) && (off & 0x7FF) >= 0x200))
            refuse(IRQ_PAGE_VIOL);
        else
            erase_byte(off);
    }
    flush_run();
    finish_write();
    if (!(flash.irq & IRQ_PAGE_VIOL)) flash.pgctl &= uint8_t(~PGCTL_PAGE_ERASE);
}

// Without the information bit the first 0x200 bytes of every 0x800 are
// kept.
void mass_erase() {
    for (uint32_t off = 0; off < IMAGE_SIZE; ++off) {
        if (is_protected(off) || (!(flash.page & PAGE_INFO) && (off & 0x7FF) < 0x200))
            refuse(IRQ_MASS_VIOL);
        else
            erase_byte(off);
    }
    flush_run();
    finish_write();
    if (!(flash.irq & IRQ_MASS_VIOL)) flash.pgctl &= uint8_t(~PGCTL_MASS_ERASE);
}

void write_pgctl(uint8_t value) {
    flash.pgctl = value & 0x07;
    if (!image.file) return;
    if (value & PGCTL_PAGE_ERASE) page_erase();
    if (value & PGCTL_MASS_ERASE) mass_erase();
}

void program_data(uint8_t value) {
    core.waitcycles += flash.fdiv;
    if (!image.file) return;
    const uint32_t off = program_offset();
    advance(off + 1, 11, 8, 0xFF);
    if (is_protected(off)) {
        refuse(IRQ_WRITE_VIOL);
        return;
    }
    store(off, value);
    flash.irq |= IRQ_DONE;
    request_if(IRQ_DONE_IEN);
}

int read_data() {
    core.waitcycles += flash.fdiv;
    if (!image.file) return 0;
    const uint32_t off = read_offset();
    advance(off + 1, 10, 7, 0x7F);
    return off < read_len() ? image.bytes[off] : -1;
}

void write_key(uint8_t value) {
    if (flash.key == 0)
        flash.key = value == 0xB6 ? 1 : 0;
    else if (flash.key == 1)
        flash.key = value == 0x49 ? 2 : 0;
    else
        flash.key = 0;
}

void update_window() {
    flash_window.key = (flash.ctrl & CTRL_WINDOW) ? flash.addr_u >> 1 : 0xFF;
    flash_window.wait = flash.ctrl >> 5;
}

}  // namespace

FlashWindow flash_window = {0xFF, 0, 0, 0, image.bytes};

int flash_window_write(uint32_t off, uint8_t value) {
    if (!image.file) return 0;
    uint32_t next = off;  // a refused write answers with its own byte
    if (!is_protected(off)) {
        store(off, value);
        next = off + 1;
    }
    return next < read_len() ? image.bytes[next] : -1;
}

void flash_reset() {
    flash.key = 0;
    flash.addr_u = 0x00;
    flash.ctrl = 0x88;
    flash.fdiv = 0x01;
    flash.prot = 0xFF;
    flash.irq = 0x00;
    flash.page = 0x00;
    flash.row = 0x00;
    flash.col = 0x00;
    flash.pgctl = 0x00;
    update_window();
}

int flash_read(uint8_t port) {
    switch (port) {
    case 0xF6: return read_data();
    case 0xF7: return flash.addr_u;
    case 0xF8: return flash.ctrl;
    case 0xF9: return flash.fdiv;
    case 0xFA: return flash.prot;
    case 0xFB: {
        const uint8_t value = flash.irq;
        flash.irq &= 0xD0;
        return value;
    }
    case 0xFC: return flash.page;
    case 0xFD: return flash.row;
    case 0xFE: return flash.col;
    case 0xFF: return flash.pgctl;
    default: return 0;  // FLASH_KEY
    }
}

void flash_write(uint8_t port, uint8_t data) {
    switch (port) {
    case 0xF5: write_key(data); break;
    case 0xF6: program_data(data); break;
    case 0xF7:
        flash.addr_u = data & 0xFE;
        update_window();
        break;
    case 0xF8:
        flash.ctrl = data & 0xE8;
        update_window();
        break;
    case 0xF9:
        if (flash.key == 2) flash.fdiv = data;
        break;
    case 0xFA: flash.prot = flash.key == 2 ? data : 0xFF; break;
    case 0xFB: flash.irq = data & 0xC0; break;
    case 0xFC: flash.page = data; break;
    case 0xFD: flash.row = data & 0x07; break;
    case 0xFE: flash.col = data & 0x7F; break;
    case 0xFF: write_pgctl(data); break;
    }
}

void flash_close() {
    if (!image.file) return;
    flush_run();
    fclose(image.file);
    image.file = nullptr;
    read_len() = 0;
    flash_window.miss = 0;
    image.readable = false;
}

}  // namespace perif

// A second call closes the earlier image first; it was written through, so
// nothing is lost.
PERIF_EXPORT void *perifinternalflashpathset(const char *path) {
    perif::flash_close();
    perif::open_image(path);
    return perif::image.file;
}
