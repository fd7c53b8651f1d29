// The run's output files (--trace, --script-log, --vcd, a file: line):
// opened only once none of them would overwrite an input of the run or
// another output, and closed with a word for any that lost data.
#ifndef EZ80RUN_OUTPUTS_H
#define EZ80RUN_OUTPUTS_H

#include <cstdio>
#include <string>
#include <vector>

namespace ez80run {

// A file the run reads (the firmware, the flash image, a plug-in ...).
struct Input {
    std::string path;  // empty: none
    const char *what;  // "the firmware"
};

struct Output {
    std::string path;      // empty: none
    const char *what;      // "the trace"
    FILE *file = nullptr;  // once open
};

// Opens the outputs. None may be an input, nor (when a regular file) one of
// the others: that is refused (exit status 1) before any of them is
// emptied, and those this run created are removed again. An input may not
// exist yet (a new flash image), and would now be one of the outputs.
void open_outputs(std::vector<Output> &outputs, const std::vector<Input> &inputs);

// Closes an output file, naming it when any of it was lost: `err` is the
// errno of an earlier write that failed, 0 if none did.
void close_output(FILE *f, int err, const std::string &path, const char *what);

}  // namespace ez80run

#endif
