// ez80run's own lines on standard error: the stop line, --stats, GPIO and
// UART1 notices, the debugger's output. Each goes out after what the
// firmware has already sent to the console, and on a fresh line when the
// console shares the terminal (or file) and left its line unfinished.
#ifndef EZ80RUN_HOSTOUT_H
#define EZ80RUN_HOSTOUT_H

#include <cstddef>
#include <string>

namespace ez80run {

// Called once, before the run: `drain` waits (briefly) until the console
// relay has written every byte the firmware sent.
void host_out_init(void (*drain)());
// The console relay reports each byte it has written to standard output.
void host_out_console_byte(unsigned char c);
// A line (no line end): printf-style.
void host_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text of whole lines, each ending in '\n'.
void host_text(const std::string &text);
// A byte of the firmware's own debug output, written at once.
void host_debug_byte(unsigned char c);

}  // namespace ez80run

#endif
