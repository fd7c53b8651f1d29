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
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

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

struct Outcome {
    int status = -1;
    std::string out, err;
    unsigned long long instructions = 0, cycles = 0;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs ez80run with standard input empty and the outputs in files.
Outcome run(const std::vector<std::string> &args) {
    char dir[] = "/tmp/ez80run-memmap-XXXXXX";
    Outcome r;
    if (!mkdtemp(dir)) return r;
    const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words;
    if (*EZ80RUN_EMULATOR) words.push_back(EZ80RUN_EMULATOR);
    words.push_back(EZ80RUN);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int st;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&files);
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(dir);
    const size_t at = r.err.find("ez80run: ");
    if (at != std::string::npos)
        sscanf(r.err.c_str() + at, "ez80run: %llu instructions, %llu cycles", &r.instructions, &r.cycles);
    return r;
}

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
        if (!isxdigit(static_cast<unsigned char>(text[k])) ||
            !isxdigit(static_cast<unsigned char>(text[k + 1])) || text[k + 2] != ' ')
            return false;
    return true;
}

class DirectMap : public ::testing::TestWithParam<Row> {};

TEST_P(DirectMap, SameOutputAndCyclesAsThroughPerif) {
    const Row &row = GetParam();
    const std::vector<std::string> args = {"--stats", "--max-cycles", std::to_string(kInSled),
                                           "--gpio", "A=" + hex(row.sram_bank),
                                           "--gpio", "B=" + hex(row.window_bank),
                                           "--gpio", "C=" + hex(row.flash_ctrl),
                                           "--gpio", "D=" + hex(row.ram_ctl)};
    std::vector<std::string> direct = args, strict = args;
    direct.push_back(EZ80_MEMMAP_BIN);
    strict.push_back("--strict-bus");
    strict.push_back(EZ80_MEMMAP_BIN);

    const Outcome d = run(direct), s = run(strict);
    ASSERT_EQ(124, s.status) << s.err;  // the run ends on --max-cycles
    ASSERT_EQ(124, d.status) << d.err;
    // 19 reads, 7 writes read back, and what the code in the window and in
    // the SRAM bank leaves in A, where they run; no CR LF: stopped in the
    // sled.
    EXPECT_TRUE(hex_bytes(s.out, 26, 28)) << s.out;
    EXPECT_EQ(s.out, d.out);
    EXPECT_EQ(kInSled, s.cycles) << s.err;
    EXPECT_EQ(kInSled, d.cycles) << d.err;
    EXPECT_EQ(s.instructions, d.instructions);
}

INSTANTIATE_TEST_SUITE_P(Ez80run, DirectMap, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace
