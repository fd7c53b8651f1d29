#include "term.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace ez80run {

namespace {

struct termios saved_termios, raw_termios;
volatile sig_atomic_t raw_active = 0;
// Standard output on a terminal of its own, with the console on it.
struct termios saved_out, raw_out;
volatile sig_atomic_t out_raw_active = 0;
char temp_path[4096];
void (*stop_handler)(int) = nullptr;

void on_fatal_signal(int sig) {
    clean_up();
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction crash_before[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// The handler from before ours takes the signal: at once for a fault, which
// comes again when the instruction runs again; raised anew for a signal
// that was sent (abort's own included).
void on_crash(int sig, siginfo_t *info, void *) {
    clean_up();
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        if (kCrashSignals[i] == sig) sigaction(sig, &crash_before[i], nullptr);
    if (info->si_code <= 0) raise(sig);
}

bool same_terminal(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev;
}

void on_stop_signal(int sig) {
    signal(sig, on_fatal_signal);  // a second one does not wait
    stop_handler(sig);
}

}  // namespace

bool enter_raw_mode(bool signals, bool console) {
    const bool output_here = console && same_terminal(STDIN_FILENO, STDOUT_FILENO);
    if (console && !output_here && isatty(STDOUT_FILENO) && tcgetattr(STDOUT_FILENO, &saved_out) == 0) {
        raw_out = saved_out;
        raw_out.c_oflag &= ~tcflag_t(OPOST);
        if (tcsetattr(STDOUT_FILENO, TCSADRAIN, &raw_out) == 0) out_raw_active = 1;
    }
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return false;
    struct termios raw = saved_termios;
    // Keys go to the firmware as they are typed, unechoed and unchanged
    // (Ctrl-C included).
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN | (signals ? 0 : ISIG));
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    if (output_here) raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    raw_termios = raw;
    raw_active = 1;
    return true;
}

void leave_raw_mode(bool echo) {
    if (out_raw_active) tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_out);
    if (!raw_active) return;
    struct termios cooked = saved_termios;
    if (!echo) cooked.c_lflag &= ~tcflag_t(ECHO | ECHONL);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &cooked);
}

void resume_raw_mode() {
    if (out_raw_active) tcsetattr(STDOUT_FILENO, TCSADRAIN, &raw_out);
    if (raw_active) tcsetattr(STDIN_FILENO, TCSADRAIN, &raw_termios);
}

void clean_up() {
    if (out_raw_active) {
        tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_out);
        out_raw_active = 0;
    }
    if (raw_active) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        raw_active = 0;
    }
    if (temp_path[0]) {
        unlink(temp_path);
        temp_path[0] = 0;
    }
}

void remove_at_exit(const std::string &path) { strncpy(temp_path, path.c_str(), sizeof temp_path - 1); }

void install_clean_up(void (*stop)(int sig)) {
    atexit(clean_up);
    stop_handler = stop;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // No SA_RESTART: a read at the prompt returns, and sees the stop.
        sa.sa_handler = stop && sig != SIGQUIT ? on_stop_signal : on_fatal_signal;
        sigaction(sig, &sa, nullptr);
    }
}

void rearm_stop_signal(int sig) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = stop_handler ? on_stop_signal : on_fatal_signal;
    sigaction(sig, &sa, nullptr);
}

void install_crash_clean_up() {
    // On a stack of its own, so that a stack that has overflowed still
    // gets its terminal back.
    static char stack[1 << 16];
    stack_t now;
    if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE)) {
        stack_t ours = {};
        ours.ss_sp = stack;
        ours.ss_size = sizeof stack;
        sigaltstack(&ours, nullptr);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_crash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        sigaction(kCrashSignals[i], &sa, &crash_before[i]);
}

// ------------------------------------------------------------ the key gate

namespace {

std::mutex key_m;
std::condition_variable key_cv;
bool keys_held = false, key_reading = false;

}  // namespace

// The console waits for input in short polls, so that holding the keys
// never has to interrupt a read: a read starts only on a byte that is
// there, with the keys not held.
Key read_key(unsigned char &c, int stop_fd) {
    for (;;) {
        {
            std::unique_lock<std::mutex> l(key_m);
            key_cv.wait(l, [] { return !keys_held; });
            key_reading = true;
        }
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(p, 2, 50);
        bool go;
        {
            std::lock_guard<std::mutex> l(key_m);
            go = ready > 0 && !p[1].revents && !keys_held;
            if (!go) key_reading = false;
        }
        if (!go) {
            key_cv.notify_all();
            if (p[1].revents) return Key::Stopped;
            if (ready < 0 && errno != EINTR) return Key::End;
            continue;
        }
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        {
            std::lock_guard<std::mutex> l(key_m);
            key_reading = false;
        }
        key_cv.notify_all();
        if (n == 1) return Key::Byte;
        if (n < 0 && errno == EINTR) continue;
        return Key::End;
    }
}

void hold_keys() {
    std::unique_lock<std::mutex> l(key_m);
    keys_held = true;
    key_cv.wait(l, [] { return !key_reading; });
}

void release_keys() {
    {
        std::lock_guard<std::mutex> l(key_m);
        keys_held = false;
    }
    key_cv.notify_all();
}

}  // namespace ez80run
