// Running ez80run from the tests: as a child with piped standard input and
// outputs, its files in a directory of the run's own, and what its last
// lines on standard error say.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "read_file.h"

namespace ez80test {

// Replaces this (child) process with ez80run and `args`. A cross-built
// ez80run runs under the same emulator as the tests (a kernel without
// 32-bit support cannot exec it).
[[noreturn]] inline void exec_ez80run(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    if (*EZ80RUN_EMULATOR) words.push_back(EZ80RUN_EMULATOR);
    words.push_back(EZ80RUN);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs ez80run with `args`, writes `input` to its standard input (in one
// write when the pipe has room, as a paste would come) and then closes it,
// unless `keep_open`: then it stays open until close_input() or finish().
// finish() kills the program when its time runs out. `setup` runs in the
// child before the program starts (to set limits, say).
class Process {
public:
    Process(const std::vector<std::string> &args, const std::string &input, bool keep_open = false,
            const std::function<void()> &setup = {})
        : input_(input), keep_open_(keep_open) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (setup) setup();
            exec_ez80run(args);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        fcntl(in_, F_SETFL, O_NONBLOCK);
        signal(SIGPIPE, SIG_IGN);
    }
    // A test that gave up before finish() leaves no program behind.
    ~Process() {
        if (r.status < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Pumps the pipes until `done` says so, the process ends, or time runs out.
    bool pump_until(const std::function<bool()> &done, double timeout) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
            const int nfds = in_ >= 0 && sent_ < input_.size() ? 3 : 2;
            if (out_ < 0 && err_ < 0) return done();
            poll(fds, nfds_t(nfds), 20);
            drain(out_, r.out, fds[0].revents);
            drain(err_, r.err, fds[1].revents);
            if (nfds == 3 && (fds[2].revents & (POLLOUT | POLLERR))) {
                const ssize_t n = write(in_, input_.data() + sent_, input_.size() - sent_);
                if (n > 0) sent_ += size_t(n);
                if (n < 0 && errno != EAGAIN) sent_ = input_.size();
            }
            if (in_ >= 0 && sent_ == input_.size() && !keep_open_) close_input();
        }
        return done();
    }

    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // More input, written by the next pumps (the input must still be open).
    void write_input(const std::string &more) { input_ += more; }

    // Waits for the end of the program. Standard input is closed once all
    // of it has been written, unless `close_stdin` is false: then it stays
    // open, and the program has to end on its own (or is killed).
    Result finish(double timeout = 60, bool close_stdin = true) {
        if (close_stdin) keep_open_ = false;
        pump_until([this] { return out_ < 0 && err_ < 0; }, timeout);
        int st = 0;
        if (out_ >= 0 || err_ >= 0) kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        close_input();
        return r;
    }

    Result r;
    pid_t pid() const { return pid_; }

private:
    void drain(int &fd, std::string &to, short revents) {
        if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            to.append(buf, size_t(n));
        else {
            close(fd);
            fd = -1;
        }
    }

    std::string input_;
    size_t sent_ = 0;
    bool keep_open_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

inline Result run(const std::vector<std::string> &args, const std::string &input = "", double timeout = 60,
                  const std::function<void()> &setup = {}) {
    Process p(args, input, false, setup);
    return p.finish(timeout);
}

// For `setup`: files cannot grow past `bytes`, and a write past that fails
// (EFBIG) instead of killing the program, as on a full disk.
inline std::function<void()> file_limit(rlim_t bytes) {
    return [bytes] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &lim);
    };
}

// A file in a directory of this run's own, removed with all in it at exit.
inline std::string temp_path(const std::string &name) {
    static const struct Dir {
        std::string path;
        Dir() {
            char tmpl[] = "/tmp/ez80run-test-XXXXXX";
            if (!mkdtemp(tmpl)) abort();
            path = tmpl;
        }
        ~Dir() {
            nftw(
                path.c_str(), [](const char *p, const struct stat *, int, FTW *) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    } dir;
    return dir.path + "/" + name;
}

inline bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string read_file(const std::string &path) {
    std::vector<uint8_t> b;
    ez80util::read_file(path, b);
    return std::string(b.begin(), b.end());
}

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

// The line that --stats prints.
struct Stats {
    bool found = false;
    uint64_t instructions = 0, cycles = 0, executed = 0, halted = 0;
    double seconds = 0;
};

inline Stats stats_of(const std::string &err) {
    static const std::regex re(
        "ez80run: ([0-9]+) instructions, ([0-9]+) cycles \\(([0-9]+) executed, ([0-9]+) halted\\) "
        "in ([0-9.]+) s: [0-9.]+ MHz emulated, [0-9.]+x real time of a 20 MHz chip\n");
    std::smatch m;
    Stats st;
    if (!std::regex_search(err, m, re)) return st;
    st.found = true;
    st.instructions = std::stoull(m[1]);
    st.cycles = std::stoull(m[2]);
    st.executed = std::stoull(m[3]);
    st.halted = std::stoull(m[4]);
    st.seconds = std::stod(m[5]);
    return st;
}

// The line that says how the run ended: its reason, or "" when absent.
// Lines naming outputs that failed may follow it.
inline std::string stop_reason(const std::string &err) {
    std::smatch m;
    static const std::regex re("ez80run: stopped: (.*) at PC [0-9A-F]{6}[^\n]*, [0-9.]+ M? ?cycles\n");
    return std::regex_search(err, m, re) ? m[1].str() : "";
}

// One Intel HEX record with its checksum.
inline std::string hex_record(int type, unsigned address, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> rec = {uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), uint8_t(type)};
    rec.insert(rec.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : rec) sum += b;
    rec.push_back(uint8_t(-sum));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : rec) {
        snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

}  // namespace ez80test
