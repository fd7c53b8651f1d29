// Each kind of serial line at work: UART0 and UART1 on TCP, listening and
// connecting, on a file, on none, on standard input and output, and on a
// pseudo-terminal with a terminal program; two monitors, and two boards
// exchanging 64 KB each way, linked UART1 to UART1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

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

}  // namespace
