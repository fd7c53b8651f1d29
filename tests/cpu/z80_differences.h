/*
 * z80_differences.h - the opcode cells where the eZ80 in Z80 mode does not
 * behave as a Z80, each with the reason.
 *
 * Everywhere else the eZ80 documents the Z80's behaviour, so a Z80 emulator
 * serves as an oracle there (differential_test.cpp), and a Z80 exerciser
 * passes every group that avoids these cells (exerciser_test.cpp takes the
 * groups expected to fail from here).
 *
 * A cell is listed when the eZ80 defines it differently (its own
 * instructions, the suffix bytes), when it traps on the eZ80, or when the
 * eZ80 documents a part of its effect differently; then only that part is
 * left out of a comparison, and the entry says which.
 */
#ifndef EZ80_TESTS_Z80_DIFFERENCES_H
#define EZ80_TESTS_Z80_DIFFERENCES_H

#include "objdump_ref.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ez80test {

// What a comparison with a Z80 leaves out for a listed cell.
enum class Unlike {
    Everything,  // not comparable: the cell is never run on both
    Flags,       // F is compared only in `flags`
    Enables,     // IEF1 is not compared
};

struct Z80Difference {
    Page page;
    bool (*covers)(uint8_t opcode);
    Unlike unlike;
    uint8_t flags;  // Unlike::Flags: the flag bits that are compared
    const char *reason;
    const char *zexdoc;  // the zexdoc group it makes fail, or null
};

// Every listed cell; DD and FD (and DDCB and FDCB) have an entry each.
const std::vector<Z80Difference> &z80_differences();

// The entry covering a cell, or null when the eZ80 runs it as a Z80 does.
const Z80Difference *z80_difference(Page page, uint8_t opcode);

// The flags the eZ80 documents for an instruction it shares with the Z80:
// S Z H P/V N C, but for BIT, whose S and P/V are undefined.
uint8_t documented_flags(Page page, uint8_t opcode);

// The zexdoc groups that execute a listed cell and so cannot pass.
std::set<std::string> zexdoc_groups_expected_to_fail();

// The DD/FD cells the eZ80 defines (IX shown; IY the same under FD).
bool index_cell(uint8_t opcode);

}  // namespace ez80test

#endif
