// Z80 instruction exercisers on the eZ80 core in Z80 mode, through the
// CP/M harness.
#include "cpm.h"
#include "read_file.h"
#include "z80_differences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>

namespace {

// The exercisers are not part of the project (README.md tells where to get
// them): a test whose program is absent is skipped, saying where it looked.
std::string exerciser_path(const char *name) { return std::string(EZ80_Z80_TESTDATA) + "/" + name; }

bool present(const char *name) {
    struct stat st;
    return *EZ80_Z80_TESTDATA && stat(exerciser_path(name).c_str(), &st) == 0;
}

std::string absent(const char *name) {
    return std::string(name) + " not found in the Z80 exerciser folder '" + EZ80_Z80_TESTDATA +
           "' (CMake's EZ80_Z80_TESTDATA; see README.md)";
}

std::vector<uint8_t> program(const char *name) {
    std::vector<uint8_t> image;
    EXPECT_TRUE(ez80util::read_file(exerciser_path(name), image)) << name;
    return image;
}

// Every run goes both ways: memory through the bus handler, and through
// the direct table.
class Exerciser : public ::testing::TestWithParam<bool> {
protected:
    ez80::cpm::Options options() const {
        ez80::cpm::Options opt;
        opt.direct = GetParam();
        return opt;
    }
};

TEST_P(Exerciser, Prelim) {
    if (!present("prelim.com")) GTEST_SKIP() << absent("prelim.com");
    ez80::cpm::Machine m;
    ASSERT_TRUE(m.load(program("prelim.com")));
    ez80::cpm::Options opt = options();
    opt.max_instructions = 100000;
    ez80::cpm::Result r = m.run(opt);
    EXPECT_EQ(r.stop, ez80::cpm::Stop::Exit);
    EXPECT_EQ(r.output, "Preliminary tests complete");
    EXPECT_EQ(r.traps, 0u);
}

TEST_P(Exerciser, Zexdoc) {
    if (!present("zexdoc.com")) GTEST_SKIP() << absent("zexdoc.com");
    ez80::cpm::Machine m;
    ASSERT_TRUE(m.load(program("zexdoc.com")));
    ez80::cpm::Result r = m.run(options());
    ASSERT_EQ(r.stop, ez80::cpm::Stop::Exit);

    // One line per group: "<name>....  OK" or "<name>....  ERROR **** ...".
    std::set<std::string> ok, failed;
    std::istringstream in(r.output);
    std::string line;
    bool complete = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '\r') line.erase(0, 1);
        if (line == "Tests complete") complete = true;
        size_t dots = line.find("..");
        if (dots == std::string::npos) continue;
        std::string name = line.substr(0, dots);
        if (line.find("  OK", dots) != std::string::npos)
            ok.insert(name);
        else if (line.find("  ERROR", dots) != std::string::npos)
            failed.insert(name);
        else
            ADD_FAILURE() << "unparsed line: " << line;
    }
    // The groups that run cells the eZ80 does not define as a Z80 does fail
    // (the harness skips their traps, so the CRC is wrong but the run goes
    // on); every other group passes.
    const std::set<std::string> expected = ez80test::zexdoc_groups_expected_to_fail();
    EXPECT_TRUE(complete) << r.output;
    EXPECT_EQ(failed, expected) << r.output;
    EXPECT_EQ(ok.size() + failed.size(), 67u) << r.output;
    for (const std::string &name : expected) EXPECT_EQ(ok.count(name), 0u) << name;
    EXPECT_GT(r.traps, 0u);
}

// The first groups alone, on every build width: catches a broken core long
// before the full run finishes.
TEST_P(Exerciser, ZexdocFirstGroups) {
    if (!present("zexdoc.com")) GTEST_SKIP() << absent("zexdoc.com");
    ez80::cpm::Machine m;
    ASSERT_TRUE(m.load(program("zexdoc.com")));
    ez80::cpm::Options opt = options();
    opt.max_tests = 1;
    ez80::cpm::Result r = m.run(opt);
    EXPECT_EQ(r.stop, ez80::cpm::Stop::Tests);
    EXPECT_NE(r.output.find("<adc,sbc> hl,<bc,de,hl,sp>....  OK"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Memory, Exerciser, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Direct" : "Handler"; });

}  // namespace
