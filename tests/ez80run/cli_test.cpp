// ez80run's command line as its tables have it: README.md's option,
// exit-status and line-form tables say the same as the tables --help and
// the parser are made from, and every option is parsed as its entry says.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit.h"
#include "lines.h"
#include "options.h"
#include "runner.h"

namespace {

using namespace ez80run;
using ez80test::Result;
using ez80test::run;

// The rows of the README table whose header row is `header`, each split
// into its cells (trimmed, without the outer bars).
std::vector<std::vector<std::string>> readme_table(const std::string &header) {
    std::ifstream in(EZ80_SOURCE_DIR "/README.md");
    std::string line;
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line == header;
            continue;
        }
        if (line.empty() || line[0] != '|') break;
        if (line.compare(0, 4, "|---") == 0) continue;
        std::vector<std::string> cells;
        // Cells split at bars outside code spans.
        std::string cell;
        bool code = false;
        for (size_t k = 1; k < line.size(); ++k) {
            if (line[k] == '`') code = !code;
            if (line[k] == '|' && !code) {
                const size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
                cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
                cell.clear();
            } else {
                cell += line[k];
            }
        }
        rows.push_back(cells);
    }
    EXPECT_TRUE(inside) << "README.md has no table headed " << header;
    return rows;
}

// The code spans of a cell: "`--max-cycles N`, `--timeout SECONDS`".
std::vector<std::string> code_spans(const std::string &cell) {
    std::vector<std::string> spans;
    const std::regex span("`([^`]*)`");
    for (std::sregex_iterator i(cell.begin(), cell.end(), span), end; i != end; ++i) spans.push_back((*i)[1]);
    return spans;
}

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) text += w + "\n";
    return text;
}

// Every option, in the table's order, with its argument as the table has
// it, in the first column of README.md's option table.
TEST(Readme, OptionTableNamesEveryOptionWithItsArgument) {
    std::vector<std::string> readme, table;
    for (const auto &row : readme_table("| Option | |"))
        for (const std::string &span : code_spans(row.at(0))) readme.push_back(span);
    for (size_t k = 0; k < kOptionCount; ++k) {
        const OptionEntry &e = kOptionTable[k];
        if (e.short_name) table.push_back(std::string("-") + e.short_name);
        table.push_back(option_form(e).substr(e.short_name ? 4 : 0));
    }
    EXPECT_EQ(joined(table), joined(readme));
}

// The statuses of "How a run ends", in the table's order: README.md's
// second column starts with the status.
TEST(Readme, ExitStatusTableHasTheStatusesOfTheTable) {
    std::vector<std::string> readme, table;
    const std::regex status("^(128 \\+ the signal|[0-9]+|N)\\b");
    for (const auto &row : readme_table("| Ending | Exit status |")) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(row.at(1), m, status)) << row.at(1);
        readme.push_back(m[1]);
    }
    for (size_t k = 0; k < kExitStatusCount; ++k) table.push_back(exit_status_text(kExitStatuses[k]));
    EXPECT_EQ(joined(table), joined(readme));
}

TEST(Readme, LineTableHasTheFormsOfTheTable) {
    std::vector<std::string> readme, table;
    for (const auto &row : readme_table("| LINE | |")) readme.push_back(joined(code_spans(row.at(0))));
    for (size_t k = 0; k < kLineFormCount; ++k) table.push_back(std::string(kLineForms[k].form) + "\n");
    EXPECT_EQ(joined(table), joined(readme));
    // The options' row lists the same forms.
    for (const auto &row : readme_table("| Option | |")) {
        if (row.at(0).find("`--uart0 LINE`") == std::string::npos) continue;
        for (size_t k = 0; k < kLineFormCount; ++k)
            EXPECT_NE(std::string::npos, row.at(1).find(std::string("`") + kLineForms[k].form + "`"))
                << kLineForms[k].form;
    }
}

// README.md's --cpm row names the options of both runs, which apply to a
// --cpm run too; the table's runs decide what the parser refuses.
TEST(Readme, CpmRowNamesTheOptionsOfBothRuns) {
    std::string cpm_row;
    for (const auto &row : readme_table("| Option | |"))
        if (row.at(0) == "`--cpm FILE.COM`") cpm_row = row.at(1);
    std::vector<std::string> readme = code_spans(cpm_row), table;
    for (size_t k = 0; k < kOptionCount; ++k)
        if (kOptionTable[k].runs == kBothRuns) table.push_back(std::string("--") + kOptionTable[k].name);
    EXPECT_EQ(joined(table), joined(readme));
}

// The defaults README.md gives are the code's, as --help gives them.
TEST(Readme, StatesTheDefaultsOfTheCode) {
    std::string ram_row, clock_row, connect_row;
    for (const auto &row : readme_table("| Option | |")) {
        if (row.at(0) == "`--ram BASE:SIZE`") ram_row = row.at(1);
        if (row.at(0) == "`--clock HZ`") clock_row = row.at(1);
    }
    for (const auto &row : readme_table("| LINE | |"))
        if (row.at(0) == "`tcp:HOST:PORT`") connect_row = row.at(1);
    EXPECT_NE(std::string::npos, ram_row.find("(default `" + help_of("{ram}") + "`)")) << ram_row;
    char mhz[32];
    snprintf(mhz, sizeof mhz, "(default %g MHz)", BoardConfig().clock_hz / 1e6);
    EXPECT_NE(std::string::npos, clock_row.find(mhz)) << clock_row;
    EXPECT_NE(std::string::npos, connect_row.find("for up to " + help_of("{connect}") + " s")) << connect_row;
}

// --help is the text made from the tables, and fits a terminal 80 columns wide.
TEST(Help, IsMadeFromTheTables) {
    const std::string usage = usage_text();
    for (const char *flag : {"--help", "-h"}) {
        const Result r = run({flag});
        EXPECT_EQ(0, r.status) << flag;
        EXPECT_EQ(usage, r.out) << flag;
        EXPECT_EQ("", r.err) << flag;
    }
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (size_t k = 0; k < kOptionCount; ++k)
        EXPECT_NE(std::string::npos, usage.find("  " + option_form(kOptionTable[k]) + "  ")) << kOptionTable[k].name;
    for (size_t k = 0; k < kLineFormCount; ++k)
        EXPECT_NE(std::string::npos, usage.find(std::string("  ") + kLineForms[k].form + "  ")) << kLineForms[k].form;
    for (size_t k = 0; k < kExitStatusCount; ++k)
        EXPECT_NE(std::string::npos, usage.find("\n  " + exit_status_text(kExitStatuses[k]) + "  "))
            << exit_status_text(kExitStatuses[k]);
}

// Parses `args` as ez80run's command line in a child, which ends as the
// parser ends it (a usage error exits); what it wrote on standard error.
Result parse_in_child(std::vector<std::string> args) {
    args.insert(args.begin(), "ez80run");
    int err[2];
    if (pipe(err) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        parse_options(int(args.size()), argv.data());
        _exit(0);
    }
    close(err[1]);
    Result r;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    close(err[0]);
    int status;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Each option takes an argument as its entry says: one that needs an
// argument and gets none says what it needs, one that takes none refuses
// one. Both usage errors.
TEST(Options, ArgumentsAreTakenAsTheTableSays) {
    const std::string usage = "Try 'ez80run --help'.\n";
    for (size_t k = 0; k < kOptionCount; ++k) {
        const OptionEntry &e = kOptionTable[k];
        const std::string name = std::string("--") + e.name;
        if (e.arg == OptionEntry::Required) {
            const Result r = parse_in_child({name});
            EXPECT_EQ(2, r.status) << name;
            EXPECT_EQ("ez80run: '" + name + "' needs " + (e.needs ? e.needs : line_forms_text()) + "\n" + usage, r.err);
        }
        if (e.arg == OptionEntry::None) {
            const Result r = parse_in_child({name + "=1"});
            EXPECT_EQ(2, r.status) << name;
            EXPECT_EQ("ez80run: '" + name + "' takes no argument\n" + usage, r.err);
        }
    }
}

}  // namespace
