// A line that listens on 127.0.0.1 (tcp:PORT) for one client at a time.
//
// What the UART sends while no client is there waits for the next one (in
// the UART's ring, then in the UART). A client that half-closes (sends its
// end of stream) still gets what the firmware sends, until it closes or
// another client comes while nothing waits for it. A byte a client did not
// take (its system did not acknowledge it) when it left is sent to the
// next client: the bytes sent are kept until then, as many as the socket
// can hold unacknowledged.
//
// The receiving thread accepts clients and reads from them; the sending
// thread alone lets a client go (the receiving one closes it then), so
// that it can first take back what the client did not acknowledge.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "lines/backend.h"
#include "lines/tcp.h"

namespace ez80run {

namespace {

// The socket's send buffer: it bounds what a client holds unacknowledged,
// which the history below must hold.
constexpr int kSendBuffer = 32768;
constexpr int kLookMs = 20;

// The last bytes sent to a client.
class History {
public:
    void clear() { total_ = 0; }
    void add(const uint8_t *p, size_t n) {
        for (size_t done = 0; done < n;) {
            const size_t at = size_t(total_ % kSize), part = std::min(n - done, kSize - at);
            memcpy(bytes_.data() + at, p + done, part);
            done += part;
            total_ += part;
        }
    }
    // The last n (at most as many as were sent, and kept).
    std::vector<uint8_t> last(size_t n) const {
        n = std::min<size_t>({n, size_t(total_), kSize});
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = bytes_[(total_ - n + i) % kSize];
        return out;
    }

private:
    // Four times what the socket may hold (the system doubles kSendBuffer).
    static constexpr size_t kSize = 0x40000;
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kSize);
    uint64_t total_ = 0;
};

class Listen : public Backend {
public:
    Listen(FrontEnd &fe, int listener) : fe_(fe), listener_(listener) {}

    bool receives() const override { return true; }

    int32_t receive() override {
        for (;;) {
            if (fe_.input_stopped()) return kStop;
            int fd;
            bool hearing;
            {
                std::lock_guard<std::mutex> l(m_);
                if (released_) {
                    close(client_);
                    client_ = -1;
                    released_ = false;
                }
                fd = client_;
                hearing = !rx_closed_ && !gone_;
            }
            if (fd < 0) {
                accept_client();
            } else if (!hearing) {
                await_release();
            } else {
                pollfd changed = {client_changed_.fd(), POLLIN, 0};
                const Span room = fe_.room(&changed);
                if (fe_.input_stopped()) return kStop;
                if (!room.size) {
                    client_changed_.clear();
                    continue;
                }
                pollfd p[3] = {{fd, POLLIN, 0}, changed, {fe_.stages().input_stop.fd(), POLLIN, 0}};
                poll(p, 3, -1);
                if (p[2].revents) return kStop;
                if (p[1].revents) {
                    client_changed_.clear();
                    continue;
                }
                const ssize_t n = recv(fd, room.data, room.size, MSG_DONTWAIT);
                if (n > 0) return int32_t(n);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                {
                    std::lock_guard<std::mutex> l(m_);
                    (n == 0 ? rx_closed_ : gone_) = true;
                }
                wake_sender_.signal();
            }
        }
    }

    int event_fd() const override { return wake_sender_.fd(); }

    void send(int32_t) override {
        wake_sender_.clear();
        for (;;) {
            int fd;
            bool gone, idle_half_closed;
            {
                std::lock_guard<std::mutex> l(m_);
                fd = released_ ? -1 : client_;
                gone = gone_;
                idle_half_closed = rx_closed_ && next_waiting_;
                if (fd >= 0 && generation_ != sending_to_) {
                    sending_to_ = generation_;
                    history_.clear();
                }
            }
            if (fd >= 0 && gone) {
                release(fd);
                continue;
            }
            const bool resending = resend_at_ < resend_.size();
            if (fd < 0) {
                if (fe_.closing()) {  // nobody there at the end
                    resend_.clear();
                    resend_at_ = 0;
                    return fe_.drop();
                }
                if (!resending && !fe_.to_send().size) return;
                pollfd p[3] = {{wake_sender_.fd(), POLLIN, 0},
                               {fe_.stages().closing.fd(), POLLIN, 0},
                               {fe_.stages().stop.fd(), POLLIN, 0}};
                poll(p, 3, -1);
                if (p[2].revents) return;
                wake_sender_.clear();
                continue;
            }
            const Span bytes =
                resending ? Span{resend_.data() + resend_at_, uint32_t(resend_.size() - resend_at_)} : fe_.to_send();
            if (!bytes.size) {
                if (idle_half_closed && unacknowledged(fd) == 0) release(fd);
                return;
            }
            const ssize_t n =
                ::send(fd, bytes.data, bytes.size < kSendChunk ? bytes.size : kSendChunk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                history_.add(bytes.data, size_t(n));
                if (!resending) return fe_.sent(uint32_t(n));
                resend_at_ += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p[3] = {{fd, POLLOUT, 0}, {wake_sender_.fd(), POLLIN, 0}, {fe_.stages().stop.fd(), POLLIN, 0}};
                poll(p, 3, -1);
                if (p[2].revents) return;
                if (p[1].revents) wake_sender_.clear();
                continue;
            }
            release(fd);  // the client has gone
        }
    }

    void finish() override {
        close(listener_);
        std::lock_guard<std::mutex> l(m_);
        if (client_ < 0) return;
        if (released_)
            close(client_);
        else
            close_connection(client_);
        client_ = -1;
    }

private:
    static int unacknowledged(int fd) {
        int n = 0;
        return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
    }

    void accept_client() {
        pollfd p[2] = {{listener_, POLLIN, 0}, {fe_.stages().input_stop.fd(), POLLIN, 0}};
        poll(p, 2, -1);
        if (p[1].revents) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        {
            std::lock_guard<std::mutex> l(m_);
            client_ = fd;
            ++generation_;
            rx_closed_ = gone_ = next_waiting_ = false;
        }
        wake_sender_.signal();
    }

    // The client sends no more: wait until the sending thread lets it go.
    // Another client that comes meanwhile asks for a half-closed one to be
    // let go, once nothing waits for it; asked again now and then, since
    // what waits is the client's acknowledgement.
    void await_release() {
        bool ask, asked;
        {
            std::lock_guard<std::mutex> l(m_);
            ask = rx_closed_ && !gone_;
            asked = next_waiting_;
        }
        pollfd p[3] = {{fe_.stages().input_stop.fd(), POLLIN, 0},
                       {client_changed_.fd(), POLLIN, 0},
                       {ask && !asked ? listener_ : -1, POLLIN, 0}};
        poll(p, 3, asked ? kLookMs : -1);
        client_changed_.clear();
        if (p[2].revents & POLLIN) {
            std::lock_guard<std::mutex> l(m_);
            next_waiting_ = true;
        }
        if (asked || (p[2].revents & POLLIN)) wake_sender_.signal();
    }

    // Takes back what the client did not acknowledge (the kernel counts it
    // on after a reset too), ahead of what was still to be resent.
    void release(int fd) {
        std::vector<uint8_t> again = history_.last(size_t(unacknowledged(fd)));
        again.insert(again.end(), resend_.begin() + long(resend_at_), resend_.end());
        resend_.swap(again);
        resend_at_ = 0;
        shutdown(fd, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> l(m_);
            released_ = true;
        }
        client_changed_.signal();
    }

    FrontEnd &fe_;
    const int listener_;
    std::mutex m_;
    // Under m_: the client, and what the receiving thread knows of it.
    int client_ = -1;
    unsigned generation_ = 0;    // counts the clients accepted
    bool released_ = false;      // let go by the sending thread; the receiving one closes it
    bool rx_closed_ = false;     // it sent its end of stream
    bool gone_ = false;          // it failed (a reset)
    bool next_waiting_ = false;  // another client waits, and it has half-closed
    Event client_changed_;       // wakes the receiving thread
    Event wake_sender_;          // wakes the sending thread
    // The sending thread's.
    unsigned sending_to_ = 0;
    History history_;
    std::vector<uint8_t> resend_;  // for the next client, before anything new
    size_t resend_at_ = 0;
};

}  // namespace

std::unique_ptr<Backend> listen_backend(FrontEnd &fe, int port, std::string &note, std::string &error) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        error = strerror(errno);
        if (listener >= 0) close(listener);
        return nullptr;
    }
    note = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return std::make_unique<Listen>(fe, listener);
}

}  // namespace ez80run
