// The bundled monitor driven through ez80run's console, with scripted
// standard input: its commands and their errors, line editing, pasted
// text, the escape byte, its uart1 command and UART1 on TCP, and the exit
// command's status.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

// An expected console transcript kept in tests/ez80run: LF line ends stand
// for the CR LF the monitor sends, ^H for a backspace, and the file's last
// line end is not part of it.
std::string transcript(const std::string &name) {
    std::string text = read_file(std::string(EZ80_TESTS_DIR) + "/" + name), out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            out += "\r\n";
        else if (text.compare(i, 2, "^H") == 0)
            out += '\b', ++i;
        else
            out += text[i];
    }
    return out;
}

// The monitor as a user drives it: each command, its errors, line editing,
// and a GPIO output write seen through --gpio-trace. Everything it prints
// follows from the input, so the whole console transcript is compared.
TEST(Monitor, ScriptedSessionPrintsTheExpectedTranscript) {
    const std::string input =
        "help\r\n"          // CR LF: the LF is dropped
        "mem 0 8\r\n"       // the reset stub, a short line
        "poke 400000 A5\r"  // CR alone
        "poke 400001 5a\n"  // LF alone; hex in either case
        "mem 400000 10\n"
        "poke 10000 55\n"  // flash does not take it
        "mem\n"            // usage error
        "spi 5A\n"         // the host's loop-back device
        "z80\n"
        "z80 20\n"        // 16 bits overflow, 24 do not
        "gpio\n"          // port B's inputs from --gpio
        "gpio b C3 3c\n"  // pins 2-5 outputs, driven high
        "gpio e 0 0\n"    // no port E
        "flash write 10000 Hello, flash!\n"
        "mem 10000 10\n"
        "flash write 100FC tail\n"  // a column of 80 or more
        "mem 100F8 8\n"
        "flash write 100 x\n"      // block 0 holds the monitor
        "flash write 1FFFE abc\n"  // beyond the window
        "flash erase 40\n"         // 010000-0107FF
        "mem 10000 10\n"
        "mem 100F8 8\n"
        "frobnicate 12\n"
        "poke 400000 00\x03"  // Ctrl-C abandons the line
        "mqx\b\x7f"
        "em 400000 2\n"  // BS and DEL rub out
        "\b\n";          // nothing to rub out
    const Result r = run({"--gpio", "B=5A", "--gpio-trace", "--quiet"}, input);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(transcript("monitor_session.txt"), r.out);
    EXPECT_EQ("[gpio] port B outputs 0x3C\n", r.err);  // once: the reads change nothing
}

// The tick count depends on how fast the host feeds the input (the monitor
// idles in between), so only its course is checked: a 4 KB dump between
// two readings takes over 3 M cycles (15 ticks of 199936), and no reading
// can exceed the cycles of the whole run.
TEST(Monitor, TicksFollowTheEmulatedTime) {
    const Result r = run({"--stats"}, "ticks\nmem 400000 1000\nticks\n");
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<uint64_t> ticks;
    const std::regex re("\r\nticks: ([0-9A-F]{8})\r\n");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it)
        ticks.push_back(std::stoull((*it)[1], nullptr, 16));
    ASSERT_EQ(2u, ticks.size()) << r.out;
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(ticks[1], ticks[0] + 10);
    EXPECT_LE(ticks[1], st.cycles / (256 * 781));
}

// UART1 on a TCP port: the monitor echoes what a client sends, every byte
// value, and takes a second client after the first has left. The console's
// input stays open meanwhile, so the run lasts until it is closed.
TEST(Monitor, Uart1OnTcpEchoesWhatAClientSends) {
    Process p({"--uart1", "tcp:0"}, "", true);
    int port = -1;
    const std::regex re("ez80run: UART1 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_TRUE(p.pump_until(
        [&] {
            std::smatch m;
            if (std::regex_search(p.r.err, m, re)) port = std::stoi(m[1]);
            return port > 0;
        },
        30))
        << p.r.err;

    std::string sent;
    for (int i = 0; i < 256; ++i) sent += char(i);
    for (int client = 0; client < 2; ++client) {
        const int fd = connect_local(port);
        ASSERT_GE(fd, 0) << "port " << port;
        ASSERT_EQ(ssize_t(sent.size()), send(fd, sent.data(), sent.size(), 0));
        std::string got;
        p.pump_until(
            [&] {
                char buf[512];
                ssize_t n;
                while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
                return got.size() >= sent.size();
            },
            30);
        close(fd);
        EXPECT_EQ(sent, got) << "client " << client;
    }

    p.close_input();
    const Result r = p.finish(30);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> ", r.out);
}

// 4 KB pasted at once, in one write, while the 100 Hz tick interrupts: the
// monitor echoes every byte in order (input waits in the UART while its
// buffer is full) and answers each line, unpaced and paced to real time.
TEST(Monitor, PastedTextIsEchoedWholeAndInOrder) {
    std::string input, expected = kBanner;
    for (int i = 0; i < 64; ++i) {
        char line[64];
        int n = snprintf(line, sizeof line, "L%02d", i);
        while (n < 63) {
            line[n] = char(0x20 + (i * 7 + n) % 95);  // printable, spaces among them
            ++n;
        }
        line[63] = 0;
        input += std::string(line) + "\n";
        expected += std::string("> ") + line + "\r\nerror: unknown command: " + line + " (type help)\r\n";
    }
    expected += "> ";
    ASSERT_EQ(4096u, input.size());
    for (const char *pacing : {"--no-realtime", "--realtime"}) {
        const Result r = run({pacing, "--quiet"}, input);
        EXPECT_EQ(0, r.status) << pacing << r.err;
        EXPECT_EQ("", r.err) << pacing;
        EXPECT_EQ(expected, r.out) << pacing;
    }
}

// An escape byte (Ctrl-]) in piped input ends the run like the end of the
// input: what comes before it is done, nothing after it, though the input
// stays open.
TEST(Monitor, EscapeByteInPipedInputEndsTheRun) {
    Process p({}, "ticks\n\x1dhelp\n", true);
    const Result r = p.finish(60, false);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("end of input", stop_reason(r.err)) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(std::string(kBanner) + "> ticks\r\nticks: [0-9A-F]{8}\r\n> ")))
        << r.out;
}

// A bad argument gets a message that names the command, the argument and
// what it may be; the monitor goes on with the next line.
TEST(Monitor, ArgumentErrorsNameTheArgumentAndItsRange) {
    const std::string not_ram = " is not RAM (400000-47FFFF, FFE000-FFFFFF)";
    const std::string flash_usage = "usage: flash write OFFSET TEXT\r\n       flash erase PAGE";
    const struct {
        std::string line, answer;
    } rows[] = {
        {"mem", "mem: address is missing; usage: mem ADDR [LEN]"},
        {"mem 12G", "mem: address 12G is not a hex number"},
        {"mem 1000000", "mem: address 1000000 is out of range (000000-FFFFFF)"},
        {"mem 0 1000000", "mem: length 1000000 is out of range (000000-FFFFFF)"},
        {"mem 0 1 2", "mem: unexpected 2; usage: mem ADDR [LEN]"},
        {"poke 400000", "poke: byte is missing; usage: poke ADDR BYTE"},
        {"poke 400000 100", "poke: byte 100 is out of range (00-FF)"},
        {"poke 3FFFFF 1", "poke: address 3FFFFF" + not_ram},
        {"poke 480000 1", "poke: address 480000" + not_ram},
        {"poke FFDFFF 1", "poke: address FFDFFF" + not_ram},
        {"poke 10000 55", "poke: address 010000" + not_ram},  // flash
        {"poke 47FFFF 1", "47FFFF: 01"},
        {"poke FFE300 2", "FFE300: 02"},
        {"flash", flash_usage},
        {"flash wipe", flash_usage},
        {"flash erase 80", "flash erase: page 80 is out of range (00-7F)"},
        {"flash write 20000 x", "flash write: offset 20000 is out of range (00000-1FFFF)"},
        {"flash write 100", "flash write: text is missing; usage: flash write OFFSET TEXT"},
        {"flash write 1FFFE abc", "flash write: text runs past 1FFFF, the end of the flash window"},
        {"gpio e 0 0", "gpio: port e is out of range (A-D)"},
        {"gpio bb 0 0", "gpio: port bb is out of range (A-D)"},
        {"gpio b 1", "gpio: DR is missing; usage: gpio [PORT DDR DR]"},
        {"gpio b 1 2G", "gpio: DR 2G is not a hex number"},
        {"spi 0x", "spi: byte 0x is not a hex number"},
        {"z80 100", "z80: N 100 is out of range (00-FF)"},
        {"exit 1 2", "exit: unexpected 2; usage: exit [CODE]"},
        {"ticks now", "ticks: unexpected now; usage: ticks"},
        {"help me", "help: unexpected me; usage: help"},
        {"uart1", "uart1: text is missing; usage: uart1 TEXT"},
    };
    std::string input, expected = kBanner;
    for (const auto &row : rows) {
        input += row.line + "\n";
        expected += "> " + row.line + "\r\n" + row.answer + "\r\n";
    }
    const Result r = run({"--quiet"}, input);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(expected + "> ", r.out);
}

// Hex numbers take a 0x prefix (either case) wherever they are taken, as
// on ez80run's command line and at the debugger's prompt.
TEST(Monitor, NumbersTakeA0xPrefix) {
    const struct {
        std::string line, answer;
    } rows[] = {
        {"poke 0x400000 0xA5", "400000: A5"},
        {"mem 0X400000 0x1", mem_line(0x400000, "\xA5").substr(0, 11)},
        {"spi 0x5a", "sent 5A, received 5A"},
        {"z80 0x14", "fib(14) in Z80 mode, 16 bits: 1A6D"},
        {"flash erase 0x40", "erasing 010000-0107FF: ok"},
    };
    std::string input;
    for (const auto &row : rows) input += row.line + "\n";
    Process p({"--quiet"}, input + "exit 0x2A\n", true);
    const Result r = p.finish(60, false);
    EXPECT_EQ(42, r.status) << r.err;
    for (const auto &row : rows)
        EXPECT_NE(npos, r.out.find("> " + row.line + "\r\n" + row.answer)) << row.line << "\n" << r.out;
}

// A dump that would run past FFFFFF stops there and says so; one that ends
// there exactly says nothing.
TEST(Monitor, MemStopsAtTheTopOfMemory) {
    const std::string top = "mem: stopped at the top of memory, FFFFFF\r\n";
    const struct {
        std::string line;
        std::vector<std::string> starts;
        bool stopped;
    } rows[] = {
        {"mem FFFFF0 40", {"FFFFF0 "}, true},
        {"mem FFFFE8 FFFFFF", {"FFFFE8 ", "FFFFF8 "}, true},
        {"mem FFFFE0 20", {"FFFFE0 ", "FFFFF0 "}, false},
        {"mem FFFFFF", {"FFFFFF "}, true},
    };
    for (const auto &row : rows) {
        const Result r = run({"--quiet"}, row.line + "\n");
        const size_t from = r.out.find(row.line + "\r\n");
        ASSERT_NE(npos, from) << r.out;
        std::string expected;
        const std::string answer = r.out.substr(from + row.line.size() + 2);
        std::istringstream lines(answer);
        std::vector<std::string> starts;
        for (std::string line; std::getline(lines, line) && line.compare(0, 2, "> ") != 0;)
            if (line.compare(0, 5, "mem: ") != 0) starts.push_back(line.substr(0, 7));
        EXPECT_EQ(row.starts, starts) << row.line << "\n" << answer;
        EXPECT_EQ(row.stopped, answer.find(top) != npos) << row.line << "\n" << answer;
    }
}

// uart1 sends a line and shows the answer: a line end as one, a byte that
// is no text in hex; a far end that says nothing gets "no answer". Paced,
// so that the far end has the wall-clock time the command waits for it.
TEST(Monitor, Uart1CommandShowsTheAnswer) {
    Process p({"--uart1", "tcp:0", "--realtime", "--quiet"}, "", true);
    const std::string port = await_err(p, "ez80run: UART1 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_NE("", port) << p.r.err;
    const int fd = connect_local(std::stoi(port));
    ASSERT_GE(fd, 0);
    p.write_input("uart1 hello there\n");
    EXPECT_EQ("hello there\r", read_until(p, fd, "\r"));
    ASSERT_EQ(7, send(fd, "HI\r\n\x01\xFF!", 7, 0));
    p.write_input("uart1 anyone\n");
    EXPECT_EQ("anyone\r", read_until(p, fd, "\r"));
    p.write_input("exit\n");
    const Result r = p.finish(60, false);
    close(fd);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::string(kBanner) +
                  "> uart1 hello there\r\nHI\r\n<01><FF>!\r\n> uart1 anyone\r\n"
                  "uart1: no answer\r\n> exit\r\n",
              r.out);
}

// Piped input whose last line has no line end: the line runs all the same,
// at the end of the input or at an escape byte.
TEST(Monitor, LastPipedLineRunsWithoutALineEnd) {
    for (const bool escape : {false, true}) {
        // With the escape byte the input is left open: that byte must end it.
        Process p({"--quiet"}, escape ? "spi 5A\x1dhelp\n" : "spi 5A", escape);
        const Result r = p.finish(60, !escape);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string(kBanner) + "> spi 5A\r\nsent 5A, received 5A\r\n> ", r.out);
    }
}

// The monitor's exit command ends the run through the host control port,
// with the status it names (hex); --version answers alone.
TEST(Monitor, ExitCommandEndsTheRunWithItsStatus) {
    const struct {
        std::string line;
        int status;
    } rows[] = {{"exit 2A\n", 42}, {"exit\n", 0}, {"exit 3\nhelp\n", 3}};
    for (const auto &row : rows) {
        Process p({}, row.line, true);  // the input left open: only the exit ends it
        const Result r = p.finish(60, false);
        EXPECT_EQ(row.status, r.status) << row.line << r.err;
        EXPECT_EQ("exit " + std::to_string(row.status) + " through the host control port", stop_reason(r.err)) << r.err;
        EXPECT_EQ(npos, r.out.find("commands (numbers")) << r.out;  // nothing after the exit ran
    }
    const Result v = run({"--version"});
    EXPECT_EQ(0, v.status);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("ez80run [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
}

}  // namespace
