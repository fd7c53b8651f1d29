// Every opcode cell of every page, with and without each suffix, in ADL and
// Z80 mode: the disassembler against GNU objdump.
//
// For each cell: the lengths are equal; a cell the disassembler decodes has
// exactly objdump's text (blanks normalised); a cell it reports undefined is
// one objdump also leaves undefined (same `defb` text, or objdump's garbled
// spelling of a suffixed undefined cell), or one of the cells listed in
// ez80test::objdump_disagreements(). The test also checks that every listed
// cell does disagree in every variant, so the list is exact.
#include "ez80_disasm.h"
#include "objdump_ref.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace {

using ez80test::Cell;
using ez80test::Page;

std::string defb(const std::vector<uint8_t> &bytes, size_t length) {
    std::string s = "defb ";
    char buf[8];
    for (size_t i = 0; i < length && i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ", 0x%02x" : "0x%02x", bytes[i]);
        s += buf;
    }
    return s;
}

class ObjdumpSweep : public ::testing::Test {
protected:
    void SetUp() override {
        if (ez80test::objdump_path().empty())
            GTEST_SKIP() << "z80-unknown-coff-objdump (binutils-z80) not found: objdump comparison skipped";
    }
};

TEST_F(ObjdumpSweep, EveryCellMatchesObjdumpOrIsAListedDisagreement) {
    std::map<std::pair<Page, uint8_t>, int> disagreeing;  // cell -> variants seen
    int variants = 0;
    int suffixed_undefined = 0;
    for (bool adl : {true, false}) {
        for (const auto &fill : ez80test::kSweepFills) {
            const std::vector<Cell> cells = ez80test::opcode_cells(fill);
            std::vector<std::vector<uint8_t>> sequences;
            for (const Cell &c : cells) sequences.push_back(c.bytes);
            std::vector<ez80test::RefDecode> ref;
            std::string error;
            ASSERT_TRUE(ez80test::objdump_decode(adl, sequences, ref, error)) << error;
            ASSERT_EQ(ref.size(), cells.size());
            variants += 5;  // each cell appears without and with 4 suffixes

            for (size_t i = 0; i < cells.size(); ++i) {
                const Cell &c = cells[i];
                char text[ez80::kDisasmTextSize];
                ez80::Disasm d =
                    ez80::disassemble(c.bytes.data(), c.bytes.size(), adl, ref[i].address, text, sizeof text);
                const std::string where = std::string(adl ? "ADL " : "Z80 ") + ez80test::hex_bytes(c.bytes) +
                                          "| objdump: " + ref[i].text + " | ours: " + text;
                ASSERT_NE(ref[i].length, 0u) << "objdump printed no line: " << where;
                EXPECT_FALSE(d.truncated) << where;
                EXPECT_EQ(d.length, ref[i].length) << where;
                const std::string theirs = ez80test::normalise(ref[i].text);
                if (!d.illegal) {
                    EXPECT_EQ(text, theirs) << where;
                    continue;
                }
                EXPECT_EQ(text, defb(c.bytes, d.length)) << where;
                if (theirs == text) {
                    // undefined for both
                } else if (c.suffix && theirs == ez80test::objdump_suffixed_undefined(c)) {
                    ++suffixed_undefined;
                } else {
                    ++disagreeing[{c.page, c.opcode}];
                }
            }
        }
    }

    // Exactly the listed cells disagree, each in every variant.
    std::set<std::pair<Page, uint8_t>> listed;
    for (const ez80test::Disagreement &k : ez80test::objdump_disagreements())
        for (unsigned op = 0; op < 256; ++op)
            if (k.covers(static_cast<uint8_t>(op))) listed.insert({k.page, static_cast<uint8_t>(op)});
    for (const auto &cell : listed) {
        auto it = disagreeing.find(cell);
        EXPECT_TRUE(it != disagreeing.end() && it->second == variants)
            << ez80test::page_name(cell.first) << " " << std::hex << unsigned(cell.second)
            << " is listed but does not disagree with objdump in every variant";
    }
    for (const auto &entry : disagreeing)
        EXPECT_TRUE(listed.count(entry.first))
            << ez80test::page_name(entry.first.first) << " " << std::hex << unsigned(entry.first.second)
            << ": undefined here, decoded by objdump, and not in the list";
    EXPECT_GT(suffixed_undefined, 0);
}

}  // namespace
