// What ez80run's end-to-end test files share: the monitor's banner and
// its mem lines, sockets on the loopback, waiting for what ez80run says,
// and ez80run on a pseudo-terminal as a user at a terminal runs it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace ez80test {

inline constexpr std::string::size_type npos = std::string::npos;

inline constexpr char kBanner[] = "\r\neZ80 monitor\r\ntype help for the commands\r\n";

// A mem line as the monitor prints it, for 16 bytes at `address`.
inline std::string mem_line(unsigned address, const std::string &bytes) {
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

inline int connect_local(int port) {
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
inline std::string await_err(Process &p, const std::string &re, double timeout = 30) {
    std::smatch m;
    const std::regex pattern(re);
    p.pump_until([&] { return std::regex_search(p.r.err, m, pattern); }, timeout);
    return std::regex_search(p.r.err, m, pattern) ? m[1].str() : "";
}

// Reads from a socket or a descriptor until `want` has come (or 30 s have
// passed), pumping the process's pipes meanwhile.
inline std::string read_until(Process &p, int fd, const std::string &want) {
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

inline std::string test_program(const std::string &name) { return std::string(EZ80_TEST_PROGRAMS) + "/" + name; }

}  // namespace ez80test
