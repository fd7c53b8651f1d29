/*
 * ez80.h - eZ80 CPU core of the reference host.
 *
 * One Core executes the whole eZ80 instruction set in ADL (24-bit) and Z80
 * (16-bit, MBASE-paged) mode. All of its memory and I/O traffic goes through
 * a single access handler, so that a host can hand it a plug-in's bus
 * function unchanged; pages of plain memory may instead be handed to it
 * directly (Direct memory, below). Core::step() runs one instruction (or accepts one
 * interrupt) and returns its clock cycles, so that a host can hand a
 * wrapper of it to the plug-in as the step function.
 *
 * Bus
 *  - Handler signature: int (*)(int address, int data, int kind), kinds
 *    0 memory write, 1 memory read, 2 I/O write, 3 I/O read.
 *  - Memory addresses are 24-bit. In Z80 mode (and for .S suffixed accesses)
 *    the core forms {MBASE, addr16} itself, so the handler always sees the
 *    full address.
 *  - I/O addresses are the 16 bits the eZ80 puts on the bus: IN A,(n) and
 *    OUT (n),A use {A, n}; IN r,(BC), OUT (BC),r and the B-counted block
 *    forms use {B, C}; IN0/OUT0 and TSTIO use {00, n} / {00, C}; the *M block
 *    forms use {00, C}; the *RX and *2R block forms use {D, E}. MBASE and ADL
 *    never affect I/O addresses.
 *  - Only the low 8 bits of a read result are used: reads may come back
 *    sign-extended or as -1.
 *  - Instruction fetches are memory reads; the handler cannot tell them
 *    apart from data reads.
 *
 * Cycles follow the eZ80's zero-wait-state counts: one cycle for every
 * byte fetched, every data byte read or written and every I/O access, plus a
 * fixed extra per instruction class (1 for JP, taken JR/JR cc, LDI/LDD,
 * the single block I/O forms and read-modify-write on memory; 2 for
 * JP (rr), taken DJNZ, RET, RETI, RETN and RST; 3 for a taken RET cc; 4 for
 * MLT). A repeating block instruction (LDIR, CPIR, INIR, OTIMR, INIRX, ...)
 * runs one iteration per step; iterations after the first are not fetched
 * again and cost their data accesses plus 1 (2 for CPIR/CPDR), which gives
 * the documented "2 + 3 x count" pattern. Wait states are the host's (or
 * plug-in's) to add.
 *
 * Choices where the eZ80 documentation leaves the behaviour open
 *  - 16-bit register writes in Z80 mode keep bits 23-16 of BC, DE, HL, IX,
 *    IY; .S-suffixed 16-bit writes made in ADL mode clear them.
 *  - .LIS immediates are zero-extended; .SIL address operands fetch 3 bytes
 *    and use {MBASE, low 16 bits}.
 *  - Flag bits 5 and 3 (undefined on the eZ80) are cleared by every
 *    instruction that writes flags.
 *  - TST/TSTIO: H = 1, N = 0, C = 0. The *M block I/O forms set S, Z, H, P/V
 *    and C as DEC B does (C = borrow out of B) and N from bit 7 of the byte;
 *    the B-counted Z80 forms set only Z (B = 0) and N (bit 7 of the byte);
 *    the BC-counted forms (*RX, *2R) set Z (BC = 0) and N likewise.
 *    OUTI-type forms put the decremented B on the port address, INI-type
 *    forms the B before the decrement.
 *  - MLT writes the 16-bit product with the width rule above (bits 23-16
 *    become 0 in ADL mode). LD HL,I gives HL = {MBASE, I[15:0]}.
 *    LD MB,A in Z80 mode does nothing.
 *  - EX DE,HL, EXX and EX AF,AF' swap all 24 bits in both modes. PUSH AF in
 *    a 24-bit context writes 00 as the top byte; POP AF ignores it.
 *  - Suffix rules: CALL and JP with an address operand take the new ADL
 *    from the .IS/.IL half (JP.LIS -> Z80 mode, JP.SIL -> ADL mode); RST and
 *    JP (HL)/(IX)/(IY) take it from the .S/.L half. A conditional CALL/JP/RET
 *    changes the mode only when taken. RET, RETI and RETN with a .S suffix
 *    (40/52) behave as unsuffixed. Two suffix bytes in a row trap.
 *  - Unsuffixed RST with MADL = 1 pushes the mode byte and keeps ADL, as the
 *    trap does. RETI leaves IEF1/IEF2 alone; RETN copies IEF2 to IEF1.
 *  - Every cell that is undefined on the eZ80 traps (CB 30-37, DDCB forms
 *    other than the documented (IX+d) ones, the DD/FD cells without an index
 *    form, the ED cells outside the eZ80 map such as ED 70/71). The trap
 *    behaves as RST 00 without changing mode: the pushed PC points at the
 *    FIRST byte of the trapping instruction (its suffix byte, if any, or its
 *    first prefix byte), so a handler can inspect it; returning without
 *    adjusting it traps again. The core also latches State::trap = 1 for
 *    the host, which may expose it as a product's TRAP flag.
 *  - R counts opcode fetches (suffix and prefix bytes included) in its low
 *    7 bits; a repeated block iteration adds 2. Read and write it with
 *    State::R() / State::set_R().
 *
 * Instruction count: State::r is also a running counter that a host may
 * read. Over steps that each run one instruction from its first byte (no
 * interrupt, halt or block repeat), r grows by I + kInnerFetch * N for I
 * instructions and N further opcode fetches; as long as I + N < 65536,
 * I = (d & 0xFFFF) - (d >> 16) for the growth d (mod 2^32). The host then
 * counts instructions without a counter of its own in the step.
 *
 * Interrupts (accepted only at the start of a step, never inside an
 * instruction; the order is NMI, then on-chip vectors)
 *  - nmi() latches an NMI (edge). It is accepted at the start of the next
 *    step whatever IEF1 says: IEF2 <- IEF1, IEF1 <- 0, target 0066.
 *  - raise(v) latches an on-chip vector (even, 0x00..0xFE) in a pending set,
 *    like an asserted request line. At the start of a step with IEF1 = 1 and
 *    no EI delay, the lowest pending vector is accepted and cleared:
 *    IEF1 = IEF2 = 0; the return address (and a mode byte when MADL = 1) is
 *    pushed as for IM 1/IM 2; the 2-byte entry is read at {00, I[7:0], v}
 *    and the handler starts at {00, entry} in ADL mode or {MBASE, entry} in
 *    Z80 mode; with MADL = 1 it starts in ADL mode ({00, entry}). This
 *    happens whatever the interrupt mode. clear(v) drops a pending vector,
 *    pending() tells whether any is latched.
 *  - interrupt(bus) is an external (IM 0/1/2) request, handled at once if
 *    IEF1 = 1 and no EI delay is in effect; it returns 0 when refused (the
 *    host keeps the line asserted and tries again after the next step).
 *    IM 1: target 0038. IM 2: bits 7-0 of bus are the vector byte D; the
 *    table entry is read at {MBASE, I[7:0], D} (2 bytes) in a pure Z80
 *    application (ADL = 0 and MADL = 0), else at {I[15:0], D} (3 bytes).
 *    IM 0: bits 7-0 are the opcode on the bus; RST n jumps to n and CALL
 *    (CD) to its operand in bits 8-31 (2 bytes, or 3 when the handler will
 *    run in ADL mode); any other byte acts as NOP after the acknowledge.
 *  - Pushes for every interrupt: MADL = 0: the return address on the
 *    current mode's stack (PC[15:0] on {MBASE,SPS} in Z80 mode, PC[23:0] on
 *    SPL in ADL mode), mode unchanged. MADL = 1: PC[15:0] (Z80 mode) or
 *    PC[23:0] (ADL mode) on SPL, then the mode byte (02 from Z80 mode, 03
 *    from ADL mode) on SPL, and the handler runs in ADL mode.
 *  - The acknowledge costs its bus accesses plus 2 cycles.
 *  - EI: interrupts are not accepted before the instruction after EI has
 *    run (State::ei_delay).
 *  - HALT and SLP set State::halted (1 and 2); while halted every step
 *    returns 1 cycle, so that the host's timers keep running. An accepted
 *    interrupt or NMI ends the halt; the pushed PC is the instruction after
 *    the HALT. A maskable request with IEF1 = 0 does not end it.
 *
 * Instruction length hook: State::last_len is the number of
 * instruction-stream bytes (suffix, prefixes, opcode, displacement,
 * immediates) that the last step fetched. It is 0 for a step that accepted
 * an interrupt, a halted step and a repeated block iteration. For a
 * trapping instruction it counts the bytes fetched up to the trap (e.g. 2
 * for DD 40, 4 for DD CB d 30). To compare with a disassembler: set PC and
 * ADL, step once, then compare last_len with the decoded length; it costs
 * one store per step and needs no flag.
 *
 * Inside a step the core keeps PC, MBASE and ADL in locals and writes PC
 * and last_len back at the end. A bus handler may call raise(), clear()
 * and nmi() (peripheral models request interrupts from inside an access;
 * the request is seen at the next step), and may map and unmap direct
 * memory (below), but must not read or change pc, mbase, adl or last_len,
 * nor rely on the other registers being final.
 *
 * Direct memory (optional): pages the core reads and writes itself
 *  - The address space is cut into 4 KB pages (kPageSize), 4096 of them.
 *    Core::map(first, size, read, write, wait) gives the core the pages of
 *    [first, first + size) (both multiples of kPageSize): a read there
 *    (fetch, data, stack, interrupt table) takes byte (address - first) of
 *    `read`, a write stores it into `write`. A null buffer leaves that
 *    direction to the handler, so a page may be read directly and written
 *    through the handler (a window onto a device that programs what is
 *    written). Core::unmap(first, size) gives pages back to the handler.
 *    I/O always goes to the handler (Core::io, or bus).
 *  - By mapping a page the host promises that an access to it has no
 *    effect but the byte, apart from `wait`: every direct read of the page
 *    costs `wait` cycles more, which the core adds to the step's cycles as
 *    a bus that charges wait states per access would (writes, which stay on
 *    the handler where they cost more, are the handler's to charge). Cycle
 *    counts are otherwise the same either way.
 *  - Mapping is the host's to keep current: the core never reads memory it
 *    was not given. The host may map and unmap between steps and also from
 *    inside a handler call (an I/O write that moves a window); the next
 *    access follows, and an instruction's fetches are charged the wait
 *    states of the page they were made from.
 *  - An instruction that runs from a direct page makes the memory writes
 *    that go to the handler (and every write after the first of them) at
 *    its end, in their order. No instruction reads memory or makes an I/O
 *    access after writing memory, so the handler sees the accesses in the
 *    same order either way.
 *  - Buffers stay the host's, and must stay valid while mapped. The core
 *    writes the `write` buffers only; a buffer may back several pages, and
 *    the same buffer may be given for both directions.
 *  - reset() keeps the map.
 *
 * Speed: each opcode runs code compiled for it alone, in which its fields,
 * the operand width and the address forming are constants of the mode
 * (unsuffixed Z80, unsuffixed ADL, and the four suffix combinations); a
 * step makes no allocation, takes no lock and makes one indirect call per
 * access that is not direct. A non-direct access costs one table load and
 * a branch more than the call. The fast path is the core's alone, in
 * step() (or step_or(), for a host that handles a step with an event on
 * itself): an instruction that lies wholly in direct memory of one buffer
 * runs code that fetches from it unchecked, reached through one table jump
 * by its opcode. The core keeps the run of consecutive pages of one buffer
 * (and the same wait states) around the PC as its fetch window, tested
 * with one compare of the event and mode bytes and one of the PC; map()
 * voids it. Every other instruction fetches byte by byte through the map.
 * A host hands its step function a wrapper of step() and keeps no fetch
 * logic of its own. A host that gives no memory directly pays one missed
 * window test per step. A host may also take its steps in runs
 * (Core::run_window), which keep the window in registers and leave the
 * count of instructions to State::r.
 *
 * Threads: a Core holds no global state; it is safe to run different
 * cores on different threads if their handlers are.
 */
#ifndef EZ80_CORE_H
#define EZ80_CORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ez80 {

/* Access handler: (address, data, kind) -> result (low 8 bits used). */
using Bus = int (*)(int address, int data, int kind);

enum BusKind { MEM_WRITE = 0, MEM_READ = 1, IO_WRITE = 2, IO_READ = 3 };

/* What State::r grows by for an opcode fetch after the first of a step. */
constexpr uint32_t kInnerFetch = 0x10001;

/* State::pending bits. */
enum : uint8_t { PENDING_NMI = 1, PENDING_IRQ = 2 };

/* Flag bits of F. */
enum Flag : uint8_t { FLAG_C = 0x01, FLAG_N = 0x02, FLAG_PV = 0x04, FLAG_H = 0x10, FLAG_Z = 0x40, FLAG_S = 0x80 };

/* The whole CPU state: a plain struct, copied as a whole to save/restore.
 * 24-bit registers sit in the low 24 bits of a uint32_t, bits 31-24 are 0.
 * The host may change any field between steps. */
struct State {
    uint32_t bc, de, hl;    /* BCU:B:C, DEU:D:E, HLU:H:L */
    uint32_t bc2, de2, hl2; /* alternate set (EXX) */
    uint32_t ix, iy;        /* IXU:IXH:IXL, IYU:IYH:IYL */
    uint32_t spl;           /* 24-bit stack pointer (ADL mode, .L) */
    uint32_t pc;            /* ADL mode: 24-bit PC. Z80 mode: the 16-bit
                                  offset; instructions are fetched at
                                  {MBASE, pc[15:0]} */
    uint16_t sps;           /* 16-bit stack pointer, at {MBASE, SPS} */
    uint16_t i;             /* 16-bit interrupt vector base */
    uint8_t a, f, a2, f2;   /* A, F and the alternates A', F' */
    /* The four conditions that take a step off the plain path; kept
     * together so that one load tests them. A latched vector with IEF1 = 0
     * also takes that path; the step then just runs the instruction. */
    uint8_t halted;   /* 0 running, 1 after HALT, 2 after SLP */
    uint8_t ei_delay; /* 1 right after EI: no interrupt this step */
    uint8_t pending;  /* PENDING_NMI: an NMI is latched;
                                  PENDING_IRQ: irq[] is not empty. Kept
                                  by nmi(), raise(), clear() and the core:
                                  set PENDING_IRQ too when writing irq[]
                                  directly. */
    uint8_t rep_op;   /* see rep_pc */
    /* The mode, right after the events. */
    uint8_t adl;   /* 1 = ADL mode, 0 = Z80 mode */
    uint8_t mbase; /* MBASE: bits 23-16 of Z80-mode addresses */
    uint8_t madl;  /* mixed-memory mode (STMIX/RSMIX) */
    uint8_t im;    /* interrupt mode 0..2 */
    /* R is split so that counting costs one increment: bits 6-0 of r count
     * opcode fetches, bit 7 of R lives in r7. Use R() / set_R(). r runs on
     * as a counter: the first opcode fetch of a step adds 1, every other
     * one (the opcode after a suffix or prefix byte) adds kInnerFetch, so
     * that a host can tell from it how many instructions ran (below). */
    uint32_t r;
    uint8_t r7;
    uint8_t ief1, ief2; /* interrupt enable flip-flops */
    uint8_t trap;       /* set by an illegal-instruction trap; the
                                  core never clears it */
    uint8_t last_len;   /* bytes fetched by the last step (above) */
    /* A repeating block instruction that has more iterations to run:
     * rep_op is its ED opcode (0 = none), rep_mode the decode mode it ran
     * in, rep_pc the address of its first byte. If the PC no longer equals
     * rep_pc when the next step starts, the repeat is dropped. */
    uint8_t rep_mode;
    uint32_t rep_pc;
    uint64_t irq[2]; /* pending on-chip vectors: bit v/2 */

    uint8_t R() const { return uint8_t((r & 0x7F) | (r7 & 0x80)); }
    void set_R(uint8_t v) { r = r7 = v; }
};

static_assert(std::is_trivially_copyable<State>::value && std::is_standard_layout<State>::value,
              "State is saved and restored by plain copies");
static_assert(offsetof(State, ei_delay) == offsetof(State, halted) + 1 &&
                  offsetof(State, pending) == offsetof(State, halted) + 2 &&
                  offsetof(State, rep_op) == offsetof(State, halted) + 3 &&
                  offsetof(State, adl) == offsetof(State, halted) + 4 &&
                  offsetof(State, mbase) == offsetof(State, halted) + 5 &&
                  offsetof(State, madl) == offsetof(State, halted) + 6 &&
                  offsetof(State, im) == offsetof(State, halted) + 7,
              "step() tests the four event bytes with one load");

/* Direct memory is mapped in pages of this size (see above). */
constexpr uint32_t kPageBits = 12, kPageSize = uint32_t(1) << kPageBits, kPages = 0x1000000 >> kPageBits;

class Core;

namespace detail {
/* Called by the inline Core::step() only. step_miss: a step outside the
 * fetch window (below), or with an event on; run_paged: one instruction,
 * found through the map; run_checked: one unsuffixed instruction in Z80
 * (false) or ADL (true) mode, every fetch looking up the map; step_slow:
 * everything else a step can do (interrupt acceptance, halted cycles, block
 * repeats); run_waited: an instruction that lies wholly in a direct page
 * with wait states. */
int step_miss(Core &c);
int run_paged(Core &c);
template <bool Adl> int run_checked(Core &c);
int step_slow(Core &c);
/* Handlers for instructions that lie wholly in a direct page, by opcode:
 * [0] Z80 mode, [1] ADL mode. pc is the address of the opcode (the 16-bit
 * offset in Z80 mode), ip its place in the page's buffer; R is counted. */
using Handler = int (*)(Core &c, uint32_t pc, const uint8_t *ip);
struct HandlerTable {
    Handler h[256];
};
extern const HandlerTable direct_handlers[2];
/* The same for a fetch window with wait states: each runs its opcode's
 * handler through run_waited with the window's wait states. */
extern const HandlerTable waited_handlers[2];
int run_waited(Core &c, Handler h, uint32_t pc, const uint8_t *ip, unsigned wait);
}  // namespace detail

class Core {
public:
    State s{};
    Bus bus = nullptr;
    /* I/O handler: null, or a handler that takes the I/O accesses in place
     * of bus (a host that watches port writes leaves memory alone).
     * reset() keeps it. */
    Bus io = nullptr;

    /* Direct memory (see above): gives the pages of [first, first + size)
     * to the core, read from `read` and written to `write` (null: through
     * the handler), each direct read costing `wait` cycles more (0..127).
     * first and size are multiples of kPageSize; the range wraps at 2^24. */
    void map(uint32_t first, uint32_t size, const uint8_t *read, uint8_t *write, unsigned wait = 0) {
        for (uint32_t off = 0; off < size; off += kPageSize) {
            const uint32_t page = ((first + off) >> kPageBits) & (kPages - 1);
            code_[page] = read ? read + off : nullptr;
            data_[page] = wait ? nullptr : code_[page];
            write_[page] = write ? write + off : nullptr;
            wait_[page] = uint8_t(wait);
        }
        for (uint32_t off = 0; off < size + (kPageSize << 4); off += kPageSize << 4) {
            const uint32_t bank = ((first + off) >> 16) & 0xFF;
            bank_read_[bank] = whole_bank(data_, bank);
            bank_write_[bank] = whole_bank(write_, bank);
        }
        window_.key = kNoWindow;
    }
    /* Gives the pages of [first, first + size) back to the handler. */
    void unmap(uint32_t first, uint32_t size) { map(first, size, nullptr, nullptr); }
    /* The byte a direct read of `address` takes, null when the handler
     * serves it. */
    const uint8_t *mapped(uint32_t address) const {
        const uint8_t *p = code_[(address >> kPageBits) & (kPages - 1)];
        return p ? p + (address & (kPageSize - 1)) : nullptr;
    }

    /* Reset state: PC = 0, Z80 mode, MADL = 0, MBASE = 0, I = 0, R = 0,
     * IX = IY = 0, SPS = SPL = 0, IEF1 = IEF2 = 0, IM 0, nothing pending.
     * A, F, BC, DE, HL and the alternates are undefined on the chip; here
     * they become 0 (F = 0). The handlers and the map are kept. */
    void reset();

    /* Runs one instruction, one repeated block iteration, one halted
     * cycle, or accepts one pending interrupt. Returns the clock cycles
     * (>= 1). */
    int step() {
        return step_or([this] { return detail::step_miss(*this); });
    }

    /* step() for a host that handles a step with an event on (a halted
     * CPU, say) itself: on_event() is called in place of the step then,
     * and returns its cycles. */
    template <typename F> int step_or(F on_event) {
        const Window &w = window_;
        if (__builtin_expect(state_key() == w.key, 1)) {
            const uint32_t pc = s.pc, offset = pc - w.lo;
            if (__builtin_expect(offset <= w.last, 1)) {
                ++s.r;
                const uint8_t *ip = w.bytes + offset;
                return w.handlers[*ip](*this, pc, ip);
            }
        }
        if (__builtin_expect(events(), 0)) return on_event();
        return detail::step_miss(*this);
    }

    /* Steps for as long as each instruction starts in the fetch window
     * with no event on and fewer than `budget` cycles have run; a map()
     * from a handler ends the run at the next step. PCs below `floor` (a
     * Z80-mode offset, or an ADL address) are left outside the window, for
     * a host that traps them. Each step runs one instruction, so State::r
     * tells how many ran (see there) while a run fetches fewer than 65536
     * opcodes, as one under 2^15 cycles does. Returns the cycles run, 0
     * when the first step was not for the window; the step that stopped
     * the run is the host's, through step(). */
    struct Run {
        uint64_t cycles;
        unsigned last; /* cycles of the last step */
    };
    Run run_window(uint64_t budget, uint32_t floor = 0) {
        const Window &w = window_;
        uint32_t lo = w.lo, last = w.last;
        const uint8_t *bytes = w.bytes;
        if (floor > lo) {
            const uint32_t cut = floor - lo;
            if (cut > last) return {0, 0};
            lo = floor;
            last -= cut;
            bytes += cut;
        }
        Run run{0, 0};
        while (run.cycles < budget && state_key() == w.key) {
            const uint32_t pc = s.pc, offset = pc - lo;
            if (offset > last) break;
            ++s.r;
            const uint8_t *ip = bytes + offset;
            run.last = unsigned(w.handlers[*ip](*this, pc, ip));
            run.cycles += run.last;
        }
        return run;
    }

    /* True when the step must take its slow path: the CPU is halted, an
     * interrupt or NMI is latched, an EI delay or a block repeat is on. */
    bool events() const {
        uint32_t events;
        std::memcpy(&events, &s.halted, sizeof events);
        return events != 0;
    }

    /* Latches on-chip vector v (even, 0..0xFE; bit 0 is ignored). */
    void raise(int v) {
        s.irq[(v >> 7) & 1] |= uint64_t(1) << ((v >> 1) & 63);
        s.pending |= PENDING_IRQ;
    }
    /* Drops pending vector v. */
    void clear(int v) {
        s.irq[(v >> 7) & 1] &= ~(uint64_t(1) << ((v >> 1) & 63));
        if (!pending()) s.pending &= uint8_t(~PENDING_IRQ);
    }
    /* True when any on-chip vector is pending. */
    bool pending() const { return (s.irq[0] | s.irq[1]) != 0; }

    /* Latches an NMI. */
    void nmi() { s.pending |= PENDING_NMI; }

    /* External IM 0/1/2 request with the data-bus value (see above).
     * Returns the acknowledge cycles, or 0 if the request was refused. */
    int interrupt(uint32_t data);

    /* Address of the next instruction as the bus sees it. */
    uint32_t pc_address() const { return s.adl ? s.pc : (uint32_t(s.mbase) << 16) | (s.pc & 0xFFFF); }

    /* The core's own from here on. */
    /* The map, by page: code_ for fetches and every read, data_ for data
     * reads without wait states (pages with wait states are read through
     * code_ off the straight path), write_ for writes, wait_ the wait
     * states of a read. Page buffers point at the page's first byte. */
    const uint8_t *code_[kPages] = {};
    const uint8_t *data_[kPages] = {};
    uint8_t *write_[kPages] = {};
    uint8_t wait_[kPages] = {};
    /* By 64 KB bank: the buffer of the whole bank when its 16 pages are
     * consecutive in one buffer in data_ (bank_read_) or write_
     * (bank_write_), else null. Z80-mode code reads and writes bank MBASE
     * through them, one load per access. */
    const uint8_t *bank_read_[256] = {};
    uint8_t *bank_write_[256] = {};
    template <typename T> static T *whole_bank(T *const (&pages)[kPages], uint32_t bank) {
        T *const first = pages[bank << 4];
        if (!first) return nullptr;
        for (uint32_t n = 1; n < 16; ++n)
            if (pages[(bank << 4) + n] != first + n * kPageSize) return nullptr;
        return first;
    }
    /* Wait states of the current instruction's fetches through the map. */
    unsigned fetch_wait = 0;
    /* Memory writes of the current instruction that directly fetched code
     * leaves to the handler until its end (4 at most: RST or a trap in ADL
     * mode with MADL = 1). */
    uint32_t deferred[4] = {};

    /* The fetch window: while the event and mode bytes equal key, a PC
     * from lo to lo + last starts an instruction that lies wholly in
     * direct pages of one buffer, at bytes + (PC - lo), with `wait` wait
     * states; `handlers` are its mode's (direct_handlers, or
     * waited_handlers for wait states), copied in so that the step jumps
     * through them without loading a table pointer first; `kind` says
     * which (-1: none yet). It spans the run of pages around
     * the PC's that are consecutive in one buffer, with the same wait
     * states (in Z80 mode, inside bank MBASE; lo is then a 16-bit offset).
     * Set on a miss, voided by map(). The key leaves the PC out: a load
     * that spans the PC, which every instruction has just stored, would
     * wait for the store to reach the cache. */
    static constexpr uint64_t kNoWindow = ~uint64_t(0);  // every event byte set: no state has it
    struct Window {
        uint64_t key = kNoWindow;
        uint32_t lo = 0, last = 0;
        const uint8_t *bytes = nullptr;
        unsigned wait = 0;
        int kind = -1;
        detail::Handler handlers[256] = {};
    } window_;
    /* The events and the mode (ADL, MBASE, MADL, IM) as one word. */
    uint64_t state_key() const {
        uint64_t key;
        std::memcpy(&key, &s.halted, sizeof key);
        return key;
    }
};

}  // namespace ez80

#endif
