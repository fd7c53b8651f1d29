// Fuzz target: perif, memtile and pumpline driven as a host drives them,
// by a program of calls decoded from the input.
//
// The built plug-ins are loaded once, as any host loads them (dlopen); a
// library holds one static instance of its state and a fuzzer cannot
// unload instrumented code, so every input starts from a state made fresh
// through the exports alone (fresh_state below says how). After each input
// the flash image file must hold what the flash window reads.
//
// Input: a header byte (the sizes of the two image files), then operations,
// one byte each (taken modulo their number) followed by their operands; an
// operand past the end reads 0. Host callbacks run scripts: slices of the
// input armed by an operation, run by the same interpreter from inside the
// callback, so that they re-enter the plug-ins (switch the flash image from
// an erase interrupt, step from a GPIO notice, ...). A budget of operations
// per input and a depth limit keep every input finite.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loader.h"
#include "read_file.h"

namespace {

#ifdef __clang__
#define NOT_TRACED __attribute__((no_sanitize("coverage", "function")))
#else
#define NOT_TRACED
#endif

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "plugins_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

// ------------------------------------------------------------- the plug-ins

struct Plugins {
    ez80loader::Library perif_lib, memtile_lib, pumpline_lib;
    ez80loader::PerifExports perif;
    ez80loader::MemtileExports memtile;
    ez80loader::PumplineExports pumpline;
};
Plugins *plugins;

void load_plugins() {
    plugins = new Plugins;  // never unloaded: the fuzzer keeps their counters
    std::string error;
    Plugins &p = *plugins;
    if (!p.perif_lib.open(EZ80_PERIF_SO, false, error) || !p.perif.resolve(p.perif_lib, error) ||
        !p.memtile_lib.open(EZ80_MEMTILE_SO, false, error) || !p.memtile.resolve(p.memtile_lib, error) ||
        !p.pumpline_lib.open(EZ80_PUMPLINE_SO, false, error) || !p.pumpline.resolve(p.pumpline_lib, error))
        fail("cannot load the plug-ins", error);
}

// ------------------------------------------------------------ input reading

struct Reader {
    const uint8_t *p = nullptr;
    size_t n = 0;
    bool empty() const { return n == 0; }
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Little-endian; one byte per statement, so that every compiler takes
    // them in the same order.
    uint32_t u16() {
        const uint32_t lo = byte();
        return lo | uint32_t(byte()) << 8;
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | u16() << 16;
    }
    Reader take(size_t len) {
        Reader r{p, len < n ? len : n};
        p += r.n;
        n -= r.n;
        return r;
    }
};

// --------------------------------------------------------------- host state

// Callbacks whose scripts an input can arm.
enum Callback {
    CB_STEP,  // the instruction that a step runs
    CB_INTREQ,
    CB_SPI,
    CB_GPIO,
    CB_RESET,
    CB_NEXTMAC,  // an access perif passes on (and memtile's fall-back)
    CB_UART,     // any modem-line callback
    CB_PUMP,     // a relay source or sink
    CB_COUNT
};

constexpr unsigned MAX_DEPTH = 4;
constexpr unsigned BUDGET = 20000;  // operations per input, scripts included

// The image paths an input can name: two files that exist at the start of
// every input, one that does not, a folder, a device and none.
enum { IMG_A, IMG_C, IMG_NEW, IMG_DIR, IMG_DEV, IMG_NONE, IMG_PATHS };

struct Host {
    Reader scripts[CB_COUNT];
    unsigned depth = 0;
    unsigned budget = 0;
    bool quiet = true;  // callbacks do nothing while the state is made fresh
    uint32_t intstate = 1;
    uint32_t step_cycles = 1;
    int reset_result = 0;
    uint8_t line_in = 0;        // what the modem-line inputs answer, per line
    bool spi_loopback = false;  // every bit out comes straight back in
    bool to_memtile = false;    // passed-on accesses go to memtile

    std::string dir, paths[IMG_PATHS];
    int current = -1;         // the image perif has open, or -1
    bool write_only = false;  // it did not exist when opened: reads give -1

    // memtile's pages, owned here, in tables long enough for any 24-bit address
    std::vector<uint8_t *> tables[EZ80PAGES_ENTRIES];
    std::vector<uint8_t> pages[EZ80PAGES_ENTRIES][4];

    std::vector<redir *> records;
} host;

void run(Reader &r);

void run_script(Callback cb) {
    if (host.quiet || host.depth >= MAX_DEPTH || host.budget == 0) return;
    Reader r = host.scripts[cb];
    ++host.depth;
    run(r);
    --host.depth;
}

// Every access of the harness. An erase command is charged to the budget
// by its size, so that erases started from inside erases stay few.
int access(int address, int data, int kind) {
    if (kind == PERIF_IO_WRITE && uint32_t(address) == PERIF_FLASH_PGCTL) {
        const unsigned cost = (data & 1 ? 4000 : 0) + (data & 2 ? 50 : 0);
        host.budget -= cost < host.budget ? cost : host.budget;
    }
    return plugins->perif.mac4ez80dll(address, data, kind);
}

// ---------------------------------------------------------- host callbacks

int on_nextmac(int address, int data, int kind) {
    run_script(CB_NEXTMAC);
    // A host keeps memtile to addresses its tables cover.
    if (host.to_memtile && uint32_t(address) < 0x1000000) return plugins->memtile.eZ80memaccess(address, data, kind);
    return (address ^ data) & 0xFF;
}
void on_spimosi(int bit) {
    run_script(CB_SPI);
    if (host.spi_loopback) plugins->perif.perifspimisocall(bit);
}
void on_intreq(int) { run_script(CB_INTREQ); }
int on_reset() {
    run_script(CB_RESET);
    return host.reset_result;
}
int on_step() {
    run_script(CB_STEP);
    return int(host.step_cycles);
}
void on_gpio(int) { run_script(CB_GPIO); }
uint32_t *on_intstate() { return &host.intstate; }
void on_line_out(int) { run_script(CB_UART); }
int on_line_in(int level) {
    run_script(CB_UART);
    return (host.line_in ^ level) & 1;
}
int on_fallback(int address, int data, int kind) {
    run_script(CB_NEXTMAC);
    return (address + data + kind) & 0xFF;
}

// Relay sources and sinks: a UART's far end.
int32_t pump_receive(int32_t a0, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                     int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    run_script(CB_PUMP);
    return plugins->perif.perif_receiveUART(a0);
}
int32_t pump_transmit(int32_t a0, int32_t a1, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    run_script(CB_PUMP);
    plugins->perif.perif_transmitUART(a0, a1);
    return a1;
}
int32_t pump_constant(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t, int32_t, int32_t, int32_t, int32_t a15) {
    return a15;
}
const pump_fn pump_fns[] = {pump_receive, pump_transmit, pump_constant, nullptr};

perif_uart_out_fn line_out[6][2];
perif_uart_in_fn line_in[6][2];

// ----------------------------------------------------------- the image files

void write_pattern(const std::string &path, uint32_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 131 + (i >> 8) * 7);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || (size && fwrite(b.data(), 1, size, f) != size) || fclose(f) != 0) fail("cannot write", path);
}

constexpr uint32_t image_sizes[8] = {0, 0x10, 0x7F0, 0x800, 0x4100, 0x20000, 0x40000, 0x40010};

void set_path(unsigned which) {
    const std::string &path = host.paths[which];
    struct stat st;
    const bool existed = which != IMG_NONE && stat(path.c_str(), &st) == 0;
    void *h = plugins->perif.perifinternalflashpathset(which == IMG_NONE ? nullptr : path.c_str());
    if (h && (which == IMG_DIR || which == IMG_DEV || which == IMG_NONE)) fail("an image from", path);
    host.current = h ? int(which) : -1;
    host.write_only = h && !existed;
}

// The invariant: the file holds what the window reads. Moves the window to
// 000000 without wait states and the SRAM out of its way first. Every
// offset up to a little past the file's end is compared, beyond that a
// sample (a read past the end takes one path, whatever the offset). The
// check itself is kept out of the coverage and the call type checks: it
// is most of the run time and tells the fuzzer nothing.
NOT_TRACED void check_image() {
    access(PERIF_RAM_CTL, 0x00, PERIF_IO_WRITE);
    access(PERIF_FLASH_ADDR_U, 0x00, PERIF_IO_WRITE);
    access(PERIF_FLASH_CTRL, 0x08, PERIF_IO_WRITE);
    if (host.current < 0) {
        for (int off : {0, 1, 0x1FFFF})
            if (access(off, 0, PERIF_MEM_READ) != 0) fail("a window without an image reads nonzero");
        return;
    }
    const std::string &path = host.paths[host.current];
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint8_t> file;
        if (!ez80util::read_file(path, file)) fail("cannot read the image", path);
        const uint32_t dense = uint32_t(file.size()) + 0x1000;
        for (uint32_t off = 0; off < 0x20000; off += off < dense ? 1 : 0x3F) {
            const int want = host.write_only || off >= file.size() ? -1 : file[off];
            const int got = access(int(off), 0, PERIF_MEM_READ);
            if (got != want) {
                char buf[96];
                snprintf(buf, sizeof buf, "offset 0x%05X: window %d, file %d (file of %zu bytes%s)", off, got, want,
                         file.size(), host.write_only ? ", write-only" : "");
                fail("the image file does not hold what the window reads", buf);
            }
        }
        if (!host.write_only) break;
        // Opened again it is readable: it must read as what was written.
        set_path(unsigned(host.current));
        access(PERIF_FLASH_CTRL, 0x08, PERIF_IO_WRITE);
        if (host.current < 0 || host.write_only) fail("cannot open the image again", path);
    }
}

// --------------------------------------------------------------- operations

enum Op {
    OP_IO_WRITE,
    OP_IO_READ,
    OP_IO_EXTERNAL,
    OP_MEM_READ,
    OP_MEM_WRITE,
    OP_ANY_KIND,
    OP_STEP,
    OP_EXECUTE_CC,
    OP_UART_FEED,
    OP_UART_TAKE,
    OP_GPIO,
    OP_SPI_BIT,
    OP_RESET,
    OP_PATH,
    OP_ARM,
    OP_BIND,
    OP_INTSTATE,
    OP_UART_LINES,
    OP_FLASH,
    OP_CHIP_SELECT,
    OP_TIMER,
    OP_MEMTILE,
    OP_MEMTILE_ACCESS,
    OP_PUMP,
    OP_CHECK,
    OP_HOST,
    OP_COUNT
};

uint32_t address_of(Reader &r) {
    static const uint32_t bases[8] = {0x000000, 0x010000, 0xFFE000, 0x400000, 0x020000, 0x7E0000, 0x000000, 0xFF0000};
    const uint8_t sel = r.byte();
    const uint32_t off = r.u16();
    if (sel & 0x80) return off | uint32_t(r.byte()) << 16 | uint32_t(sel & 0x40 ? 0xFF000000u : 0);
    return (bases[sel & 7] + off) & 0xFFFFFF;
}

void flash_op(Reader &r) {
    const uint8_t sub = r.byte();
    const uint8_t v = r.byte();
    auto out = [](int port, int data) { access(port, data, PERIF_IO_WRITE); };
    switch (sub % 8) {
    case 0:  // unlock, then protection
        out(PERIF_FLASH_KEY, 0xB6);
        out(PERIF_FLASH_KEY, 0x49);
        out(PERIF_FLASH_PROT, v);
        break;
    case 1:
        out(PERIF_FLASH_KEY, 0xB6);
        out(PERIF_FLASH_KEY, 0x49);
        out(PERIF_FLASH_FDIV, v);
        break;
    case 2:
        out(PERIF_FLASH_PAGE, v);
        out(PERIF_FLASH_ROW, r.byte());
        out(PERIF_FLASH_COL, r.byte());
        break;
    case 3: out(PERIF_FLASH_IRQ, v); break;
    case 4: out(PERIF_FLASH_PGCTL, v); break;
    case 5:
        for (unsigned i = v % 32; i-- > 0;) out(PERIF_FLASH_DATA, r.byte());
        break;
    case 6:
        for (unsigned i = v % 32; i-- > 0;) access(PERIF_FLASH_DATA, 0, PERIF_IO_READ);
        access(PERIF_FLASH_IRQ, 0, PERIF_IO_READ);
        break;
    default:
        out(PERIF_FLASH_CTRL, v);
        out(PERIF_FLASH_ADDR_U, r.byte());
        break;
    }
}

// Places an entry's pages: four pages at places picked by the input (page 0
// also where external RAM usually is), or an entry that falls back for
// every access (no table, no size, or an odd size without a table: a table
// too short for an address would be the host's fault).
void memtile_op(Reader &r) {
    static const uint32_t page_sizes[4] = {0x800, 0x3000, 0x10000, 0x1000};
    eZ80pages *pg = plugins->memtile.get_eZ80pages();
    const uint8_t sel = r.byte(), flags = r.byte(), where = r.byte();
    const unsigned e = sel % EZ80PAGES_ENTRIES;
    const uint32_t size = page_sizes[(sel >> 3) & 3];
    std::vector<uint8_t *> &t = host.tables[e];
    t.assign((0x1000000 + size - 1) / size, nullptr);
    for (unsigned k = 0; k < 4; ++k) {
        host.pages[e][k].assign(size, uint8_t(0x10 * k + e));
        if (flags & (1u << k)) t[(uint32_t(where) * (k + 1) * 37 + k) % t.size()] = host.pages[e][k].data();
    }
    if (flags & 0x40) t[0x400000 / size] = host.pages[e][0].data();
    pg->table[e] = flags & 0x10 ? nullptr : t.data();
    pg->size[e] = size;
    if (flags & 0x20) {
        pg->size[e] = where;
        pg->table[e] = nullptr;
    }
    pg->fallback[e] = flags & 0x80 ? nullptr : on_fallback;
}

void pump_op(Reader &r) {
    const uint8_t sel = r.byte();
    const pump_fn sink = pump_fns[sel & 3], source = pump_fns[(sel >> 2) & 3];
    redir *rec = plugins->pumpline.initredir(sink, source, r.byte());
    if ((!sink || !source) != !rec) fail("initredir with a null function");
    if (!rec) {
        if (plugins->pumpline.startredironce(nullptr) != 0) fail("startredironce(null)");
        plugins->pumpline.startredir(nullptr);
        return;
    }
    host.records.push_back(rec);
    for (unsigned i = 0; i < 4; ++i) {
        rec->sinkargs[i] = int32_t(r.byte()) - 1;
        rec->sourceargs[i] = int32_t(r.byte()) - 1;
    }
    rec->sinkargs[15] = rec->sourceargs[15] = int32_t(r.u32());
    for (unsigned i = (sel >> 4) + 1; i-- > 0 && host.budget > 0;) {
        --host.budget;  // before the step, which may spend the rest
        plugins->pumpline.startredironce(rec);
    }
}

void bind(uint8_t mask) {
    plugins->perif.perifmacfuncset(mask & 0x01 ? nullptr : on_nextmac, mask & 0x02 ? nullptr : on_spimosi,
                                   mask & 0x04 ? nullptr : on_intreq, mask & 0x08 ? nullptr : on_reset,
                                   mask & 0x10 ? nullptr : on_step, mask & 0x20 ? nullptr : on_gpio,
                                   mask & 0x40 ? nullptr : on_intstate);
}

void uart_lines(Reader &r) {
    const uint8_t args = r.byte();
    const uint8_t entries = r.byte();
    for (unsigned i = 0; i < 6; ++i)
        for (unsigned n = 0; n < 2; ++n) {
            const bool on = !((entries >> ((i * 2 + n) % 8)) & 1);
            line_out[i][n] = on ? on_line_out : nullptr;
            line_in[i][n] = on ? on_line_in : nullptr;
        }
    auto out = [&](unsigned i) { return args & (1u << i) ? nullptr : line_out[i]; };
    auto in = [&](unsigned i) { return args & (1u << i) ? nullptr : line_in[i]; };
    plugins->perif.perif_setmsgcbUART(out(0), out(1), in(2), in(3), in(4), in(5));
}

// EZ80_FUZZ_TRACE=1 in the environment prints each operation as it runs.
const bool trace = getenv("EZ80_FUZZ_TRACE") != nullptr;
// clang-format off
const char *const op_names[OP_COUNT] = {
    "io_write", "io_read", "io_external", "mem_read", "mem_write", "any_kind", "step",
    "execute_cc", "uart_feed", "uart_take", "gpio", "spi_bit", "reset", "path", "arm", "bind",
    "intstate", "uart_lines", "flash", "chip_select", "timer", "memtile", "memtile_access",
    "pump", "check", "host"};
// clang-format on

void run(Reader &r) {
    const ez80loader::PerifExports &pf = plugins->perif;
    while (!r.empty() && host.budget > 0) {
        --host.budget;
        const unsigned op = r.byte() % OP_COUNT;
        if (trace) fprintf(stderr, "%*s%s %02X\n", int(2 * host.depth), "", op_names[op], r.n ? *r.p : 0);
        switch (op) {
        case OP_IO_WRITE: {
            const int port = r.byte() | 0x80;
            access(port, r.byte(), PERIF_IO_WRITE);
            break;
        }
        case OP_IO_READ: access(r.byte() | 0x80, 0, PERIF_IO_READ); break;
        case OP_IO_EXTERNAL: {
            const int port = int(r.u16());
            const uint8_t v = r.byte();
            access(port, v, v & 1 ? PERIF_IO_READ : PERIF_IO_WRITE);
            break;
        }
        case OP_MEM_READ: access(int(address_of(r)), 0, PERIF_MEM_READ); break;
        case OP_MEM_WRITE: {
            const uint32_t a = address_of(r);
            access(int(a), r.byte(), PERIF_MEM_WRITE);
            break;
        }
        case OP_ANY_KIND: {
            const uint32_t a = address_of(r);
            const uint8_t d = r.byte();
            const uint32_t k = r.u32();
            // Passed-on accesses keep their address: only a 24-bit one may reach memtile.
            access(int(a), d, int(k));
            break;
        }
        case OP_STEP: pf.perif_execute(); break;
        case OP_EXECUTE_CC: {
            const uint32_t budget = r.byte();
            pf.perif_execute_cc(budget & 0x80 ? (budget & 0x7F) << 5 : budget);
            break;
        }
        case OP_UART_FEED: {
            const uint8_t n = r.byte();
            pf.perif_transmitUART(n % 3 == 2 ? int(n) - 0x80 : n % 3, r.byte());
            break;
        }
        case OP_UART_TAKE: {
            const uint8_t n = r.byte();
            pf.perif_receiveUART(n % 3 == 2 ? int(n) - 0x80 : n % 3);
            break;
        }
        case OP_GPIO: {
            const uint8_t port = r.byte();
            const uint8_t levels = r.byte();
            pf.perifgpiocall(port % 5 == 4 ? int(port) - 0x80 : port % 5, levels | (port & 0x80 ? 0x1200 : 0),
                             r.byte() & 0x81);
            break;
        }
        case OP_SPI_BIT: {
            const uint8_t b = r.byte();
            pf.perifspimisocall(b & 0x80 ? int(b) : b & 1);
            break;
        }
        case OP_RESET: pf.perif_reset(); break;
        case OP_PATH: set_path(r.byte() % IMG_PATHS); break;
        case OP_ARM: {
            const uint8_t sel = r.byte();
            host.scripts[sel % CB_COUNT] = r.take(sel >> 4);
            break;
        }
        case OP_BIND: bind(r.byte() & 0x7F); break;
        case OP_INTSTATE: {
            static const uint32_t words[4] = {1, 0, 0xFFC00000u, 0x3FFFFF};
            const uint8_t sel = r.byte();
            host.intstate = sel & 4 ? r.u32() : words[sel & 3];
            break;
        }
        case OP_UART_LINES: uart_lines(r); break;
        case OP_FLASH: flash_op(r); break;
        case OP_CHIP_SELECT: {
            const uint8_t sel = r.byte();
            if (sel & 4) {
                access(PERIF_RAM_CTL, r.byte(), PERIF_IO_WRITE);
                access(PERIF_RAM_ADDR_U, r.byte(), PERIF_IO_WRITE);
            } else {
                const int base = PERIF_CS0_LBR + 3 * (sel & 3);
                access(base, r.byte(), PERIF_IO_WRITE);
                access(base + 1, r.byte(), PERIF_IO_WRITE);
                access(base + 2, r.byte(), PERIF_IO_WRITE);
            }
            break;
        }
        case OP_TIMER: {
            const int base = PERIF_TMR0_CTL + 3 * (r.byte() % 6);
            access(base + 1, r.byte(), PERIF_IO_WRITE);
            access(base + 2, r.byte(), PERIF_IO_WRITE);
            access(base, r.byte(), PERIF_IO_WRITE);
            break;
        }
        case OP_MEMTILE: memtile_op(r); break;
        case OP_MEMTILE_ACCESS: {
            const uint32_t a = address_of(r) & 0xFFFFFF;
            const uint8_t d = r.byte();
            const uint8_t k = r.byte();
            plugins->memtile.eZ80memaccess(int(a), d, int((k & 3) | (uint32_t(k & 0x83) << 24)));
            break;
        }
        case OP_PUMP: pump_op(r); break;
        case OP_CHECK:
            if (host.depth == 0) check_image();
            break;
        default: {  // OP_HOST: how the host's callbacks answer
            const uint8_t sel = r.byte();
            // A step reports at least one cycle: with 0 perif_execute_cc would
            // rightly never reach its budget.
            host.step_cycles = (r.byte() | (sel & 0x80 ? 0x7F00 : 0)) + 1;
            host.reset_result = sel & 0x40 ? -1 : sel;
            host.line_in = r.byte();
            host.spi_loopback = sel & 1;
            host.to_memtile = sel & 2;
            break;
        }
        }
    }
}

// ------------------------------------------------------- a fresh instance

// Everything that perif_reset leaves alone is put back through the exports
// too, with the callbacks quiet: the image is closed, the line callbacks
// dropped, each UART's holding bytes (both sides) cleared by a byte in and
// a byte out, the GPIO mode-4 level byte cleared through port A (which has
// no interrupts), and one step clears the pending vector and wait cycles;
// then a reset. memtile's page block is zeroed; pumpline keeps nothing
// (its records belong to the host and are freed after each input).
void fresh_state() {
    const ez80loader::PerifExports &pf = plugins->perif;
    host.quiet = true;
    host.intstate = 1;
    host.step_cycles = 1;
    host.reset_result = 0;
    host.line_in = 0;
    host.spi_loopback = host.to_memtile = false;
    for (Reader &s : host.scripts) s = Reader{};
    pf.perifinternalflashpathset(nullptr);
    host.current = -1;
    host.write_only = false;
    pf.perif_setmsgcbUART(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    bind(0);
    pf.perif_reset();
    for (int n = 0; n < 2; ++n) {
        pf.perif_transmitUART(n, 0);
        access(n ? PERIF_UART1_THR : PERIF_UART0_THR, 0, PERIF_IO_WRITE);
    }
    access(PERIF_PA_DDR, 0x00, PERIF_IO_WRITE);
    access(PERIF_PA_ALT2, 0xFF, PERIF_IO_WRITE);
    access(PERIF_PA_DR, 0xFF, PERIF_IO_WRITE);
    pf.perifgpiocall(0, 0x00, 0);
    pf.perif_execute();
    pf.perif_reset();
    memset(plugins->memtile.get_eZ80pages(), 0, sizeof(eZ80pages));
    host.quiet = false;
}

std::string make_temp_dir() {
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ez80plugfuzz-XXXXXX";
    if (!mkdtemp(&tmpl[0])) fail("mkdtemp", strerror(errno));
    return tmpl;
}

void remove_files() {
    for (unsigned i : {IMG_A, IMG_C, IMG_NEW}) unlink(host.paths[i].c_str());
    rmdir(host.paths[IMG_DIR].c_str());
    rmdir(host.dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    load_plugins();
    host.dir = make_temp_dir();
    host.paths[IMG_A] = host.dir + "/a.bin";
    host.paths[IMG_C] = host.dir + "/c.bin";
    host.paths[IMG_NEW] = host.dir + "/new.bin";
    host.paths[IMG_DIR] = host.dir + "/folder";
    host.paths[IMG_DEV] = "/dev/null";
    if (mkdir(host.paths[IMG_DIR].c_str(), 0777) != 0) fail("mkdir", strerror(errno));
    atexit([] {
        plugins->perif.perifinternalflashpathset(nullptr);
        remove_files();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!plugins) LLVMFuzzerInitialize(nullptr, nullptr);
    Reader r{data, size};
    fresh_state();
    const uint8_t sizes = r.byte();
    write_pattern(host.paths[IMG_A], image_sizes[sizes & 7], 0x11);
    write_pattern(host.paths[IMG_C], image_sizes[(sizes >> 3) & 7], 0x5A);
    unlink(host.paths[IMG_NEW].c_str());
    if (sizes & 0x40) set_path(IMG_A);
    host.budget = BUDGET;
    run(r);
    host.depth = 0;
    check_image();
    // Everything allocated for the input is freed (the image's stream
    // too), or libFuzzer would run every input twice looking for a leak.
    plugins->perif.perifinternalflashpathset(nullptr);
    for (redir *rec : host.records) free(rec);
    std::vector<redir *>().swap(host.records);
    memset(plugins->memtile.get_eZ80pages(), 0, sizeof(eZ80pages));
    for (unsigned e = 0; e < EZ80PAGES_ENTRIES; ++e) {
        std::vector<uint8_t *>().swap(host.tables[e]);
        for (std::vector<uint8_t> &page : host.pages[e]) std::vector<uint8_t>().swap(page);
    }
    return 0;
}
