// The controlling terminal and the clean-up that every exit path runs,
// signals included.
#ifndef EZ80RUN_TERM_H
#define EZ80RUN_TERM_H

#include <string>

namespace ez80run {

constexpr int kEscapeKey = 0x1D;  // Ctrl-]
constexpr const char *kEscapeName = "Ctrl-]";

// Puts standard input in raw mode if it is a terminal; true if it is one.
// `signals`: Ctrl-C and the like still signal (no UART takes the keys).
// `console`: the console writes to standard output; where that is a
// terminal, the bytes reach it as they are sent (no output processing:
// firmware sends CR LF itself).
bool enter_raw_mode(bool signals, bool console);
// Back to the terminal's own (cooked) mode while the debugger's prompt
// reads a line, echoing typed keys or not, and raw again after it.
void leave_raw_mode(bool echo);
void resume_raw_mode();
// Restores the terminal (if changed) and removes the registered temporary
// file; safe to call more than once and from a signal handler.
void clean_up();
// A file that clean_up() removes (the temporary flash image).
void remove_at_exit(const std::string &path);
// Runs clean_up() on exit and on SIGQUIT. SIGINT, SIGTERM and SIGHUP call
// `stop` (from the handler: it may only set flags), which ends the run in
// order; a second one of them ends the program at once.
void install_clean_up(void (*stop)(int sig));
// A stop signal was answered otherwise (Ctrl-C at the debugger's prompt):
// the next one calls `stop` again rather than ending the program.
void rearm_stop_signal(int sig);
// From the start: a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) runs
// clean_up() and then dies of the same signal, through whatever handled it
// before (a sanitizer's report).
void install_crash_clean_up();

// One byte typed (or piped) for the console, the end of the input, or a
// stop: `stop_fd` has become readable. While the keys are held, the console
// reads nothing, so that the debugger's prompt gets every key.
enum class Key { Byte, End, Stopped };
Key read_key(unsigned char &c, int stop_fd);
void hold_keys();
void release_keys();

}  // namespace ez80run

#endif
