// ez80run end to end: the program as a user runs it, on the bundled monitor
// and the example firmware, with scripted standard input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using namespace ez80test;

constexpr std::string::size_type npos = std::string::npos;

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

const char kBanner[] = "\r\neZ80 monitor\r\ntype help for the commands\r\n";

// A mem line as the monitor prints it, for 16 bytes at `address`.
std::string mem_line(unsigned address, const std::string &bytes) {
    char buf[16];
    snprintf(buf, sizeof buf, "%06X ", address);
    std::string line = buf, text;
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, " %02X", c);
        line += buf;
        text += c >= 0x20 && c < 0x7F ? char(c) : '.';
    }
    return line + "  " + text + "\r\n";
}

int connect_local(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The first capture of `re` in what the process has written to standard
// error, once it is there; "" if it never comes.
std::string await_err(Process &p, const std::string &re, double timeout = 30) {
    std::smatch m;
    const std::regex pattern(re);
    p.pump_until([&] { return std::regex_search(p.r.err, m, pattern); }, timeout);
    return std::regex_search(p.r.err, m, pattern) ? m[1].str() : "";
}

// Reads from a socket or a descriptor until `want` has come (or 30 s have
// passed), pumping the process's pipes meanwhile.
std::string read_until(Process &p, int fd, const std::string &want) {
    std::string got;
    p.pump_until(
        [&] {
            char buf[4096];
            pollfd pf = {fd, POLLIN, 0};
            while (poll(&pf, 1, 0) > 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return true;
                got.append(buf, size_t(n));
            }
            return got.find(want) != npos;
        },
        30);
    return got;
}

// A listening socket on 127.0.0.1:port (0: a free one); `port` gets its
// number.
int listen_local(int &port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (sockaddr *sa = reinterpret_cast<sockaddr *>(&a);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) || listen(fd, 1) || getsockname(fd, sa, &len))
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

// A port nobody listens on, for now.
int free_port() {
    int port = 0;  // (a listener closed at once leaves no TIME_WAIT)
    close(listen_local(port));
    return port;
}

// ez80run on a pseudo-terminal, as a user at a terminal runs it: what it
// writes (standard output and error both) is read as it comes; keys are
// sent as typed. Or another program (`program`, found on the PATH), such
// as a terminal program on one of ez80run's lines.
class Terminal {
public:
    explicit Terminal(const std::vector<std::string> &args, const char *program = nullptr) {
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);  // line editing at the prompt
            if (!program) exec_ez80run(args);
            std::vector<std::string> words = args;
            words.insert(words.begin(), program);
            std::vector<char *> argv;
            for (auto &w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execvp(program, argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }

    // Reads until `text` appears after what earlier calls consumed; true
    // if it did. The screen up to it is then consumed.
    bool expect(const std::string &text, double timeout = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        for (;;) {
            const size_t at = screen.find(text, seen_);
            if (at != npos) {
                seen_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            read_some(0.05);
        }
    }
    // What came since the last expect() that matched, up to the next prompt.
    std::string answer(const std::string &prompt = "(ez80) ") {
        const size_t from = seen_;
        if (!expect(prompt)) return screen.substr(from) + "[no prompt]";
        return screen.substr(from, seen_ - prompt.size() - from);
    }
    void type(const std::string &keys) {
        if (write(fd_, keys.data(), keys.size()) != ssize_t(keys.size())) ADD_FAILURE() << "write";
    }
    // The answer to a debugger command.
    std::string command(const std::string &line) {
        type(line + "\r");
        expect(line + "\r\n");  // the echo
        return answer();
    }
    // Waits for the end; the exit status (or 128 + signal) and the CPU time
    // the program used.
    int finish(double timeout = 60, double *cpu = nullptr) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        int st = 0;
        rusage ru{};
        for (;;) {
            read_some(0.02);
            const pid_t w = wait4(pid_, &st, WNOHANG, &ru);
            if (w == pid_) break;
            if (std::chrono::steady_clock::now() >= until) kill(pid_, SIGKILL);
        }
        while (read_some(0.02)) {}
        ended_ = true;
        if (cpu)
            *cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    pid_t pid() const { return pid_; }

    std::string screen;  // everything written so far

private:
    bool read_some(double timeout) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, int(timeout * 1000)) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        screen.append(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    size_t seen_ = 0;
    bool ended_ = false;
};

std::string test_program(const std::string &name) { return std::string(EZ80_TEST_PROGRAMS) + "/" + name; }

// ---------------------------------------------------------------- running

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

// The run stops at the HALT: the cycles after it are not counted as work,
// and what follows it in the slice is not run at all.
TEST(Reports, StatsCountExecutedAndHaltedCyclesApart) {
    const Result r = run({"--stats", EZ80_HELLO_BIN});
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_EQ(st.cycles, st.executed + st.halted);
    EXPECT_LE(st.halted, 1u);
    EXPECT_LT(st.cycles, 5000u);  // not the rest of a 20000-cycle slice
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

// ---------------------------------------------------------------- monitor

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

// --flash keeps the image: what one run programs, the next one reads, and
// the file holds it at the offset the monitor used, the rest erased.
TEST(Monitor, FlashWrittenInOneRunIsReadInTheNext) {
    const std::string flash = temp_path("kept.flash");
    unlink(flash.c_str());
    const std::string text = "kept across runs";  // 16 bytes: one mem line
    Result r = run({"--flash", flash}, "flash write 12345 " + text + "\n");
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_NE(npos, r.out.find("programming 10 bytes at 012345: ok\r\n")) << r.out;

    std::string image = read_file(flash);
    const std::string monitor = read_file(EZ80_MONITOR_BIN);
    ASSERT_EQ(0x40000u, image.size());
    EXPECT_TRUE(image.compare(0, monitor.size(), monitor) == 0);
    EXPECT_EQ(text, image.substr(0x12345, text.size()));
    const auto erased_up_to = [&](size_t from, size_t to) {  // where FF ends
        const size_t at = image.find_first_not_of('\xFF', from);
        return at < to ? at : to;
    };
    EXPECT_EQ(0x12345u, erased_up_to(monitor.size(), 0x12345));
    EXPECT_EQ(0x40000u, erased_up_to(0x12345 + text.size(), 0x40000));

    // Bytes put into the file between runs show up in flash as well.
    image.replace(0x13000, 4, "disk");
    write_file(flash, image);
    r = run({"--flash", flash}, "mem 12345 10\nmem 12FFE 10\n");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(npos, r.out.find(mem_line(0x12345, text))) << r.out;
    EXPECT_NE(npos, r.out.find(mem_line(0x12FFE,
                                        "\xFF\xFF"
                                        "disk" +
                                            std::string(10, '\xFF'))))
        << r.out;
    EXPECT_TRUE(image == read_file(flash));  // booting did not program it again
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

// ---------------------------------------------------------------- serial lines

// UART0 on a listening TCP port: the console is there, not on standard
// input, which is not read (its end ends nothing, its "exit 3" is never
// run). The banner, sent before the client came, waited for it; the
// client's exit command ends the run.
TEST(Lines, Uart0OnTcpIsTheConsole) {
    Process p({"--uart0", "tcp:0"}, "exit 3\n", true);
    const std::string port = await_err(p, "ez80run: UART0 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_NE("", port) << p.r.err;
    const int fd = connect_local(std::stoi(port));
    ASSERT_GE(fd, 0);
    EXPECT_NE(npos, read_until(p, fd, "\r\n> ").find("eZ80 monitor\r\n"));
    p.close_input();
    ASSERT_EQ(6, send(fd, "exit 5", 6, 0));  // the CR comes later: nothing runs before it
    EXPECT_EQ("exit 5", read_until(p, fd, "exit 5"));
    ASSERT_EQ(1, send(fd, "\r", 1, 0));
    const Result r = p.finish(60, false);
    close(fd);
    EXPECT_EQ(5, r.status) << r.err;
    EXPECT_EQ("", r.out);
}

// A line that connects out tries again until its peer listens, then
// carries the firmware's bytes; one whose peer never listens gives up
// after 10 s, before the run starts.
TEST(Lines, ConnectingLineWaitsForItsPeer) {
    const int port = free_port();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    Process p({"--uart0", "tcp:" + where, EZ80_HELLO_BIN}, "");
    p.pump_until([] { return false; }, 0.5);  // ez80run is retrying meanwhile
    int bound = port;
    const int listener = listen_local(bound);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(port, bound);
    const int fd = accept(listener, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ("Hello, world!\r\n", read_until(p, fd, "\r\n"));
    const Result r = p.finish();
    close(fd);
    close(listener);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("ez80run: UART0 connected to " + where + "\n", r.err.substr(0, r.err.find('\n') + 1));

    const std::string flash = temp_path("never.flash");
    const Result never = run({"--flash", flash, "--uart1", "tcp:" + where}, "", 60);
    EXPECT_EQ(1, never.status);
    EXPECT_EQ("ez80run: --uart1 tcp:" + where + ": Connection refused (tried for 10 s)\n", never.err);
    EXPECT_FALSE(exists(flash));
}

// file:PATH takes what the UART sends; none takes it nowhere. Neither
// receives: piped input does not end the run, the limit does.
TEST(Lines, FileAndNoneOnlyTransmit) {
    const std::string log = temp_path("uart0.log");
    Result r = run({"--uart0", "file:" + log, EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Hello, world!\r\n", read_file(log));

    r = run({"--uart0", "none", EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);

    for (const std::string &line : {"file:" + log, std::string("none")}) {
        r = run({"--uart0", line, "--max-cycles", "2000000"}, "exit 3\n");
        EXPECT_EQ(124, r.status) << line << r.err;
        EXPECT_EQ("", r.out) << line;
    }
    EXPECT_EQ(std::string(kBanner) + "> ", read_file(log));

    // UART1's too: the uart1 command's line goes to the file, and no
    // answer comes.
    const std::string log1 = temp_path("uart1.log");
    r = run({"--uart1", "file:" + log1, "--quiet"}, "uart1 to the file\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("to the file\r", read_file(log1));
    EXPECT_EQ(std::string(kBanner) + "> uart1 to the file\r\nuart1: no answer\r\n> ", r.out);
}

// UART1 on standard input and output with UART0 elsewhere: the monitor's
// echo service answers every byte typed, and the end of the input ends the
// run, as it does for UART0.
TEST(Lines, Uart1OnStdio) {
    const Result r = run({"--uart0", "none", "--uart1", "stdio"}, "echo me\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("echo me\n", r.out);
    EXPECT_EQ("end of input", stop_reason(r.err)) << r.err;
}

// UART0 on a pseudo-terminal, used with a real terminal program: picocom,
// itself on a pseudo-terminal of the test's, shows the banner (sent before
// it came, and kept through picocom's flush of the terminal as it sets it
// up), and what is typed into it reaches the monitor, whose echo and
// answers come back.
TEST(Lines, PtyWorksWithATerminalProgram) {
    if (system("command -v picocom >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "picocom is not installed (scripts/deps.sh lists it)";
    Process p({"--uart0", "pty"}, "", true);
    const std::string path = await_err(p, "ez80run: UART0 on (/dev/pts/[0-9]+)\n");
    ASSERT_NE("", path) << p.r.err;
    Terminal picocom({"--noreset", path}, "picocom");
    // Keys typed before picocom has set up its terminal would be flushed.
    ASSERT_TRUE(picocom.expect("Terminal ready")) << picocom.screen;
    ASSERT_TRUE(picocom.expect(std::string(kBanner) + "> ", 10)) << picocom.screen;
    picocom.type("poke 400000 41\r");
    ASSERT_TRUE(picocom.expect("poke 400000 41\r\n400000: 41\r\n> ")) << picocom.screen;
    picocom.type("mem 400000 1\r");
    ASSERT_TRUE(picocom.expect("400000  41")) << picocom.screen;
    picocom.type("exit 7\r");
    const Result r = p.finish(60, false);
    EXPECT_EQ(7, r.status) << r.err;
    EXPECT_EQ("", r.out);
}

// On a terminal with no UART on it, the escape key still opens the
// debugger's prompt, Ctrl-C interrupts, and other keys go nowhere.
TEST(Lines, TerminalKeysWithNoUartOnTheTerminal) {
    Terminal t({"--uart0", "none"});
    ASSERT_TRUE(t.expect("opens the debugger's prompt")) << t.screen;
    t.type("help\r\x1d");
    ASSERT_TRUE(t.expect("(ez80) ")) << t.screen;
    t.type("quit 4\r");
    EXPECT_EQ(4, t.finish());
    EXPECT_EQ(npos, t.screen.find("help")) << t.screen;

    Terminal c({"--uart0", "none"});
    ASSERT_TRUE(c.expect("opens the debugger's prompt")) << c.screen;
    c.type("\x03");
    EXPECT_EQ(128 + SIGINT, c.finish());
    EXPECT_NE(npos, c.screen.find("ez80run: stopped: SIGINT at PC ")) << c.screen;
}

// Two monitors wired UART1 to UART1: one's uart1 command gets the other's
// echo, and neither echoes the other's bytes back for ever.
TEST(Lines, TwoMonitorsTalkUart1ToUart1) {
    Process a({"--uart1", "tcp:0", "--realtime", "--quiet"}, "", true);
    const std::string port = await_err(a, "ez80run: UART1 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_NE("", port) << a.r.err;
    Process b({"--uart1", "tcp:127.0.0.1:" + port}, "", true);
    ASSERT_NE("", await_err(b, "ez80run: (UART1 connected)")) << b.r.err;
    a.write_input("uart1 hello, B\nexit\n");
    const Result ra = a.finish(60, false);
    b.close_input();
    const Result rb = b.finish(60);
    EXPECT_EQ(0, ra.status) << ra.err;
    EXPECT_EQ(std::string(kBanner) + "> uart1 hello, B\r\nhello, B\r\n> exit\r\n", ra.out);
    EXPECT_EQ(0, rb.status) << rb.err;
    EXPECT_EQ(std::string(kBanner) + "> ", rb.out);
}

// The bytes of a linked pair's stream, as linkpair.s makes them.
std::string linkpair_stream(unsigned seed) {
    std::string s;
    for (unsigned x = seed, i = 0; i < 0x10000; ++i) {
        x = (x >> 1) ^ ((x & 1) ? 0xB400 : 0);
        s += char(x & 0xFF);
    }
    return s;
}

// Two boards, UART1 to UART1 over TCP, 64 KB each way at once, each side
// checking what it receives against what its peer sends.
TEST(Lines, LinkedPairExchanges64KBEachWay) {
    Process a({"--uart1", "tcp:0", EZ80_LINKPAIR_A_BIN}, "");
    const std::string port = await_err(a, "ez80run: UART1 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_NE("", port) << a.r.err;
    const Result b = run({"--uart1", "tcp:127.0.0.1:" + port, EZ80_LINKPAIR_B_BIN}, "", 300);
    const Result ra = a.finish(300);
    EXPECT_EQ(0, ra.status) << ra.err;
    EXPECT_EQ(0, b.status) << b.err;
    std::smatch m;
    const std::regex re("sent 64 KB, checksum ([0-9A-F:]+)\r\nreceived 64 KB, checksum ([0-9A-F:]+): ok\r\n$");
    ASSERT_TRUE(std::regex_search(ra.out, m, re)) << ra.out;
    const std::string a_sent = m[1], a_received = m[2];
    ASSERT_TRUE(std::regex_search(b.out, m, re)) << b.out;
    EXPECT_EQ(a_sent, m[2]);
    EXPECT_EQ(a_received, m[1]);
    EXPECT_NE(a_sent, a_received);
}

// The check itself: side A against a peer of the test's that sends side
// B's stream with one byte changed sees the wrong checksum and says so.
TEST(Lines, LinkedPairCatchesAChangedByte) {
    Process a({"--uart1", "tcp:0", EZ80_LINKPAIR_A_BIN}, "");
    const std::string port = await_err(a, "ez80run: UART1 on 127\\.0\\.0\\.1:([0-9]+)\n");
    ASSERT_NE("", port) << a.r.err;
    const int fd = connect_local(std::stoi(port));
    ASSERT_GE(fd, 0);
    std::string stream = linkpair_stream(0x1D0F);
    stream[0x8000] ^= 0x10;
    stream += '\x06';  // ACK
    for (size_t sent = 0; sent < stream.size();) {
        const ssize_t n = send(fd, stream.data() + sent, stream.size() - sent, MSG_DONTWAIT);
        if (n > 0) sent += size_t(n);
        char buf[4096];
        while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
        a.pump_until([] { return true; }, 0);
    }
    const Result r = a.finish(300);
    close(fd);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("received 64 KB, checksum [0-9A-F:]+, expected [0-9A-F:]+\r\n$")))
        << r.out;
}

// ---------------------------------------------------------------- bad input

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

// A --flash file is used in place, so one that is not a flash image, or
// that another run is using, is refused and left exactly as it was.
TEST(BadInput, FlashFilesThatAreNoImageAreLeftAlone) {
    const std::string dir = temp_path("flash-files");
    mkdir(dir.c_str(), 0755);
    const std::string hex = dir + "/hello.hex", big = dir + "/big.img", fifo = dir + "/fifo", used = dir + "/used.img",
                      traced = dir + "/traced.img";
    write_file(hex, read_file(EZ80_HELLO_HEX));
    write_file(big, std::string(0x40001, '\xFF'));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    write_file(traced, read_file(EZ80_HELLO_BIN));
    ASSERT_EQ(0, run({"--flash", used}, "").status);  // the monitor, padded to 256 KB

    // Another run holds `used` while the table runs.
    Process holder({"--flash", used}, "", true);
    ASSERT_TRUE(holder.pump_until([&] { return holder.r.out.find("> ") != npos; }, 30));

    const struct {
        std::vector<std::string> args;
        std::string file, err;
    } cases[] = {
        {{"--flash", hex},
         hex,
         hex +
             ": holds Intel HEX text, not a flash image; to program it into one, name it as "
             "FIRMWARE: ez80run --flash IMAGE " +
             hex},
        {{"--flash", big, EZ80_HELLO_BIN}, big, big + ": image of 262145 bytes is larger than the 256 KB flash"},
        {{"--flash", fifo}, "", fifo + ": not a regular file, so no flash image"},
        {{"--flash", "/dev/full"}, "", "/dev/full: not a regular file, so no flash image"},
        {{"--flash", used, EZ80_HELLO_BIN}, used, used + ": in use by another run (the flash image is locked)"},
        {{"--flash", traced, "--trace=" + traced}, traced, traced + ": the trace would overwrite the flash image"},
    };
    for (const auto &c : cases) {
        const std::string before = c.file.empty() ? "" : read_file(c.file);
        const Result r = run(c.args, "help\n", 30);
        EXPECT_EQ(1, r.status) << c.args[1];
        EXPECT_EQ("ez80run: " + c.err + "\n", r.err) << c.args[1];
        EXPECT_EQ("", r.out) << c.args[1];
        if (!c.file.empty()) {
            EXPECT_TRUE(before == read_file(c.file)) << c.file;
        }
    }
    holder.close_input();
    EXPECT_EQ(0, holder.finish(30).status);
}

// On a full disk a new --flash file cannot be completed: it is removed
// rather than left half written.
TEST(BadInput, ANewFlashFileThatCannotBeWrittenIsRemoved) {
    const std::string flash = temp_path("full.img");
    const Result r = run({"--flash", flash, EZ80_HELLO_BIN}, "", 60, file_limit(0x10000));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + flash + ": File too large\n", r.err);
    EXPECT_FALSE(exists(flash));
}

// Flash the image file does not take is not programmed: the monitor hears
// that from the controller, and what it reads back is what the file holds.
TEST(Monitor, FlashTheFileDoesNotTakeIsReportedAndKeptOld) {
    const std::string flash = temp_path("limited.img");
    ASSERT_EQ(0, run({"--flash", flash}, "").status);  // 256 KB: the monitor, then erased
    const std::string before = read_file(flash);
    const Result r = run({"--flash", flash}, "flash write F000 low\nflash write 12345 high\nmem 12345 10\n", 60,
                         file_limit(0x10000));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(npos, r.out.find("programming 03 bytes at 00F000: ok\r\n")) << r.out;
    EXPECT_NE(npos, r.out.find("programming 04 bytes at 012345: refused")) << r.out;
    EXPECT_NE(npos, r.out.find(mem_line(0x12345, std::string(16, '\xFF')))) << r.out;
    std::string expected = before;
    expected.replace(0xF000, 3, "low");
    EXPECT_TRUE(expected == read_file(flash));
}

// ---------------------------------------------------------------- limits and reports

// With the console's input left open the monitor would wait for ever; each
// limit ends the run by itself.
TEST(Limits, MaxCyclesEndsTheRunThere) {
    Process p({"--max-cycles", "3000000", "--stats"}, "", true);
    const Result r = p.finish(60, false);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--max-cycles 3000000", stop_reason(r.err)) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> ", r.out);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(st.cycles, 3000000u);
    EXPECT_LT(st.cycles, 3000000u + 100);  // at most one instruction over
    EXPECT_GT(st.instructions, 0u);
}

TEST(Limits, TimeoutEndsTheRunAfterThatWallTime) {
    const auto t0 = std::chrono::steady_clock::now();
    Process p({"--timeout", "0.5", "--stats"}, "", true);
    const Result r = p.finish(60, false);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--timeout 0.5 s", stop_reason(r.err)) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> ", r.out);
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, 30);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(st.seconds, 0.5);
}

// --realtime holds the emulated clock to the wall clock: 4 M cycles at
// 20 MHz cannot end in less than 0.2 s.
TEST(Limits, RealtimePacesTheEmulatedClock) {
    Process p({"--realtime", "--max-cycles", "4000000", "--stats"}, "", true);
    const Result r = p.finish(60, false);
    EXPECT_EQ(124, r.status) << r.err;
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_GE(st.seconds, 0.19);
}

// At 1 Hz one instruction is seconds of emulated time: the pacing must
// still end the run at the timeout.
TEST(Limits, TimeoutEndsAPacedRunOnASlowClock) {
    const auto t0 = std::chrono::steady_clock::now();
    Process p({"--realtime", "--clock", "1", "--timeout", "1"}, "", true);
    const Result r = p.finish(60, false);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_LT(took, 30);
}

// Firmware reads --clock from the host control port: whole Hz, lowest byte
// first, at least 1, and FFFFFFFF for a clock that does not fit 32 bits;
// writes change nothing.
TEST(Limits, FirmwareReadsTheClock) {
    const struct {
        const char *clock;  // nullptr: the default
        const char *bytes;
    } rows[] = {
        {nullptr, "00 2D 31 01"},       // 20 MHz
        {"1", "01 00 00 00"},           //
        {"1.4", "01 00 00 00"},         // rounded down to the least clock
        {"7372800.4", "00 80 70 00"},   // rounded to the nearest Hz
        {"32768", "00 80 00 00"},       //
        {"4294967295", "FF FF FF FF"},  // the largest that fits
        {"1e10", "FF FF FF FF"},        // and any above
    };
    for (const auto &row : rows) {
        std::vector<std::string> args;
        if (row.clock) args = {"--clock", row.clock};
        args.push_back(test_program("clock.bin"));
        const Result r = run(args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ(std::string(row.bytes) + " \r\n", r.out) << (row.clock ? row.clock : "default");
    }
}

// The trace reads the code without disturbing the run: from flash with
// wait states, the same instructions in the same cycles with it as without.
TEST(Reports, TraceLeavesTheTimingAlone) {
    const std::string file = temp_path("timing.trace");
    for (const char *bus : {"--no-realtime", "--strict-bus"}) {
        const Result plain = run({bus, "--stats", "--max-cycles", "300", EZ80_HELLO_BIN});
        const Result traced = run({bus, "--stats", "--max-cycles", "300", "--trace=" + file, EZ80_HELLO_BIN});
        const Stats a = stats_of(plain.err), b = stats_of(traced.err);
        ASSERT_TRUE(a.found && b.found) << plain.err << traced.err;
        EXPECT_EQ(a.instructions, b.instructions) << bus;
        EXPECT_EQ(a.cycles, b.cycles) << bus;
    }
}

// One trace line per instruction: address, disassembly, registers. hello
// starts in Z80 mode and jumps into ADL mode at once.
TEST(Reports, TraceShowsEachInstruction) {
    const std::string file = temp_path("hello.trace");
    const Result r = run({"--stats", "--trace=" + file, EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Hello, world!\r\n", r.out);
    std::vector<std::string> lines;
    std::istringstream trace(read_file(file));
    for (std::string line; std::getline(trace, line);) lines.push_back(line);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    EXPECT_EQ(st.instructions, lines.size());
    ASSERT_GE(lines.size(), 4u);
    const std::regex format(
        "[0-9A-F]{6}  \\S.{25} AF=[0-9A-F]{4} BC=[0-9A-F]{6} .* MB=[0-9A-F]{2} "
        "(Z80|ADL)");
    for (const std::string &line : lines) EXPECT_TRUE(std::regex_search(line, format)) << line;
    EXPECT_EQ(0u, lines[0].rfind("000000  di  ", 0)) << lines[0];
    EXPECT_EQ(0u, lines[1].rfind("000001  jp.lil 0x0006  ", 0)) << lines[1];
    EXPECT_NE(npos, lines[1].find(" Z80")) << lines[1];
    EXPECT_EQ(0u, lines[2].rfind("000006  ld sp,0xffffff  ", 0)) << lines[2];
    EXPECT_NE(npos, lines[2].find(" ADL")) << lines[2];
    EXPECT_EQ(0u, lines.back().rfind("000025  halt  ", 0)) << lines.back();

    // Without a file, on standard error.
    const Result e = run({"--trace", EZ80_HELLO_BIN});
    EXPECT_EQ(0, e.status);
    EXPECT_EQ("Hello, world!\r\n", e.out);
    EXPECT_EQ(0u, e.err.rfind("000000  di  ", 0)) << e.err.substr(0, 200);
    EXPECT_NE(npos, e.err.find("\n000001  jp.lil 0x0006  "));
}

// GPIO output changes only, as they happen; a write that drives the same
// levels again is not reported.
TEST(Reports, GpioTraceReportsOutputChanges) {
    const Result r = run({"--gpio-trace", "--quiet"}, "gpio c 0 81\ngpio c 0 81\ngpio c f0 ff\ngpio d 0 0\n");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("[gpio] port C outputs 0x81\n[gpio] port C outputs 0x0F\n", r.err);
    const Result quiet = run({"--quiet"}, "gpio c 0 81\n");
    EXPECT_EQ("", quiet.err);
}

// ---------------------------------------------------------------- debugger

// A session at the prompt on the debugee: a breakpoint at a symbol, next
// over a call in Z80 and in ADL mode, watchpoints on a UART register and a
// RAM variable with the values before and after, finish, and a register
// set at a breakpoint that changes what the program prints.
TEST(Debugger, SessionAtThePrompt) {
    Terminal t({"--debug", "--symbols", test_program("debugee.sym"), test_program("debugee.bin")});
    ASSERT_TRUE(t.expect("(ez80) ")) << t.screen;
    EXPECT_EQ("breakpoint 1 at 00000A (z80_call)\r\n", t.command("break z80_call"));
    EXPECT_EQ("watchpoint 2: io 00C3:1 w\r\n", t.command("watch io C3 w"));
    std::string a = t.command("continue");
    EXPECT_NE(npos, a.find("breakpoint 1 at 00000A (z80_call)\r\n=> 00000A <z80_call>")) << a;
    a = t.command("next");  // Z80 mode: over the call, to the instruction after it
    EXPECT_EQ(0u, a.find("=> 00000D <z80_after> ")) << a;
    a = t.command("regs");
    EXPECT_NE(npos, a.find("PC=00000D (z80_after)  Z80")) << a;
    EXPECT_NE(npos, a.find("AF=04")) << a;  // the routine doubled A
    a = t.command("continue");
    EXPECT_EQ(0u, a.find("watchpoint 2: io write 00C3: 00 -> 03\r\n")) << a;
    t.command("break loop");
    a = t.command("continue");
    EXPECT_NE(npos, a.find("start\r")) << a;  // the console's line, then the stop
    EXPECT_NE(npos, a.find("breakpoint 3 at 00002D (loop)\r\n")) << a;
    a = t.command("next");  // ADL mode
    EXPECT_EQ(0u, a.find("=> 000031 <after_bump> ")) << a;
    EXPECT_EQ("deleted 3\r\n", t.command("delete 3"));
    EXPECT_EQ("watchpoint 4: 400000 (counter):1 w\r\n", t.command("watch counter w"));
    a = t.command("continue");
    EXPECT_EQ(0u, a.find("watchpoint 4: write 400000 (counter): 01 -> 02\r\n")) << a;
    t.command("delete");
    t.command("break bump");
    a = t.command("continue");
    EXPECT_EQ(0u, a.find("breakpoint 5 at 00004B (bump)\r\n")) << a;
    a = t.command("finish");
    EXPECT_EQ(0u, a.find("=> 000031 <after_bump> ")) << a;
    a = t.command("x counter 1");
    EXPECT_EQ(0u, a.find("400000  03 ")) << a;
    t.command("delete");
    t.command("break decide");
    t.command("continue");
    EXPECT_EQ("a = 05\r\n", t.command("set a 5"));
    t.type("continue\r");
    EXPECT_EQ(0, t.finish());
    EXPECT_NE(npos, t.screen.find("start\r")) << t.screen;
    EXPECT_NE(npos, t.screen.find("bad\r")) << t.screen;
    EXPECT_EQ(npos, t.screen.find("good")) << t.screen;
    EXPECT_NE(npos, t.screen.find("ez80run: stopped: HALT with interrupts disabled")) << t.screen;
}

// On a terminal the escape key opens the prompt; what was typed before it
// and after continue all reaches the firmware. Bad commands get a message
// and the prompt back, and the run goes on unharmed; quit ends it with
// its code.
TEST(Debugger, EscapeKeyOpensThePromptAndContinueResumes) {
    const std::string bad_nm = temp_path("bad.sym");
    write_file(bad_nm, "00000000 t start\nnot nm output\n");
    Terminal t({"--symbols", EZ80_FIRMWARE_DIR "/monitor.sym"});
    ASSERT_TRUE(t.expect("> ")) << t.screen;
    t.type("poke 40000");
    ASSERT_TRUE(t.expect("poke 40000"));
    t.type("\x1d");
    ASSERT_TRUE(t.expect("stopped by Ctrl-] at PC ")) << t.screen;
    t.answer();
    const struct {
        std::string command, answer;
    } bad[] = {
        {"frobnicate", "unknown command 'frobnicate' (help lists the commands)\r\n"},
        {"break nosuch", "no symbol 'nosuch', and not a hex address\r\n"},
        {"break 1000000", "address 1000000 is out of range (at most FFFFFF)\r\n"},
        {"x", "usage: x ADDR [LEN]\r\n"},
        {"set q 1", "unknown register 'q' (help lists them)\r\n"},
        {"set a 100", "a 100 is out of range (at most FF)\r\n"},
        {"step 0", "bad count '0': expected a positive decimal number\r\n"},
        {"watch 400000 x", "bad access 'x': expected r, w or rw\r\n"},
        {"delete 9", "no breakpoint or watchpoint 9\r\n"},
        {"symbols " + bad_nm, bad_nm + ": line 2: 'not nm output' (expected nm output: ADDRESS TYPE NAME)\r\n"},
        {"quit 300", "bad exit status '300': expected 0-255\r\n"},
    };
    for (const auto &row : bad) EXPECT_EQ(row.answer, t.command(row.command)) << row.command;
    // The symbols are still the monitor's.
    EXPECT_EQ(0u, t.command("dis main_loop 1").find("   ")) << t.screen;
    t.type("continue\r");
    t.type("0 41\r");
    ASSERT_TRUE(t.expect("400000: 41")) << t.screen;
    ASSERT_TRUE(t.expect("> "));
    t.type("\x1d");
    ASSERT_TRUE(t.expect("(ez80) "));
    t.type("quit 5\r");
    EXPECT_EQ(5, t.finish());
    EXPECT_NE(npos, t.screen.find("ez80run: stopped: quit at PC ")) << t.screen;
}

// Headless, as CI runs it: a self-test that fails exits with its own code
// through the host control port; a script stops it at a label, dumps its
// result and quits with a code of its own; a hung one ends at --timeout.
TEST(Debugger, ScriptedRunsForCi) {
    const std::string bin = test_program("selftest.bin"), sym = test_program("selftest.sym");
    Result r = run({bin});
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_EQ(0u, r.err.find("T\n")) << r.err;  // the debug port, at once
    EXPECT_EQ("exit 3 through the host control port", stop_reason(r.err)) << r.err;

    const std::string script = temp_path("ci.script"), log = temp_path("ci.log");
    write_file(script, "# stop at the check\nbreak summed\ncontinue\nx result 4\ncycles\nio 70\nquit 9\n");
    r = run({"--symbols", sym, "--script", script, "--script-log", log, bin});
    EXPECT_EQ(9, r.status) << r.err;
    const std::string out = read_file(log);
    EXPECT_NE(npos, out.find("(ez80) break summed\nbreakpoint 1 at ")) << out;
    EXPECT_NE(npos, out.find("\n=> ")) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\n400000  0B ([0-9A-F]{2}) ([0-9A-F]{2}) ([0-9A-F]{2}) ")))
        << out;
    const unsigned latched = unsigned(std::stoul(m[3].str() + m[2].str() + m[1].str(), nullptr, 16));
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\ncycles: ([0-9]+) "))) << out;
    EXPECT_GT(latched, 100u);
    EXPECT_LT(latched, std::stoul(m[1]));  // latched before the breakpoint
    EXPECT_NE(npos, out.find("io 0070: 45\n")) << out;
    EXPECT_EQ("quit", stop_reason(r.err)) << r.err;

    Process hung({"--timeout", "0.5", test_program("selftest_hang.bin")}, "", true);
    r = hung.finish(60, false);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--timeout 0.5 s", stop_reason(r.err)) << r.err;
}

// The commands that look at and change the machine, from a script: each
// answer as the log shows it.
TEST(Debugger, ScriptedCommandsInspectAndChange) {
    const struct {
        std::string command, answer;
    } rows[] = {
        {"break main", "breakpoint 1 at 000017 (main)"},
        {"continue", "breakpoint 1 at 000017 (main)\n=> 000017 <main> "},
        {"write 400100 12 34", "wrote 2 bytes at 400100"},
        {"x 400100 2", "400100  12 34 "},
        {"io C7 5A", "io 00C7 <- 5A"},  // UART0's scratch register
        {"io C7", "io 00C7: 5A"},
        {"set bc 123456", "bc = 123456"},
        {"step 2", "=> 00001D <main+0x6> "},
        {"regs", "PC=00001D (main+0x6)  ADL MADL=0 MBASE=00\nAF=03"},
        {"tbreak puts", "temporary breakpoint 2 at 000055 (puts)"},
        {"continue", "breakpoint 2 at 000055 (puts)"},
        {"info break", "Num  Type        Where\n1    breakpoint  000017 (main)\n(ez80)"},
        {"trace on", "trace on"},
        {"step", "=> 000056 <puts+0x1> "},
        {"trace off", "trace off"},
        {"dis z80_double 2",
         "   000015 <z80_double>        87                 add a,a\n"
         "   000016 <z80_double+0x1>    C9                 ret\n"},
        {"reset", "reset: PC 000000"},
        {"cycles", "cycles: "},
        {"delete 1", "deleted 1"},
        {"break bump", "breakpoint 3 at 00004B (bump)"},
        {"continue 2", "breakpoint 3 at 00004B (bump)"},  // the second call
        {"x counter 1", "400000  01 "},
        {"delete", ""},
        {"until decide", "stopped at 000039 (decide)"},
        {"quit", ""},
    };
    std::string script;
    for (const auto &row : rows) script += row.command + "\n";
    const std::string file = temp_path("inspect.script"), log = temp_path("inspect.log");
    write_file(file, script);
    const Result r = run(
        {"--symbols", test_program("debugee.sym"), "--script", file, "--script-log", log, test_program("debugee.bin")});
    EXPECT_EQ(0, r.status) << r.err;
    const std::string out = read_file(log);
    for (const auto &row : rows)
        EXPECT_NE(npos, out.find("(ez80) " + row.command + "\n" + row.answer)) << row.command << "\n" << out;
    EXPECT_EQ(0u, r.err.find("000055  ld a,(hl)  ")) << r.err;  // the traced step
    EXPECT_EQ(npos, r.err.find("000056  or a,a")) << r.err;     // and no more
}

// Bad input before the run is refused as any bad input: a malformed nm
// file, a script that is not there.
TEST(Debugger, BadSymbolsAndScriptsAreRefused) {
    const std::string bad = temp_path("odd.sym");
    write_file(bad, "00000000 t start\n0000000G t odd\n");
    Result r = run({"--symbols", bad, EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + bad + ": line 2: bad address '0000000G' (expected nm output: ADDRESS TYPE NAME)\n", r.err);
    r = run({"--script", temp_path("none.script"), EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + temp_path("none.script") + ": No such file or directory\n", r.err);
}

// The trace and the stop line show where the PC is by symbol.
TEST(Debugger, SymbolsInTheTraceAndTheStopLine) {
    const Result r = run({"--symbols", EZ80_FIRMWARE_DIR "/hello.sym", "--trace", EZ80_HELLO_BIN});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(npos, r.err.find("  <main>\n")) << r.err.substr(0, 400);
    EXPECT_NE(npos, r.err.find("ez80run: stopped: HALT with interrupts disabled at PC 000026 (message)")) << r.err;
}

// ---------------------------------------------------------------- host lines and idling

// With standard output and error one file, ez80run's lines follow the
// console output they come after, each on a line of its own.
TEST(Reports, HostLinesFollowTheConsoleOnFreshLines) {
    const auto merged = [] { dup2(1, 2); };
    Result r = run({"--gpio-trace"}, "gpio c 0 81\n", 60, merged);
    const size_t echo = r.out.find("gpio c 0 81\r\n"), notice = r.out.find("[gpio] port C outputs 0x81\n");
    ASSERT_NE(npos, echo) << r.out;
    ASSERT_NE(npos, notice) << r.out;
    EXPECT_LT(echo, notice) << r.out;
    EXPECT_NE(npos, r.out.find("> \nez80run: stopped: end of input")) << r.out;

    Process p({"--max-cycles", "1000000"}, "", true, merged);
    r = p.finish(60, false);
    EXPECT_EQ(0u, r.out.find(std::string(kBanner) + "> \nez80run: stopped: --max-cycles 1000000 at PC ")) << r.out;
}

// Halted time passes in chunks that end where the timers tick; stepping
// takes the same time cycle by cycle. Timers of three speeds, one of
// which stops while the CPU waits: the same interrupts on the same cycles,
// so the same count latched at the end and the same timer state.
TEST(Idle, HaltedTimeInChunksIsCycleExact) {
    const std::string bin = test_program("idle.bin"), script = temp_path("every-cycle.script");
    write_file(script, "step 100000000\n");
    std::vector<Result> results;
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, {"--script", script, "--script-log", "/dev/null"}}) {
        std::vector<std::string> args = {"--stats", "--no-realtime"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(bin);
        Process p(args, "", true);  // the input stays open: the CPU idles
        results.push_back(p.finish(60, false));
        EXPECT_EQ(0, results.back().status) << results.back().err;
    }
    EXPECT_TRUE(std::regex_match(results[0].out, std::regex("([0-9A-F]{2} ){6}\r\n"))) << results[0].out;
    EXPECT_EQ(results[0].out, results[1].out);
    const Stats chunked = stats_of(results[0].err), stepped = stats_of(results[1].err);
    ASSERT_TRUE(chunked.found && stepped.found) << results[0].err << results[1].err;
    EXPECT_EQ(stepped.cycles, chunked.cycles);
    EXPECT_EQ(stepped.halted, chunked.halted);
    EXPECT_GT(chunked.halted, 100000u);
}

// The monitor waiting at its prompt on a terminal, paced to real time:
// halted until the next tick, it costs next to no CPU. SIGTERM then ends
// the run in order: statistics, the stop line, 128 + 15.
TEST(Idle, AWaitingMonitorSleeps) {
    Terminal t({"--stats"});
    ASSERT_TRUE(t.expect("> ")) << t.screen;
    // The CPU time of the 2 s of waiting alone, start-up left out.
    const auto cpu_seconds = [&] {
        std::istringstream stat(read_file("/proc/" + std::to_string(t.pid()) + "/stat"));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 15 && stat >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
        return ticks / double(sysconf(_SC_CLK_TCK));
    };
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(t.pid(), SIGTERM);
    EXPECT_EQ(128 + SIGTERM, t.finish(60));
    // Spinning through the halted cycles took about a fifth of a core;
    // under an instruction-set emulator everything costs several times more.
    EXPECT_LT(cpu, wall * (*EZ80RUN_EMULATOR ? 0.5 : 0.1)) << "wall " << wall;
    const size_t stats = t.screen.find("ez80run: "), stop = t.screen.find("ez80run: stopped: SIGTERM at PC ");
    EXPECT_NE(npos, t.screen.find(" halted) in ")) << t.screen;
    EXPECT_NE(npos, stop) << t.screen;
    EXPECT_LT(stats, stop);
}

// ---------------------------------------------------------------- CP/M

// A CP/M run takes the limits, the trace and the statistics.
TEST(Cpm, LimitsTraceAndStatsApply) {
    const std::string hello = temp_path("hello.com"), loop = temp_path("loop.com"), trace = temp_path("cpm.trace");
    // ld c,9; ld de,msg; call 5; jp 0; msg: "hi$"
    write_file(hello, std::string("\x0E\x09\x11\x0B\x01\xCD\x05\x00\xC3\x00\x00hi$", 14));
    write_file(loop, "\x18\xFE");  // jr $
    Result r = run({"--cpm", hello, "--trace=" + trace, "--stats"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("hi", r.out);
    const Stats st = stats_of(r.err);
    ASSERT_TRUE(st.found) << r.err;
    std::istringstream lines(read_file(trace));
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(0u, first.rfind("000100  ld c,0x09  ", 0)) << first;

    r = run({"--cpm", loop, "--max-cycles", "1000", "--stats"});
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_EQ("--max-cycles 1000", stop_reason(r.err)) << r.err;
    EXPECT_LT(stats_of(r.err).cycles, 1100u) << r.err;
    r = run({"--cpm", loop, "--timeout", "0.5", "--stats"}, "", 30);
    EXPECT_EQ(124, r.status) << r.err;
    EXPECT_GE(stats_of(r.err).seconds, 0.5) << r.err;

    r = run({"--cpm", hello, "--trace=" + hello});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + hello + ": the trace would overwrite the CP/M program\n", r.err);
}

// The plain step leaves the instruction count to the core's fetch counter;
// a traced run counts every step itself. Suffixes, prefixes and block
// repeats (fetchwin), interrupts out of HALT (idle), and the debugger's
// breakpoint step: the same count every way, one trace line each.
TEST(Reports, InstructionCountIsTheSameEveryWay) {
    for (const char *name : {"fetchwin.bin", "idle.bin"}) {
        const std::string bin = test_program(name), trace = temp_path(std::string(name) + ".trace"),
                          script = temp_path("break-nowhere.script");
        write_file(script, "break 0xFFFFF0\ncontinue\n");
        std::vector<uint64_t> counts;
        for (const std::vector<std::string> &extra : {std::vector<std::string>{},
                                                      {"--strict-bus"},
                                                      {"--trace=" + trace},
                                                      {"--script", script, "--script-log", "/dev/null"}}) {
            std::vector<std::string> args = {"--stats", "--no-realtime", "--uart0", "none"};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(bin);
            const Result r = run(args);
            const Stats st = stats_of(r.err);
            ASSERT_TRUE(st.found) << name << " " << r.err;
            counts.push_back(st.instructions);
        }
        std::istringstream lines(read_file(trace));
        uint64_t traced = 0;
        for (std::string line; std::getline(lines, line);) ++traced;
        EXPECT_GT(traced, 100u) << name;
        for (uint64_t n : counts) EXPECT_EQ(traced, n) << name;
    }
}

// A test program's result lines and its illegal instructions: the run stops
// after --max-tests lines, and a trap is skipped unless --stop-on-trap.
TEST(Cpm, ResultLinesAndTraps) {
    const std::string tests = temp_path("tests.com"), trap = temp_path("trap.com");
    // Prints "a OK" CR LF twice, then jumps to 0.
    write_file(tests, std::string("\x0E\x09\x11\x0E\x01\xCD\x05\x00\xCD\x05\x00\xC3\x00\x00"
                                  "a OK\r\n$",
                                  21));
    // sll b (CB 30, illegal on the eZ80), then prints "after".
    write_file(trap, std::string("\xCB\x30\x0E\x09\x11\x0D\x01\xCD\x05\x00\xC3\x00\x00"
                                 "after$",
                                 19));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, reason;
    } cases[] = {
        {{"--cpm", tests}, 0, "a OK\r\na OK\r\n", "the program's end"},
        {{"--cpm", tests, "--max-tests", "1"}, 0, "a OK\r\n", "--max-tests"},
        {{"--cpm", trap}, 0, "after", "the program's end"},
        {{"--cpm", trap, "--stop-on-trap"}, 1, "", "an illegal instruction (--stop-on-trap)"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(c.status, r.status) << c.args.back() << r.err;
        EXPECT_EQ(c.out, r.out) << c.args.back();
        EXPECT_EQ(c.reason, stop_reason(r.err)) << c.args.back() << r.err;
    }
    EXPECT_NE(npos, run({"--cpm", trap}).err.find("1 illegal instructions trapped and skipped"));
}

TEST(Cpm, PreliminaryZ80TestsPass) {
    if (!exists(Z80_PRELIM_COM))
        GTEST_SKIP() << "prelim.com not found in the Z80 exerciser folder (CMake's EZ80_Z80_TESTDATA; "
                        "see README.md): '"
                     << Z80_PRELIM_COM << "'";
    const Result r = run({"--cpm", Z80_PRELIM_COM});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Preliminary tests complete", r.out);
}

}  // namespace
