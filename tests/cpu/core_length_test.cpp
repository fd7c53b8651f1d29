// Every opcode cell of every page, with and without each suffix, in ADL and
// Z80 mode: the bytes the core fetches in one step (State::last_len) against
// the length GNU objdump decodes, and whether the core traps against whether
// objdump shows an instruction there.
//
// The cells where the two legitimately differ are listed in differences()
// with the reason and the way they differ; the test checks that exactly
// those cells differ, each in every variant it is listed for. For the cells
// the core runs, the disassembler must give the same length, so that core,
// disassembler and objdump agree.
#include "ez80.h"
#include "ez80_disasm.h"
#include "objdump_ref.h"
#include "z80_differences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ez80test::Cell;
using ez80test::Page;

// ---- where the core and objdump differ ------------------------------------

struct Difference {
    Page page;
    bool (*covers)(uint8_t opcode);
    bool suffixed_only;  // only with a suffix byte in front
    unsigned extra;      // bytes the core fetches beyond objdump's length
    const char *reason;
};

bool no_index_form(uint8_t op) { return !ez80test::index_cell(op); }
bool index_prefix(uint8_t op) { return op == 0xDD || op == 0xFD; }
bool suffix_byte(uint8_t op) { return op == 0x40 || op == 0x49 || op == 0x52 || op == 0x5B; }

std::vector<Difference> differences() {
    std::vector<Difference> list = {
        {Page::DD, no_index_form, false, 1,
         "the eZ80 fetches the byte after DD before it traps; objdump shows the prefix alone as a "
         "1-byte `defb 0xdd` and decodes from the next byte"},
        {Page::FD, no_index_form, false, 1,
         "the eZ80 fetches the byte after FD before it traps; objdump shows the prefix alone as a "
         "1-byte `defb 0xfd` and decodes from the next byte"},
        {Page::Main, index_prefix, false, 1,
         "the main-page cells DD and FD are followed by the operand fill (9A, 05), which has no "
         "index form: as on the DD and FD pages"},
        {Page::Main, suffix_byte, true, 1,
         "two suffix bytes in a row: the eZ80 traps after fetching both; objdump shows the first "
         "alone (`.db 0x40 ; sis`) and decodes from the second"},
    };
    // objdump decodes these and the eZ80 traps once it has fetched as many
    // bytes as objdump decodes.
    for (const ez80test::Disagreement &d : ez80test::objdump_disagreements())
        list.push_back({d.page, d.covers, false, 0, d.reason});
    return list;
}

// ---- the core under test --------------------------------------------------

// Flat 16 MB memory that ignores writes, so that no step can leave anything
// behind for the next cell; data reads see zeros, I/O reads FF.
std::vector<uint8_t> g_memory(1u << 24, 0);

int flat_bus(int address, int, int kind) {
    if (kind == ez80::MEM_READ) return g_memory[static_cast<uint32_t>(address) & 0xFFFFFF];
    return kind == ez80::IO_READ ? 0xFF : 0;
}

constexpr uint8_t kMbase = 0x12;
constexpr uint16_t kPc16 = 0x3400;

struct Step {
    unsigned length;
    bool trapped;
};

// One step of the cell at {12, 3400} in either mode. The two register states
// (`flip`) go opposite ways at every condition, at DJNZ and at the end test
// of every block instruction (BC, B); either way the first step fetches the
// whole instruction.
Step run_cell(const std::vector<uint8_t> &bytes, bool adl, bool flip) {
    const uint32_t at = uint32_t(kMbase) << 16 | kPc16;
    std::copy(bytes.begin(), bytes.end(), g_memory.begin() + at);

    ez80::Core core;
    core.bus = flat_bus;
    core.reset();
    ez80::State &s = core.s;
    s.adl = adl;
    s.mbase = kMbase;
    s.pc = adl ? at : kPc16;
    s.f = flip ? 0xFF : 0x00;
    s.bc = flip ? 0x000102 : 0x000001;  // B 1 or 0, BC not 1 or 1
    s.de = 0x200000;
    s.hl = 0x210000;
    s.ix = 0x300000;
    s.iy = 0x310000;
    s.spl = 0x400000;
    s.sps = 0x8000;
    s.a = 0x55;

    core.step();
    Step r{s.last_len, s.trap != 0};
    std::fill(g_memory.begin() + at, g_memory.begin() + at + bytes.size(), 0);
    return r;
}

class CoreLength : public ::testing::Test {
protected:
    void SetUp() override {
        if (ez80test::objdump_path().empty())
            GTEST_SKIP() << "z80-unknown-coff-objdump (binutils-z80) not found: objdump comparison skipped";
    }
};

TEST_F(CoreLength, EveryCellFetchesObjdumpsLengthOrIsAListedDifference) {
    using Key = std::tuple<Page, uint8_t, uint8_t>;  // page, opcode, suffix
    const std::vector<Difference> listed = differences();
    std::map<Key, const Difference *> expected;
    for (const Difference &d : listed)
        for (unsigned op = 0; op < 256; ++op)
            if (d.covers(uint8_t(op)))
                for (uint8_t suffix : {0x00, 0x40, 0x49, 0x52, 0x5B})
                    if (suffix || !d.suffixed_only) expected[Key{d.page, uint8_t(op), suffix}] = &d;

    std::vector<std::string> faults;
    std::map<Key, int> differing;  // listed cell -> variants where it differed as listed
    int variants = 0, defined = 0, trapped = 0;
    for (bool adl : {true, false}) {
        // Every cell with both fills in one objdump batch for this mode.
        std::vector<Cell> cells;
        for (const auto &fill : ez80test::kSweepFills) {
            std::vector<Cell> some = ez80test::opcode_cells(fill);
            cells.insert(cells.end(), some.begin(), some.end());
        }
        std::vector<std::vector<uint8_t>> sequences;
        for (const Cell &c : cells) sequences.push_back(c.bytes);
        std::vector<ez80test::RefDecode> ref;
        std::string error;
        ASSERT_TRUE(ez80test::objdump_decode(adl, sequences, ref, error)) << error;
        ASSERT_EQ(ref.size(), cells.size());
        variants += 2 * 2;  // two fills, two register states

        for (size_t i = 0; i < cells.size(); ++i) {
            const Cell &c = cells[i];
            const std::string theirs = ez80test::normalise(ref[i].text);
            const bool undefined = ez80test::objdump_undefined(c, theirs);
            char text[ez80::kDisasmTextSize];
            const ez80::Disasm d =
                ez80::disassemble(c.bytes.data(), c.bytes.size(), adl, ref[i].address, text, sizeof text);
            auto it = expected.find(Key{c.page, c.opcode, c.suffix});
            const Difference *listed_as = it == expected.end() ? nullptr : it->second;

            for (bool flip : {false, true}) {
                const Step core = run_cell(c.bytes, adl, flip);
                char where[200];
                std::snprintf(where, sizeof where, "%s%s %s| objdump: %u `%s` | core: %u%s | disasm: %u `%s`",
                              adl ? "ADL" : "Z80", flip ? " (flipped)" : "", ez80test::hex_bytes(c.bytes).c_str(),
                              ref[i].length, theirs.c_str(), core.length, core.trapped ? " trap" : "",
                              unsigned(d.length), text);
                if (ref[i].length == 0) {
                    faults.push_back(std::string("objdump printed no line: ") + where);
                    continue;
                }
                const bool differs = core.length != ref[i].length || core.trapped != undefined;
                if (listed_as) {
                    if (differs && core.trapped && core.length == ref[i].length + listed_as->extra)
                        ++differing[it->first];
                    else
                        faults.push_back(std::string("listed, but not as it differs: ") + where);
                } else if (differs) {
                    faults.push_back(std::string("unlisted difference: ") + where);
                }
                if (!core.trapped) {
                    ++defined;
                    if (d.length != core.length || d.illegal)
                        faults.push_back(std::string("disassembler differs from the core: ") + where);
                } else {
                    ++trapped;
                    // The disassembler marks it undefined, or shows a lone suffix
                    // byte before a second one.
                    if (!d.illegal && std::string(text).compare(0, 4, ".db ") != 0)
                        faults.push_back(std::string("core traps, disassembler decodes: ") + where);
                }
            }
        }
    }

    for (const auto &entry : expected) {
        auto it = differing.find(entry.first);
        if (it == differing.end() || it->second != variants) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "%s %02X suffix %02X listed (%s) but differs in %d of %d variants",
                          ez80test::page_name(std::get<0>(entry.first)), std::get<1>(entry.first),
                          std::get<2>(entry.first), entry.second->reason, it == differing.end() ? 0 : it->second,
                          variants);
            faults.push_back(buf);
        }
    }

    std::string report;
    for (size_t k = 0; k < faults.size() && k < 40; ++k) report += faults[k] + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first ones:\n" << report;
    // Both kinds were exercised.
    EXPECT_GT(defined, 0);
    EXPECT_GT(trapped, 0);
}

}  // namespace
