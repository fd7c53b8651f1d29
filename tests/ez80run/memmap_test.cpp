// ez80run's direct memory map against perif's: by default the core reads
// and writes external RAM, and reads the flash window, without calling
// perif, following its own copy of perif's SRAM and window decode. Each
// row moves the SRAM and the window (memmap.s, steered by the GPIO input
// levels) over each other and over external RAM, with and without wait
// states; the firmware must print the same bytes in the same number of
// cycles with and without --strict-bus.
//
// --stats counts cycles in whole slices, so the firmware ends in a sled of
// one-cycle NOPs, where a cycle limit stops it: there the instruction
// count is the instructions before the sled plus the cycles left after it
// began, so any cycle gained or lost before shows.

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

struct Row {
    const char *what;
    uint8_t sram_bank, window_bank, flash_ctrl, ram_ctl;
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

// FLASH_CTRL: 08 window on, wait states in bits 7-5. RAM_CTL: 80 SRAM on.
// External RAM is banks 40-47 (47 holds the program).
const Row kRows[] = {
    {"reset_places", 0xFF, 0x00, 0x08, 0x80},
    {"reset_places_window_waits", 0xFF, 0x00, 0x88, 0x80},
    {"sram_over_external_ram", 0x41, 0x00, 0x08, 0x80},
    {"sram_off_over_external_ram", 0x41, 0x00, 0x08, 0x00},
    {"window_over_external_ram", 0xFF, 0x42, 0x08, 0x80},
    {"window_over_external_ram_waits", 0xFF, 0x42, 0x48, 0x80},
    {"window_off_over_external_ram", 0xFF, 0x42, 0x00, 0x80},
    {"window_off_with_wait_bits", 0xFF, 0x42, 0xE0, 0x80},
    {"sram_over_window_first_bank", 0x42, 0x42, 0x08, 0x80},
    {"sram_over_window_second_bank", 0x43, 0x42, 0x08, 0x80},
    {"sram_over_window_waits", 0x43, 0x42, 0x28, 0x80},
    {"sram_off_under_window", 0x43, 0x42, 0x08, 0x00},
    {"both_beyond_external_ram", 0x49, 0x48, 0x08, 0x80},
    {"both_beyond_external_ram_waits", 0x49, 0x48, 0xE8, 0x80},
    {"sram_beside_window", 0x44, 0x42, 0x08, 0x80},
    {"window_on_bank_0_sram_over_it", 0x01, 0x00, 0x08, 0x80},
};

using namespace ez80test;

std::string hex(uint8_t v) {
    char buf[4];
    snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// Inside the sled in every row: it runs from about 185000 cycles to 245000.
constexpr unsigned long long kInSled = 220001;

// "XX XX ... " with min to max bytes.
bool hex_bytes(const std::string &text, size_t min, size_t max) {
    if (text.size() % 3 || text.size() < 3 * min || text.size() > 3 * max) return false;
    for (size_t k = 0; k < text.size(); k += 3)
        if (!isxdigit(static_cast<unsigned char>(text[k])) || !isxdigit(static_cast<unsigned char>(text[k + 1])) ||
            text[k + 2] != ' ')
            return false;
    return true;
}

class DirectMap : public ::testing::TestWithParam<Row> {};

TEST_P(DirectMap, SameOutputAndCyclesAsThroughPerif) {
    const Row &row = GetParam();
    const std::vector<std::string> args = {"--stats",
                                           "--max-cycles",
                                           std::to_string(kInSled),
                                           "--gpio",
                                           "A=" + hex(row.sram_bank),
                                           "--gpio",
                                           "B=" + hex(row.window_bank),
                                           "--gpio",
                                           "C=" + hex(row.flash_ctrl),
                                           "--gpio",
                                           "D=" + hex(row.ram_ctl)};
    std::vector<std::string> direct = args, strict = args;
    direct.push_back(EZ80_MEMMAP_BIN);
    strict.push_back("--strict-bus");
    strict.push_back(EZ80_MEMMAP_BIN);

    const Result d = run(direct), s = run(strict);
    const Stats ds = stats_of(d.err), ss = stats_of(s.err);
    ASSERT_EQ(124, s.status) << s.err;  // the run ends on --max-cycles
    ASSERT_EQ(124, d.status) << d.err;
    // 19 reads, 7 writes read back, and what the code in the window and in
    // the SRAM bank leaves in A, where they run; no CR LF: stopped in the
    // sled.
    EXPECT_TRUE(hex_bytes(s.out, 26, 28)) << s.out;
    EXPECT_EQ(s.out, d.out);
    EXPECT_EQ(kInSled, ss.cycles) << s.err;
    EXPECT_EQ(kInSled, ds.cycles) << d.err;
    EXPECT_EQ(ss.instructions, ds.instructions);
}

// The code itself where the host's fetch follows the map: across a bank's
// end, under changing modes and MBASE, rewritten as it runs, and in a bank
// that the SRAM covers and uncovers from under it.
TEST(DirectFetch, SameOutputAndCyclesAsThroughPerif) {
    const Result d = run({"--stats", EZ80_FETCHWIN_BIN}), s = run({"--stats", "--strict-bus", EZ80_FETCHWIN_BIN});
    ASSERT_EQ(0, s.status) << s.err;
    ASSERT_EQ(0, d.status) << d.err;
    EXPECT_EQ("07 12 34 5A 6B 03 3D 77 20 \r\n", s.out);
    EXPECT_EQ(s.out, d.out);
    const Stats ds = stats_of(d.err), ss = stats_of(s.err);
    EXPECT_EQ(ss.cycles, ds.cycles);
    EXPECT_EQ(ss.instructions, ds.instructions);
}

// Code in banks that the host cannot read directly, code that leaves them
// for the next bank, and such banks appearing under running code
// (nodirect.s, its scenario picked by port A, FLASH_CTRL by port B), also
// with a debugger script that moves the PC, and the bundled monitor under
// one. No console: the plain step runs throughout (input waiting would
// take the traced one).
struct NoDirectRow {
    const char *what;
    int scenario;  // -1: the bundled monitor
    uint8_t flash_ctrl;
    const char *script;  // debugger commands, or null
    int status;
};

void PrintTo(const NoDirectRow &row, std::ostream *os) { *os << row.what; }

// The monitor stops at a watchpoint while it clears its variables (flash
// bank 0, read through perif: 4 wait states), then steps a jump from
// external RAM to the window's second bank. z80_loop stops at its watched
// store; the PC set in ADL mode keeps bits above FFFF in Z80 mode.
const char kMonitorScript[] =
    "watch FFE000\ncontinue\nwrite 400000 C3 00 00 01\nset adl 1\nset mbase 0\nset pc 400000\nstep\n";
const char kZ80HighPcScript[] = "watch 400100\ncontinue\nset adl 1\nset pc 011100\nset adl 0\ncontinue\n";

const NoDirectRow kNoDirectRows[] = {
    {"window_first_to_second_bank_waits", 0, 0x88, nullptr, 42},
    {"window_first_to_second_bank", 0, 0x08, nullptr, 42},
    {"sram_jumps_to_next_bank_waits", 1, 0x88, nullptr, 42},
    {"sram_jumps_to_next_bank", 1, 0x08, nullptr, 42},
    {"sram_runs_into_next_bank_waits", 2, 0x88, nullptr, 42},
    {"sram_runs_into_next_bank", 2, 0x08, nullptr, 42},
    {"sram_moves_under_running_code_waits", 3, 0x88, nullptr, 42},
    {"sram_moves_under_running_code", 3, 0x08, nullptr, 42},
    {"window_at_fe_into_bank_ff_waits", 4, 0x88, nullptr, 42},
    {"window_at_fe_into_bank_ff", 4, 0x08, nullptr, 42},
    {"modes_and_mbase_waits", 5, 0x88, nullptr, 42},
    {"modes_and_mbase", 5, 0x08, nullptr, 42},
    {"z80_pc_above_ffff_from_debugger_waits", 6, 0x88, kZ80HighPcScript, 42},
    {"z80_pc_above_ffff_from_debugger", 6, 0x08, kZ80HighPcScript, 42},
    {"monitor_stepped_to_window_second_bank", -1, 0, kMonitorScript, 124},
};

class NoDirectMemory : public ::testing::TestWithParam<NoDirectRow> {};

TEST_P(NoDirectMemory, SameEndOutputAndCyclesAsThroughPerif) {
    const NoDirectRow &row = GetParam();
    Result r[2];
    std::string log[2];
    for (int strict = 0; strict < 2; ++strict) {
        std::vector<std::string> args = {"--uart0", "none", "--stats", "--max-cycles", "200000"};
        if (strict) args.push_back("--strict-bus");
        if (row.script) {
            const std::string script = temp_path(std::string(row.what) + ".script");
            log[strict] = temp_path(std::string(row.what) + (strict ? ".strict" : ".direct") + ".log");
            write_file(script, row.script);
            args.insert(args.end(), {"--script", script, "--script-log", log[strict]});
        }
        if (row.scenario >= 0)
            args.insert(args.end(), {"--gpio", "A=" + hex(uint8_t(row.scenario)), "--gpio", "B=" + hex(row.flash_ctrl),
                                     EZ80_NODIRECT_BIN});
        r[strict] = run(args);
        if (row.script) log[strict] = read_file(log[strict]);
    }
    const Result &d = r[0], &s = r[1];
    ASSERT_EQ(row.status, s.status) << s.err;
    ASSERT_EQ(row.status, d.status) << d.err;
    EXPECT_EQ(s.out, d.out);
    EXPECT_EQ(log[1], log[0]);
    EXPECT_EQ(stop_reason(s.err), stop_reason(d.err));
    const Stats ds = stats_of(d.err), ss = stats_of(s.err);
    ASSERT_TRUE(ss.found && ds.found) << s.err << d.err;
    EXPECT_EQ(ss.cycles, ds.cycles);
    EXPECT_EQ(ss.instructions, ds.instructions);
}

INSTANTIATE_TEST_SUITE_P(Ez80run, NoDirectMemory, ::testing::ValuesIn(kNoDirectRows),
                         [](const auto &info) { return std::string(info.param.what); });

INSTANTIATE_TEST_SUITE_P(Ez80run, DirectMap, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
