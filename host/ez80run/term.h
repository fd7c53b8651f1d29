// The controlling terminal and the clean-up that every exit path runs,
// signals included.
#ifndef EZ80RUN_TERM_H
#define EZ80RUN_TERM_H

#include <string>

namespace ez80run {

constexpr int kEscapeKey = 0x1D;  // Ctrl-]
constexpr const char *kEscapeName = "Ctrl-]";

// Puts standard input in raw mode if it is a terminal; true if it is one.
bool enter_raw_mode();
// Restores the terminal (if changed) and removes the registered temporary
// file; safe to call more than once and from a signal handler.
void clean_up();
// A file that clean_up() removes (the temporary flash image).
void remove_at_exit(const std::string &path);
// Runs clean_up() on exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
void install_clean_up();

}  // namespace ez80run

#endif
