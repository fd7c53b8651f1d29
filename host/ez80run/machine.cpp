/*
 * Runs the board once in-process and collects everything it leaves behind. The flash image file is
 * written first, padded with erased bytes; then a Board is built on the loaded plug-ins, the
 * external RAM is seeded, and the run goes, split in two when a pause is asked for. Before the
 * Board goes out of scope, the UART output, RAM, map registers and SRAM are copied out and every
 * plug-in callback is unbound from it. The flash file is read back last, once the board is gone.
 * debug_sink is shared state: it points into the result only while a board exists.
 */
#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image.h"
#include "read_file.h"

namespace ez80run {

namespace {

// Set by run_machine before the Board is built and cleared after it is gone; collect_debug_byte
// must only run in between.
std::string *debug_sink;  // the run's MachineResult::debug
void collect_debug_byte(unsigned char c) { debug_sink->push_back(char(c)); }

// A word owned by this file rather than by a board, so the pointer perif keeps after unbind leads
// into nothing that is freed.
uint32_t idle_intstate = 1;
uint32_t *idle_intstate_word() { return &idle_intstate; }

// Leaves nothing of perif's or memtile's leading back into a board.
void unbind(Plugins &p) {
    // Every callback is reset and the page tables cleared, so no pointer into the destroyed Board
    // or its memory stays reachable from the plug-ins.
    p.perifmacfuncset(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, idle_intstate_word);
    p.perif_setmsgcbUART(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    p.perifinternalflashpathset(nullptr);
    eZ80pages *pages = p.get_eZ80pages();
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) {
        pages->table[e] = nullptr;
        pages->fallback[e] = nullptr;
    }
}

// The file always comes out exactly kFlashSize long: a longer image is cut at the flash size, and
// a shorter one is followed by FF in pieces of up to 0x4000. For example, a 0x1000-byte image is
// written whole, and the fill then starts at 0x1000.
bool write_image(const std::string &path, const std::vector<uint8_t> &image, std::string &error) {
    static const std::vector<uint8_t> erased(0x4000, 0xFF);
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    const size_t n = std::min(image.size(), size_t(kFlashSize));
    if (ok) ok = fwrite(image.data(), 1, n, f) == n;
    for (size_t at = n; ok && at < kFlashSize; at += erased.size()) {
        // The last piece is shortened when the gap left is not a multiple of 0x4000.
        const size_t k = std::min(erased.size(), kFlashSize - at);
        ok = fwrite(erased.data(), 1, k, f) == k;
    }
    if (f && fclose(f) != 0) ok = false;
    // errno is that of the call that failed; a short fwrite may not set it.
    if (!ok) error = path + ": " + strerror(errno);
    return ok;
}

}  // namespace

bool run_machine(Plugins &p, const MachineSetup &setup, MachineResult &r, std::string &error) {
    // On failure the result is left as it was, since nothing has touched it yet.
    if (!write_image(setup.flash_path, setup.image, error)) return false;
    // The result's buffers are reused: a caller that runs many times
    // allocates them once.
    r.end = End::Quit;
    r.exit_code = 0;
    r.debug.clear();
    r.sram.clear();
    BoardConfig cfg = setup.board;
    cfg.debug_byte = collect_debug_byte;
    debug_sink = &r.debug;
    {
        Board board(p, cfg);
        // The Board still exists here; unbind runs before the scope destroys it.
        if (!board.attach(setup.flash_path, error)) {
            unbind(p);
            return false;
        }
        for (const auto &chunk : setup.ram)
            for (size_t i = 0; i < chunk.second.size(); ++i) {
                // Unsigned wrap sends an address below ram_base far past ram_size, so it is
                // skipped. With base 0x400000, a byte at 0x3FFFFF gives 0xFFFFFFFF and is dropped.
                const uint32_t at = chunk.first + uint32_t(i) - cfg.ram_base;
                if (at < cfg.ram_size) board.ram()[at] = chunk.second[i];
            }
        board.reset();
        RunLimits limits;
        // A pause counts only when there is a callback, a nonzero pause_at, and that point comes
        // before any max_cycles.
        const bool pauses = setup.pause && setup.pause_at && (!setup.max_cycles || setup.pause_at < setup.max_cycles);
        limits.max_cycles = pauses ? setup.pause_at : setup.max_cycles;
        r.end = board.run(limits);
        // Only a run that stopped at the pause point is resumed; a run that halted or exited
        // before it never calls pause.
        if (pauses && r.end == End::MaxCycles) {
            setup.pause(board.core.s, setup.pause_context);
            limits.max_cycles = setup.max_cycles;
            r.end = board.run(limits);
        }
        r.exit_code = board.exit_code();
        r.stats = board.stats();
        r.stats.seconds = 0;
        r.cpu = board.core.s;
        // pop empties the rings as it goes, so each byte is copied once.
        for (int u = 0; u < 2; ++u) {
            r.uart[u].clear();
            for (uint8_t v; board.uart_out[u].pop(v);) r.uart[u].push_back(char(v));
        }
        r.ram.assign(board.ram(), board.ram() + cfg.ram_size);
        const auto io = [&p](int port, int data, int kind) { return p.mac4ez80dll(port, data, kind); };
        const int regs[4] = {PERIF_RAM_CTL, PERIF_RAM_ADDR_U, PERIF_FLASH_ADDR_U, PERIF_FLASH_CTRL};
        // The map registers are read before the SRAM move below changes two of them.
        for (int i = 0; i < 4; ++i) r.map[i] = uint8_t(io(regs[i], 0, PERIF_IO_READ));
        // The SRAM wherever it is, moved to FFE000 and read there.
        io(PERIF_RAM_CTL, 0x80, PERIF_IO_WRITE);
        io(PERIF_RAM_ADDR_U, 0xFF, PERIF_IO_WRITE);
        for (int a = 0xFFE000; a <= 0xFFFFFF; ++a) r.sram.push_back(uint8_t(io(a, 0, PERIF_MEM_READ)));
        unbind(p);
    }
    // Cleared only after the Board is destroyed, since the board could still emit a debug byte
    // until then.
    debug_sink = nullptr;
    // Read back once perif is unbound, so the file shows what the firmware programmed.
    if (!ez80util::read_file(setup.flash_path, r.flash)) {
        error = setup.flash_path + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace ez80run
