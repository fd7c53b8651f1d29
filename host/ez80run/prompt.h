// The debugger's prompt at the terminal: a cooked line with editing and
// history through libedit when the build has it (and the terminal has a
// type), the terminal's own line input otherwise.
#ifndef EZ80RUN_PROMPT_H
#define EZ80RUN_PROMPT_H

#include <functional>
#include <string>

namespace ez80run {

class Prompt {
public:
    ~Prompt();
    // Shows `prompt` on standard error and reads one line from standard
    // input, without its end, the console holding its keys meanwhile.
    // False at the end of the input (Ctrl-D) or when a signal interrupts
    // the read: `interrupted` (looked at while it waits) tells one that
    // came before the read began.
    bool read(const char *prompt, std::string &line, const std::function<bool()> &interrupted);

    struct Editor;

private:
    bool edit(const char *prompt, std::string &line, const std::function<bool()> &interrupted);
    void start_editor();
    Editor *editor_ = nullptr;
};

}  // namespace ez80run

#endif
