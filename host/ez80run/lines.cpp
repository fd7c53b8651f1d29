#include "lines.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "hostout.h"
#include "term.h"

namespace ez80run {

const char kLineForms[] = "stdio, tcp:PORT, tcp:HOST:PORT, pty, file:PATH or none";

namespace {

Board *board;
bool console_is_terminal;

// The far end of one UART, for the relay functions, which get the UART's
// number as their first argument.
struct Far {
    int listener = -1;  // Listen
    int peer = -1;      // the connected socket: accepted, or connected out
    int client = -1;    // Listen: the receiving thread's own copy of peer
    int fd = -1;        // the pty's master side, or the log file
    std::mutex m;       // guards peer between the two relay threads
    std::condition_variable connected;
} far[2];

[[noreturn]] void block_forever() {
    for (;;) pause();
}

void write_byte(int fd, unsigned char c) {
    while (write(fd, &c, 1) < 0 && errno == EINTR) {}
}

// Relay functions: pumpline calls them with sixteen arguments; each
// declares only those it uses.
int32_t read_console() {
    static bool ended = false, closing = false;
    static unsigned char last = '\n';
    if (ended) block_forever();
    if (closing) {
        ended = true;
        return ByteQueue::kEnd;
    }
    for (;;) {
        unsigned char c;
        const bool got = read_key(c);
        if (got && !(c == kEscapeKey)) return last = c;
        if (got && console_is_terminal) {
            board->escape();  // the debugger's prompt, which holds the keys
            continue;
        }
        // The end of input, or the escape key in piped input. A last line
        // without its line end is ended, as a terminal's Enter would.
        closing = true;
        if (last != '\r' && last != '\n') return '\r';
        ended = true;
        return ByteQueue::kEnd;
    }
}

int32_t to_uart(int32_t uart, int32_t value) {
    board->uart_in[uart & 1].push(value);
    board->input_arrived();
    return 0;
}

int32_t from_uart(int32_t uart) { return board->uart_out[uart & 1].pop_wait(); }

int32_t write_console(int32_t uart, int32_t value) {
    const unsigned char c = uint8_t(value);
    write_byte(STDOUT_FILENO, c);
    host_out_console_byte(c);
    board->uart_out[uart & 1].done();
    return 0;
}

// A listening line takes one client at a time; a new one once it has left.
// The lock is taken only then: a send blocked on a slow client holds it,
// and receiving must go on meanwhile.
int32_t tcp_accept_recv(int32_t uart) {
    Far &f = far[uart & 1];
    for (;;) {
        if (f.client < 0) {
            const int fd = accept4(f.listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            {
                std::lock_guard<std::mutex> l(f.m);
                f.peer = f.client = fd;
            }
            f.connected.notify_all();
        }
        unsigned char c;
        const ssize_t n = recv(f.client, &c, 1, 0);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> l(f.m);  // the client left: wait for the next
        close(f.client);
        f.peer = f.client = -1;
    }
}

// A connected-out line that its peer closes goes quiet for good.
int32_t tcp_recv(int32_t uart) {
    Far &f = far[uart & 1];
    for (;;) {
        unsigned char c;
        const ssize_t n = recv(f.peer, &c, 1, 0);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        block_forever();
    }
}

// What the UART sends while a listening line has no client waits for the
// next one, as it waits in a pty for a terminal program. A byte under way
// when the client leaves is lost with it.
int32_t tcp_send(int32_t uart, int32_t value) {
    Far &f = far[uart & 1];
    const unsigned char c = uint8_t(value);
    {
        std::unique_lock<std::mutex> l(f.m);
        f.connected.wait(l, [&f] { return f.peer >= 0; });
        send(f.peer, &c, 1, MSG_NOSIGNAL);
    }
    board->uart_out[uart & 1].done();
    return 0;
}

// The pty's master side. Its slave stays open here, so that a terminal
// program may come and go without the master seeing a hang-up.
int32_t fd_recv(int32_t uart) {
    for (;;) {
        unsigned char c;
        const ssize_t n = read(far[uart & 1].fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        block_forever();
    }
}

int32_t fd_send(int32_t uart, int32_t value) {
    write_byte(far[uart & 1].fd, uint8_t(value));
    board->uart_out[uart & 1].done();
    return 0;
}

int32_t discard(int32_t uart) {
    board->uart_out[uart & 1].done();
    return 0;
}

// A function that declares fewer arguments receives the leading ones.
template <class F> pump_fn as_pump(F *f) { return reinterpret_cast<pump_fn>(reinterpret_cast<void (*)()>(f)); }

void pump(Plugins &p, redir *r) {
    std::thread([&p, r] { p.startredir(r); }).detach();
}

// source(uart) -> to_uart(uart, value); from_uart(uart) -> sink(uart,
// value): the value spliced into the second argument.
void relay_in(Plugins &p, int uart, pump_fn source) {
    redir *r = p.initredir(as_pump(to_uart), source, 2);
    r->sinkargs[0] = uart;
    r->sourceargs[0] = uart;
    pump(p, r);
}

void relay_out(Plugins &p, int uart, pump_fn sink) {
    redir *r = p.initredir(sink, as_pump(from_uart), 2);
    r->sinkargs[0] = uart;
    r->sourceargs[0] = uart;
    pump(p, r);
}

bool parse_port(const std::string &text, int &port, int lowest) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = atoi(text.c_str());
    return port >= lowest && port <= 65535;
}

std::string uart_name(int uart) { return "UART" + std::to_string(uart); }
std::string option_name(int uart) { return "--uart" + std::to_string(uart); }

bool listen_local(int uart, int port, std::string &note, std::string &error) {
    Far &f = far[uart];
    f.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(f.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never beyond this machine
    socklen_t len = sizeof a;
    if (f.listener < 0 || bind(f.listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(f.listener, 1) != 0 || getsockname(f.listener, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        error = option_name(uart) + " tcp:" + std::to_string(port) + ": " + strerror(errno);
        return false;
    }
    note = uart_name(uart) + " on 127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    return true;
}

// Tries every address of HOST until one takes the connection; a peer that
// is not listening yet is tried again until kConnectSeconds have passed.
bool connect_out(int uart, const LineSpec &spec, std::string &note, std::string &error) {
    const std::string where = spec.host + ":" + std::to_string(spec.port);
    error = option_name(uart) + " tcp:" + where + ": ";
    addrinfo hints{}, *list = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    const int gai = getaddrinfo(spec.host.c_str(), std::to_string(spec.port).c_str(), &hints, &list);
    if (gai != 0) {
        error += gai_strerror(gai);
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kConnectSeconds);
    int err = 0;
    for (;;) {
        for (addrinfo *a = list; a; a = a->ai_next) {
            const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                freeaddrinfo(list);
                far[uart].peer = fd;
                note = uart_name(uart) + " connected to " + where;
                error.clear();
                return true;
            }
            err = errno;
            if (fd >= 0) close(fd);
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    freeaddrinfo(list);
    char seconds[16];
    snprintf(seconds, sizeof seconds, "%g", kConnectSeconds);
    error += std::string(strerror(err)) + " (tried for " + seconds + " s)";
    return false;
}

bool open_pty(int uart, std::string &note, std::string &error) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char *name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = option_name(uart) + " pty: " + strerror(errno);
        return false;
    }
    // Raw until a terminal program sets its own mode: the slave's line
    // discipline must neither echo the firmware's output back nor change it.
    termios t;
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    far[uart].fd = master;
    note = uart_name(uart) + " on " + name;
    return true;  // the slave stays open until the end
}

}  // namespace

bool parse_line(const std::string &text, LineSpec &spec) {
    spec = LineSpec();
    if (text == "stdio") {
        spec.kind = LineSpec::Stdio;
    } else if (text == "pty") {
        spec.kind = LineSpec::Pty;
    } else if (text == "none") {
        spec.kind = LineSpec::None;
    } else if (text.compare(0, 5, "file:") == 0 && text.size() > 5) {
        spec.kind = LineSpec::File;
        spec.path = text.substr(5);
    } else if (text.compare(0, 4, "tcp:") == 0) {
        const std::string rest = text.substr(4);
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            spec.kind = LineSpec::Listen;
            return parse_port(rest, spec.port, 0);
        }
        spec.kind = LineSpec::Connect;
        spec.host = rest.substr(0, colon);
        return !spec.host.empty() && parse_port(rest.substr(colon + 1), spec.port, 1);
    } else {
        return false;
    }
    return true;
}

bool start_line(Plugins &p, Board &b, int uart, const LineSpec &spec, std::string &note, std::string &error) {
    board = &b;
    note.clear();
    switch (spec.kind) {
    case LineSpec::Stdio: break;  // start_console
    case LineSpec::Listen:
        if (!listen_local(uart, spec.port, note, error)) return false;
        relay_in(p, uart, as_pump(tcp_accept_recv));
        relay_out(p, uart, as_pump(tcp_send));
        break;
    case LineSpec::Connect:
        if (!connect_out(uart, spec, note, error)) return false;
        relay_in(p, uart, as_pump(tcp_recv));
        relay_out(p, uart, as_pump(tcp_send));
        break;
    case LineSpec::Pty:
        if (!open_pty(uart, note, error)) return false;
        relay_in(p, uart, as_pump(fd_recv));
        relay_out(p, uart, as_pump(fd_send));
        break;
    case LineSpec::File:
        far[uart].fd = fileno(spec.file);
        relay_out(p, uart, as_pump(fd_send));
        break;
    case LineSpec::None:
        // Taken and dropped, so that nothing piles up.
        relay_out(p, uart, as_pump(discard));
        break;
    }
    return true;
}

void start_console(Plugins &p, Board &b, int uart, bool terminal) {
    board = &b;
    console_is_terminal = terminal;
    relay_in(p, uart, as_pump(read_console));
    relay_out(p, uart, as_pump(write_console));
}

void start_escape_key(Board &b) {
    board = &b;
    std::thread([] {
        unsigned char c;
        while (read_key(c))
            if (c == kEscapeKey) board->escape();
    }).detach();
}

}  // namespace ez80run
