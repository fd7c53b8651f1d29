// ez80run's own lines on standard error: the stop line, --stats, GPIO and
// UART1 notices, the debugger's output, and the firmware's debug output
// (port 71). Each goes out after what the firmware has already sent to the
// console, and ez80run's lines on a fresh line when the console shares the
// terminal (or file) and left its line unfinished.
//
// And the run's write errors: every output that cannot take what is
// written to it reports it here, and the run's exit status is decided here
// from all of them.
#ifndef EZ80RUN_HOSTOUT_H
#define EZ80RUN_HOSTOUT_H

#include <cstddef>
#include <string>

namespace ez80run {

// Called once, before the run: `drain` waits until the console has written
// every byte the firmware sent.
void host_out_init(void (*drain)());
// The console reports the last byte it has written to standard output.
void host_out_console_byte(unsigned char c);
// A line (no line end): printf-style.
void host_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text of whole lines, each ending in '\n'.
void host_text(const std::string &text);
// A byte of the firmware's own debug output.
void host_debug_byte(unsigned char c);

// An output could not take what was written to it: `name` is what the
// message calls it ("standard output", a file's path), `error` an errno
// value. The first error of each output is kept; thread-safe.
void output_failed(const std::string &name, int error);
bool outputs_failed();
// At the very end: one line for each output that failed ("ez80run:
// standard output: Broken pipe"), and the exit status: 1 when one did,
// else `status`.
int exit_status(int status);

}  // namespace ez80run

#endif
