// ez80run on a terminal: a pseudo-terminal stands in for the user's. While
// the firmware runs the terminal is raw (keys reach the firmware unechoed
// and unchanged, Ctrl-C included); the escape key opens the debugger's
// prompt, whose quit ends the run; at exit, and when a signal (a crash
// included) ends it, the terminal's modes are back as they were and the
// temporary flash image is gone.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <utmp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

// A directory of the test's own, for TMPDIR: the temporary flash image
// lands there.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/ez80run-term-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        for (const std::string &f : files()) unlink((path + "/" + f).c_str());
        rmdir(path.c_str());
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
};

// The modes a terminal starts with: cooked, echoing, signals on.
termios cooked() {
    termios t{};
    t.c_iflag = ICRNL | IXON | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_cflag = CS8 | CREAD;
    t.c_cc[VINTR] = 3;
    t.c_cc[VQUIT] = 28;
    t.c_cc[VERASE] = 127;
    t.c_cc[VEOF] = 4;
    t.c_cc[VMIN] = 1;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

bool same_modes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string modes(const termios &t) {
    char buf[96];
    snprintf(buf, sizeof buf, "iflag %o oflag %o lflag %o cflag %o", unsigned(t.c_iflag), unsigned(t.c_oflag),
             unsigned(t.c_lflag), unsigned(t.c_cflag));
    return buf;
}

// ez80run (the bundled monitor) with a pseudo-terminal as its controlling
// terminal, standard input, output and error.
class OnTerminal {
public:
    // `env`: NAME=VALUE settings for the program.
    explicit OnTerminal(const std::string &tmpdir, const std::vector<std::string> &env = {}) {
        termios t = cooked();
        int slave;
        if (openpty(&master_, &slave, nullptr, &t, nullptr) != 0) return;
        tcgetattr(master_, &before);
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (login_tty(slave) != 0) _exit(126);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            for (const std::string &e : env) putenv(strdup(e.c_str()));
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            ez80test::exec_ez80run({});
        }
        close(slave);
    }
    ~OnTerminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads the terminal until `text` has appeared (after `from`), or time
    // runs out.
    bool wait_for(const std::string &text, size_t from = 0, double timeout = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (out.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until || !read_some(100)) return false;
        }
        return true;
    }

    void type(const std::string &keys) {
        for (char c : keys) {  // one key at a time, as typed
            if (write(master_, &c, 1) != 1) return;
            usleep(2000);
        }
    }

    termios modes_now() const {
        termios t{};
        tcgetattr(master_, &t);  // a pty master reports its terminal's modes
        return t;
    }

    // Waits for the end of the program: its exit status, 128 + the signal
    // that ended it, or -1 if it is still running after `timeout`.
    int finish(double timeout = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (status_ < 0 && std::chrono::steady_clock::now() < until) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else
                read_some(20);
        }
        return status_;
    }

    bool running() {
        int st;
        return status_ < 0 && waitpid(pid_, &st, WNOHANG) == 0;
    }

    pid_t pid() const { return pid_; }
    std::string out;
    termios before{};  // the modes before the program started

private:
    bool read_some(int ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, ms) < 0) return false;
        if (!(p.revents & (POLLIN | POLLHUP))) return true;
        char buf[1024];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;  // EIO: the terminal's last user has gone
        out.append(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
};

// Output reaches the terminal as the firmware sends it: its CR LF arrives
// as CR LF.
constexpr char kPrompt[] = "type help for the commands\r\n> ";

// Starts the monitor and checks that the run holds the terminal raw, with
// the flash image in the temporary directory.
void start_raw(OnTerminal &t, const TempDir &dir) {
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(kPrompt)) << t.out;
    EXPECT_NE(std::string::npos, t.out.find("ez80run: Ctrl-] opens the debugger's prompt")) << t.out;
    const termios raw = t.modes_now();
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) << modes(raw);
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | ISTRIP)) << modes(raw);
    EXPECT_FALSE(raw.c_oflag & OPOST) << modes(raw);
    EXPECT_EQ(1, raw.c_cc[VMIN]);
    ASSERT_EQ(1u, dir.files().size());
    EXPECT_EQ(0u, dir.files()[0].rfind("ez80run-flash-", 0)) << dir.files()[0];
}

TEST(Terminal, RawWhileRunningRestoredAfterQuittingFromThePrompt) {
    TempDir dir;
    OnTerminal t(dir.path);
    start_raw(t, dir);
    if (HasFatalFailure()) return;

    // A CR ends the line as typed (no translation); the terminal echoes
    // nothing itself, the firmware echoes each key once.
    size_t mark = t.out.size();
    t.type("spi A5\r");
    ASSERT_TRUE(t.wait_for("sent A5, received A5", mark)) << t.out.substr(mark);
    EXPECT_EQ(t.out.find("spi A5", mark), t.out.rfind("spi A5")) << t.out.substr(mark);

    // Ctrl-C is a key for the firmware, which drops the line; ez80run runs
    // on.
    mark = t.out.size();
    t.type("spi 12\x03");
    ASSERT_TRUE(t.wait_for("^C", mark)) << t.out.substr(mark);
    ASSERT_TRUE(t.wait_for("> ", mark)) << t.out.substr(mark);
    EXPECT_TRUE(t.running());
    EXPECT_EQ(std::string::npos, t.out.find("sent 12", mark));

    // The escape key opens the debugger's prompt; quit there ends the run.
    mark = t.out.size();
    t.type("\x1D");
    ASSERT_TRUE(t.wait_for("(ez80) ", mark)) << t.out.substr(mark);
    t.type("quit\r");
    EXPECT_EQ(0, t.finish()) << t.out;
    EXPECT_TRUE(same_modes(t.before, t.modes_now())) << modes(t.before) << " / " << modes(t.modes_now());
    EXPECT_TRUE(dir.files().empty());
}

class Signal : public ::testing::TestWithParam<int> {};

bool is_crash(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT; }

// A crash too: the program dies of the signal, but only once the terminal
// is back and the image gone. (A sanitizer, which would report the crash
// and exit, is told to leave these signals alone.)
TEST_P(Signal, EndsTheRunAndRestoresTheTerminal) {
    TempDir dir;
    std::vector<std::string> env;
    if (is_crash(GetParam())) {
        const char *before = getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (before ? before : "") +
                      ":handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0");
    }
    OnTerminal t(dir.path, env);
    start_raw(t, dir);
    if (HasFatalFailure()) return;

    kill(t.pid(), GetParam());
    EXPECT_EQ(128 + GetParam(), t.finish()) << t.out;
    EXPECT_TRUE(same_modes(t.before, t.modes_now())) << modes(t.before) << " / " << modes(t.modes_now());
    EXPECT_TRUE(dir.files().empty());
}

INSTANTIATE_TEST_SUITE_P(Ez80run, Signal, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto &info) {
    return std::string(info.param == SIGTERM ? "SIGTERM" : info.param == SIGINT ? "SIGINT" : "SIGHUP");
});
INSTANTIATE_TEST_SUITE_P(Crash, Signal, ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
