// The debugger's command loop and its command table: one entry per
// command, from which dispatch, help and the usage messages all come.
#include "debugger.h"

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <string.h>

#include <sstream>

#include "hostout.h"
#include "printable.h"
#include "read_file.h"
#include "term.h"

namespace ez80run {

// clang-format off
const std::vector<Debugger::Command> &Debugger::command_table() {
    // Built once, on first use. Help shows each name and its aliases, while synonyms are accepted
    // but never listed, and an entry with null help is left out of help. Dispatch takes the
    // spelling with the most words, so "watch io 10" runs cmd_watch_io rather than cmd_watch with
    // "io" as its argument.
    static const std::vector<Command> table = {
        // name          aliases           synonyms                       usage
        //   help
        {"break",        "b",              "br",                          "ADDR",
           "stop before the instruction at ADDR", &Debugger::cmd_break},
        {"tbreak",       "tb",             "",                            "ADDR",
           "the same, once: any stop there uses it up", &Debugger::cmd_tbreak},
        {"watch",        "",               "",                            "ADDR[:LEN] [r|w|rw]",
           "stop after an access to memory, showing every byte a store wrote (w if not given)", &Debugger::cmd_watch},
        {"watch io",     "",               "",                            "PORT[:LEN] [r|w|rw]",
           "the same for I/O ports", &Debugger::cmd_watch_io},
        {"delete",       "d",              "",                            "[N]",
           "delete breakpoint or watchpoint N, or all, naming them", &Debugger::cmd_delete},
        {"info break",   "i b",            "info b, info breakpoints, info watch, info watchpoints, "
                                           "i break, i breakpoints, i watch, i watchpoints", "",
           "list them", &Debugger::cmd_info_break},
        {"continue",     "c",              "cont",                        "[N]",
           "run on (stopping at the Nth breakpoint hit)", &Debugger::cmd_continue},
        {"step",         "s",              "stepi, si",                   "[N]",
           "run N instructions (default 1)", &Debugger::cmd_step},
        {"next",         "n",              "nexti, ni",                   "",
           "one instruction, over a CALL or RST (any mode, across modes)", &Debugger::cmd_next},
        {"finish",       "fin",            "",                            "",
           "run until the current routine returns to its caller", &Debugger::cmd_finish},
        {"until",        "u",              "",                            "ADDR",
           "run until ADDR", &Debugger::cmd_until},
        {"regs",         "info registers", "registers, info r, info reg, i registers, i r, i reg", "",
           "all registers, the modes and pending interrupts", &Debugger::cmd_regs},
        {"set",          "",               "",                            "REG VALUE",
           "change a register (REG: one of those listed below; a symbol for one that holds an address)", &Debugger::cmd_set},
        {"x",            "",               "",                            "ADDR [LEN]",
           "dump LEN bytes (default 40)", &Debugger::cmd_x},
        {"write",        "",               "",                            "ADDR BYTE...",
           "write bytes as the CPU would", &Debugger::cmd_write},
        {"dis",          "",               "disassemble",                 "[ADDR] [N]",
           "disassemble N instructions (default: PC, 8; N up to 4096) in the CPU's mode", &Debugger::cmd_dis},
        {"dis/adl",      "",               "",                            "[ADDR] [N]",
           "the same, decoded in ADL mode", &Debugger::cmd_dis_adl},
        {"dis/z80",      "",               "",                            "[ADDR] [N]",
           "the same, decoded in Z80 mode (MBASE's bank)", &Debugger::cmd_dis_z80},
        {"io",           "",               "",                            "PORT [VALUE]",
           "read or write an I/O port as the CPU would", &Debugger::cmd_io},
        {"reset",        "",               "",                            "",
           "reset the chip", &Debugger::cmd_reset},
        {"cycles",       "",               "",                            "",
           "emulated cycles so far", &Debugger::cmd_cycles},
        {"trace",        "",               "",                            "on|off",
           "the instruction trace", &Debugger::cmd_trace},
        {"symbols",      "",               "",                            "FILE",
           "load symbols (nm output)", &Debugger::cmd_symbols},
        {"help",         "",               "h, ?",                        "",
           "this list of commands", &Debugger::cmd_help},
        {"quit",         "q",              "",                            "[CODE]",
           "end the run, with exit status CODE (default 0)", &Debugger::cmd_quit},
        // `info` alone, or with a word of neither command after it.
        {"info",         "i",              "",                            "break|registers",
           nullptr, &Debugger::cmd_info},
    };
    // The last entry catches "info" alone or followed by an unknown word, because any longer info
    // spelling wins over it.
    return table;
}
// clang-format on

namespace {

// The spellings in a comma-separated list.
std::vector<std::string> spellings(const char *list) {
    std::vector<std::string> all;
    std::istringstream in(list);
    for (std::string s; std::getline(in, s, ',');) {
        // A piece of spaces only gives npos and is dropped; " i b " becomes "i b".
        const size_t first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
        if (first != std::string::npos) all.push_back(s.substr(first, last - first + 1));
    }
    return all;
}

// `text` after `lead`, in lines of at most 79 columns, each after the
// first indented to `indent`.
std::string wrap(std::string line, size_t indent, const std::string &text) {
    std::string out;
    bool fresh = true;  // no word on the line yet
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        // A break comes only after the line holds a word, so a single word wider than 79 columns
        // stays whole on its own line.
        if (!fresh && line.size() + 1 + word.size() > 79) {
            out += line + "\n";
            line.assign(indent, ' ');
            fresh = true;
        }
        if (!fresh) line += ' ';
        line += word;
        fresh = false;
    }
    // The last line is always emitted: empty text returns the lead alone with its newline.
    return out + line + "\n";
}

}  // namespace

Debugger::Debugger(Board &board, Symbols &symbols, const DebuggerConfig &config)
    : board_(board), symbols_(symbols), config_(config) {}

bool Debugger::read_scripts(const std::vector<std::string> &paths, std::vector<ScriptLine> &lines, std::string &error) {
    for (const std::string &path : paths) {
        std::vector<uint8_t> bytes;
        if (!ez80util::read_file(path, bytes)) {  // a directory fails here too
            error = path + ": " + strerror(errno);
            return false;
        }
        std::istringstream f(std::string(bytes.begin(), bytes.end()));
        unsigned number = 0;
        for (std::string line; std::getline(f, line);) {
            ++number;
            // Drops the carriage return of files with CRLF line ends.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t start = line.find_first_not_of(" \t");
            // Blank and # lines are skipped but still counted, so the reported numbers match the
            // file's lines.
            if (start == std::string::npos || line[start] == '#') continue;
            lines.push_back({path, number, line});
        }
    }
    return true;
}

// Whole, however long; what came from outside (symbols, typed words) shown
// printable.
void Debugger::say(const char *format, ...) {
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    // A first pass with a null buffer measures the length. ap is used up by it, hence the copy
    // kept for the second pass.
    const int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // The size plus one lets vsnprintf put its terminator in the string's own terminating byte.
    if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    // Kept apart from out_ so that a failing script line can quote just the message that refused
    // it.
    said_ = printable(text);
    out_ += said_;
    out_ += '\n';
}

void Debugger::flush() {
    if (out_.empty()) return;
    if (config_.log) {
        // A log with a gap misleads: after a failed write nothing more goes in.
        if (!log_error_ && (fputs(out_.c_str(), config_.log) == EOF || fflush(config_.log) != 0))
            log_error_ = errno ? errno : EIO;
    } else {
        host_text(out_);
    }
    out_.clear();
}

std::string Debugger::where(uint32_t address) const {
    char text[8];
    // Only the low 24 bits are shown, as six hex digits.
    snprintf(text, sizeof text, "%06X", address & 0xFFFFFF);
    const std::string name = symbols_.name_of(address);
    return name.empty() ? text : std::string(text) + " (" + name + ")";
}

void Debugger::start(bool prompt) {
    // When false, the prompt is not read once the script lines run out, and the run goes on
    // instead.
    commands_ready_ = prompt;
    commands();
}

// Script lines first; then the prompt, on a terminal, where it is wanted.
void Debugger::commands() {
    for (;;) {
        std::string line;
        const ScriptLine *from = nullptr;
        if (script_next_ < config_.script.size()) {
            from = &config_.script[script_next_++];
            line = from->text;
            // Script lines are echoed behind the prompt so the transcript reads as if they were
            // typed.
            say("(ez80) %s", line.c_str());
        } else if (config_.terminal && commands_ready_) {
            flush();
            if (!prompt_) prompt_.reset(new Prompt);
            // The callback ends the read as soon as the board holds a pending signal.
            const bool got = prompt_->read("(ez80) ", line, [this] { return board_.signal_number() != 0; });
            if (!got && board_.signal_number() == SIGINT) {
                // Ctrl-C at the prompt drops the line typed, as a shell does.
                board_.signal_handled();
                rearm_stop_signal(SIGINT);
                out_ += "\n";
                continue;
            }
            if (!got) {  // the input ended, or a signal ends the run
                quit_ = true;
                // End of input is echoed as "quit", while a signal that ends the run gets a bare
                // newline.
                out_ += board_.signal_number() ? "\n" : "quit\n";
                break;
            }
        } else {
            // The run goes on; on a terminal the prompt answers the next stop.
            if (config_.terminal)
                apply(StopRules());
            else
                drop_points();  // nobody can answer a stop
            break;
        }
        // Enter alone at the prompt repeats step or next, or goes on with
        // the dump of x.
        if (!from && line.find_first_not_of(" \t") == std::string::npos) line = repeat_;
        // Cleared before each dispatch, so only a command run now can set it again; dispatch does
        // this for step and next.
        repeat_.clear();
        const Outcome outcome = dispatch(line);
        flush();
        // The failing line is reported with its file and line number, and the run ends with status
        // 1.
        if (outcome == Outcome::Failed && from) {
            // A script is not answered: what comes after a refused command
            // would act on a machine it did not expect.
            host_line("%s:%u: %s", printable(from->file).c_str(), from->number, said_.c_str());
            script_failed_ = quit_ = true;
            quit_code_ = 1;
        }
        // Runs returns control so the machine can run; the next call goes on with the next script
        // line or prompt.
        if (outcome == Outcome::Runs || quit_) break;
    }
    flush();
}

void Debugger::ended() {
    if (script_next_ >= config_.script.size()) return;
    const ScriptLine &next = config_.script[script_next_];
    // With a 5-line script stopped at index 2, the third line is named, followed by "(and 2 more
    // lines)".
    const size_t more = config_.script.size() - script_next_ - 1;
    std::string rest;
    if (more) rest = " (and " + std::to_string(more) + " more line" + (more == 1 ? ")" : "s)");
    host_line("%s:%u: not read: the run ended before it%s", printable(next.file).c_str(), next.number, rest.c_str());
}

// True when the command lets the machine run.
bool Debugger::execute(const std::string &line) { return dispatch(line) == Outcome::Runs; }

Debugger::Outcome Debugger::dispatch(const std::string &line) {
    std::vector<std::string> words = split(line);
    // A word that starts with # starts a comment.
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i][0] == '#') words.resize(i);
    if (words.empty()) return Outcome::Done;
    // The entry whose spelling takes the most words.
    const Command *found = nullptr;
    size_t taken = 0;
    for (const Command &c : command_table()) {
        std::vector<std::string> all = spellings(c.aliases), more = spellings(c.synonyms);
        all.insert(all.begin(), c.name);
        all.insert(all.end(), more.begin(), more.end());
        for (const std::string &spelling : all) {
            const std::vector<std::string> want = split(spelling);
            // Only a spelling longer than the best so far can replace it, so among spellings of
            // equal length the first in table order wins. "i b 3" picks "i b" from info break over
            // "i".
            if (want.size() <= taken || want.size() > words.size()) continue;
            size_t i = 0;
            while (i < want.size() && lower(words[i]) == want[i]) ++i;
            if (i < want.size()) continue;
            found = &c;
            taken = want.size();
        }
    }
    if (!found) {
        say("unknown command '%s' (help lists the commands)", words[0].c_str());
        return Outcome::Failed;
    }
    command_ = found;
    // command_ is set for the duration of the call so that usage() can name the command. The words
    // after the matched spelling become the arguments.
    const Outcome outcome = (this->*found->run)(Args(words.begin() + long(taken), words.end()));
    command_ = nullptr;
    const std::string name = found->name;
    // The whole line is kept, so Enter after "step 5" steps five instructions again.
    if (outcome != Outcome::Failed && (name == "step" || name == "next")) repeat_ = line;
    return outcome;
}

Debugger::Outcome Debugger::usage() {
    // An empty usage leaves no trailing space after the name.
    say("usage: %s%s%s", command_->name, *command_->usage ? " " : "", command_->usage);
    return Outcome::Failed;
}

Debugger::Outcome Debugger::cmd_help(const Args &args) {
    if (!args.empty()) return usage();
    out_ +=
        "Addresses are hex or a symbol (SYMBOL+OFFSET too); LEN, PORT and values are\n"
        "hex; N (a count) is decimal. At the prompt Enter alone repeats step or next,\n"
        "or goes on with x; Ctrl-C drops the line, Ctrl-D quits.\n";
    for (const Command &c : command_table()) {
        if (!c.help) continue;
        const std::string tail = *c.usage ? std::string(" ") + c.usage : "";
        std::string forms = c.name + tail;
        for (const std::string &alias : spellings(c.aliases)) forms += ", " + alias + tail;
        forms = "  " + forms;
        // Pads the forms to column 27. "  break ADDR, b ADDR" has 20 characters and gets 7 spaces;
        // forms longer than 25 get just two, so their help starts later.
        forms += std::string(forms.size() <= 25 ? 27 - forms.size() : 2, ' ');
        out_ += wrap(forms, 27, c.help);
    }
    // The register names are wrapped with an indent of two.
    out_ += wrap("Registers (REG): ", 2, register_names());
    return Outcome::Done;
}

// Reached only when no longer info spelling matched.
Debugger::Outcome Debugger::cmd_info(const Args &) { return usage(); }

Debugger::Outcome Debugger::cmd_quit(const Args &args) {
    uint64_t code = 0;
    if (args.size() > 1) return usage();
    if (!args.empty()) {
        char *end;
        // Decimal only. An empty argument, trailing characters, or any value above 255 is refused;
        // "-1" converts to a huge value and fails the range check.
        code = strtoull(args[0].c_str(), &end, 10);
        if (args[0].empty() || *end || code > 255) {
            say("bad exit status '%s': expected 0-255", args[0].c_str());
            return Outcome::Failed;
        }
    }
    // Ends the command loop after this dispatch; quit_code_ is the status asked for.
    quit_ = true;
    quit_code_ = int(code);
    return Outcome::Done;
}

}  // namespace ez80run
