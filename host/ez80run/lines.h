// The far ends of the serial lines: relay records of pumpline, each pumped
// on a host thread of its own, between the board's byte queues and what a
// UART is wired to (the console, a TCP peer, a pseudo-terminal, a log
// file, or nothing).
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

// The forms SPEC takes, for messages.
extern const char kLineForms[];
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

}  // namespace ez80run

#endif
