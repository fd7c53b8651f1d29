// Flash controller: the memory window, the flash registers, programming,
// erasing, protection and the image file.
//
// The image is served from a copy in memory, loaded when it is opened, so
// that firmware running from flash pays a bounds check and a byte load per
// fetch instead of a trip to the kernel. The file is written unbuffered, so
// every write reports what reached the file, and the copy takes a byte only
// once the file has it: a byte the file refused (a full disk, a size limit)
// is not programmed, and the controller answers as for a protected byte.
// Erases write the file ahead in runs rather than a byte at a time.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "perif_internal.h"

namespace perif {

namespace {

using namespace chip::flash;

// Programming and the mass erase reach offsets up to 0x3FFFF; nothing
// reaches further, so the copy never needs to be larger.
constexpr uint32_t IMAGE_SIZE = 0x40000;
constexpr uint32_t PROTECTED_LIMIT = 8 * BLOCK_SIZE;  // blocks with a FLASH_PROT bit

struct Flash {
    uint8_t key;     // 0 locked, 1 first key byte seen, 2 unlocked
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
    FILE *file;       // null: no image
    bool readable;    // false for an image created write-only
    uint32_t length;  // bytes of the file the copy holds (at most IMAGE_SIZE)
    unsigned opened;  // counts the images opened, so that an erase sees a switch
    // Bytes an erase has written to the file ahead of reaching them,
    // [ahead, ahead_end): the file holds 0xFF there, the copy still the old
    // bytes. Any flash access from a callback meanwhile puts the old bytes
    // back first, so nothing sees the difference but a reader of the file.
    uint32_t ahead, ahead_end;
    uint8_t bytes[IMAGE_SIZE];  // zero past the end of the file, as the
                                // gap that a write past the end leaves
};

Flash flash;
Image image;

// What the bus dispatch reads the window by, from the registers and the
// image; called after every change to either.
void window_derive() {
    flash_window.key = (flash.ctrl & CTRL_FLASH_EN) ? flash.addr_u >> 1 : 0xFF;
    flash_window.wait = flash.ctrl >> CTRL_WAIT_SHIFT;
    flash_window.read_len = image.readable ? image.length : 0;
    flash_window.miss = image.file ? -1 : 0;
}

inline uint32_t read_len() { return flash_window.read_len; }

// --------------------------------------------------------------- the file

// Extends the file's length after the bytes below `end` have been stored.
inline void grow(uint32_t end) {
    if (end <= image.length) return;
    image.length = end;
    window_derive();
}

// Writes n bytes at off to the file and returns how many of them it took,
// a leading part of them on a partial failure.
uint32_t write_file(uint32_t off, const uint8_t *src, uint32_t n) {
    if (fseek(image.file, long(off), SEEK_SET) != 0) return 0;
    const size_t done = fwrite(src, 1, n, image.file);
    if (done < n) clearerr(image.file);
    return uint32_t(done);
}

// Programs one byte: the copy changes only if the file took it.
bool store(uint32_t off, uint8_t value) {
    if (write_file(off, &value, 1) != 1) return false;
    image.bytes[off] = value;
    grow(off + 1);
    return true;
}

uint8_t erased[0x1000];  // all 0xFF: what an erase writes ahead, at most

// Cuts the file back to `length` bytes.
void truncate_file(uint32_t length) {
#ifdef _WIN32
    _chsize(_fileno(image.file), long(length));
#else
    if (ftruncate(fileno(image.file), off_t(length)) != 0) return;
#endif
}

// Puts back the old bytes of what an erase wrote ahead, before anything
// else touches the flash. Written ahead past the end of the file, the run
// made the file longer than the flash: it is cut back to the flash's
// length, or its tail would hold bytes that the flash does not have.
void settle_ahead() {
    if (image.ahead < image.ahead_end) {
        const uint32_t kept = image.ahead_end < image.length ? image.ahead_end : image.length;
        if (image.ahead < kept) write_file(image.ahead, image.bytes + image.ahead, kept - image.ahead);
        if (image.ahead_end > image.length) truncate_file(image.length);
    }
    image.ahead = image.ahead_end = 0;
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

// Opens an existing regular file for update. Anything else (a FIFO, which
// would block the reads for good, a device, a directory) is no image; a
// non-blocking open lets the check come before any read.
FILE *open_for_update(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
#ifdef _WIN32
    const int fd = _open(path, _O_RDWR | _O_BINARY);
    if (fd < 0) return nullptr;
    FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? _fdopen(fd, "rb+") : nullptr;
    if (!f) _close(fd);
#else
    const int fd = open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) return nullptr;
    FILE *f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb+") : nullptr;
    if (!f) close(fd);
#endif
    return f;
}

void open_image(const char *path) {
    ++image.opened;
    memset(image.bytes, 0, sizeof image.bytes);
    memset(erased, 0xFF, sizeof erased);
    image.ahead = image.ahead_end = 0;
    image.length = 0;
    image.readable = false;
    image.file = nullptr;
    if (path) {
        struct stat st;
        if (FILE *f = open_for_update(path)) {
            setvbuf(f, nullptr, _IONBF, 0);
            // A longer file keeps its tail; no access reaches it.
            image.length = uint32_t(fread(image.bytes, 1, IMAGE_SIZE, f));
            image.file = f;
            image.readable = true;
        } else if (stat(path, &st) != 0) {
            image.file = create_write_only(path);
            if (image.file) setvbuf(image.file, nullptr, _IONBF, 0);
        }
    }
    window_derive();
}

// ------------------------------------------------------------- addressing

inline bool is_protected(uint32_t off) { return off < PROTECTED_LIMIT && ((flash.prot >> (off / BLOCK_SIZE)) & 1); }

inline uint32_t row_mask() { return (flash.page & PAGE_INFO) ? 0x01 : 0x07; }

// Programming: 2 KB pages of 256-byte rows, all eight column bits.
uint32_t program_offset() { return (flash.page & 0x7Fu) * 0x800 + (flash.row & row_mask()) * 0x100 + flash.col; }

// Reading and the page-erase start: 1 KB pages of 128-byte rows.
uint32_t read_offset() { return (flash.page & 0x7Fu) * 0x400 + (flash.row & row_mask()) * 0x80 + (flash.col & 0x7Fu); }

// Auto-increment. Only the masked row bits take the carry, so in the
// information area the address wraps within its first rows.
void advance(uint32_t next, unsigned page_shift, unsigned row_shift, uint32_t col_mask) {
    const uint32_t mask = row_mask();
    flash.col = uint8_t(next & col_mask);
    flash.page = uint8_t((flash.page & PAGE_INFO) | ((next >> page_shift) & 0x7F));
    flash.row = uint8_t((flash.row & ~mask) | ((next >> row_shift) & mask));
}

void request_if(uint8_t enable) {
    if (flash.irq & enable) request_interrupt(PERIF_VEC_FLASH);
}

// --------------------------------------------------------------- commands

void refuse(uint8_t violation) {
    flash.irq |= violation;
    request_if(IRQ_ERR_IEN);
}

void done() {
    flash.irq |= IRQ_DONE;
    request_if(IRQ_DONE_IEN);
}

// Whether the erase command at hand refuses a byte: protected, or on the
// wrong side of the information-area line for the command.
bool erase_refuses(uint32_t off, bool page_erase) {
    const bool info = flash.page & PAGE_INFO, in_area = (off & 0x7FF) < 0x200;
    return is_protected(off) || (page_erase ? info && !in_area : !info && in_area);
}

// Erases one byte, in the order the command visits them. A byte counts as
// erased only once the file holds it, so the file is written ahead, over
// the run of bytes the command will erase next, and each byte is settled
// (done or refused) as it is reached, before the host hears of it.
void erase_byte(uint32_t off, uint32_t end, bool page_erase, uint8_t violation) {
    if (off >= image.ahead_end) {
        uint32_t n = 1;
        while (n < sizeof erased && off + n < end && !erase_refuses(off + n, page_erase)) ++n;
        image.ahead = off;
        image.ahead_end = off + write_file(off, erased, n);
    }
    if (off < image.ahead_end) {
        image.bytes[off] = 0xFF;
        grow(off + 1);
        image.ahead = off + 1;
        done();
    } else {
        refuse(violation);
    }
}

// Registers are re-read for every byte: an interrupt callback may change
// them in the middle of an erase. One may also close the image or name
// another: the erase ends with the image it started on.
void erase(uint32_t start, uint32_t end, bool page_erase, uint8_t violation) {
    const unsigned opened = image.opened;
    for (uint32_t off = start; off < end && image.opened == opened; ++off) {
        if (erase_refuses(off, page_erase))
            refuse(violation);
        else
            erase_byte(off, end, page_erase, violation);
    }
    settle_ahead();
}

void page_erase() {
    const uint32_t start = read_offset();
    erase(start, start + 0x800, true, IRQ_PGVIO);
    if (!(flash.irq & IRQ_PGVIO)) flash.pgctl &= uint8_t(~PGCTL_PGERASE);
}

// Without the information bit the first 0x200 bytes of every 0x800 are
// kept.
void mass_erase() {
    erase(0, IMAGE_SIZE, false, IRQ_MASSVIO);
    if (!(flash.irq & IRQ_MASSVIO)) flash.pgctl &= uint8_t(~PGCTL_MASSERASE);
}

// With both bits the mass erase follows the page erase only on the image
// the command started on: a callback of the page erase may have closed it
// or named another.
void write_pgctl(uint8_t value) {
    flash.pgctl = value & 0x07;
    if (!image.file) return;
    const unsigned opened = image.opened;
    if (value & PGCTL_PGERASE) page_erase();
    if ((value & PGCTL_MASSERASE) && image.opened == opened) mass_erase();
}

void program_data(uint8_t value) {
    core.step.waitcycles += flash.fdiv;
    if (!image.file) return;
    const uint32_t off = program_offset();
    advance(off + 1, 11, 8, 0xFF);
    if (is_protected(off) || !store(off, value))
        refuse(IRQ_WRVIO);
    else
        done();
}

int read_data() {
    core.step.waitcycles += flash.fdiv;
    if (!image.file) return 0;
    const uint32_t off = read_offset();
    advance(off + 1, 10, 7, 0x7F);
    return off < read_len() ? image.bytes[off] : -1;
}

void write_key(uint8_t value) {
    if (flash.key == 0)
        flash.key = value == KEY1 ? 1 : 0;
    else if (flash.key == 1)
        flash.key = value == KEY2 ? 2 : 0;
    else
        flash.key = 0;
}

}  // namespace

FlashWindow flash_window = {0xFF, 0, 0, 0, image.bytes};

int flash_window_write(uint32_t off, uint8_t value) {
    if (!image.file) return 0;
    settle_ahead();
    // A refused write, protected or not taken by the file, answers with its
    // own byte.
    const uint32_t next = !is_protected(off) && store(off, value) ? off + 1 : off;
    return next < read_len() ? image.bytes[next] : -1;
}

void flash_reset() {
    settle_ahead();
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
    window_derive();
}

int flash_read(uint8_t port) {
    switch (port) {
    case FLASH_DATA: return read_data();
    case FLASH_ADDR_U: return flash.addr_u;
    case FLASH_CTRL: return flash.ctrl;
    case FLASH_FDIV: return flash.fdiv;
    case FLASH_PROT: return flash.prot;
    case FLASH_IRQ: {
        const uint8_t value = flash.irq;
        flash.irq &= 0xD0;
        return value;
    }
    case FLASH_PAGE: return flash.page;
    case FLASH_ROW: return flash.row;
    case FLASH_COL: return flash.col;
    case FLASH_PGCTL: return flash.pgctl;
    default: return 0;  // FLASH_KEY reads 0
    }
}

void flash_write(uint8_t port, uint8_t data) {
    settle_ahead();
    switch (port) {
    case FLASH_KEY: write_key(data); break;
    case FLASH_DATA: program_data(data); break;
    case FLASH_ADDR_U:
        flash.addr_u = data & 0xFE;
        window_derive();
        break;
    case FLASH_CTRL:
        flash.ctrl = data & CTRL_WRITABLE;
        window_derive();
        break;
    case FLASH_FDIV:
        if (flash.key == 2) flash.fdiv = data;
        break;
    case FLASH_PROT: flash.prot = flash.key == 2 ? data : 0xFF; break;
    case FLASH_IRQ: flash.irq = data & 0xC0; break;
    case FLASH_PAGE: flash.page = data; break;
    case FLASH_ROW: flash.row = data & 0x07; break;
    case FLASH_COL: flash.col = data & 0x7F; break;
    case FLASH_PGCTL: write_pgctl(data); break;
    }
}

void flash_close() {
    if (!image.file) return;
    settle_ahead();
    fclose(image.file);
    image.file = nullptr;
    image.readable = false;
    image.length = 0;
    window_derive();
}

}  // namespace perif

// A second call closes the earlier image first; it was written through, so
// nothing is lost.
PERIF_EXPORT void *perifinternalflashpathset(const char *path) {
    perif::flash_close();
    perif::open_image(path);
    return perif::image.file;
}
