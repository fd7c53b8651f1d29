#include "hostout.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace ez80run {

namespace {

std::mutex lock;
void (*drain_console)() = nullptr;
std::atomic<unsigned char> console_last{'\n'};
unsigned char err_last = '\n';
bool shared = false;  // standard output and error are one file

std::mutex failures_lock;
std::vector<std::pair<std::string, int>> failures;

void write_all(const char *p, size_t n) {
    while (n) {
        const ssize_t k = write(STDERR_FILENO, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) output_failed("standard error", errno);
        if (k <= 0) return;
        p += k;
        n -= size_t(k);
    }
}

// A terminal in raw mode (the console's bytes go to it as they are sent)
// turns a line end into no carriage return: ez80run's lines bring their own.
void write_lines(const std::string &text) {
    termios t;
    if (tcgetattr(STDERR_FILENO, &t) != 0 || (t.c_oflag & OPOST)) return write_all(text.data(), text.size());
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    write_all(out.data(), out.size());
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

}  // namespace

void host_out_init(void (*drain)()) {
    drain_console = drain;
    shared = same_file() || (isatty(STDOUT_FILENO) && isatty(STDERR_FILENO));
}

void host_out_console_byte(unsigned char c) { console_last.store(c, std::memory_order_relaxed); }

void host_text(const std::string &text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> l(lock);
    if (drain_console) drain_console();
    if (last_byte() != '\n') write_lines("\n");
    write_lines(text);
    note(static_cast<unsigned char>(text.back()));
}

// Whole, however long (a path or a symbol may be).
void host_line(const char *format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string line(n < 0 ? 0 : size_t(n) + 1, '\0');
    if (n > 0) vsnprintf(&line[0], line.size(), format, again);
    va_end(again);
    if (!line.empty()) line.pop_back();
    host_text(line + '\n');
}

// As the firmware wrote it, after the console's bytes before it where the
// two meet.
void host_debug_byte(unsigned char c) {
    std::lock_guard<std::mutex> l(lock);
    if (shared && drain_console) drain_console();
    write_all(reinterpret_cast<const char *>(&c), 1);
    note(c);
}

void output_failed(const std::string &name, int error) {
    std::lock_guard<std::mutex> l(failures_lock);
    for (const auto &f : failures)
        if (f.first == name) return;
    failures.emplace_back(name, error);
}

bool outputs_failed() {
    std::lock_guard<std::mutex> l(failures_lock);
    return !failures.empty();
}

int exit_status(int status) {
    std::vector<std::pair<std::string, int>> all;
    {
        std::lock_guard<std::mutex> l(failures_lock);
        all = failures;
    }
    for (const auto &f : all) host_line("ez80run: %s: %s", f.first.c_str(), strerror(f.second));
    return outputs_failed() ? 1 : status;
}

}  // namespace ez80run
