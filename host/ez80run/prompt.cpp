#include "prompt.h"

#include <errno.h>
#include <poll.h>
#include <wchar.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

#include "term.h"

#ifdef EZ80RUN_LIBEDIT
#include <histedit.h>
#endif

namespace ez80run {

namespace {

// Waits for a key, looking every 50 ms whether a signal has come: one that
// came before the read began would leave it waiting. False when one has.
bool wait_key(const std::function<bool()> &interrupted) {
    for (;;) {
        if (interrupted && interrupted()) return false;
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        const int n = poll(&p, 1, 50);
        if (n > 0 || (n < 0 && errno != EINTR)) return true;  // the read tells what came
    }
}

bool plain_line(const char *prompt, std::string &line, const std::function<bool()> &interrupted);

}  // namespace

#ifdef EZ80RUN_LIBEDIT

struct Prompt::Editor {
    EditLine *el = nullptr;
    History *history = nullptr;
    const char *prompt = "";
    const std::function<bool()> *interrupted = nullptr;
};

namespace {
// Without a terminal type libedit cannot edit, and echoes a line twice:
// the terminal's own line input serves better there.
bool can_edit() {
    const char *term = getenv("TERM");
    return term && *term && strcmp(term, "dumb") != 0;
}
}  // namespace

namespace {
Prompt::Editor *current;  // libedit asks for the prompt and keys without context
const char *prompt_text(EditLine *) { return current ? current->prompt : ""; }

// libedit's key reader, which waits as wait_key() does.
int editor_key(EditLine *, wchar_t *c) {
    mbstate_t state{};
    for (;;) {
        if (!wait_key(current ? *current->interrupted : std::function<bool()>())) {
            errno = EINTR;
            return -1;
        }
        char byte;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n <= 0) return int(n);
        const size_t r = mbrtowc(c, &byte, 1, &state);
        if (r == size_t(-2)) continue;  // more bytes of the character to come
        if (r == size_t(-1)) *c = wchar_t(static_cast<unsigned char>(byte));
        return 1;
    }
}
}  // namespace

Prompt::~Prompt() {
    if (!editor_) return;
    el_end(editor_->el);
    history_end(editor_->history);
    delete editor_;
}

// libedit echoes what it reads itself: the terminal must not, even for
// keys typed before libedit has taken it over.
bool Prompt::read(const char *prompt, std::string &line, const std::function<bool()> &interrupted) {
    static const bool editing = can_edit();
    hold_keys();
    if (editing && !editor_) start_editor();  // which may set the terminal its way
    leave_raw_mode(!editing);
    const bool got = editing ? edit(prompt, line, interrupted) : plain_line(prompt, line, interrupted);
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
        el_set(editor_->el, EL_GETCFN, editor_key);
    }
}

bool Prompt::edit(const char *prompt, std::string &line, const std::function<bool()> &interrupted) {
    current = editor_;
    editor_->prompt = prompt;
    editor_->interrupted = &interrupted;
    int count = 0;
    const char *text = el_gets(editor_->el, &count);
    if (!text || count <= 0) {
        // Interrupted, libedit may still take the terminal for its own
        // and keep the line: the next prompt starts afresh.
        el_reset(editor_->el);
        return false;
    }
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

bool Prompt::read(const char *prompt, std::string &line, const std::function<bool()> &interrupted) {
    hold_keys();
    leave_raw_mode(true);
    const bool got = plain_line(prompt, line, interrupted);
    resume_raw_mode();
    release_keys();
    return got;
}

#endif

namespace {

// Byte by byte, so that nothing beyond the line is taken from the input.
bool plain_line(const char *prompt, std::string &line, const std::function<bool()> &interrupted) {
    fputs(prompt, stderr);
    fflush(stderr);
    line.clear();
    for (;;) {
        if (!wait_key(interrupted)) return false;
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
