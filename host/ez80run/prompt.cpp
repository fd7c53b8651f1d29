#include "prompt.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "term.h"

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
// Without a terminal type libedit cannot edit, and echoes a line twice:
// the terminal's own line input serves better there.
bool can_edit() {
    const char *term = getenv("TERM");
    return term && *term && strcmp(term, "dumb") != 0;
}
bool plain_line(const char *prompt, std::string &line);
}  // namespace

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

// libedit echoes what it reads itself: the terminal must not, even for
// keys typed before libedit has taken it over.
bool Prompt::read(const char *prompt, std::string &line) {
    static const bool editing = can_edit();
    hold_keys();
    if (editing && !editor_) start_editor();  // which may set the terminal its way
    leave_raw_mode(!editing);
    const bool got = editing ? edit(prompt, line) : plain_line(prompt, line);
    resume_raw_mode();
    release_keys();
    return got;
}

void Prompt::start_editor() {
    {
        editor_ = new Editor;
        editor_->el = el_init("ez80run", stdin, stderr, stderr);
        editor_->history = history_init();
        HistEvent ev;
        history(editor_->history, &ev, H_SETSIZE, 500);
        el_set(editor_->el, EL_HIST, history, editor_->history);
        el_set(editor_->el, EL_EDITOR, "emacs");
        el_set(editor_->el, EL_PROMPT, prompt_text);
    }
}

bool Prompt::edit(const char *prompt, std::string &line) {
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

namespace {
bool plain_line(const char *prompt, std::string &line);
}  // namespace

bool Prompt::read(const char *prompt, std::string &line) {
    hold_keys();
    leave_raw_mode(true);
    const bool got = plain_line(prompt, line);
    resume_raw_mode();
    release_keys();
    return got;
}

#endif

namespace {

// Byte by byte, so that nothing beyond the line is taken from the input.
bool plain_line(const char *prompt, std::string &line) {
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

}  // namespace

}  // namespace ez80run
