// The far ends of the serial lines: relay records of pumpline, each pumped
// on a host thread of its own, between the board's byte queues and the
// console or a TCP socket.
#ifndef EZ80RUN_LINES_H
#define EZ80RUN_LINES_H

#include <string>

#include "board.h"
#include "plugins.h"

namespace ez80run {

// UART0 <-> standard input and output. On a terminal the escape key opens
// the debugger's prompt; in piped input it (and the end of the input) ends
// the run once the firmware has taken the bytes before it.
void start_console(Plugins &p, Board &b, bool terminal);

// UART1 <-> one TCP client at a time on 127.0.0.1:port (0 picks a free
// port). Sets `bound` to the port in use.
bool start_tcp_line(Plugins &p, Board &b, int port, int &bound, std::string &error);

}  // namespace ez80run

#endif
