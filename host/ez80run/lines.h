// The serial lines: what each UART is wired to (the console, a TCP client
// or peer, a pseudo-terminal, a file, or nothing), behind the front end
// that joins it to the board's UART side (lines/frontend.h), carried by
// relay records of pumpline, each pumped on a host thread of its own.
#ifndef EZ80RUN_LINES_H
#define EZ80RUN_LINES_H

#include <cstdio>
#include <string>

#include "board.h"
#include "plugins.h"

namespace ez80run {

// What a UART is wired to, as --uart0 and --uart1 name it.
struct LineSpec {
    enum Kind { Stdio, Listen, Connect, Pty, File, None } kind = None;
    std::string host;      // Connect
    int port = 0;          // Listen (0: a free one), Connect
    std::string path;      // File
    FILE *file = nullptr;  // File: opened by the caller, which checks it
};

// The forms a LINE takes, each with what it means, as --help and
// README.md's "Serial lines" table show them.
struct LineForm {
    const char *form;  // "tcp:PORT"
    const char *meaning;  // see help_of() (options.h)
};
extern const LineForm kLineForms[];
extern const size_t kLineFormCount;
// "stdio, tcp:PORT, ... or none", for messages.
std::string line_forms_text();
// Parses SPEC; false when it is none of kLineForms.
bool parse_line(const std::string &text, LineSpec &spec);

// How long a connecting line waits for its peer to listen.
constexpr double kConnectSeconds = 10;

// Wires `uart` as `spec` says; every kind but Stdio (see start_console).
// Sets `note` to what the user needs to know ("UART1 on 127.0.0.1:5000",
// "UART0 on /dev/pts/7"), or to "". False with a message when the line
// cannot be set up (a port in use, a peer that never listened).
bool start_line(Plugins &p, Board &b, int uart, const LineSpec &spec, std::string &note, std::string &error);

// `uart` <-> standard input and output. On a terminal the escape key opens
// the debugger's prompt; in piped input it (and the end of the input) ends
// the run once the firmware has taken the bytes before it. Piped input
// whose last line has no line end gets a CR there, so that it runs.
void start_console(Plugins &p, Board &b, int uart, bool terminal);

// With no UART on standard input, a terminal there still has the escape
// key; every other key is dropped.
void start_escape_key(Board &b);

// On the emulation thread: waits until the console has written every byte
// the firmware sent it (ez80run's own lines come after them).
void drain_console();

// At the end of the run, on the emulation thread, before perif goes:
// input stops; every byte the firmware sent, what the UARTs still hold
// included, goes out on its line, however long a slow reader takes; a
// listening line with no client and a pty with no program drop theirs; a
// line that cannot take its bytes has reported a write error. Then every
// relay ends and the far ends are closed. False when a signal cut the wait
// short: some relays may still be in a write then.
bool finish_lines();

}  // namespace ez80run

#endif
