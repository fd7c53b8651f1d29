// ez80cpm: runs a CP/M test program (.COM) on the eZ80 core in Z80 mode and
// prints its console output.
#include "cpm.h"
#include "read_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: ez80cpm [--max-tests N] [--max-instructions N] [--max-cycles N]\n"
                 "               [--stop-on-trap] FILE.com\n");
}

// Matches the Options echo callback, ignoring its context pointer; flushing after every chunk
// makes the program's output appear while the run is still going.
void echo(const char *text, size_t n, void *)
{
    std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    ez80::cpm::Options opt;
    opt.direct = true;
    opt.echo = echo;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // A value option given as the last argument has no value, so it falls through to the
        // unknown-option branch (it starts with '-') and prints usage.
        bool has_value = i + 1 < argc;
        // Base 0 lets the limits be written in hex (0x...) or octal as well as decimal.
        if (!std::strcmp(a, "--max-tests") && has_value)
            opt.max_tests = unsigned(std::strtoul(argv[++i], nullptr, 0));
        else if (!std::strcmp(a, "--max-instructions") && has_value)
            opt.max_instructions = std::strtoull(argv[++i], nullptr, 0);
        else if (!std::strcmp(a, "--max-cycles") && has_value)
            opt.max_cycles = std::strtoull(argv[++i], nullptr, 0);
        else if (!std::strcmp(a, "--stop-on-trap"))
            opt.skip_traps = false;
        else if (a[0] == '-' || file) {
            // An unknown dash option or a second file name gives exit status 2.
            usage();
            return 2;
        } else
            file = a;
    }
    if (!file) {
        usage();
        return 2;
    }
    std::vector<uint8_t> image;
    if (!ez80util::read_file(file, image)) {
        std::fprintf(stderr, "ez80cpm: cannot read %s\n", file);
        return 1;
    }
    ez80::cpm::Machine machine;
    if (!machine.load(image)) {
        std::fprintf(stderr, "ez80cpm: %s does not fit in the TPA\n", file);
        return 1;
    }
    // Only run() is timed; reading and loading the file are not.
    auto t0 = std::chrono::steady_clock::now();
    ez80::cpm::Result r = machine.run(opt);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Indexed by int(r.stop), so these names must follow the order of Stop's enumerators.
    static const char *const why[] = {"exit", "trap", "halt", "budget", "test limit"};
    std::fprintf(stderr,
                 "\nez80cpm: stopped (%s) after %llu instructions, %llu cycles, %u traps skipped, "
                 "%.2f s\n",
                 why[int(r.stop)], (unsigned long long)r.instructions,
                 (unsigned long long)r.cycles, r.traps, secs);
    // Reaching the test limit counts as success, like a normal exit; trap, halt and budget stops
    // return 1.
    return r.stop == ez80::cpm::Stop::Exit || r.stop == ez80::cpm::Stop::Tests ? 0 : 1;
}
