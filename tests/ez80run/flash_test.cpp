// The flash image named with --flash: what the monitor programs in one run
// the next one reads, and the file is used in place, so one that is no
// image, or that another run holds, or that a full disk cuts short, is
// refused and left as it was (or, when new, removed).
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e.h"
#include "runner.h"

namespace {

using namespace ez80test;

// --flash keeps the image: what one run programs, the next one reads, and
// the file holds it at the offset the monitor used, the rest erased.
TEST(Monitor, FlashWrittenInOneRunIsReadInTheNext) {
    const std::string flash = temp_path("kept.flash");
    unlink(flash.c_str());
    const std::string text = "kept across runs";  // 16 bytes: one mem line
    Result r = run({"--flash", flash}, "flash write 12345 " + text + "\n");
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_NE(npos, r.out.find("programming 10 bytes at 012345: ok\r\n")) << r.out;

    std::string image = read_file(flash);
    const std::string monitor = read_file(EZ80_MONITOR_BIN);
    ASSERT_EQ(0x40000u, image.size());
    EXPECT_TRUE(image.compare(0, monitor.size(), monitor) == 0);
    EXPECT_EQ(text, image.substr(0x12345, text.size()));
    const auto erased_up_to = [&](size_t from, size_t to) {  // where FF ends
        const size_t at = image.find_first_not_of('\xFF', from);
        return at < to ? at : to;
    };
    EXPECT_EQ(0x12345u, erased_up_to(monitor.size(), 0x12345));
    EXPECT_EQ(0x40000u, erased_up_to(0x12345 + text.size(), 0x40000));

    // Bytes put into the file between runs show up in flash as well.
    image.replace(0x13000, 4, "disk");
    write_file(flash, image);
    r = run({"--flash", flash}, "mem 12345 10\nmem 12FFE 10\n");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(npos, r.out.find(mem_line(0x12345, text))) << r.out;
    EXPECT_NE(npos, r.out.find(mem_line(0x12FFE,
                                        "\xFF\xFF"
                                        "disk" +
                                            std::string(10, '\xFF'))))
        << r.out;
    EXPECT_TRUE(image == read_file(flash));  // booting did not program it again
}

// A --flash file is used in place, so one that is not a flash image, or
// that another run is using, is refused and left exactly as it was.
TEST(BadInput, FlashFilesThatAreNoImageAreLeftAlone) {
    const std::string dir = temp_path("flash-files");
    mkdir(dir.c_str(), 0755);
    const std::string hex = dir + "/hello.hex", big = dir + "/big.img", fifo = dir + "/fifo", used = dir + "/used.img",
                      traced = dir + "/traced.img";
    write_file(hex, read_file(EZ80_HELLO_HEX));
    write_file(big, std::string(0x40001, '\xFF'));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    write_file(traced, read_file(EZ80_HELLO_BIN));
    ASSERT_EQ(0, run({"--flash", used}, "").status);  // the monitor, padded to 256 KB

    // Another run holds `used` while the table runs.
    Process holder({"--flash", used}, "", true);
    ASSERT_TRUE(holder.pump_until([&] { return holder.r.out.find("> ") != npos; }, 30));

    const struct {
        std::vector<std::string> args;
        std::string file, err;
    } cases[] = {
        {{"--flash", hex},
         hex,
         hex +
             ": holds Intel HEX text, not a flash image; to program it into one, name it as "
             "FIRMWARE: ez80run --flash IMAGE " +
             hex},
        {{"--flash", big, EZ80_HELLO_BIN}, big, big + ": image of 262145 bytes is larger than the 256 KB flash"},
        {{"--flash", fifo}, "", fifo + ": not a regular file, so no flash image"},
        {{"--flash", "/dev/full"}, "", "/dev/full: not a regular file, so no flash image"},
        {{"--flash", used, EZ80_HELLO_BIN}, used, used + ": in use by another run (the flash image is locked)"},
        {{"--flash", traced, "--trace=" + traced}, traced, traced + ": the trace would overwrite the flash image"},
    };
    for (const auto &c : cases) {
        const std::string before = c.file.empty() ? "" : read_file(c.file);
        const Result r = run(c.args, "help\n", 30);
        EXPECT_EQ(1, r.status) << c.args[1];
        EXPECT_EQ("ez80run: " + c.err + "\n", r.err) << c.args[1];
        EXPECT_EQ("", r.out) << c.args[1];
        if (!c.file.empty()) {
            EXPECT_TRUE(before == read_file(c.file)) << c.file;
        }
    }
    holder.close_input();
    EXPECT_EQ(0, holder.finish(30).status);
}

// On a full disk a new --flash file cannot be completed: it is removed
// rather than left half written.
TEST(BadInput, ANewFlashFileThatCannotBeWrittenIsRemoved) {
    const std::string flash = temp_path("full.img");
    const Result r = run({"--flash", flash, EZ80_HELLO_BIN}, "", 60, file_limit(0x10000));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ez80run: " + flash + ": File too large\n", r.err);
    EXPECT_FALSE(exists(flash));
}

// Flash the image file does not take is not programmed: the monitor hears
// that from the controller, and what it reads back is what the file holds.
TEST(Monitor, FlashTheFileDoesNotTakeIsReportedAndKeptOld) {
    const std::string flash = temp_path("limited.img");
    ASSERT_EQ(0, run({"--flash", flash}, "").status);  // 256 KB: the monitor, then erased
    const std::string before = read_file(flash);
    const Result r = run({"--flash", flash}, "flash write F000 low\nflash write 12345 high\nmem 12345 10\n", 60,
                         file_limit(0x10000));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(npos, r.out.find("programming 03 bytes at 00F000: ok\r\n")) << r.out;
    EXPECT_NE(npos, r.out.find("programming 04 bytes at 012345: refused")) << r.out;
    EXPECT_NE(npos, r.out.find(mem_line(0x12345, std::string(16, '\xFF')))) << r.out;
    std::string expected = before;
    expected.replace(0xF000, 3, "low");
    EXPECT_TRUE(expected == read_file(flash));
}

}  // namespace
