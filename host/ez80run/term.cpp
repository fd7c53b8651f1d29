#include "term.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace ez80run {

namespace {

struct termios saved_termios;
volatile sig_atomic_t raw_active = 0;
char temp_path[4096];

void on_signal(int sig) {
    clean_up();
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

bool enter_raw_mode() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_termios) != 0) return false;
    struct termios raw = saved_termios;
    // Keys go to the firmware as they are typed, unechoed and unchanged
    // (Ctrl-C included); output is left alone, firmware sends CR LF itself.
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    raw_active = 1;
    return true;
}

void clean_up() {
    if (raw_active) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        raw_active = 0;
    }
    if (temp_path[0]) {
        unlink(temp_path);
        temp_path[0] = 0;
    }
}

void remove_at_exit(const std::string &path) {
    strncpy(temp_path, path.c_str(), sizeof temp_path - 1);
}

void install_clean_up() {
    atexit(clean_up);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

}  // namespace ez80run
