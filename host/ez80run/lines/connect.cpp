// A line that connects out to a peer (tcp:HOST:PORT) before the run starts.
// A peer that closes leaves the line quiet: nothing more is received, and a
// byte it no longer takes is a write error.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lines/backend.h"
#include "lines/tcp.h"

namespace ez80run {

namespace {

class Connect : public Backend {
public:
    Connect(FrontEnd &fe, int fd) : fe_(fe), fd_(fd) {}

    bool receives() const override { return true; }

    int32_t receive() override {
        for (;;) {
            const Span room = fe_.room();
            if (!room.size) return kStop;
            pollfd p[2] = {{fd_, POLLIN, 0}, {fe_.stages().input_stop.fd(), POLLIN, 0}};
            poll(p, 2, -1);
            if (p[1].revents) return kStop;
            const ssize_t n = recv(fd_, room.data, room.size, MSG_DONTWAIT);
            if (n > 0) return int32_t(n);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return kStop;  // the peer sends no more
        }
    }

    void send(int32_t) override {
        const Span bytes = fe_.to_send();
        for (;;) {
            const ssize_t n =
                ::send(fd_, bytes.data, bytes.size < kSendChunk ? bytes.size : kSendChunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return fe_.sent(uint32_t(n));
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return fe_.failed(errno);
            pollfd p[2] = {{fd_, POLLOUT, 0}, {fe_.stages().stop.fd(), POLLIN, 0}};
            poll(p, 2, -1);
            if (p[1].revents) return;
        }
    }

    void finish() override { close_connection(fd_); }

private:
    FrontEnd &fe_;
    const int fd_;
};

}  // namespace

// Tries every address of HOST until one takes the connection; a peer that
// is not listening yet is tried again until `seconds` have passed.
std::unique_ptr<Backend> connect_backend(FrontEnd &fe, const std::string &host, int port, double seconds,
                                         std::string &note, std::string &error) {
    addrinfo hints{}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (gai != 0) {
        error = gai_strerror(gai);
        return nullptr;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int err = 0;
    for (;;) {
        for (addrinfo *a = list; a; a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                freeaddrinfo(list);
                fcntl(fd, F_SETFL, O_NONBLOCK);
                note = host + ":" + std::to_string(port);
                return std::make_unique<Connect>(fe, fd);
            }
            err = errno;
            if (fd >= 0) close(fd);
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    freeaddrinfo(list);
    char tried[32];
    snprintf(tried, sizeof tried, " (tried for %g s)", seconds);
    error = std::string(strerror(err)) + tried;
    return nullptr;
}

}  // namespace ez80run
