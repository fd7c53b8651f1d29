#include "lines.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <thread>

#include "lines/backend.h"
#include "lines/frontend.h"
#include "term.h"

namespace ez80run {

namespace {

// A thread of ez80run's own, which ends when told to: the stop signals go
// to the main thread, whose waits they are meant to cut short, and wait()
// returns once the thread has ended. It is detached then rather than
// joined: under qemu-user for i386, where the 32-bit tests run, a signal
// handled by the main thread leaves it with another thread's identity, and
// pthread_join fails (EDEADLK).
class HostThread {
public:
    template <class F> void start(F f) {
        sigset_t stops, before;
        sigemptyset(&stops);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&stops, sig);
        pthread_sigmask(SIG_BLOCK, &stops, &before);
        thread_ = std::thread([this, f] {
            f();
            ended_.signal();
        });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    bool started() const { return thread_.joinable(); }
    void wait() {
        if (!started()) return;
        pollfd p = {ended_.fd(), POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {}
        thread_.detach();
    }

private:
    std::thread thread_;
    Event ended_;
};

struct Line {
    std::unique_ptr<FrontEnd> fe;
    std::unique_ptr<Backend> backend;
    redir *records[2] = {nullptr, nullptr};  // receiving, sending (the host's to free)
    HostThread relays[2];
};

// Never destroyed: an exit() before the run (a bad input) leaves the relays
// running, waiting for a run that does not come, until the process ends.
Plugins *plugins;
EndStages &stages = *new EndStages;
Line *const lines = new Line[2];
int console = -1;  // the UART on standard input and output
HostThread &escape_key = *new HostThread;

// pumpline calls every source and sink with sixteen arguments; the relays
// here use the UART's number (the first) and the spliced value (the
// second).
template <int32_t (*F)(int32_t uart, int32_t value)>
int32_t PUMPLINE_CDECL pump(int32_t uart, int32_t value, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return F(uart, value);
}

// Receiving: from_far_end(uart) -> to_uart(uart, count).
int32_t from_far_end(int32_t uart, int32_t) { return lines[uart & 1].backend->receive(); }
int32_t to_uart(int32_t uart, int32_t count) { return lines[uart & 1].fe->take_received(count); }

// Sending: from_uart(uart) -> to_far_end(uart, count).
int32_t from_uart(int32_t uart, int32_t) {
    Line &l = lines[uart & 1];
    return l.fe->wait_to_send(l.backend->event_fd());
}

int32_t to_far_end(int32_t uart, int32_t count) {
    if (count == kStop) return kStop;
    lines[uart & 1].backend->send(count);
    return 0;
}

// source(uart) -> sink(uart, value), one relay step at a time until the
// sink says kStop.
void relay(Line &l, int which, int uart, pump_fn sink, pump_fn source) {
    redir *r = plugins->initredir(sink, source, 2);
    if (!r) abort();
    r->sinkargs[0] = r->sourceargs[0] = uart;
    l.records[which] = r;
    l.relays[which].start([r] {
        while (plugins->startredironce(r) != kStop) {}
    });
}

void start(Line &l, int uart) {
    if (l.backend->receives()) relay(l, 0, uart, pump<to_uart>, pump<from_far_end>);
    relay(l, 1, uart, pump<to_far_end>, pump<from_uart>);
}

std::string uart_name(int uart) { return "UART" + std::to_string(uart); }

// How the options name the line, for messages.
std::string option_text(int uart, const LineSpec &spec) {
    std::string text = "--uart" + std::to_string(uart) + " ";
    switch (spec.kind) {
    case LineSpec::Listen: return text + "tcp:" + std::to_string(spec.port);
    case LineSpec::Connect: return text + "tcp:" + spec.host + ":" + std::to_string(spec.port);
    case LineSpec::Pty: return text + "pty";
    default: return text;
    }
}

}  // namespace

bool start_line(Plugins &p, Board &b, int uart, const LineSpec &spec, std::string &note, std::string &error) {
    plugins = &p;
    note.clear();
    if (spec.kind == LineSpec::Stdio) return true;  // start_console
    Line &l = lines[uart];
    const std::string option = option_text(uart, spec);
    l.fe = std::make_unique<FrontEnd>(b, uart, spec.kind == LineSpec::File ? spec.path : option, stages);
    std::string where;
    switch (spec.kind) {
    case LineSpec::Listen:
        l.backend = listen_backend(*l.fe, spec.port, where, error);
        note = uart_name(uart) + " on " + where;
        break;
    case LineSpec::Connect:
        l.backend = connect_backend(*l.fe, spec.host, spec.port, kConnectSeconds, where, error);
        note = uart_name(uart) + " connected to " + where;
        break;
    case LineSpec::Pty:
        l.backend = pty_backend(*l.fe, where, error);
        note = uart_name(uart) + " on " + where;
        break;
    case LineSpec::File: l.backend = file_backend(*l.fe, spec.file); break;
    case LineSpec::Stdio:
    case LineSpec::None: l.backend = none_backend(*l.fe); break;
    }
    if (!l.backend) {
        error = option + ": " + error;
        note.clear();
        l.fe.reset();
        return false;
    }
    start(l, uart);
    return true;
}

void start_console(Plugins &p, Board &b, int uart, bool terminal) {
    plugins = &p;
    console = uart;
    Line &l = lines[uart];
    l.fe = std::make_unique<FrontEnd>(b, uart, "standard output", stages);
    l.backend = stdio_backend(*l.fe, terminal);
    start(l, uart);
}

void start_escape_key(Board &b) {
    escape_key.start([&b] {
        unsigned char c;
        while (read_key(c, stages.input_stop.fd()) == Key::Byte)
            if (c == kEscapeKey) b.escape();
    });
}

void drain_console() {
    if (console >= 0) lines[console].fe->drain();
}

bool finish_lines() {
    console = -1;  // nothing more to wait for: perif may go
    stages.input_stop.set();
    for (int u = 0; u < 2; ++u) lines[u].relays[0].wait();
    escape_key.wait();
    stages.closing.set();
    bool whole = true;
    for (int u = 0; u < 2; ++u)
        if (whole && lines[u].fe) whole = lines[u].fe->drain();
    stages.stop.set();
    if (!whole) return false;
    for (int u = 0; u < 2; ++u) {
        Line &l = lines[u];
        if (!l.fe) continue;
        l.relays[1].wait();
        l.backend->finish();
        for (redir *&r : l.records) {
            free(r);
            r = nullptr;
        }
    }
    return true;
}

}  // namespace ez80run
