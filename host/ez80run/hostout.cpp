#include "hostout.h"

#include <errno.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace ez80run {

namespace {

std::mutex lock;
void (*drain_console)() = nullptr;
std::atomic<unsigned char> console_last{'\n'};
unsigned char err_last = '\n';
bool shared = false;  // standard output and error are one file

void write_all(const char *p, size_t n) {
    while (n) {
        const ssize_t k = write(STDERR_FILENO, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= size_t(k);
    }
}

bool same_file() {
    struct stat out, err;
    if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// The last byte written to standard error, or to either when they are one.
unsigned char last_byte() { return shared ? console_last.load() : err_last; }

void note(unsigned char c) {
    err_last = c;
    if (shared) console_last.store(c);
}

// With the lock held.
void begin_line() {
    if (drain_console) drain_console();
    if (last_byte() != '\n') write_all("\n", 1);
}

}  // namespace

void host_out_init(void (*drain)()) {
    drain_console = drain;
    shared = same_file() || (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO));
}

void host_out_console_byte(unsigned char c) { console_last.store(c, std::memory_order_relaxed); }

void host_text(const std::string &text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> l(lock);
    begin_line();
    write_all(text.data(), text.size());
    note(static_cast<unsigned char>(text.back()));
}

void host_line(const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(buf, sizeof buf - 1, format, ap);
    va_end(ap);
    size_t len = n < 0 ? 0 : size_t(n) < sizeof buf - 1 ? size_t(n) : sizeof buf - 2;
    buf[len++] = '\n';
    host_text(std::string(buf, len));
}

void host_debug_byte(unsigned char c) {
    std::lock_guard<std::mutex> l(lock);
    write_all(reinterpret_cast<const char *>(&c), 1);
    note(c);
}

}  // namespace ez80run
