// ez80run's serial lines as their far ends see them: every byte the
// firmware sends arrives, however slow the reader, and none piles up
// without bound; a line that cannot take its bytes is named and the run
// ends with status 1; a TCP client that half-closes or leaves, a terminal
// program that flushes the pty as it opens it, and a terminal on the
// console each get what was sent, as it was sent.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using namespace ez80test;
using Clock = std::chrono::steady_clock;

constexpr std::string::size_type npos = std::string::npos;
const char kBanner[] = "\r\neZ80 monitor\r\ntype help for the commands\r\n";

const std::string kStream = std::string(EZ80_TEST_PROGRAMS) + "/stream.bin";

// stream.s's modes (--gpio B=NN).
std::string mode(unsigned levels) {
    char text[16];
    snprintf(text, sizeof text, "B=%02X", levels);
    return text;
}

// What stream.s sends for `blocks` x 64 KB.
std::string stream_bytes(unsigned blocks) {
    std::string s(size_t(blocks) << 16, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char((i ^ (i >> 8) ^ (i >> 16)) & 0xFF);
    return s;
}

// 2 MB, or less where ez80run is slower (under an emulator, or the
// sanitizers).
unsigned burst_blocks() { return EZ80RUN_SLOW ? 4 : 32; }

// Where the first difference lies, for messages.
std::string first_difference(const std::string &want, const std::string &got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    return "got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " bytes, the first " +
           std::to_string(i) + " right";
}

// A directory of the test's own, for TMPDIR: ez80run's temporary flash
// image lands there, and must be gone at the end.
std::string fresh_dir(const std::string &name) {
    const std::string dir = temp_path(name);
    mkdir(dir.c_str(), 0700);
    return dir;
}

bool is_empty_dir(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    int entries = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ++entries;
    closedir(d);
    return entries == 0;
}

// ez80run with its standard output and error on pipes of the test's;
// standard input is /dev/null. `reader` gets the read end of standard
// output, reads what it likes and closes it (or leaves that to this);
// standard error is read meanwhile.
Result run_with_reader(const std::vector<std::string> &args, const std::function<void()> &setup,
                       const std::function<void(int out, Result &r)> &reader) {
    int out[2], err[2];
    if (pipe(out) || pipe(err)) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
        // As a shell starts it: a write to a pipe with no reader, or past
        // the file size limit, would kill it.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        if (setup) setup();
        exec_ez80run(args);
    }
    close(out[1]);
    close(err[1]);
    Result r;
    std::thread errors([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
    });
    reader(out[0], r);
    char buf[65536];
    ssize_t n;
    if (fcntl(out[0], F_GETFD) != -1)
        while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(out[0]);
    errors.join();
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// ---------------------------------------------------------------- nothing lost

// Firmware that sends a burst and halts at once: all of it arrives, on a
// pipe read as it comes, on one whose reader takes its time (the firmware
// waits for it meanwhile, polling LSR or halted until its interrupt), and
// in a file. ez80run ends only then.
struct Burst {
    const char *name;
    double pause;  // before the pipe's reader starts; < 0: to a file
    bool interrupts = false;
};

void PrintTo(const Burst &b, std::ostream *os) { *os << b.name; }

class Bursts : public ::testing::TestWithParam<Burst> {};

TEST_P(Bursts, ArriveWhole) {
    const unsigned blocks = burst_blocks();
    const std::string want = stream_bytes(blocks), file = temp_path(std::string(GetParam().name) + ".out");
    const double pause = GetParam().pause;
    std::vector<std::string> args = {"--gpio", mode(GetParam().interrupts ? 0xC0 | blocks : blocks), kStream};
    if (pause < 0) args.insert(args.begin(), {"--uart0", "file:" + file});
    const Result r = run_with_reader(args, {}, [pause](int, Result &) {
        if (pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    });
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("HALT with interrupts disabled", stop_reason(r.err)) << r.err;
    const std::string got = pause < 0 ? read_file(file) : r.out;
    EXPECT_TRUE(want == got) << first_difference(want, got);
}

INSTANTIATE_TEST_SUITE_P(Output, Bursts,
                         ::testing::Values(Burst{"ToAPipeReadAsItComes", 0}, Burst{"ToAPipeReadLater", 0.5},
                                           Burst{"ToAPipeReadLaterFromAnInterrupt", 0.5, true}, Burst{"ToAFile", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Port 71 and the console in one pipe: in the order the firmware wrote
// them.
TEST(Output, DebugPortKeepsItsPlaceAmongTheConsoleBytes) {
    const Result r = run({"--quiet", "--gpio", mode(0x80), kStream}, "", 60, [] { dup2(1, 2); });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("1a2b3\r\n", r.out);
}

// ---------------------------------------------------------------- write errors

// A line that cannot take what the firmware sends: the run stops, the stop
// line comes, then a line naming the output and what went wrong; status
// 1; the temporary flash image is gone. A file size limit is an error, not
// a death by SIGXFSZ.
TEST(WriteErrors, AreNamedAndEndTheRunWithStatus1) {
    const std::string limited = temp_path("limited.out"), chatter = temp_path("chatter.com");
    // ld c,9; ld de,msg; call 5; jr $-8; msg: "hi$": a CP/M program that
    // prints without end.
    write_file(chatter, std::string("\x0E\x09\x11\x0A\x01\xCD\x05\x00\x18\xF6hi$", 13));
    const auto full_output = [] {
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, 1);
        close(full);
    };
    const std::vector<std::string> burst = {"--gpio", "B=06", kStream};
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::function<void()> setup;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"standard output on a full device", burst, full_output, "standard output: No space left on device"},
        {"a file: line on a full device",
         {"--uart0", "file:/dev/full", "--gpio", "B=06", kStream},
         {},
         "/dev/full: No space left on device"},
        {"a file: line at the file size limit",
         {"--uart0", "file:" + limited, "--gpio", "B=06", kStream},
         [] {
             const rlimit lim = {300000, 300000};  // above the flash image's 256 KB
             setrlimit(RLIMIT_FSIZE, &lim);
         },
         limited + ": File too large"},
        {"a CP/M program's output on a full device",
         {"--cpm", chatter, "--timeout", "3"},
         full_output,
         "standard output: No space left on device"},
    };
    for (const Case &c : cases) {
        const std::string dir = fresh_dir(std::string("write-errors-") + std::to_string(&c - cases.data()));
        const Result r = run(c.args, "", 60, [&] {
            setenv("TMPDIR", dir.c_str(), 1);
            signal(SIGXFSZ, SIG_DFL);
            if (c.setup) c.setup();
        });
        EXPECT_EQ(1, r.status) << c.what << ": " << r.err;
        // The stop line, then the message.
        const std::string last = "ez80run: " + c.message + "\n";
        const size_t at = r.err.size() >= last.size() ? r.err.size() - last.size() : 0;
        EXPECT_EQ(last, r.err.substr(at)) << c.what;
        EXPECT_NE("", stop_reason(r.err.substr(0, at))) << c.what << ": " << r.err;
        EXPECT_TRUE(is_empty_dir(dir)) << c.what;
    }
    EXPECT_EQ(300000u, read_file(limited).size());
}

// `ez80run | head -c 5`: the reader goes; ez80run says so, cleans up and
// ends with status 1 (not SIGPIPE).
TEST(WriteErrors, AReaderThatGoesIsABrokenPipe) {
    const std::string dir = fresh_dir("broken-pipe");
    const Result r = run_with_reader(
        {"--gpio", "B=04", kStream}, [&] { setenv("TMPDIR", dir.c_str(), 1); },
        [](int out, Result &got) {
            char five[5];
            size_t n = 0;
            while (n < 5) {
                const ssize_t k = read(out, five + n, 5 - n);
                if (k <= 0) break;
                n += size_t(k);
            }
            got.out.assign(five, n);
            close(out);
        });
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ(stream_bytes(1).substr(0, 5), r.out);
    const std::string last = "ez80run: standard output: Broken pipe\n";
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(last, r.err.substr(r.err.size() - last.size()));
    EXPECT_EQ("a write error", stop_reason(r.err.substr(0, r.err.size() - last.size()))) << r.err;
    EXPECT_TRUE(is_empty_dir(dir));
}

// A new --flash image that the file size limit cuts short is removed, with
// a message: SIGXFSZ does not kill ez80run half way.
TEST(WriteErrors, ANewFlashImageCutShortIsRemoved) {
    const std::string flash = temp_path("cut.flash");
    const Result r = run({"--flash", flash, EZ80_HELLO_BIN}, "", 60, [] {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit lim = {102400, 102400};
        setrlimit(RLIMIT_FSIZE, &lim);
    });
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("ez80run: " + flash + ": File too large\n", r.err);
    EXPECT_FALSE(exists(flash));
}

// ---------------------------------------------------------------- TCP

int connect_local(int port, int receive_buffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// The listening port ez80run prints.
int await_port(Process &p) {
    const std::regex re("ez80run: UART0 on 127\\.0\\.0\\.1:([0-9]+)\n");
    std::smatch m;
    p.pump_until([&] { return std::regex_search(p.r.err, m, re); }, 30);
    return std::regex_search(p.r.err, m, re) ? std::stoi(m[1]) : -1;
}

// Reads from fd into `got` until `done` says so, the peer ends, or 30 s
// pass, pumping the process meanwhile.
void read_socket(Process &p, int fd, std::string &got, const std::function<bool()> &done) {
    bool ended = false;
    p.pump_until(
        [&] {
            char buf[16384];
            ssize_t n;
            while (!done() && (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, size_t(n));
            if (n == 0) ended = true;
            return ended || done();
        },
        30);
}

// A client that sends its commands and its end of stream (as nc -N does)
// gets the whole answer, and the end of the stream once the run is over.
TEST(Tcp, AHalfClosedClientGetsTheWholeAnswer) {
    Process p({"--uart0", "tcp:0"}, "", true);
    const int port = await_port(p);
    ASSERT_GT(port, 0) << p.r.err;
    const int fd = connect_local(port);
    ASSERT_GE(fd, 0);
    const std::string commands = "spi A5\rexit 3\r";
    ASSERT_EQ(ssize_t(commands.size()), send(fd, commands.data(), commands.size(), 0));
    shutdown(fd, SHUT_WR);
    std::string got;
    read_socket(p, fd, got, [] { return false; });
    close(fd);
    const Result r = p.finish(60, false);
    EXPECT_EQ(3, r.status) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> spi A5\r\nsent A5, received A5\r\n> exit 3\r\n", got);
}

// A client that leaves takes with it only what its own system had taken
// (acknowledged): the next client gets the rest, from the first byte the
// first one did not take.
TEST(Tcp, ALeavingClientLosesNothingToTheNext) {
    Process p({"--uart0", "tcp:0", "--gpio", mode(0x44), kStream}, "", true);
    const int port = await_port(p);
    ASSERT_GT(port, 0) << p.r.err;
    const std::string want = stream_bytes(4);

    // The first client reads 5000 bytes, then no more, so that its window
    // closes; what waits unread in its socket is lost with it.
    const int first = connect_local(port, 4096);
    ASSERT_GE(first, 0);
    std::string got;
    read_socket(p, first, got, [&] { return got.size() >= 5000; });
    ASSERT_GE(got.size(), 5000u);
    int unread = -1, before = -2;
    for (int stable = 0; stable < 3; p.pump_until([] { return false; }, 0.1)) {
        before = unread;
        ioctl(first, FIONREAD, &unread);
        stable = unread == before ? stable + 1 : 0;
    }
    const size_t taken = got.size() + size_t(unread);
    close(first);

    const int second = connect_local(port);
    ASSERT_GE(second, 0);
    std::string rest;
    read_socket(p, second, rest, [&] { return taken + rest.size() >= want.size(); });
    EXPECT_TRUE(want.substr(taken) == rest)
        << "the first client took " << taken << "; the second " << first_difference(want.substr(taken), rest);
    ASSERT_EQ(1, send(second, "x", 1, 0));
    const Result r = p.finish(60, false);
    close(second);
    EXPECT_EQ(0, r.status) << r.err;
}

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return -1;
}

// A client that streams into firmware that never reads: ez80run stops
// reading, so the client's sends wait, and ez80run's memory stays put.
TEST(Tcp, AStreamingClientIsHeldBack) {
    Process p({"--uart0", "tcp:0", "--gpio", mode(0x83), "--timeout", "30", kStream}, "", true);
    const int port = await_port(p);
    ASSERT_GT(port, 0) << p.r.err;
    const int fd = connect_local(port);
    ASSERT_GE(fd, 0);
    const std::vector<char> chunk(65536, 'x');
    long rss[2] = {-1, -1};
    size_t sent = 0;
    const auto start = Clock::now();
    for (int sample = 0; sample < 2;) {
        const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) sent += size_t(n);
        p.pump_until([] { return true; }, 0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds >= (sample ? 1.3 : 0.3)) rss[sample++] = resident_kb(p.pid());
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
    kill(p.pid(), SIGTERM);
    p.finish(30, false);
    ASSERT_GT(rss[0], 0);
    EXPECT_LT(rss[1] - rss[0], 512) << rss[1] - rss[0] << " KB more after 1 s more of streaming; " << sent
                                    << " bytes sent";
}

// ---------------------------------------------------------------- pty

// The pty's path, as ez80run prints it.
std::string await_pty(Process &p) {
    const std::regex re("ez80run: UART0 on (/dev/pts/[0-9]+)\n");
    std::smatch m;
    p.pump_until([&] { return std::regex_search(p.r.err, m, re); }, 30);
    return std::regex_search(p.r.err, m, re) ? m[1].str() : "";
}

// Firmware that sends without end to a pty that no program has opened is
// held once ez80run's 64 KB wait: it has sent no more than that (a dot on
// port 71 for each KB) when the cycles run out.
TEST(Pty, FirmwareWaitsForAProgram) {
    const Result r =
        run({"--uart0", "pty", "--no-realtime", "--max-cycles", "30000000", "--gpio", mode(0x82), kStream});
    EXPECT_EQ(124, r.status) << r.err.substr(0, 500);
    const size_t dots = size_t(std::count(r.err.begin(), r.err.end(), '.'));
    EXPECT_GE(dots, 60u);
    EXPECT_LE(dots, 66u) << "KB sent";
}

// A terminal program flushes the terminal as it sets it up (picocom does):
// the monitor's banner, sent before it came, still reaches it.
TEST(Pty, AProgramThatFlushesAsItOpensGetsTheBanner) {
    Process p({"--uart0", "pty"}, "", true);
    const std::string path = await_pty(p);
    ASSERT_NE("", path) << p.r.err;
    p.pump_until([] { return false; }, 0.2);  // the banner has gone out by now
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSAFLUSH, &t);
    tcflush(fd, TCIOFLUSH);
    // Read as a terminal program reads: ez80run leaves it what it was sent
    // until it has read it.
    std::string got;
    const auto read_pty = [&] {
        char buf[256];
        pollfd pf = {fd, POLLIN, 0};
        while (poll(&pf, 1, 0) > 0) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return;
            got.append(buf, size_t(n));
        }
    };
    p.pump_until(
        [&] {
            read_pty();
            return got.size() >= strlen(kBanner) + 2;
        },
        10);
    EXPECT_EQ(std::string(kBanner) + "> ", got);
    ASSERT_EQ(7, write(fd, "exit 4\r", 7));
    p.pump_until(
        [&] {
            read_pty();
            return p.r.err.find("ez80run: stopped:") != npos;
        },
        30);
    const Result r = p.finish(60, false);
    close(fd);
    EXPECT_EQ(4, r.status) << r.err;
    EXPECT_EQ(std::string(kBanner) + "> exit 4\r\n", got);
}

// ---------------------------------------------------------------- a terminal

// On a terminal the console's bytes arrive as sent: CR LF as CR LF, a lone
// LF as LF; so too when standard input is not the terminal.
TEST(Terminal, BytesArriveAsSent) {
    for (const bool input_too : {true, false}) {
        int master;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            if (!input_too) dup2(open("/dev/null", O_RDONLY), 0);
            exec_ez80run({"--quiet", "--gpio", mode(0x81), kStream});
        }
        ASSERT_GT(pid, 0);
        std::string screen;
        char buf[1024];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, size_t(n));  // EIO at its end
        int st = 0;
        waitpid(pid, &st, 0);
        close(master);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        EXPECT_NE(npos, screen.find("x\r\ny\nz")) << (input_too ? "input too: " : "output only: ") << screen;
    }
}

}  // namespace
