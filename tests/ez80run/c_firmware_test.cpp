// The C firmware examples (firmware/c, built with SDCC) run under ez80run
// as a user runs them: console input from a file, output compared.

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using namespace ez80test;

// Lines as the firmware's putchar sends them: CR LF.
std::string crlf(const std::string &text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

uint64_t cycles_of(const std::string &err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex(", ([0-9]+) cycles")) ? std::stoull(m[1]) : 0;
}

// ---------------------------------------------------------------- hello

TEST(CFirmware, HelloPrintsWithPrintfAndStops) {
    const Result r = run({EZ80_C_HELLO_IHX});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(crlf("Hello, world!\nprintf from C: -42 65535 beef ok !\n"), r.out);
}

// The debugger in C code, with the linker's symbols (the .noi beside the
// image, written as nm would): finish from inside putchar, after its
// prologue, returns to the caller, the stack back above the return
// address (two bytes on SPS: SDCC's code runs in Z80 mode).
TEST(CFirmware, FinishReturnsFromACFunction) {
    const std::string ihx = EZ80_C_HELLO_IHX;
    std::istringstream noi(read_file(ihx.substr(0, ihx.rfind('/')) + "/hello.obj/hello.noi"));
    std::string nm;
    for (std::string def, name, value; noi >> def >> name >> value;) {
        if (def != "DEF" || name[0] == '.') continue;
        char line[160];
        snprintf(line, sizeof line, "%08lx t %s\n", std::stoul(value, nullptr, 16), name.c_str());
        nm += line;
    }
    ASSERT_NE(std::string::npos, nm.find(" t _putchar\n")) << nm;
    const std::string sym = temp_path("hello-c.sym"), script = temp_path("hello-c.script"),
                      log = temp_path("hello-c.log");
    write_file(sym, nm);
    write_file(script, "break _putchar\ncontinue\nstep 3\nregs\nfinish\nregs\nquit\n");
    const Result r = run({"--symbols", sym, "--script", script, "--script-log", log, "--uart0", "none", ihx});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string out = read_file(log);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("\nPC=[0-9A-F]{6} \\(_putchar\\+0x[0-9A-F]+\\)[^]*\nSPS=([0-9A-F]{4}) [^]*"
                                             "\\(ez80\\) finish\n=> [0-9A-F]{6} <([^>]*)>[^]*\nSPS=([0-9A-F]{4}) ")))
        << out;
    EXPECT_EQ(std::stoul(m[1], nullptr, 16) + 2, std::stoul(m[3], nullptr, 16)) << out;
    EXPECT_EQ(std::string::npos, m[2].str().find("_putchar")) << out;
}

// The chip's ports answer only with 0 on address bits 15..8: every access
// the C code makes must put it there. The trace shows the registers before
// each instruction: A goes out on those bits for IN A,(n) and OUT (n),A, B
// (the middle byte of BC) for the (BC) forms; IN0/OUT0 put 0 there by
// themselves. No other I/O instruction may appear.
TEST(CFirmware, RegisterAccessesPutZeroOnTheUpperAddressByte) {
    const std::string trace = temp_path("hello.trace");
    const Result r = run({"--trace=" + trace, EZ80_C_HELLO_IHX});
    ASSERT_EQ(0, r.status) << r.err;
    std::ifstream f(trace);
    const std::regex insn(R"(^[0-9A-F]{6}  (\w+) (\S+).* AF=([0-9A-F]{2}).* BC=[0-9A-F]{2}([0-9A-F]{2}))");
    int seen = 0;
    std::smatch m;
    for (std::string line; std::getline(f, line);) {
        if (!std::regex_search(line, m, insn)) continue;
        const std::string op = m[1], args = m[2];
        if (op == "in0" || op == "out0") {
            ++seen;
        } else if ((op == "in" && args.find(",(0x") != std::string::npos) || (op == "out" && args.find("(0x") == 0)) {
            ++seen;
            EXPECT_EQ("00", m[3].str()) << line;
        } else if ((op == "in" || op == "out") && args.find("(bc)") != std::string::npos) {
            ++seen;
            EXPECT_EQ("00", m[4].str()) << line;
        } else {
            EXPECT_FALSE((op.compare(0, 2, "in") == 0 && op != "inc") || op.compare(0, 3, "out") == 0 ||
                         op.compare(0, 2, "ot") == 0)
                << "unchecked I/O: " << line;
        }
    }
    EXPECT_GT(seen, 20);  // the UART set-up and a status poll per byte
}

// ---------------------------------------------------------------- the runtime

// Returning from main and calling exit both end the run with the value as
// its exit status (its low byte), through the host control port.
TEST(CFirmware, MainsValueAndExitBecomeTheExitStatus) {
    const struct {
        const char *gpio;
        int status;
    } rows[] = {
        {"B=0", 3},     // return 3 from main
        {"B=1", 5},     // exit(5) below main
        {"B=2", 0x34},  // return 0x1234
    };
    for (const auto &row : rows) {
        const Result r = run({"--gpio", row.gpio, EZ80_C_PROBE_IHX});
        EXPECT_EQ(row.status, r.status) << row.gpio << "\n" << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("exit " + std::to_string(row.status) + " through the host control port"))
            << r.err;
    }
}

// Before main, the runtime fits the flash's wait states and the console's
// baud rate divisor to the clock ez80run reports: a flash read takes 60 ns,
// so as many cycles as cover that (8 at most, 7 wait states), and the
// divisor nearest to clock / (16 * 115200).
TEST(CFirmware, StartUpFitsTheFlashAndTheConsoleToTheClock) {
    const struct {
        const char *clock;
        const char *flash_ctrl;  // window on, wait states in bits 7..5
        unsigned brg;
    } rows[] = {
        {"1000000", "08", 1},      // a cycle of 1000 ns
        {"16000000", "08", 9},     // 62.5 ns
        {"20000000", "28", 11},    // 50 ns: 2 cycles
        {"50000000", "48", 27},    // 20 ns: 3 cycles
        {"100000000", "A8", 54},   // 10 ns: 6 cycles
        {"200000000", "E8", 109},  // 5 ns: 12 cycles, but 8 at most
    };
    for (const auto &row : rows) {
        const Result r = run({"--clock", row.clock, EZ80_C_PROBE_IHX});
        EXPECT_EQ(3, r.status) << r.err;
        EXPECT_EQ(crlf("FLASH_CTRL " + std::string(row.flash_ctrl) + ", BRG " + std::to_string(row.brg) + ", clock " +
                       row.clock + " Hz\n"),
                  r.out);
    }
}

// ez80_c_firmware's options reach the program: its compile options, defines
// (a number and a string), an include directory and a second source.
TEST(CFirmware, BuildOptionsReachTheProgram) {
    const Result r = run({EZ80_C_OPTIONS_IHX});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(crlf("from a define: 42\n"), r.out);
}

// ---------------------------------------------------------------- ticks

// Timer 0 ends a count every 78 * 256 cycles; the handler in C counts them
// and the main loop prints each count. Every count shows once, in order,
// and the counting keeps to the emulated time: no more ticks than periods
// passed, and none lost on the way (which would stretch the run).
TEST(CFirmware, TimerHandlerInCCountsEveryTick) {
    const Result r = run({"--stats", EZ80_C_TICKS_IHX});
    ASSERT_EQ(0, r.status) << r.err;
    std::string expected;
    for (int i = 1; i <= 10; ++i) expected += "tick " + std::to_string(i) + "\n";
    EXPECT_EQ(crlf(expected + "10 ticks counted in C\n"), r.out);
    const uint64_t cycles = cycles_of(r.err), period = 78 * 256;
    EXPECT_GE(cycles, 10 * period) << r.err;
    EXPECT_LT(cycles, 20 * period) << r.err;
}

// ---------------------------------------------------------------- flashlog

constexpr size_t kLog = 0xD800, kLogSize = 0x800;
const std::string kHeader = "flash log at D800-DFFF: ";
const char kHelp[] = "type a line to add it; !list, !erase\n";

// What the firmware says of a log: its lines and the room left.
std::string summary(const std::string &log) {
    return std::to_string(std::count(log.begin(), log.end(), '\n')) + " lines, " +
           std::to_string(kLogSize - log.size()) + " bytes free\n";
}

// The log as the image file holds it, up to the first erased byte.
std::string log_in(const std::string &image) {
    const std::string page = image.substr(kLog, kLogSize);
    return page.substr(0, page.find('\xFF'));
}

// Lines are programmed where the last one ended: some of these start at a
// column of 80 or more (reached from 7F) and some run into the next row.
// The image keeps them for the next run, which boots from it; a run that
// programs the firmware into the image again keeps them too; !erase
// empties the page and leaves the program alone.
TEST(CFirmware, FlashlogKeepsLinesAcrossRunsAndErasesItsPage) {
    const std::string image = temp_path("flashlog.img");
    std::vector<std::string> lines;
    std::string input, log;
    for (char c = 'a'; c < 'f'; ++c) {
        lines.push_back(std::string(1, char(c - 32)) + std::string(59, c));  // 60 bytes + LF
        log += lines.back() + "\n";
    }
    for (const std::string &l : lines) input += l + "\r\n";  // the LF of CR LF is dropped
    Result r = run({"--flash", image, EZ80_C_FLASHLOG_IHX}, input + "xy\bz\x7f\x7fshort\n!list\n");
    ASSERT_EQ(0, r.status) << r.err;
    log += "short\n";
    std::string expected = kHeader + summary("") + kHelp;
    for (const std::string &l : lines) expected += "> " + l + "\nadded\n";
    expected += "> xy\b \bz\b \b\b \bshort\nadded\n> !list\n" + summary(log) + log + "> ";
    EXPECT_EQ(crlf(expected), r.out);
    const std::string first = read_file(image);
    ASSERT_EQ(0x40000u, first.size());
    EXPECT_EQ(log, log_in(first));
    EXPECT_EQ(std::string(kLogSize - log.size(), '\xFF'), first.substr(kLog + log.size(), kLogSize - log.size()));

    // No FIRMWARE: the image boots as it is.
    r = run({"--flash", image}, "more\n");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(crlf(kHeader + summary(log) + log + kHelp + "> more\nadded\n> "), r.out);
    log += "more\n";
    EXPECT_EQ(log, log_in(read_file(image)));

    // The firmware again: it covers only its own bytes.
    r = run({"--flash", image, EZ80_C_FLASHLOG_IHX}, "!erase\n!list\n");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(crlf(kHeader + summary(log) + log + kHelp + "> !erase\nerased\n> !list\n" + summary("") + "> "), r.out);
    const std::string erased = read_file(image);
    EXPECT_EQ(std::string(kLogSize, '\xFF'), erased.substr(kLog, kLogSize));
    EXPECT_EQ(first.substr(0, kLog), erased.substr(0, kLog));
    EXPECT_EQ(first.substr(kLog + kLogSize), erased.substr(kLog + kLogSize));
}

// The page takes 2048 bytes and no more: a line that would run past it is
// refused, one that fills it exactly is taken, and the full page still
// reads back whole.
TEST(CFirmware, FlashlogFillsItsPageAndNoMore) {
    const std::string image = temp_path("full.img");
    std::string input, log;
    for (int i = 0; i < 25; ++i) {  // 25 * 81 = 2025 bytes
        const std::string l = std::to_string(i % 10) + std::string(79, char('A' + i));
        input += l + "\n";
        log += l + "\n";
    }
    const std::string last(22, '.');  // 23 bytes: exactly what is left
    input += std::string(23, '!') + "\n" + last + "\n" + "x\n";
    log += last + "\n";
    const Result r = run({"--flash", image, EZ80_C_FLASHLOG_IHX}, input);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string full = "log full: !erase starts it again\r\n";
    const size_t refused = r.out.find(full);
    ASSERT_NE(std::string::npos, refused) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(full, refused + 1)) << r.out;  // "x" as well
    EXPECT_NE(std::string::npos, r.out.find(crlf("> " + last + "\nadded\n"))) << r.out;
    EXPECT_EQ(log, read_file(image).substr(kLog, kLogSize));

    const Result again = run({"--flash", image}, "");
    ASSERT_EQ(0, again.status) << again.err;
    ASSERT_EQ(kLogSize, log.size());
    EXPECT_EQ(crlf(kHeader + summary(log) + log + kHelp + "> "), again.out);
}

// ---------------------------------------------------------------- CoreMark

#define SKIP_WITHOUT_COREMARK()                                                                 \
    if (!*EZ80_COREMARK_IHX)                                                                    \
    GTEST_SKIP() << "CoreMark's sources were not found when the build was configured (CMake's " \
                    "EZ80_COREMARK; see firmware/README.md)"

bool has(const std::string &text, const std::string &line) { return text.find(crlf(line)) != std::string::npos; }

// CoreMark's validation run (the port takes it from GPIO port C's levels,
// 1) checks its list, matrix and state results against CoreMark's own
// table. CoreMark refuses to validate a run shorter than 10 s, so the board
// runs slowly: two iterations at 500 kHz take 28 s of emulated time, 14 M
// cycles.
TEST(CoreMark, ValidationRunValidatesOnTheBoard) {
    SKIP_WITHOUT_COREMARK();
    const Result r = run({"--clock", "500000", "--gpio", "C=1", "--gpio", "B=2", EZ80_COREMARK_IHX});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(has(r.out, "2K validation run parameters for coremark.\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Iterations       : 2\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Correct operation validated.")) << r.out;
}

// The CP/M build has no clock to read, so CoreMark cannot validate its run,
// but it computes the performance run's results: those of CoreMark's table,
// and the final CRC of five iterations that the board's build gives.
TEST(CoreMark, CpmBuildComputesThePerformanceRunsResults) {
    SKIP_WITHOUT_COREMARK();
    const Result r = run({"--cpm", EZ80_COREMARK_COM});
    EXPECT_EQ(0, r.status) << r.err;
    for (const char *line :
         {"2K performance run parameters for coremark.\n", "Iterations       : 5\n", "[0]crclist       : 0xe714\n",
          "[0]crcmatrix     : 0x1fd7\n", "[0]crcstate      : 0x8e3a\n", "[0]crcfinal      : 0xf24c\n"})
        EXPECT_TRUE(has(r.out, line)) << line << r.out;
}

}  // namespace
