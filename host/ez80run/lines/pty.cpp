// A pseudo-terminal for a terminal program, which may come and go.
//
// ez80run keeps only the master side open, so that the master reports a
// hang-up while no program has the slave open. Nothing is written while
// none has: a program flushes the terminal's input as it sets it up
// (picocom does, with its first TCSAFLUSH), which would drop whatever was
// written before. So once a program has opened the slave, output waits for
// that flush (packet mode reports it on the master) and kQuiet more with no
// other flush, as a program may flush more than once while it sets up; from
// a program that does not flush, for kSettle. Meanwhile it waits in the
// UART's ring, and then in the UART. At the end, what a program has been sent is left
// to it until it has read it: closing the master would drop it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lines/backend.h"

namespace ez80run {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::milliseconds(1000);
constexpr auto kQuiet = std::chrono::milliseconds(100);
constexpr int kLookMs = 20;  // how often a pty with no program is looked at

class Pty : public Backend {
public:
    Pty(FrontEnd &fe, int master, const std::string &path) : fe_(fe), master_(master), path_(path) {}

    bool receives() const override { return true; }

    // Also follows the program's comings and goings.
    int32_t receive() override {
        for (;;) {
            if (fe_.input_stopped()) return kStop;
            if (hung_up()) {
                state_.store(Absent);
                pollfd p = {fe_.stages().input_stop.fd(), POLLIN, 0};
                poll(&p, 1, kLookMs);
                continue;
            }
            if (state_.load() == Absent) {
                state_.store(Opening);
                ready_at_ = Clock::now() + kSettle;
            }
            int timeout = -1;
            if (state_.load() == Opening) {
                const auto left = ready_at_ - Clock::now();
                if (left <= Clock::duration::zero()) {
                    set_present();
                    continue;
                }
                timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
            }
            // While the UART has no room, the master is still watched for a
            // flush or a hang-up.
            pollfd watch = {master_, POLLPRI, 0};
            const Span room = fe_.room(&watch, timeout);
            if (fe_.input_stopped()) return kStop;
            if (!room.size && !watch.revents) continue;  // the settling time is up
            pollfd p[2] = {{master_, short(POLLPRI | (room.size ? POLLIN : 0)), 0},
                           {fe_.stages().input_stop.fd(), POLLIN, 0}};
            if (poll(p, 2, room.size ? timeout : 0) <= 0 || (p[0].revents & POLLHUP)) continue;
            if (p[1].revents) return kStop;
            // Packet mode: a status byte alone, or 0 and the data.
            unsigned char buf[1 + 4096];
            const size_t want = 1 + (room.size < 4096 ? room.size : 4096);
            const ssize_t n = read(master_, buf, want);
            if (n <= 0) continue;
            if (buf[0] != TIOCPKT_DATA) {
                if ((buf[0] & TIOCPKT_FLUSHREAD) && state_.load() == Opening) ready_at_ = Clock::now() + kQuiet;
                continue;
            }
            if (n == 1) continue;
            memcpy(room.data, buf + 1, size_t(n - 1));
            return int32_t(n - 1);
        }
    }

    int event_fd() const override { return present_.fd(); }

    void send(int32_t) override {
        present_.clear();
        for (;;) {
            if (state_.load() == Present) {
                const Span bytes = fe_.to_send();
                if (!bytes.size) return;
                const ssize_t n = write(master_, bytes.data, bytes.size);
                if (n > 0) return fe_.sent(uint32_t(n));
                if (n < 0 && errno == EINTR) continue;
                // The program does not read: wait, and see if it leaves.
                pollfd p[2] = {{master_, POLLOUT, 0}, {fe_.stages().stop.fd(), POLLIN, 0}};
                poll(p, 2, -1);
                if (p[1].revents) return;
                if (!(p[0].revents & POLLHUP)) continue;
            }
            if (fe_.closing()) return fe_.drop();  // nobody there at the end
            if (!fe_.to_send().size) return;
            pollfd p[2] = {{present_.fd(), POLLIN, 0}, {fe_.stages().closing.fd(), POLLIN, 0}};
            poll(p, 2, kLookMs);
            present_.clear();
        }
    }

    void finish() override {
        if (state_.load() == Present) await_reader();
        close(master_);
    }

private:
    enum State { Absent, Opening, Present };

    void await_reader() {
        // The slave's input: what the program has not read yet. A look of
        // ours opens the slave, so a program that has left is seen only
        // after it: our close leaves the master hung up. What was written
        // to the master reaches the slave's input later, from a kernel
        // worker; a poll of the slave waits for that worker first.
        for (;;) {
            const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            int unread = 0;
            pollfd p = {slave, POLLIN, 0};
            if (slave < 0 || poll(&p, 1, 0) < 0 || ioctl(slave, FIONREAD, &unread) != 0) unread = 0;
            if (slave >= 0) close(slave);
            if (!unread || hung_up()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool hung_up() const {
        pollfd p = {master_, 0, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
    }

    void set_present() {
        state_.store(Present);
        present_.signal();
    }

    FrontEnd &fe_;
    const int master_;
    const std::string path_;
    std::atomic<State> state_{Absent};
    Clock::time_point ready_at_;  // the receiving thread's: when an opening program is taken as ready
    Event present_;             // wakes the sending thread when a program is ready
};

}  // namespace

std::unique_ptr<Backend> pty_backend(FrontEnd &fe, std::string &note, std::string &error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char *name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    const int on = 1;
    if (slave < 0 || ioctl(master, TIOCPKT, &on) != 0 || fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        error = std::string("pty: ") + strerror(errno);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        return nullptr;
    }
    // Raw until a terminal program sets its own mode: the slave's line
    // discipline must neither echo the firmware's output back nor change
    // it. The modes stay after the slave is closed; closing it leaves the
    // master hung up until a program opens it.
    termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    close(slave);
    note = name;
    return std::make_unique<Pty>(fe, master, name);
}

}  // namespace ez80run
