// One run of the board in-process, with no serial lines, terminal or
// debugger: a flash image and the external RAM's contents in, everything
// the run left behind out. For programs that compare runs (the fuzz target
// that holds the direct memory map to --strict-bus).
#ifndef EZ80RUN_MACHINE_H
#define EZ80RUN_MACHINE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace ez80run {

struct MachineSetup {
    BoardConfig board;  // the external RAM, --strict-bus, GPIO input levels
    // The flash image file, written with `image` first (erased bytes, FF,
    // up to the flash size).
    std::string flash_path;
    std::vector<uint8_t> image;
    // Bytes in the external RAM at reset: (address, bytes), within the RAM.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ram;
    uint64_t max_cycles = 0;  // 0: none
    // A stop on the way, as a debugger's: once `pause_at` cycles have run
    // (0: never), `pause` may change the core's registers, then the run
    // goes on.
    uint64_t pause_at = 0;
    void (*pause)(ez80::State &cpu, void *context) = nullptr;
    void *pause_context = nullptr;
};

struct MachineResult {
    End end = End::Quit;
    int exit_code = 0;  // End::Exit: the value written to host port 70
    RunStats stats;     // seconds aside, the same on every run of a setup
    ez80::State cpu{};
    std::string uart[2];         // the bytes UART0 and UART1 sent
    std::string debug;           // the bytes written to host port 71
    std::vector<uint8_t> ram;    // the external RAM
    uint8_t map[4] = {};         // RAM_CTL, RAM_ADDR_U, FLASH_ADDR_U, FLASH_CTRL
    std::vector<uint8_t> sram;   // the internal SRAM's 8 KB, read through perif
    std::vector<uint8_t> flash;  // the image file
};

// Runs `setup` with perif, memtile and pumpline as loaded in `p`: perif
// must hold what a fresh load holds (a host that runs it again makes it so
// through its exports). Afterwards perif has no image open and no callback
// into the board that is gone. False with a message when the image file
// cannot be written or opened.
bool run_machine(Plugins &p, const MachineSetup &setup, MachineResult &result, std::string &error);

}  // namespace ez80run

#endif
