// ez80run end to end: the program as a user runs it, on the bundled monitor
// and the example firmware, with scripted standard input.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

namespace {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs ez80run with `args`, writes `input` to its standard input and then
// closes it (unless `keep_open`, which keeps it open until `while_running`
// returns). Kills it after `timeout` seconds.
class Process {
public:
    Process(const std::vector<std::string> &args, const std::string &input, bool keep_open = false)
        : input_(input), keep_open_(keep_open) {
        int in[2], out[2], err[2];
        if (pipe(in) || pipe(out) || pipe(err)) abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<char *> argv;
            std::string exe = EZ80RUN;
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (auto &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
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

    Result finish(double timeout = 60) {
        keep_open_ = false;
        pump_until([this] { return out_ < 0 && err_ < 0; }, timeout);
        int st = 0;
        if (out_ >= 0 || err_ >= 0) kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        close_input();
        return r;
    }

    Result r;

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

Result run(const std::vector<std::string> &args, const std::string &input = "", double timeout = 60) {
    Process p(args, input);
    return p.finish(timeout);
}

std::string temp_path(const std::string &name) {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/ez80run-test-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir + "/" + name;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

// ---------------------------------------------------------------- running

TEST(Ez80run, HelloWorldRunsAndEndsOnHaltWithInterruptsOff) {
    for (const char *image : {EZ80_HELLO_BIN, EZ80_HELLO_HEX}) {
        const Result r = run({image});
        EXPECT_EQ(0, r.status) << image << r.err;
        EXPECT_EQ("Hello, world!\r\n", r.out) << image;
    }
}

TEST(Ez80run, CrcBenchmarkComputesTheRightCrcFromFlashAndRam) {
    for (const char *image : {EZ80_CRC32_FLASH_BIN, EZ80_CRC32_RAM_BIN}) {
        const Result r = run({"--stats", image}, "", 120);
        EXPECT_EQ(0, r.status) << image << r.err;
        EXPECT_EQ("7A23BD80\r\n", r.out) << image;  // zlib's crc32 of the same data
        EXPECT_NE(std::string::npos, r.err.find(" MHz emulated")) << r.err;
    }
}

}  // namespace
