#include "prompt.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>

#ifdef EZ80RUN_LIBEDIT
#include <histedit.h>
#endif

namespace ez80run {

#ifdef EZ80RUN_LIBEDIT

struct Prompt::Editor {
    EditLine *el = nullptr;
    History *history = nullptr;
    const char *prompt = "";
};

namespace {
Prompt::Editor *current;  // libedit asks for the prompt without context
const char *prompt_text(EditLine *) { return current ? current->prompt : ""; }
}  // namespace

Prompt::~Prompt() {
    if (!editor_) return;
    el_end(editor_->el);
    history_end(editor_->history);
    delete editor_;
}

bool Prompt::read(const char *prompt, std::string &line) {
    // Made at the first prompt: libedit takes the terminal's settings as
    // they are then, cooked.
    if (!editor_) {
        editor_ = new Editor;
        editor_->el = el_init("ez80run", stdin, stderr, stderr);
        editor_->history = history_init();
        HistEvent ev;
        history(editor_->history, &ev, H_SETSIZE, 500);
        el_set(editor_->el, EL_HIST, history, editor_->history);
        el_set(editor_->el, EL_EDITOR, "emacs");
        el_set(editor_->el, EL_PROMPT, prompt_text);
    }
    current = editor_;
    editor_->prompt = prompt;
    int count = 0;
    const char *text = el_gets(editor_->el, &count);
    if (!text || count <= 0) return false;
    line.assign(text, size_t(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
        HistEvent ev;
        history(editor_->history, &ev, H_ENTER, line.c_str());
    }
    return true;
}

#else

struct Prompt::Editor {};

Prompt::~Prompt() {}

// Byte by byte, so that nothing beyond the line is taken from the input.
bool Prompt::read(const char *prompt, std::string &line) {
    fputs(prompt, stderr);
    fflush(stderr);
    line.clear();
    for (;;) {
        char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) return false;
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

#endif

}  // namespace ez80run
