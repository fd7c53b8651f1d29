// Fuzz target: ez80run's direct memory and fetch window against every
// access through the plug-ins (--strict-bus), on generated programs.
//
// Each input becomes a board and a program: the external RAM's place and
// size, where the SRAM and the flash window end up (and the window's wait
// states), MBASE and the modes, and a few code blocks placed in flash, in
// external RAM (loaded before the reset or copied there by the start-up
// code), in the SRAM, often across the end of a bank. Their instructions
// come from tables, so that most streams run a while: loads and stores at
// addresses that matter (other blocks' code among them), jumps and calls
// between the blocks, mode changes (suffixes, JP.LIL, LD MB,A, STMIX),
// writes to the memory-map registers, flash programming, the debug port,
// UART0, timer interrupts, and an exit through the host control port.
// The board runs it once on the default path and once strict, for a
// bounded number of cycles, perhaps with a stop on the way where the
// registers change as a debugger's set commands change them; what each
// run leaves (the end and exit status, cycles and instructions, every
// register, UART and debug output, the external RAM, the SRAM, the
// memory-map registers and the image file) must be the same. A difference aborts with the program and the map printed;
// EZ80_FUZZ_TRACE=1 prints them for every input, 2 also traces the strict
// run's instructions.
//
// The plug-ins are loaded once, as ez80run loads them; between runs perif
// is made fresh through its exports (as plugins_fuzz.cpp does), and every
// run gets a fresh image file.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine.h"

namespace {

using ez80run::MachineResult;
using ez80run::MachineSetup;

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "fastpath_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    abort();
}

constexpr uint64_t kMaxCycles = 20000;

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
};

// ------------------------------------------------------------- the layout

enum Kind { IN_FLASH, IN_RAM, IN_RAM_COPIED, IN_SRAM, KINDS };
const char *const kind_names[KINDS] = {"flash", "ram", "ram (copied)", "sram"};

constexpr uint32_t kStartup = 0x40;       // flash: start-up code (ADL)
constexpr uint32_t kStaging = 0x1000;     // flash: blocks the start-up code copies
constexpr uint32_t kStagingEnd = 0x8000;  // flash blocks from here to 1FFFF
constexpr uint32_t kBlockRoom = 0x200;    // a block's bytes at most
constexpr uint32_t kTrampolineRoom = 0x40;
constexpr uint32_t kZ80Stub = 8;  // LD A,bank; LD MB,A; JP.SIS offset

struct Block {
    Kind kind = IN_FLASH;
    bool adl = true;
    uint32_t entry = 0;   // ADL-mode address callers jump to
    uint32_t store = 0;   // flash offset, external RAM address or SRAM offset
    uint32_t staged = 0;  // flash offset of the copy (IN_RAM_COPIED, IN_SRAM)
    std::vector<uint8_t> code;
};

struct Layout {
    uint32_t ram_base = 0, ram_size = 0;
    uint8_t ram_ctl = 0, sram_bank = 0, flash_addr_u = 0, flash_ctrl = 0;
    uint8_t mbase = 0;
    bool madl = false;
    uint32_t spl = 0;
    uint16_t sps = 0;
    uint32_t trampoline = 0;
    // A debugger's stop: after pause_at cycles (0: none), an edit of the
    // registers (pause_edit, pause_value), then on.
    uint32_t pause_at = 0;
    uint8_t pause_edit = 0, pause_value = 0;
    std::vector<Block> blocks;
    std::vector<uint32_t> data;  // addresses worth a load or a store
    // Taken ranges: [first, end) in flash offsets, RAM addresses, SRAM offsets.
    std::vector<std::pair<uint32_t, uint32_t>> taken[3];

    uint32_t ram_end() const { return ram_base + ram_size; }
    bool window_covers(uint32_t bank) const { return (flash_ctrl & 0x08) && (bank >> 1) == (flash_addr_u >> 1u); }
    uint32_t window_base() const { return uint32_t(flash_addr_u & 0xFE) << 16; }
    uint32_t sram_base() const { return uint32_t(sram_bank) << 16 | 0xE000; }
    // Where a block's first byte lies while the map is as the start-up code
    // leaves it.
    uint32_t address_of(Kind k, uint32_t store) const {
        switch (k) {
        case IN_FLASH: return (window_base() + store) & 0xFFFFFF;
        case IN_SRAM: return (sram_base() + store) & 0xFFFFFF;
        default: return store;
        }
    }
    bool take(int space, uint32_t first, uint32_t size) {
        for (const auto &r : taken[space])
            if (first < r.second && r.first < first + size) return false;
        taken[space].push_back({first, first + size});
        return true;
    }
};

const uint8_t kRamBanks[8] = {0x02, 0x10, 0x3C, 0x40, 0x7E, 0xA0, 0xFA, 0x80};

// The map the start-up code sets: the external RAM first (at least three
// banks, so that one lies outside the window for the trampoline), then the
// SRAM and the window next to it, over it or apart.
void decode_map(Reader &in, Layout &l) {
    const uint8_t r = in.byte();
    // A quarter of the maps put the RAM at 000000, under the window until
    // the window moves away; an exit waits there for RST 38 and traps.
    const bool low = (r & 0x30) == 0x30;
    const uint32_t base_bank = low ? 0 : kRamBanks[r & 7];
    const uint32_t banks = (low ? 4 : 3) + ((r >> 3) & 1);
    if (low) l.take(1, 0, 0x40);  // the exits, the timer's vector and handler
    l.ram_base = base_bank << 16;
    l.ram_size = banks << 16;
    const uint32_t last = base_bank + banks - 1;

    const uint8_t s = in.byte();
    const uint8_t sram_choices[8] = {
        0xFF, uint8_t(base_bank - 1), uint8_t(base_bank), uint8_t(base_bank + 1), uint8_t(last), uint8_t(last + 1),
        0x01, uint8_t(in.byte())};
    l.sram_bank = sram_choices[s & 7];
    l.ram_ctl = (s & 0x38) == 0x38 ? 0x00 : 0x80;

    const uint8_t w = in.byte();
    const uint8_t window_choices[8] = {
        0x00, uint8_t(base_bank & ~1u),   uint8_t((last + 1) & ~1u), 0xFE, uint8_t((base_bank - 2) & ~1u),
        0x00, uint8_t(l.sram_bank & ~1u), uint8_t(in.byte() & ~1u)};
    l.flash_addr_u = window_choices[w & 7];
    // Without wait states (the window read directly) half the time.
    const uint8_t waits = (w & 0x08) ? uint8_t((w >> 5) & 7) : 0;
    l.flash_ctrl = uint8_t(waits << 5 | ((w & 0x10) && waits == 7 ? 0x00 : 0x08));

    const uint8_t m = in.byte();
    const uint8_t mbase_choices[4] = {uint8_t(base_bank + 1), 0x00, l.sram_bank, uint8_t(in.byte())};
    l.mbase = mbase_choices[m & 3];
    l.madl = (m & 0x1C) == 0x1C;
    const uint32_t spl_choices[4] = {l.ram_end() - 0x100, (base_bank + 1) << 16 | 0x8000, l.sram_base() + 0x1F00,
                                     l.window_base() + 0x1000};
    l.spl = spl_choices[(m >> 5) & 3] & 0xFFFFFF;
    const uint16_t sps_choices[2] = {0xFF00, 0x8000};
    l.sps = sps_choices[m >> 7];

    // The trampoline: in the first RAM bank outside the window, below the
    // SRAM's part of a bank (E000-FFFF), away from where code that runs on
    // through zeros would reach it soon.
    uint32_t bank = base_bank;
    while (l.window_covers(bank)) ++bank;
    l.trampoline = bank << 16 | 0xC000;
    l.take(1, l.trampoline, kTrampolineRoom);
}

// Where a block goes: a byte for the kind, the mode and the place, another
// for the distance from a bank's end or the offset.
void place_block(Reader &in, Layout &l, Block &b) {
    const uint8_t k = in.byte(), at = in.byte();
    b.kind = Kind(k % KINDS);
    b.adl = (k & 0x0C) != 0x0C;
    // Near the end: the block starts 1-64 bytes before a bank's end.
    const bool at_end = k & 0x10;
    const uint32_t back = 1 + (at & 0x3F);
    uint32_t store = 0;
    int space = 0;
    switch (b.kind) {
    case IN_FLASH:
        space = 0;
        store = at_end ? ((k & 0x20) ? 0x20000 : 0x10000) - back : kStagingEnd + uint32_t(at) * 0x60;
        break;
    case IN_RAM:
    case IN_RAM_COPIED: {
        space = 1;
        uint32_t bank = (l.ram_base >> 16) + ((k >> 5) & 3) % (l.ram_size >> 16);
        // Mostly where the window does not hide it.
        if (l.window_covers(bank) && !(k & 0x80)) bank = l.trampoline >> 16;
        store = at_end ? ((bank + 1) << 16) - back : bank << 16 | (0x100 + uint32_t(at) * 0x80);
        break;
    }
    default:
        space = 2;
        store = at_end ? 0x2000 - back : uint32_t(at & 0x7F) * 0x30;
        break;
    }
    if (!l.take(space, store, kBlockRoom)) {
        // Taken: the block goes to flash, after everything else there.
        b.kind = IN_FLASH;
        uint32_t end = kStagingEnd;
        for (const auto &r : l.taken[0]) end = std::max(end, r.second);
        store = end;
        l.take(0, store, kBlockRoom);
    }
    b.store = store;
    b.entry = l.address_of(b.kind, store);
}

// Addresses for loads and stores: every kind of memory, the ends of banks,
// the code of the blocks (so that code rewrites code), the stack.
void list_data(Reader &in, Layout &l) {
    std::vector<uint32_t> &d = l.data;
    d = {l.ram_base + 0x4000,
         l.ram_end() - 2,
         l.ram_base + 0xFFFE,
         l.sram_base() + 0x100,
         l.sram_base() + 0x1FFE,
         l.window_base() + 0x4000,
         l.window_base() + 0x1FFFE,
         l.spl - 8,
         (l.ram_end() + 0x10000) & 0xFFFFFF,
         0xFFFFFE,
         uint32_t(l.mbase) << 16 | 0x2000,
         0x000010};
    for (const Block &b : l.blocks) d.push_back((b.entry + 4 + (in.byte() & 0x1F)) & 0xFFFFFF);
}

// ---------------------------------------------------------- instructions

// What an instruction's operand is.
enum Arg : uint8_t {
    NONE,
    N,      // a byte from the input
    NN,     // 2 or 3 bytes (the mode and the suffix say), from the input
    ADDR,   // like NN, one of the data addresses
    D,      // an index displacement, small
    D_N,    // a displacement and a byte
    PORT,   // an internal port or the host's
    REL,    // a relative jump, short
    BLOCK,  // a block's entry
};

struct Insn {
    uint8_t len;  // opcode bytes
    uint8_t op[3];
    Arg arg;
    bool suffixable;  // its operand width follows a suffix
};

// One-byte instructions: everything but the suffixes, HALT and the
// prefixes; RET and EI among them.
// clang-format off
const uint8_t kOneByte[] = {
    0x00, 0x02, 0x03, 0x04, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x12, 0x13, 0x14, 0x15, 0x17,
    0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F, 0x23, 0x24, 0x25, 0x27, 0x29, 0x2B, 0x2C, 0x2D, 0x2F, 0x33, 0x34, 0x35,
    0x37, 0x39, 0x3B, 0x3C, 0x3D, 0x3F, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4A, 0x4B, 0x4C, 0x4D,
    0x4E, 0x4F, 0x50, 0x51, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61,
    0x62, 0x63, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
    0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x80, 0x86, 0x88, 0x8E, 0x90, 0x96, 0x98, 0x9E, 0xA0, 0xA6,
    0xA8, 0xAE, 0xB0, 0xB6, 0xB8, 0xBE, 0xC0, 0xC1, 0xC5, 0xC8, 0xC9, 0xD0, 0xD1, 0xD5, 0xD8, 0xD9, 0xE1, 0xE3,
    0xE5, 0xEB, 0xF1, 0xF3, 0xF5, 0xF9, 0xFB, 0x87, 0x8F, 0xEF};

const Insn kInsns[] = {
    // Immediates and memory at addresses that matter.
    {1, {0x06}, N, false},       {1, {0x0E}, N, false},       {1, {0x16}, N, false},
    {1, {0x1E}, N, false},       {1, {0x26}, N, false},       {1, {0x3E}, N, false},
    {1, {0x36}, N, false},       {1, {0xC6}, N, false},       {1, {0xE6}, N, false},
    {1, {0xFE}, N, false},       {1, {0x01}, NN, true},       {1, {0x11}, ADDR, true},
    {1, {0x21}, ADDR, true},     {1, {0x31}, ADDR, true},     {1, {0x22}, ADDR, true},
    {1, {0x2A}, ADDR, true},     {1, {0x32}, ADDR, true},     {1, {0x3A}, ADDR, true},
    {2, {0xED, 0x43}, ADDR, true}, {2, {0xED, 0x5B}, ADDR, true}, {2, {0xDD, 0x21}, ADDR, true},
    {2, {0xFD, 0x21}, ADDR, true}, {2, {0xDD, 0x22}, ADDR, true}, {2, {0xFD, 0x2A}, ADDR, true},
    // Indexed, eZ80 loads and LEA/PEA.
    {2, {0xDD, 0x7E}, D, false},  {2, {0xDD, 0x77}, D, false},  {2, {0xFD, 0x36}, D_N, false},
    {2, {0xFD, 0x34}, D, false},  {2, {0xDD, 0x86}, D, false},  {2, {0xDD, 0x07}, D, false},
    {2, {0xFD, 0x0F}, D, false},  {2, {0xDD, 0x31}, D, false},  {2, {0xFD, 0x3F}, D, false},
    {2, {0xED, 0x22}, D, false},  {2, {0xED, 0x65}, D, false},  {2, {0xED, 0x07}, NONE, false},
    {2, {0xED, 0x0F}, NONE, false}, {2, {0xED, 0x37}, NONE, false}, {2, {0xED, 0x3E}, NONE, false},
    {2, {0xDD, 0xCB}, D_N, false},
    // ED page: MLT, NEG, TST, LD A,MB, the I and R registers, RLD.
    {2, {0xED, 0x4C}, NONE, false}, {2, {0xED, 0x44}, NONE, false}, {2, {0xED, 0x64}, N, false},
    {2, {0xED, 0x6E}, NONE, false}, {2, {0xED, 0x57}, NONE, false}, {2, {0xED, 0x5F}, NONE, false},
    {2, {0xED, 0x6F}, NONE, false}, {2, {0xED, 0x52}, NONE, false}, {2, {0xED, 0x4A}, NONE, false},
    // Block moves (BC as it is: short or long), single and repeating.
    {2, {0xED, 0xA0}, NONE, false}, {2, {0xED, 0xA8}, NONE, false}, {2, {0xED, 0xB0}, NONE, false},
    {2, {0xED, 0xB8}, NONE, false}, {2, {0xED, 0xB1}, NONE, false},
    // Jumps: short ones and loops, to the blocks, calls and returns.
    {1, {0x18}, REL, false},      {1, {0x20}, REL, false},      {1, {0x38}, REL, false},
    {1, {0x10}, REL, false},      {1, {0xC3}, BLOCK, true},     {1, {0xCD}, BLOCK, true},
    {1, {0xCA}, BLOCK, true},     {1, {0xD4}, BLOCK, true},     {1, {0xC9}, NONE, false},
    {1, {0xE9}, NONE, false},
    // I/O: the memory map, the debug port, UART0, the cycle latch.
    {2, {0xED, 0x39}, PORT, false}, {2, {0xED, 0x39}, PORT, false}, {2, {0xED, 0x38}, PORT, false},
    // Modes: LD MB,A, STMIX, RSMIX, IM 2, IM 1, DI, EI.
    {2, {0xED, 0x6D}, NONE, false}, {2, {0xED, 0x7D}, NONE, false}, {2, {0xED, 0x7E}, NONE, false},
    {2, {0xED, 0x5E}, NONE, false}, {2, {0xED, 0x56}, NONE, false},
};
constexpr unsigned kInsnCount = sizeof kInsns / sizeof kInsns[0];

const uint8_t kPorts[] = {PERIF_RAM_CTL, PERIF_RAM_ADDR_U, PERIF_FLASH_ADDR_U, PERIF_FLASH_CTRL,
                          0x71, 0x71, PERIF_UART0_THR, PERIF_UART0_LSR,
                          0x72, PERIF_FLASH_KEY, PERIF_FLASH_PROT, PERIF_TMR0_CTL};
// clang-format on

// Writes one block's code. `adl`: the mode it is written for; a JP.SIS or
// JP.LIL inside changes it for what follows, as the CPU would.
class Writer {
public:
    Writer(const Layout &l, Block &b) : l_(l), b_(b), adl_(b.adl) {}

    void body(Reader &in, unsigned items) {
        if (!b_.adl) {
            // The stub: MBASE to the code's bank, then Z80 mode.
            const uint32_t code = (b_.entry + kZ80Stub) & 0xFFFFFF;
            put({0x3E, uint8_t(code >> 16), 0xED, 0x6D, 0x40, 0xC3, uint8_t(code), uint8_t(code >> 8)});
        }
        for (unsigned i = 0; i < items && room(); ++i) item(in);
        tail(in);
    }

private:
    const Layout &l_;
    Block &b_;
    bool adl_;

    std::vector<uint8_t> &out() { return b_.code; }
    bool room() const { return b_.code.size() + 24 < kBlockRoom; }
    void put(std::initializer_list<uint8_t> bytes) { out().insert(out().end(), bytes); }
    void word(uint32_t v, bool wide) {
        put({uint8_t(v), uint8_t(v >> 8)});
        if (wide) put({uint8_t(v >> 16)});
    }
    uint32_t pick_block(Reader &in) const { return l_.blocks[in.byte() % l_.blocks.size()].entry; }

    void item(Reader &in) {
        const uint8_t sel = in.byte();
        if (sel < 0x60) return put({kOneByte[in.byte() % sizeof kOneByte]});
        if (sel >= 0xF6) return special(in, sel - 0xF6);
        const Insn &insn = kInsns[(sel - 0x60) % kInsnCount];
        // A suffix on one in four that take one: 40 .SIS, 49 .LIS, 52 .SIL, 5B .LIL.
        bool wide = adl_;
        const uint8_t sfx = in.byte();
        if (insn.suffixable && (sfx & 3) == 3) {
            static const uint8_t suffixes[4] = {0x40, 0x49, 0x52, 0x5B};
            const uint8_t s = suffixes[(sfx >> 2) & 3];
            put({s});
            wide = s == 0x52 || s == 0x5B;
        }
        for (unsigned k = 0; k < insn.len; ++k) put({insn.op[k]});
        const bool mode_jump = insn.op[0] == 0xC3 && (sfx & 3) == 3;
        switch (insn.arg) {
        case NONE: break;
        case N: put({in.byte()}); break;
        case NN: word(uint32_t(in.byte()) | uint32_t(in.byte()) << 8 | uint32_t(in.byte()) << 16, wide); break;
        case ADDR: {
            const uint32_t a = l_.data[in.byte() % l_.data.size()];
            word(wide ? a : a & 0xFFFF, wide);
            break;
        }
        case D: put({uint8_t(int8_t(in.byte() % 16) - 4)}); break;
        case D_N: put({uint8_t(int8_t(in.byte() % 16) - 4), in.byte()}); break;
        case PORT: put({kPorts[in.byte() % sizeof kPorts]}); break;
        case REL: {
            const uint8_t d = in.byte();
            // Forward mostly; back over a few bytes now and then (a loop).
            put({uint8_t(d & 0x80 ? -int(2 + (d & 7)) : (d & 7))});
            break;
        }
        case BLOCK: {
            // A block's entry is ADL code: from Z80 mode, and from a jump
            // that turned the mode, a 16-bit operand reaches it only by
            // luck, as a wild jump does.
            const uint32_t e = pick_block(in);
            word(wide ? e : e & 0xFFFF, wide);
            break;
        }
        }
        if (mode_jump) adl_ = wide;
    }

    // Sequences that need more than one instruction.
    void special(Reader &in, unsigned which) {
        switch (which) {
        case 0: {  // a memory-map register, written with a value that moves something
            static const uint8_t ports[4] = {PERIF_RAM_CTL, PERIF_RAM_ADDR_U, PERIF_FLASH_ADDR_U, PERIF_FLASH_CTRL};
            const uint8_t p = in.byte(), v = in.byte();
            const uint8_t banks[4] = {uint8_t(l_.ram_base >> 16), uint8_t(l_.sram_bank), uint8_t(l_.flash_addr_u),
                                      uint8_t(b_.entry >> 16)};
            uint8_t value = v;
            if (p & 4) value = uint8_t(banks[(v >> 2) & 3] + (v & 3) - 1);
            if ((p & 3) == 3) value = uint8_t((v & 0xE0) | 0x08);  // FLASH_CTRL: the window stays on
            if ((p & 3) == 0) value = v & 0x80;
            put({0x3E, value, 0xED, 0x39, ports[p & 3]});
            break;
        }
        case 1: {  // LD MB,A with a bank that matters (in Z80 mode it does nothing)
            const uint8_t banks[4] = {l_.mbase, uint8_t(l_.ram_base >> 16), l_.sram_bank, uint8_t(b_.entry >> 16)};
            put({0x3E, banks[in.byte() & 3], 0xED, 0x6D});
            break;
        }
        case 2: {  // a store into a block's code, at or just after its entry
            const uint32_t a = (pick_block(in) + (in.byte() & 0x1F)) & 0xFFFFFF;
            put({0x3E, kOneByte[in.byte() % sizeof kOneByte]});
            if (!adl_) put({0x5B});
            put({0x32});
            word(a, true);
            break;
        }
        case 3: {  // JP.LIL or CALL.IL to a block, from either mode
            const uint32_t e = pick_block(in);
            put({0x5B, uint8_t(in.byte() & 1 ? 0xCD : 0xC3)});
            word(e, true);
            adl_ = true;
            break;
        }
        case 4: {  // JP.SIS to a 16-bit offset of a block: Z80 mode at {MBASE, offset}
            const uint32_t e = pick_block(in);
            put({0x40, 0xC3});
            word(e & 0xFFFF, false);
            adl_ = false;
            break;
        }
        case 5: {  // the flash unlocked and unprotected, so that stores to the window program it
            put({0x3E, 0xB6, 0xED, 0x39, PERIF_FLASH_KEY, 0x3E, 0x49, 0xED, 0x39, PERIF_FLASH_KEY, 0x3E,
                 uint8_t(in.byte() & 0x0F), 0xED, 0x39, PERIF_FLASH_PROT});
            break;
        }
        case 6: {  // a few bytes as they come
            for (unsigned k = in.byte() % 4 + 1; k-- > 0;) put({in.byte()});
            break;
        }
        case 8: {  // timer 0 counting down from a small reload value, its interrupt on, EI
            const uint8_t rr = in.byte(), ctl = in.byte();
            put({0x3E, uint8_t(rr | 0x08), 0xED, 0x39, PERIF_TMR0_RR_L, 0x3E, uint8_t(rr >> 7), 0xED, 0x39,
                 PERIF_TMR0_RR_H, 0x3E, uint8_t(0x43 | (ctl & 0x1C)), 0xED, 0x39, PERIF_TMR0_CTL, 0xFB});
            break;
        }
        case 9:  // HALT, after DI now and then (the run ends there)
            if (in.byte() & 1) put({0xF3});
            put({0x76});
            break;
        default:  // a short copy with LDIR, from and to addresses that matter
            put({0x21});
            word(l_.data[in.byte() % l_.data.size()] & (adl_ ? 0xFFFFFF : 0xFFFF), adl_);
            put({0x11});
            word(l_.data[in.byte() % l_.data.size()] & (adl_ ? 0xFFFFFF : 0xFFFF), adl_);
            put({0x01});
            word(1 + in.byte() % 24, adl_);
            put({0xED, 0xB0});
            break;
        }
    }

    // The block's end: a jump to a block, an exit, a HALT, or nothing (the
    // bytes after it run).
    void tail(Reader &in) {
        const uint8_t t = in.byte();
        switch (t & 3) {
        case 0:
        case 1:
            if (!adl_) put({0x5B});
            put({0xC3});
            word(pick_block(in), true);
            break;
        case 2: put({0x3E, in.byte(), 0xED, 0x39, 0x70}); break;
        default:
            if (t & 4) put({0xF3, 0x76});
            break;
        }
    }
};

// ------------------------------------------------------------ the program

void put_at(std::vector<uint8_t> &image, uint32_t at, const std::vector<uint8_t> &bytes) {
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), 0xFF);
    std::copy(bytes.begin(), bytes.end(), image.begin() + at);
}

// Timer 0's interrupt (I stays 0): the entry at 00000A, the handler at
// {00, 0020} in ADL mode, {MBASE, 0020} in Z80 mode.
constexpr uint32_t kTimerVector = PERIF_VEC_TIMER0;
const std::vector<uint8_t> kTimerEntry = {0x20, 0x00};
const std::vector<uint8_t> kTimerHandler = {0xFB, 0xED, 0x4D};  // EI; RETI

void word24(std::vector<uint8_t> &v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16)}); }

// The flash image and the external RAM's contents. Flash: at 000000 a
// JP.LIL to the start-up code, at 000038 (RST 38, where code that runs
// into erased flash goes) an exit, timer 0's vector and handler, and the
// same in RAM when the RAM starts at 000000; the start-up code sets the stacks and
// UART0, copies the blocks that live in RAM or the SRAM, and jumps to the
// trampoline in RAM, which sets the memory map and MBASE and enters the
// first block.
void build(const Layout &l, MachineSetup &m) {
    std::vector<uint8_t> &image = m.image;
    image.assign(kStagingEnd, 0xFF);
    std::vector<uint8_t> reset = {0x5B, 0xC3};
    word24(reset, kStartup);
    put_at(image, 0, reset);
    put_at(image, 0x38, {0x3E, 0x38, 0xED, 0x39, 0x70});
    put_at(image, kTimerVector, kTimerEntry);
    put_at(image, 0x20, kTimerHandler);
    if (l.ram_base == 0) {
        m.ram.push_back({0x00, {0x3E, 0xE0, 0xED, 0x39, 0x70}});
        m.ram.push_back({0x38, {0x3E, 0x38, 0xED, 0x39, 0x70}});
        m.ram.push_back({kTimerVector, kTimerEntry});
        m.ram.push_back({0x20, kTimerHandler});
    }

    std::vector<uint8_t> s = {0x31};  // LD SP,spl
    word24(s, l.spl);
    s.insert(s.end(), {0x40, 0x31, uint8_t(l.sps), uint8_t(l.sps >> 8)});  // LD.SIS SP,sps
    s.insert(s.end(), {0x3E, 0x03, 0xED, 0x39, PERIF_UART0_LCTL});
    for (const Block &b : l.blocks) {
        if (b.kind == IN_FLASH) {
            put_at(image, b.store, b.code);
        } else if (b.kind == IN_RAM) {
            m.ram.push_back({b.store, b.code});
        } else {
            put_at(image, b.staged, b.code);
            const uint32_t to = b.kind == IN_SRAM ? 0xFFE000 + b.store : b.store;
            s.push_back(0x21);
            word24(s, b.staged);
            s.push_back(0x11);
            word24(s, to);
            s.push_back(0x01);
            word24(s, uint32_t(b.code.size()));
            s.insert(s.end(), {0xED, 0xB0});
        }
    }
    s.push_back(0xC3);
    word24(s, l.trampoline);
    put_at(image, kStartup, s);

    std::vector<uint8_t> t = {
        0x3E, l.flash_ctrl, 0xED, 0x39, PERIF_FLASH_CTRL, 0x3E, l.flash_addr_u, 0xED, 0x39, PERIF_FLASH_ADDR_U,
        0x3E, l.sram_bank,  0xED, 0x39, PERIF_RAM_ADDR_U, 0x3E, l.ram_ctl,      0xED, 0x39, PERIF_RAM_CTL,
        0x3E, l.mbase,      0xED, 0x6D};
    if (l.madl) t.insert(t.end(), {0xED, 0x7D});
    t.push_back(0xC3);
    word24(t, l.blocks[0].entry);
    m.ram.push_back({l.trampoline, t});
}

void decode(const uint8_t *data, size_t size, Layout &l) {
    Reader in{data, size};
    decode_map(in, l);
    const unsigned count = 1 + in.byte() % 6;
    l.blocks.resize(count);
    uint32_t staged = kStaging;
    for (Block &b : l.blocks) {
        place_block(in, l, b);
        if (b.kind == IN_RAM_COPIED || b.kind == IN_SRAM) {
            b.staged = staged;
            staged += kBlockRoom;
        }
    }
    list_data(in, l);
    std::vector<unsigned> items(count);
    for (unsigned &n : items) n = in.byte() % 48;
    for (unsigned i = 0; i < count; ++i) Writer(l, l.blocks[i]).body(in, items[i]);
    // Last, so that an input that ends before has no stop.
    l.pause_at = in.byte() * 80u;
    l.pause_edit = in.byte();
    l.pause_value = in.byte();
}

// What a debugger's set commands can do to the registers at a stop: move
// the PC (to a block, or to the next bank), also as Z80 mode with bits
// above FFFF left over from ADL mode, switch the mode under the PC, change
// MBASE, MADL or IM.
void edit_registers(ez80::State &s, void *context) {
    const Layout &l = *static_cast<const Layout *>(context);
    const uint32_t block = l.blocks[l.pause_value % l.blocks.size()].entry;
    switch (l.pause_edit % 8) {
    case 0: break;
    case 1: s.pc = s.adl ? block : block & 0xFFFF; break;
    case 2:  // set adl 1, set pc, set adl 0
        s.pc = block;
        s.adl = 0;
        break;
    case 3: s.adl ^= 1; break;
    case 4: s.mbase = l.pause_value & 1 ? uint8_t(block >> 16) : uint8_t(l.ram_base >> 16); break;
    case 5:  // to the window's second bank, in ADL mode
        s.adl = 1;
        s.pc = (l.window_base() + 0x10000 + l.pause_value) & 0xFFFFFF;
        break;
    case 6: s.pc = (s.pc + 0x10000) & 0xFFFFFF; break;
    default:
        s.madl = l.pause_value & 1;
        s.im = (l.pause_value >> 1) % 3;
        break;
    }
}

// --------------------------------------------------------------- the runs

ez80run::Plugins *plugins;
std::string flash_path;

uint32_t fresh_intstate = 1;
uint32_t *fresh_intstate_word() { return &fresh_intstate; }
int one_cycle() { return 1; }
int answer_zero(int, int, int) { return 0; }

// What perif_reset leaves alone, put back through the exports (as
// plugins_fuzz.cpp's fresh_state does): each UART's holding bytes, the GPIO
// mode-4 level byte, the pending vector and the wait cycles (one step).
void fresh_perif() {
    const ez80run::Plugins &p = *plugins;
    const auto out = [&p](int port, int v) { p.mac4ez80dll(port, v, PERIF_IO_WRITE); };
    p.perifmacfuncset(answer_zero, nullptr, nullptr, nullptr, one_cycle, nullptr, fresh_intstate_word);
    p.perif_reset();
    for (int n = 0; n < 2; ++n) {
        p.perif_transmitUART(n, 0);
        out(n ? PERIF_UART1_THR : PERIF_UART0_THR, 0);
    }
    out(PERIF_PA_DDR, 0x00);
    out(PERIF_PA_ALT2, 0xFF);
    out(PERIF_PA_DR, 0xFF);
    p.perifgpiocall(0, 0x00, 0);
    p.perif_execute();
    p.perif_reset();
    p.perifmacfuncset(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, fresh_intstate_word);
    memset(p.get_eZ80pages(), 0, sizeof(eZ80pages));
}

const int trace_level = [] {
    const char *v = getenv("EZ80_FUZZ_TRACE");
    return v ? atoi(v) : 0;
}();

void run(MachineSetup &m, bool strict, MachineResult &r) {
    m.board.strict_bus = strict;
    m.board.trace = strict && trace_level >= 2 ? stderr : nullptr;
    fresh_perif();
    std::string error;
    if (!ez80run::run_machine(*plugins, m, r, error)) fail("cannot run", error);
}

std::string hex(const std::vector<uint8_t> &v, size_t max = 64) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < v.size() && i < max; ++i) {
        snprintf(b, sizeof b, "%02X", v[i]);
        s += b;
    }
    if (v.size() > max) s += "...";
    return s;
}

void print_layout(const Layout &l) {
    fprintf(stderr,
            "map: RAM %06X-%06X, RAM_CTL %02X RAM_ADDR_U %02X, FLASH_ADDR_U %02X FLASH_CTRL %02X, MBASE %02X%s, "
            "SPL %06X SPS %04X, trampoline %06X; stop at %u cycles, edit %u (%02X)\n",
            l.ram_base, l.ram_end() - 1, l.ram_ctl, l.sram_bank, l.flash_addr_u, l.flash_ctrl, l.mbase,
            l.madl ? " MADL" : "", l.spl, l.sps, l.trampoline, l.pause_at, l.pause_edit % 8u, l.pause_value);
    for (size_t i = 0; i < l.blocks.size(); ++i) {
        const Block &b = l.blocks[i];
        fprintf(stderr, "block %zu: %s at %05X, entry %06X, %s: %s\n", i, kind_names[b.kind], b.store, b.entry,
                b.adl ? "ADL" : "Z80", hex(b.code, 1024).c_str());
    }
}

const char *end_name(ez80run::End e) {
    static const char *const names[] = {"halted",      "max cycles", "timeout", "quit",
                                        "input ended", "exit",       "signal",  "break"};
    return names[int(e)];
}

// Every register and latch of the core.
// clang-format off
#define STATE_FIELDS(X)                                                                       \
    X(bc) X(de) X(hl) X(bc2) X(de2) X(hl2) X(ix) X(iy) X(spl) X(pc) X(sps) X(i) X(a) X(f)    \
    X(a2) X(f2) X(halted) X(ei_delay) X(pending) X(rep_op) X(adl) X(mbase) X(madl) X(im) X(r) \
    X(r7) X(ief1) X(ief2) X(trap) X(last_len) X(rep_mode) X(rep_pc) X(irq[0]) X(irq[1])
// clang-format on

// The first difference between the runs, or "".
std::string compare(const MachineResult &d, const MachineResult &s) {
    char buf[160];
    if (d.end != s.end || d.exit_code != s.exit_code) {
        snprintf(buf, sizeof buf, "end: %s %d, strict %s %d", end_name(d.end), d.exit_code, end_name(s.end),
                 s.exit_code);
        return buf;
    }
    if (d.stats.cycles != s.stats.cycles || d.stats.instructions != s.stats.instructions ||
        d.stats.halted_cycles != s.stats.halted_cycles) {
        snprintf(buf, sizeof buf, "%llu instructions, %llu cycles (%llu halted); strict %llu, %llu (%llu)",
                 (unsigned long long)d.stats.instructions, (unsigned long long)d.stats.cycles,
                 (unsigned long long)d.stats.halted_cycles, (unsigned long long)s.stats.instructions,
                 (unsigned long long)s.stats.cycles, (unsigned long long)s.stats.halted_cycles);
        return buf;
    }
    std::string regs;
    const auto field = [&regs, &buf](const char *name, uint64_t x, uint64_t y) {
        if (x == y) return;
        snprintf(buf, sizeof buf, " %s %llX, strict %llX;", name, (unsigned long long)x, (unsigned long long)y);
        regs += buf;
    };
#define FIELD(name) field(#name, d.cpu.name, s.cpu.name);
    STATE_FIELDS(FIELD)
#undef FIELD
    if (!regs.empty()) return "registers:" + regs;
    if (d.uart[0] != s.uart[0] || d.uart[1] != s.uart[1]) return "UART output";
    if (d.debug != s.debug) return "debug port output";
    if (memcmp(d.map, s.map, sizeof d.map) != 0) return "memory-map registers";
    const auto first_diff = [&buf](const char *what, const std::vector<uint8_t> &x, const std::vector<uint8_t> &y,
                                   uint32_t base) -> std::string {
        if (x == y) return "";
        size_t i = 0;
        while (i < x.size() && i < y.size() && x[i] == y[i]) ++i;
        snprintf(buf, sizeof buf, "%s at %06X: %02X, strict %02X", what, unsigned(base + i), i < x.size() ? x[i] : 0,
                 i < y.size() ? y[i] : 0);
        return buf;
    };
    std::string why = first_diff("external RAM", d.ram, s.ram, 0);
    if (why.empty()) why = first_diff("SRAM", d.sram, s.sram, 0xFFE000);
    if (why.empty()) why = first_diff("flash image", d.flash, s.flash, 0);
    return why;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    plugins = new ez80run::Plugins;  // never unloaded: the fuzzer keeps their counters
    std::string dir = EZ80_PERIF_SO, error;
    dir = dir.substr(0, dir.rfind('/'));
    if (!plugins->load(dir, error)) fail("cannot load the plug-ins", error);
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/ez80fastpath-XXXXXX";
    if (!mkdtemp(&tmpl[0])) fail("mkdtemp", strerror(errno));
    static std::string dir_made = tmpl;
    flash_path = tmpl + "/flash.bin";
    atexit([] {
        unlink(flash_path.c_str());
        rmdir(dir_made.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!plugins) LLVMFuzzerInitialize(nullptr, nullptr);
    Layout l;
    decode(data, size, l);
    MachineSetup m;
    m.board.ram_base = l.ram_base;
    m.board.ram_size = l.ram_size;
    m.flash_path = flash_path;
    m.max_cycles = kMaxCycles;
    m.pause_at = l.pause_at;
    m.pause = edit_registers;
    m.pause_context = &l;
    build(l, m);
    if (trace_level) print_layout(l);
    static MachineResult strict, direct;  // their buffers reused
    run(m, true, strict);
    run(m, false, direct);
    if (trace_level)
        fprintf(stderr, "%s %d after %llu instructions, %llu cycles\n", end_name(strict.end), strict.exit_code,
                (unsigned long long)strict.stats.instructions, (unsigned long long)strict.stats.cycles);
    const std::string why = compare(direct, strict);
    if (!why.empty()) {
        print_layout(l);
        fail("the default path differs from --strict-bus", why);
    }
    return 0;
}
