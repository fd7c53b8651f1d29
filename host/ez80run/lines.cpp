#include "lines.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "hostout.h"
#include "term.h"

namespace ez80run {

namespace {

Board *board;
bool console_is_terminal;

[[noreturn]] void block_forever() {
    for (;;) pause();
}

// Relay functions: pumpline calls them with sixteen arguments; each
// declares only those it uses.
int32_t read_console() {
    static bool ended = false;
    if (ended) block_forever();
    for (;;) {
        unsigned char c;
        const bool got = read_key(c);
        if (got && !(c == kEscapeKey)) return c;
        if (got && console_is_terminal) {
            board->escape();  // the debugger's prompt, which holds the keys
            continue;
        }
        ended = true;  // end of input, or the escape key in piped input
        return ByteQueue::kEnd;
    }
}

int32_t to_uart(int32_t uart, int32_t value) {
    board->uart_in[uart & 1].push(value);
    board->input_arrived();
    return 0;
}

int32_t from_uart(int32_t uart) { return board->uart_out[uart & 1].pop_wait(); }

int32_t write_console(int32_t value) {
    const unsigned char c = uint8_t(value);
    while (write(STDOUT_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
    host_out_console_byte(c);
    board->uart_out[0].done();
    return 0;
}

struct Tcp {
    int listener = -1;
    int client = -1;
    std::mutex m;  // guards client between the two relay threads
} tcp;

int32_t tcp_recv() {
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> l(tcp.m);
            fd = tcp.client;
        }
        if (fd < 0) {
            fd = accept(tcp.listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> l(tcp.m);
            tcp.client = fd;
        }
        unsigned char c;
        const ssize_t n = recv(fd, &c, 1, 0);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> l(tcp.m);  // the client left: wait for the next
        close(fd);
        tcp.client = -1;
    }
}

int32_t tcp_send(int32_t value) {
    const unsigned char c = uint8_t(value);
    {
        std::lock_guard<std::mutex> l(tcp.m);
        if (tcp.client >= 0) send(tcp.client, &c, 1, MSG_NOSIGNAL);  // nobody listening: dropped
    }
    board->uart_out[1].done();
    return 0;
}

// A function that declares fewer arguments receives the leading ones.
template <class F> pump_fn as_pump(F *f) {
    return reinterpret_cast<pump_fn>(reinterpret_cast<void (*)()>(f));
}

void pump(Plugins &p, redir *r) {
    std::thread([&p, r] { p.startredir(r); }).detach();
}

// source -> sink(uart, value), the value spliced into the sink's second
// argument; and UART output -> sink(value), spliced into the first.
void relay_in(Plugins &p, pump_fn source, int uart) {
    redir *r = p.initredir(as_pump(to_uart), source, 2);
    r->sinkargs[0] = uart;
    pump(p, r);
}

void relay_out(Plugins &p, int uart, pump_fn sink) {
    redir *r = p.initredir(sink, as_pump(from_uart), 1);
    r->sourceargs[0] = uart;
    pump(p, r);
}

}  // namespace

void start_console(Plugins &p, Board &b, bool terminal) {
    board = &b;
    console_is_terminal = terminal;
    relay_in(p, as_pump(read_console), 0);
    relay_out(p, 0, as_pump(write_console));
}

bool start_tcp_line(Plugins &p, Board &b, int port, int &bound, std::string &error) {
    board = &b;
    tcp.listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(tcp.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (tcp.listener < 0 || bind(tcp.listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(tcp.listener, 1) != 0 ||
        getsockname(tcp.listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        error = "--uart1 tcp:" + std::to_string(port) + ": " + strerror(errno);
        return false;
    }
    bound = ntohs(a.sin_port);
    relay_in(p, as_pump(tcp_recv), 1);
    relay_out(p, 1, as_pump(tcp_send));
    return true;
}

}  // namespace ez80run
