// ez80run run as a user runs it, on the example firmware: an image runs to
// its HALT, the core's direct memory and --strict-bus agree on every output
// and cycle, and bad command lines and inputs end the program with a
// message and their status before anything is written.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

TEST(Ez80run, HelloWorldRunsAndEndsOnHaltWithInterruptsOff) {
    for (const char *image : {EZ80_HELLO_BIN, EZ80_HELLO_HEX}) {
        const Result r = run({image});
        EXPECT_EQ(0, r.status) << image << r.err;
        EXPECT_EQ("Hello, world!\r\n", r.out) << image;
        EXPECT_EQ("HALT with interrupts disabled", stop_reason(r.err)) << r.err;
    }
    const Result quiet = run({"--quiet", EZ80_HELLO_BIN});
    EXPECT_EQ(0, quiet.status);
    EXPECT_EQ("", quiet.err);
}

// The cycle count from a --stats line.
std::string stats_cycles(const std::string &err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex(", ([0-9]+) cycles \\(")) ? m[1].str() : "";
}

// The external RAM is served directly unless --strict-bus; both must give
// the same result in the same number of cycles.
TEST(Ez80run, CrcBenchmarkComputesTheRightCrcFromFlashAndRam) {
    for (const char *image : {EZ80_CRC32_FLASH_BIN, EZ80_CRC32_RAM_BIN}) {
        const Result direct = run({"--stats", image}, "", 120);
        const Result strict = run({"--stats", "--strict-bus", image}, "", 120);
        for (const Result *r : {&direct, &strict}) {
            EXPECT_EQ(0, r->status) << image << r->err;
            EXPECT_EQ("7A23BD80\r\n", r->out) << image;  // zlib's crc32 of the same data
        }
        EXPECT_NE("", stats_cycles(direct.err)) << direct.err;
        EXPECT_EQ(stats_cycles(direct.err), stats_cycles(strict.err)) << image;
    }
}

// What the core reads directly follows perif: the SRAM moved over a bank
// of external RAM and back; flash programmed and erased while the window
// is read without wait states. Both ways, the same output in the same
// cycles.
TEST(Ez80run, DirectMemoryFollowsPerif) {
    const struct {
        const char *image, *out;
    } rows[] = {{EZ80_REMAP_BIN, "AA 11 55 AA \r\n"}, {EZ80_FLASHRW_BIN, "FF FF 5A A5 FF FF \r\n"}};
    for (const auto &row : rows) {
        const Result direct = run({"--stats", row.image});
        const Result strict = run({"--stats", "--strict-bus", row.image});
        for (const Result *r : {&direct, &strict}) {
            EXPECT_EQ(0, r->status) << row.image << r->err;
            EXPECT_EQ(row.out, r->out) << row.image;
        }
        EXPECT_NE("", stats_cycles(direct.err)) << direct.err;
        EXPECT_EQ(stats_cycles(direct.err), stats_cycles(strict.err)) << row.image;
    }
}

// Every input is checked before anything is written: a bad one ends the
// program with a message that names the culprit, and the flash image named
// beside it is not created.
TEST(BadInput, EndsWithAMessageAndWritesNothing) {
    const std::string dir = temp_path("bad");
    mkdir(dir.c_str(), 0755);
    const std::string missing = dir + "/missing.bin", adir = dir + "/a-directory", bad_hex = dir + "/bad.hex",
                      sum_hex = dir + "/sum.hex", big_bin = dir + "/big.bin", big_hex = dir + "/big.hex",
                      no_plugins = dir + "/no-plugins", empty = dir + "/empty.bin", firmware = dir + "/firmware.bin";
    mkdir(adir.c_str(), 0755);
    mkdir(no_plugins.c_str(), 0755);
    const std::string good = hex_record(0, 0, {0xF3, 0x76});
    write_file(bad_hex, good + "this is no record\n" + hex_record(1, 0, {}));
    std::string sum = good;
    sum[sum.size() - 2] ^= 1;  // last checksum digit
    write_file(sum_hex, sum + hex_record(1, 0, {}));
    write_file(big_bin, std::string(0x40001, '\0'));
    write_file(big_hex, good + hex_record(4, 0, {0x00, 0x04}) + hex_record(0, 0, {0x00}) + hex_record(1, 0, {}));
    write_file(empty, "");
    const std::string hello = read_file(EZ80_HELLO_BIN);
    write_file(firmware, hello);
    // A port somebody else holds.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0, listen(holder, 1));
    ASSERT_EQ(0, getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len));
    const std::string busy = std::to_string(ntohs(a.sin_port));

    const std::string usage = "Try 'ez80run --help'.\n";
    const std::string lines = "stdio, tcp:PORT, tcp:HOST:PORT, pty, file:PATH or none";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{missing}, 1, "ez80run: " + missing + ": No such file or directory\n"},
        {{adir}, 1, "ez80run: " + adir + ": Is a directory\n"},
        {{bad_hex}, 1, "ez80run: " + bad_hex + ": line 2: not an Intel HEX record\n"},
        {{sum_hex}, 1, "ez80run: " + sum_hex + ": line 1: checksum mismatch\n"},
        {{big_bin}, 1, "ez80run: " + big_bin + ": image of 262145 bytes is larger than the 256 KB flash\n"},
        {{big_hex},
         1,
         "ez80run: " + big_hex + ": line 3: data beyond the 256 KB flash (image larger than the flash)\n"},
        {{"--plugins", no_plugins}, 1, "ez80run: " + no_plugins + "/libperif.so: plug-in not found\n"},
        {{"--plugins", no_plugins, EZ80_HELLO_BIN}, 1, "ez80run: " + no_plugins + "/libperif.so: plug-in not found\n"},
        {{"--flash", adir}, 1, "ez80run: " + adir + ": Is a directory\n"},
        {{"--flash", dir + "/none/new.flash"}, 1, "ez80run: " + dir + "/none/new.flash: No such file or directory\n"},
        {{"--trace=" + dir + "/none/trace"}, 1, "ez80run: " + dir + "/none/trace: No such file or directory\n"},
        {{"--uart1", "tcp:" + busy}, 1, "ez80run: --uart1 tcp:" + busy + ": Address already in use\n"},
        {{"--frobnicate"}, 2, "ez80run: unknown option '--frobnicate'\n" + usage},
        {{"-x"}, 2, "ez80run: unknown option '-x'\n" + usage},
        {{"--gpio", "E=00"}, 2, "ez80run: --gpio E=00: expected PORT=LEVELS, e.g. B=5A\n" + usage},
        {{"--max-cycles", "0"}, 2, "ez80run: --max-cycles 0: expected a positive count\n" + usage},
        {{"--uart1", "udp:1"}, 2, "ez80run: --uart1 udp:1: expected " + lines + "\n" + usage},
        {{"--uart0", "tcp:localhost:"}, 2, "ez80run: --uart0 tcp:localhost:: expected " + lines + "\n" + usage},
        {{"--uart0", "tcp:65536"}, 2, "ez80run: --uart0 tcp:65536: expected " + lines + "\n" + usage},
        {{"--uart1", "file:"}, 2, "ez80run: --uart1 file:: expected " + lines + "\n" + usage},
        {{"--uart1"}, 2, "ez80run: '--uart1' needs " + lines + "\n" + usage},
        {{"--uart1", "stdio"},
         2,
         "ez80run: --uart0 and --uart1 cannot both be stdio: give UART0 another line\n" + usage},
        {{EZ80_HELLO_BIN, EZ80_HELLO_HEX},
         2,
         "ez80run: unexpected argument '" + std::string(EZ80_HELLO_HEX) + "'\n" + usage},
        {{empty}, 1, "ez80run: " + empty + ": empty image: no firmware to put in flash\n"},
        // The trace would empty the firmware, or become the new flash image.
        {{"--trace=" + firmware, firmware}, 1, "ez80run: " + firmware + ": the trace would overwrite the firmware\n"},
        {{"--trace=" + dir + "/new.flash"},
         1,
         "ez80run: " + dir + "/new.flash: the trace would overwrite the flash image\n"},
        {{"--uart0", "file:" + firmware, firmware},
         1,
         "ez80run: " + firmware + ": UART0's file would overwrite the firmware\n"},
        {{"--uart1", "file:" + dir + "/new.flash"},
         1,
         "ez80run: " + dir + "/new.flash: UART1's file would overwrite the flash image\n"},
        {{"--script", firmware, "--script-log", firmware},
         1,
         "ez80run: " + firmware + ": the script log would overwrite a script\n"},
        {{"--script", firmware, "--trace=" + firmware},
         1,
         "ez80run: " + firmware + ": the trace would overwrite a script\n"},
        // So would the waveforms.
        {{"--vcd", firmware, firmware}, 1, "ez80run: " + firmware + ": the waveforms would overwrite the firmware\n"},
        {{"--vcd", dir + "/new.flash"},
         1,
         "ez80run: " + dir + "/new.flash: the waveforms would overwrite the flash image\n"},
        {{"--vcd"}, 2, "ez80run: '--vcd' needs a file\n" + usage},
        // Sizes that wrap, and RAM where the flash window or the SRAM is.
        {{"--ram", "FFFFFFFFFFFF0000:10000"},
         2,
         "ez80run: --ram FFFFFFFFFFFF0000:10000: expected BASE:SIZE in hex, 64 KB aligned, "
         "within 16 MB\n" +
             usage},
        {{"--ram", "FF0000:10001"},
         2,
         "ez80run: --ram FF0000:10001: expected BASE:SIZE in hex, 64 KB aligned, within 16 MB\n" + usage},
        {{"--ram", "10000:10000"},
         2,
         "ez80run: --ram 10000:10000: overlaps the flash window (000000-01FFFF), which would "
         "hide part of it\n" +
             usage},
        {{"--ram", "F00000:100000"},
         2,
         "ez80run: --ram F00000:100000: overlaps the internal SRAM (FFE000-FFFFFF), which would "
         "hide part of it\n" +
             usage},
        // Options without the argument they need, or with one they do not take.
        {{"--flash"}, 2, "ez80run: '--flash' needs a file\n" + usage},
        {{"--plugins"}, 2, "ez80run: '--plugins' needs a directory\n" + usage},
        {{"--stats=1"}, 2, "ez80run: '--stats' takes no argument\n" + usage},
        {{"--frobnicate=1"}, 2, "ez80run: unknown option '--frobnicate'\n" + usage},
        {{"--cpm", firmware}, 2, "ez80run: --flash does not apply to a --cpm run, on the bare core\n" + usage},
        {{"--max-tests", "3"}, 2, "ez80run: --max-tests applies to a --cpm run only\n" + usage},
    };
    const std::string flash = dir + "/new.flash";
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--flash", flash};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args, "help\n", 30);
        EXPECT_EQ(c.status, r.status) << c.args[0];
        EXPECT_EQ(c.err, r.err) << c.args[0];
        EXPECT_EQ("", r.out) << c.args[0];
        EXPECT_FALSE(exists(flash)) << c.args[0];
        unlink(flash.c_str());
    }
    close(holder);
    EXPECT_EQ(hello, read_file(firmware));

    const Result r = run({"--cpm", missing});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + missing + ": No such file or directory\n", r.err);
}

}  // namespace
