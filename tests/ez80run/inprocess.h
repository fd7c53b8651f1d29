// ez80run's pieces on a board in the test's own process: the plug-ins
// loaded as ez80run loads them, a test program in flash. Each piece of work
// runs in a forked child, so that each gets the plug-ins' state as a fresh
// load has it; the child reports through files in a temporary directory.
#ifndef EZ80RUN_TESTS_INPROCESS_H
#define EZ80RUN_TESTS_INPROCESS_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "image.h"
#include "plugins.h"
#include "read_file.h"

namespace inprocess {

inline std::string test_program(const std::string &name) { return std::string(EZ80_TEST_PROGRAMS) + "/" + name; }

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory, removed with what is in it.
class TempDir {
public:
    TempDir() {
        const char *t = getenv("TMPDIR");
        path_ = std::string(t && *t ? t : "/tmp") + "/ez80unit-XXXXXX";
        if (!mkdtemp(&path_[0])) path_.clear();
    }
    ~TempDir() {
        if (path_.empty()) return;
        for (const std::string &f : made_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // The path of a file in it, removed with it.
    std::string file(const std::string &name) {
        made_.push_back(path_ + "/" + name);
        return made_.back();
    }

private:
    std::string path_;
    std::vector<std::string> made_;
};

// In the child: a message on standard error and out with status 2.
[[noreturn]] inline void give_up(const std::string &why) {
    fprintf(stderr, "%s\n", why.c_str());
    _exit(2);
}

// In the child: the plug-ins loaded, and `board` on the test program
// `bin`, its flash image written at `flash` (erased bytes up to the flash
// size), after the reset.
inline void load_plugins(ez80run::Plugins &p) {
    std::string error, so = EZ80_PERIF_SO;
    if (!p.load(so.substr(0, so.rfind('/')), error)) give_up(error);
}
inline void attach_board(ez80run::Board &board, const std::string &bin, const std::string &flash) {
    std::vector<uint8_t> image;
    if (!ez80util::read_file(test_program(bin), image)) give_up(bin + ": cannot read it");
    image.resize(ez80run::kFlashSize, 0xFF);
    FILE *f = fopen(flash.c_str(), "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0)
        give_up(flash + ": cannot write it");
    std::string error;
    if (!board.attach(flash, error)) give_up(error);
    board.reset();
}

// Runs `work` in a forked child, its standard error going to `err`; the
// child's exit status (what `work` returns), or -1 when it did not exit.
inline int in_child(const std::string &err, const std::function<int()> &work) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
        _exit(work());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace inprocess

#endif
