// ez80run's output files (--trace, --script-log, --vcd, file: lines): a
// write that fails names the file and ends the run with status 1; an
// output is refused before anything is emptied when it is another output
// or a file the run reads, the plug-ins included.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"

namespace {

using namespace ez80test;

constexpr std::string::size_type npos = std::string::npos;

// For `setup`: files cannot grow past `bytes`, and SIGXFSZ is left as the
// shell leaves it (it would kill a program that does not ignore it).
std::function<void()> file_limit_with_signal(rlim_t bytes) {
    return [bytes] {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit lim = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &lim);
    };
}

// ld c,9; ld de,msg; call 5; jp 0; msg: "hi$"
const std::string kCpmHello("\x0E\x09\x11\x0B\x01\xCD\x05\x00\xC3\x00\x00hi$", 14);

// Every output that loses data says so, naming its file, after the run has
// ended as it would: after its stop line, and the status is 1.
TEST(Outputs, AWriteThatFailsNamesTheFileAndEndsWithStatus1) {
    const std::string script = temp_path("regs.script"), com = temp_path("hello.com"),
                      limited = temp_path("limited.trace");
    write_file(script, "regs\nquit 5\n");
    write_file(com, kCpmHello);
    const std::string full = "No space left on device";
    const struct {
        std::vector<std::string> args;
        std::function<void()> setup;
        std::string message, reason;
    } cases[] = {
        {{"--trace=/dev/full", EZ80_HELLO_BIN},
         {},
         "/dev/full: the trace could not be written whole: " + full,
         "HALT with interrupts disabled"},
        {{"--script", script, "--script-log", "/dev/full", EZ80_HELLO_BIN},
         {},
         "/dev/full: the script log could not be written whole: " + full,
         "quit"},
        {{"--cpm", com, "--trace=/dev/full"},
         {},
         "/dev/full: the trace could not be written whole: " + full,
         "the program's end"},
        // Past the file size limit the trace stops growing; the temporary
        // flash image (256 KB) still fits.
        {{"--max-cycles", "400000", "--trace=" + limited, EZ80_CRC32_RAM_BIN},
         file_limit_with_signal(300000),
         limited + ": the trace could not be written whole: File too large",
         "--max-cycles 400000"},
    };
    for (const auto &c : cases) {
        const std::string &what = c.args[c.args.size() - 2];
        const Result r = run(c.args, "", 60, c.setup);
        EXPECT_EQ(1, r.status) << what << "\n" << r.err;
        const size_t message = r.err.find("ez80run: " + c.message + "\n");
        EXPECT_NE(npos, message) << what << "\n" << r.err;
        EXPECT_GT(message, r.err.find("ez80run: stopped: ")) << what << "\n" << r.err;
        EXPECT_EQ(c.reason, stop_reason(r.err)) << what << "\n" << r.err;
    }
    EXPECT_EQ(300000u, read_file(limited).size());
}

// However long the path, the message names it whole.
TEST(Outputs, ALongPathIsNamedWhole) {
    std::string dir = temp_path("");
    for (int i = 0; i < 6; ++i) {
        dir += "/" + std::string(200, char('a' + i));
        mkdir(dir.c_str(), 0700);
    }
    const std::string trace = dir + "/full.trace";
    ASSERT_EQ(0, symlink("/dev/full", trace.c_str()));
    const Result r = run({"--trace=" + trace, EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(npos, r.err.find("ez80run: " + trace + ": the trace could not be written whole: No space left on device\n"))
        << r.err;
}

// A new --flash image, or the temporary one, that the file size limit cuts
// short is removed; the signal the limit raises does not end the program
// before it can.
TEST(Outputs, AFlashImageCutShortByTheFileSizeLimitIsRemoved) {
    const std::string dir = temp_path("flash-limit");
    mkdir(dir.c_str(), 0755);
    const std::string flash = dir + "/new.img";
    Result r = run({"--flash", flash, EZ80_HELLO_BIN}, "", 60, file_limit_with_signal(102400));
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("ez80run: " + flash + ": File too large\n", r.err);
    EXPECT_FALSE(exists(flash));

    const std::function<void()> limit = file_limit_with_signal(102400);
    r = run({EZ80_HELLO_BIN}, "", 60, [&] {
        setenv("TMPDIR", dir.c_str(), 1);
        limit();
    });
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(npos, r.err.find(": File too large\n")) << r.err;
    EXPECT_EQ(0, rmdir(dir.c_str())) << "the temporary image is left in " << dir;
}

// The directory the plug-ins are loaded from by default: ez80run's.
std::string plugin_dir() {
    const std::string exe = EZ80RUN;
    return exe.substr(0, exe.rfind('/'));
}

// Two outputs that are one file would overwrite each other, and one that
// is a loaded plug-in would change the code running: all are refused before
// any output is emptied, whatever the path names them by. Outputs to a
// device (as /dev/null) do not overwrite each other.
TEST(Outputs, AnOutputThatIsAnotherOutputOrAPlugInIsRefused) {
    const std::string dir = temp_path("clash");
    mkdir(dir.c_str(), 0755);
    const std::string plugins = dir + "/plug";
    mkdir(plugins.c_str(), 0755);
    for (const char *lib : {"libperif.so", "libmemtile.so", "libpumpline.so"})
        write_file(plugins + "/" + lib, read_file(plugin_dir() + "/" + lib));
    const std::string kept = dir + "/kept.out", fresh = dir + "/fresh.out", other = dir + "/other.out";
    const std::string perif = plugins + "/libperif.so", pumpline = plugins + "/libpumpline.so";
    const std::string perif_bytes = read_file(perif), pumpline_bytes = read_file(pumpline);
    const struct {
        std::vector<std::string> args;
        std::string err;  // "": the run goes ahead
    } cases[] = {
        {{"--trace=" + kept, "--vcd", kept}, kept + ": the waveforms would overwrite the trace"},
        {{"--script-log", fresh, "--trace=" + fresh}, fresh + ": the script log would overwrite the trace"},
        {{"--uart0", "file:" + kept, "--uart1", "file:" + dir + "/../clash/kept.out"},
         dir + "/../clash/kept.out: UART1's file would overwrite UART0's file"},
        {{"--uart1", "file:" + fresh, "--vcd", other, "--script-log", fresh},
         fresh + ": the script log would overwrite UART1's file"},
        {{"--plugins", plugins, "--trace=" + perif}, perif + ": the trace would overwrite a plug-in"},
        {{"--plugins", plugins, "--uart1", "file:" + pumpline}, pumpline + ": UART1's file would overwrite a plug-in"},
        {{"--trace=/dev/null", "--script-log", "/dev/null", "--vcd", "/dev/null"}, ""},
    };
    for (const auto &c : cases) {
        write_file(kept, "kept");
        unlink(fresh.c_str());
        unlink(other.c_str());
        std::vector<std::string> args = c.args;
        args.push_back(EZ80_HELLO_BIN);
        const Result r = run(args, "", 60);
        if (c.err.empty()) {
            EXPECT_EQ(0, r.status) << r.err;
            continue;
        }
        EXPECT_EQ(1, r.status) << c.err << "\n" << r.err;
        EXPECT_EQ("ez80run: " + c.err + "\n", r.err);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("kept", read_file(kept)) << c.err;
        EXPECT_FALSE(exists(fresh)) << c.err;
        EXPECT_FALSE(exists(other)) << c.err;
    }
    EXPECT_TRUE(perif_bytes == read_file(perif));
    EXPECT_TRUE(pumpline_bytes == read_file(pumpline));
}

}  // namespace
