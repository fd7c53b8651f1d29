// The flash controller as a host and firmware see it: the window, the
// registers and key, programming and erasing, and above all the image file
// on disk, read back with an open of its own.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "read_file.h"
#include "testhost.h"

using namespace testhost;

namespace {

constexpr int MEM_R = PERIF_MEM_READ, IO_R = PERIF_IO_READ;
constexpr int KEY = FLASH_KEY, DATA = FLASH_DATA, ADDR_U = FLASH_ADDR_U, CTRL = FLASH_CTRL, FDIV = FLASH_FDIV,
              PROT = FLASH_PROT, IRQ = FLASH_IRQ, PAGE = FLASH_PAGE, ROW = FLASH_ROW, COL = FLASH_COL,
              PGCTL = FLASH_PGCTL;

using Bytes = std::vector<uint8_t>;

// Distinct enough that a byte from the wrong offset shows; never 0xFF, so an
// erased byte shows too.
uint8_t pattern_at(uint32_t off) { return uint8_t((off * 131 + (off >> 8) * 7 + (off >> 16)) % 255); }
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = pattern_at(uint32_t(i));
    return b;
}

void write_file(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// A separate open: what another process would see.
Bytes read_file(const std::string &path) {
    Bytes b;
    ez80util::read_file(path, b);
    return b;
}

// How many of this process's descriptors refer to the file.
int open_descriptors(const std::string &path) {
    const std::string target = std::filesystem::canonical(path).string();
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec).string() == target) ++n;
    }
    return n;
}

class FlashTest : public PerifTest {
protected:
    FlashTest() {
        char tmpl[] = "/tmp/ez80flash-XXXXXX";
        dir = mkdtemp(tmpl);
        image = dir + "/flash.bin";
    }
    ~FlashTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Writes the image file and makes it the plug-in's image.
    void open_image(const Bytes &contents) {
        write_file(image, contents);
        ASSERT_NE(nullptr, api.perifinternalflashpathset(image.c_str()));
    }
    void unlock() {
        io_write(KEY, 0xB6);
        io_write(KEY, 0x49);
    }
    void set_prot(int value) {
        unlock();
        io_write(PROT, value);
        io_write(KEY, 0x00);
    }
    void address(int page, int row, int col) {
        io_write(PAGE, page);
        io_write(ROW, row);
        io_write(COL, col);
    }
    std::vector<int> registers() { return {io_read(PAGE), io_read(ROW), io_read(COL)}; }
    // The cycles charged by one step whose only accesses are these.
    uint32_t wait_of(std::vector<Access> accesses) { return run_step({std::move(accesses), 0}); }

    std::string dir, image;
};

// ------------------------------------------------------------- registers

TEST_F(FlashTest, RegistersHoldTheirResetValuesAtLoadAndAfterReset) {
    // FLASH_KEY, FLASH_DATA (no image: 0) and FLASH_ADDR_U .. FLASH_PGCTL.
    const std::vector<int> reset = {0x00, 0x00, 0x00, 0x88, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<int> at_load;
    for (int port = KEY; port <= PGCTL; ++port) at_load.push_back(io_read(port));
    EXPECT_EQ(reset, at_load);

    unlock();
    for (int port = ADDR_U; port <= PGCTL; ++port) io_write(port, 0x5A);
    api.perif_reset();
    std::vector<int> after;
    for (int port = KEY; port <= PGCTL; ++port) after.push_back(io_read(port));
    EXPECT_EQ(reset, after);
    io_write(FDIV, 0x07);
    EXPECT_EQ(0x01, io_read(FDIV)) << "reset locks the key";
}

TEST_F(FlashTest, WritesAreMasked) {
    // clang-format off
    const struct {
        int port, written, read;
    } cases[] = {
        {KEY, 0xB6, 0x00},   {ADDR_U, 0x13, 0x12}, {CTRL, 0xFF, 0xE8}, {CTRL, 0x17, 0x00},
        {IRQ, 0xFF, 0xC0},   {PAGE, 0xFF, 0xFF},   {ROW, 0xFF, 0x07},  {COL, 0xFF, 0x7F},
        {PGCTL, 0xFF, 0x07},  // no image: stored, nothing erased
        {FDIV, 0x07, 0x01},  // locked: ignored
        {PROT, 0x00, 0xFF},  // locked: 0xFF whatever the value
    };
    // clang-format on
    for (const auto &c : cases) {
        EXPECT_EQ(0, api.mac4ez80dll(c.port, c.written, PERIF_IO_WRITE));
        EXPECT_EQ(c.read, io_read(c.port)) << std::hex << c.port << " <- " << c.written;
    }
    EXPECT_TRUE(host.interrupts.empty());
}

struct KeyCase {
    std::vector<int> keys;
    bool unlocked;
};

class FlashKeyTest : public FlashTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FlashKeyTest, OnlyB6Then49Unlocks) {
    for (int k : GetParam().keys) io_write(KEY, k);
    // Several guarded writes in a row; none of them locks again.
    io_write(FDIV, 0x33);
    io_write(PROT, 0x12);
    io_write(FDIV, 0x44);
    io_write(PROT, 0x34);
    if (GetParam().unlocked) {
        EXPECT_EQ(0x44, io_read(FDIV));
        EXPECT_EQ(0x34, io_read(PROT));
        io_write(KEY, 0xB6);  // any key write locks
        io_write(FDIV, 0x55);
        io_write(PROT, 0x56);
        EXPECT_EQ(0x44, io_read(FDIV));
        EXPECT_EQ(0xFF, io_read(PROT));
    } else {
        EXPECT_EQ(0x01, io_read(FDIV));
        EXPECT_EQ(0xFF, io_read(PROT));
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, FlashKeyTest,
                         ::testing::Values(KeyCase{{}, false}, KeyCase{{0xB6, 0x49}, true}, KeyCase{{0x49}, false},
                                           KeyCase{{0xB6, 0xB6, 0x49}, false}, KeyCase{{0xB6, 0x00, 0x49}, false},
                                           KeyCase{{0xB6, 0x49, 0xB6}, false}, KeyCase{{0xB6, 0x49, 0x49}, false},
                                           KeyCase{{0xB6, 0x49, 0x00, 0xB6, 0x49}, true},
                                           KeyCase{{0x1B6, 0x149}, true}));  // low byte counts

TEST_F(FlashTest, IrqReadReturnsTheRegisterThenKeepsOnlyTheEnables) {
    open_image(Bytes(16, 0));
    io_write(IRQ, 0xC0);
    address(0x40, 0, 0);  // 0x20000: never protected
    io_write(DATA, 0x11);
    address(0x00, 0, 0);  // protected by the reset value of FLASH_PROT
    io_write(DATA, 0x22);
    EXPECT_EQ(0xE8, io_read(IRQ));
    EXPECT_EQ(0xC0, io_read(IRQ));
    io_write(DATA, 0x22);
    io_write(IRQ, 0x80);  // a write clears the status bits as well
    EXPECT_EQ(0x80, io_read(IRQ));
}

// ---------------------------------------------------------------- window

TEST_F(FlashTest, WindowCoversTwoBanksAndChargesItsWaitStates) {
    open_image(pattern(0x20000));
    // After reset: 0x000000..0x01FFFF, 4 wait states, whether read or write.
    EXPECT_EQ(4u, wait_of({{0x000000, 0, MEM_R}}));
    EXPECT_EQ(8u, wait_of({{0x01FFFF, 0, MEM_R}, {0x010000, 0x12, PERIF_MEM_WRITE}}));
    EXPECT_EQ(pattern_at(0x1FFFF), mem_read(0x01FFFF));
    EXPECT_TRUE(host.forwarded.empty());

    io_write(ADDR_U, 0x13);  // odd bit dropped: 0x120000..0x13FFFF
    EXPECT_EQ(pattern_at(0x5), mem_read(0x120005));
    EXPECT_EQ(pattern_at(0x1ABCD), mem_read(0x13ABCD));
    EXPECT_EQ(pattern_at(0x5), mem_read(0x7F120005)) << "bits above 23 are not part of the address";
    EXPECT_TRUE(host.forwarded.empty());
    mem_read(0x11FFFF);
    mem_read(0x140000);
    mem_read(0x000000);
    EXPECT_EQ(3u, host.forwarded.size());

    io_write(CTRL, 0xFF);  // 7 wait states, still enabled
    EXPECT_EQ(7u, wait_of({{0x120000, 0, MEM_R}}));
    io_write(CTRL, 0xF0);  // disabled: the chip selects get the window's range
    host.forwarded.clear();
    EXPECT_EQ(0u, wait_of({{0x120000, 0, MEM_R}}));
    ASSERT_EQ(1u, host.forwarded.size());
    EXPECT_EQ(MEM_R | PERIF_TAG_CS(0), host.forwarded[0].kind);

    api.perif_reset();
    host.forwarded.clear();
    EXPECT_EQ(pattern_at(0x5), mem_read(0x000005));
    EXPECT_TRUE(host.forwarded.empty());
}

TEST_F(FlashTest, WindowReadsTheImageZeroExtendedAndMinusOnePastItsEnd) {
    Bytes b(0x200);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i);
    open_image(b);
    EXPECT_EQ(0x7F, mem_read(0x7F));
    EXPECT_EQ(0x80, mem_read(0x80));
    EXPECT_EQ(0xFF, mem_read(0x1FF));
    EXPECT_EQ(-1, mem_read(0x200));
    EXPECT_EQ(-1, mem_read(0x1FFFF));
}

TEST_F(FlashTest, WindowWritesGoThroughToTheFileAndAnswerTheNextByte) {
    open_image({10, 20, 30, 40});
    // FLASH_PROT is 0xFF after reset: every window write is refused and
    // answers the byte at its own offset.
    EXPECT_EQ(20, api.mac4ez80dll(0x000001, 0x99, PERIF_MEM_WRITE));
    EXPECT_EQ((Bytes{10, 20, 30, 40}), read_file(image));

    set_prot(0x00);
    EXPECT_EQ(30, api.mac4ez80dll(0x000001, 0x1AB, PERIF_MEM_WRITE));
    EXPECT_EQ((Bytes{10, 0xAB, 30, 40}), read_file(image));
    EXPECT_EQ(-1, api.mac4ez80dll(0x000003, 0x44, PERIF_MEM_WRITE)) << "answers the end of file";
    // Past the end the file grows; the gap reads 0x00.
    EXPECT_EQ(-1, api.mac4ez80dll(0x000009, 0x99, PERIF_MEM_WRITE));
    EXPECT_EQ((Bytes{10, 0xAB, 30, 0x44, 0, 0, 0, 0, 0, 0x99}), read_file(image));
    EXPECT_EQ(0, mem_read(0x000006));
    EXPECT_EQ(0x99, mem_read(0x000009));
    EXPECT_EQ(-1, mem_read(0x00000A));
    EXPECT_EQ(0, api.mac4ez80dll(0x000005, 0x55, PERIF_MEM_WRITE)) << "answers a gap byte";
    EXPECT_EQ(0x00, io_read(IRQ)) << "window writes set no status";
    EXPECT_TRUE(host.interrupts.empty());
}

TEST_F(FlashTest, EachProtBitGuardsOneSixteenKilobyteBlock) {
    open_image(Bytes(0x20000, 0x00));
    io_write(IRQ, 0xC0);
    for (int b = 0; b < 8; ++b) {
        set_prot(1 << b);
        const int first = b * 0x4000, last = first + 0x3FFF;
        for (int off : {first, last}) {
            EXPECT_EQ(0, api.mac4ez80dll(off, 0x11, PERIF_MEM_WRITE));
            EXPECT_EQ(0, mem_read(off)) << std::hex << off;
        }
        for (int off : {first - 1, last + 1}) {  // the neighbouring blocks
            if (off < 0 || off >= 0x20000) continue;
            mem_write(off, 0x22);
            EXPECT_EQ(0x22, mem_read(off)) << std::hex << off;
            mem_write(off, 0x00);
        }
    }
    EXPECT_EQ(Bytes(0x20000, 0x00), read_file(image));
    EXPECT_EQ(0xC0, io_read(IRQ));
    EXPECT_TRUE(host.interrupts.empty()) << "the window never interrupts";
}

// ------------------------------------------------------------- FLASH_DATA

// Accesses from FLASH_PAGE/ROW/COL, the image offsets they reach in order,
// and the registers they leave.
struct DataCase {
    const char *name;
    bool program;
    int page, row, col;
    std::vector<uint32_t> offsets;
    std::vector<int> after;  // FLASH_PAGE, FLASH_ROW, FLASH_COL
};

std::vector<uint32_t> span(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t o = first; o <= last; ++o) v.push_back(o);
    return v;
}
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FlashDataTest : public FlashTest, public ::testing::WithParamInterface<DataCase> {};

TEST_P(FlashDataTest, AutoIncrementWalksItsOwnGeometry) {
    const DataCase &c = GetParam();
    Bytes expected = c.program ? Bytes(0x40000, 0x00) : pattern(0x40000);
    open_image(expected);
    set_prot(0x00);
    address(c.page, c.row, c.col);
    for (size_t i = 0; i < c.offsets.size(); ++i) {
        const uint32_t off = c.offsets[i];
        if (c.program) {
            const uint8_t v = uint8_t(i % 255 + 1);
            EXPECT_EQ(0, api.mac4ez80dll(DATA, v, PERIF_IO_WRITE));
            expected[off] = v;
        } else {
            ASSERT_EQ(pattern_at(off), io_read(DATA)) << "access " << i << " at " << std::hex << off;
        }
    }
    EXPECT_EQ(c.after, registers());
    EXPECT_TRUE(expected == read_file(image)) << "the file differs from what was programmed";
}

INSTANTIATE_TEST_SUITE_P(
    Geometry, FlashDataTest,
    ::testing::Values(DataCase{"ProgramPage1", true, 0x01, 0, 0, {0x800}, {0x01, 0, 1}},
                      DataCase{"ProgramCarriesTheColumnPast7F", true, 0x00, 0, 0x7F, {0x7F}, {0x00, 0, 0x80}},
                      DataCase{"ProgramColumnCarriesIntoTheRow", true, 0x00, 0, 0x7F, span(0x7F, 0xFF), {0x00, 1, 0}},
                      DataCase{"ProgramRowCarriesIntoThePage", true, 0x00, 7, 0x7F, span(0x77F, 0x7FF), {0x01, 0, 0}},
                      DataCase{"ProgramPageWraps", true, 0x7F, 7, 0x7F, span(0x3FF7F, 0x3FFFF), {0x00, 0, 0}},
                      DataCase{"ProgramInfoAreaWraps", true, 0x80, 0, 0, span(0, 0x1FF) + span(0, 0), {0x80, 0, 1}},
                      DataCase{"ProgramInfoAreaOfPage5Wraps",
                               true,
                               0x85,
                               1,
                               0x7F,
                               span(0x297F, 0x29FF) + span(0x2800, 0x2800),
                               {0x85, 0, 1}},
                      DataCase{"ProgramInfoAreaKeepsUpperRowBits", true, 0x80, 6, 0, {0x000}, {0x80, 6, 1}},
                      DataCase{"ReadPage1", false, 0x01, 0, 0, {0x400}, {0x01, 0, 1}},
                      DataCase{"ReadColumnWrapsIntoTheRow", false, 0x00, 0, 0x7F, {0x7F}, {0x00, 1, 0}},
                      DataCase{"ReadRowCarriesIntoThePage", false, 0x00, 7, 0x7F, {0x3FF}, {0x01, 0, 0}},
                      DataCase{"ReadPageWraps", false, 0x7F, 7, 0x7F, {0x1FFFF, 0x0}, {0x00, 0, 1}},
                      DataCase{"ReadInfoAreaWraps", false, 0x80, 0, 0, span(0, 0xFF) + span(0, 0), {0x80, 0, 1}},
                      DataCase{"ReadInfoAreaOfPage3Wraps", false, 0x83, 1, 0x7F, {0xCFF, 0xC00}, {0x83, 0, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashTest, DataAccessesChargeFdivCycles) {
    open_image(pattern(0x100));
    EXPECT_EQ(2u, wait_of({{DATA, 0, IO_R}, {DATA, 0, PERIF_IO_WRITE}})) << "reset FDIV is 1";
    unlock();
    io_write(FDIV, 0x90);
    EXPECT_EQ(0x90u * 3, wait_of({{DATA, 0, IO_R}, {DATA, 0, IO_R}, {DATA, 0, PERIF_IO_WRITE}}));
    EXPECT_EQ(0u, wait_of({{PGCTL, 0x00, PERIF_IO_WRITE}, {IRQ, 0, IO_R}}));
}

struct ProtCase {
    int irq_enables;
    size_t interrupts;
};

class FlashDataProtTest : public FlashTest, public ::testing::WithParamInterface<ProtCase> {};

TEST_P(FlashDataProtTest, ProtectedBytesAreRefusedYetTheAddressAdvances) {
    open_image(Bytes(0x4100, 0x00));
    set_prot(0x01);
    io_write(IRQ, GetParam().irq_enables);
    address(0x07, 7, 0x7F);  // 0x3F7F: 0x81 bytes of block 0, then 0x4000
    for (int i = 0; i < 0x82; ++i) io_write(DATA, 0x5A);
    EXPECT_EQ((std::vector<int>{0x08, 0, 1}), registers());
    Bytes expected(0x4100, 0x00);
    expected[0x4000] = 0x5A;
    EXPECT_EQ(expected, read_file(image));
    EXPECT_EQ(GetParam().irq_enables | 0x28, io_read(IRQ));
    EXPECT_EQ(GetParam().interrupts, host.interrupts.size());
    for (int v : host.interrupts) EXPECT_EQ(0x08, v);
}

INSTANTIATE_TEST_SUITE_P(Enables, FlashDataProtTest,
                         ::testing::Values(ProtCase{0x00, 0}, ProtCase{0x40, 0x81}, ProtCase{0x80, 1},
                                           ProtCase{0xC0, 0x82}),
                         [](const auto &info) {
                             char name[16];
                             snprintf(name, sizeof name, "Irq%02X", info.param.irq_enables);
                             return std::string(name);
                         });

TEST_F(FlashTest, ProgrammingAboveTheProtectedBlocksIsNeverRefused) {
    open_image({});
    address(0x40, 0, 0);  // 0x20000, with the reset FLASH_PROT 0xFF
    io_write(DATA, 0x77);
    address(0x7F, 7, 0x7F);
    io_write(DATA, 0x88);  // 0x3FF7F
    EXPECT_EQ(0x20, io_read(IRQ));
    const Bytes file = read_file(image);
    ASSERT_EQ(0x3FF80u, file.size());
    EXPECT_EQ(0x77, file[0x20000]);
    EXPECT_EQ(0x88, file[0x3FF7F]);
    EXPECT_EQ(0x00, file[0x20001]);
}

TEST_F(FlashTest, ProgramRequestsItsInterruptInsideTheStep) {
    open_image(Bytes(0x100, 0));
    set_prot(0x00);
    io_write(IRQ, 0x80);
    run_step({{{DATA, 0x12, PERIF_IO_WRITE}}, 1});
    EXPECT_EQ((std::vector<int>{0x08}), host.interrupts);
    host.intstate = 0;  // the host has interrupts off: dropped
    run_step({{{DATA, 0x13, PERIF_IO_WRITE}}, 1});
    EXPECT_EQ(1u, host.interrupts.size());
    EXPECT_EQ(0x12, read_file(image)[0]);
    EXPECT_EQ(0x13, read_file(image)[1]);
}

// ----------------------------------------------------------------- erases

TEST_F(FlashTest, PageEraseOfTheInformationAreaRefusesTheRestOfThePage) {
    open_image(pattern(0x1000));
    set_prot(0x00);
    address(0x80, 0, 0);
    io_write(PGCTL, 0x02);
    Bytes expected = pattern(0x1000);
    for (uint32_t o = 0; o < 0x200; ++o) expected[o] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
    EXPECT_EQ(0x22, io_read(IRQ));
    EXPECT_EQ(0x02, io_read(PGCTL)) << "a refused byte keeps the command bit";
    EXPECT_EQ((std::vector<int>{0x80, 0, 0}), registers()) << "erases leave the address alone";
}

TEST_F(FlashTest, PageEraseStartsAtTheReadOffsetAndCovers800Bytes) {
    open_image(pattern(0x1000));
    set_prot(0x00);
    address(0x01, 0, 0);
    io_write(PGCTL, 0x06);
    Bytes expected = pattern(0x1000);
    for (uint32_t o = 0x400; o < 0xC00; ++o) expected[o] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
    EXPECT_EQ(0x20, io_read(IRQ));
    EXPECT_EQ(0x04, io_read(PGCTL)) << "bit 2 is only stored";
    EXPECT_EQ(0xFF, mem_read(0x400));
    EXPECT_EQ(pattern_at(0xC00), mem_read(0xC00));
}

TEST_F(FlashTest, PageEraseRequestsOneInterruptPerByteInOrder) {
    open_image(pattern(0x5000));
    set_prot(0x01);
    io_write(IRQ, 0xC0);
    address(0x0F, 7, 0x7F);  // 0x3FFF: the last byte of block 0, then block 1
    constexpr uint32_t start = 0x3FFF;
    // At each request the byte it is for is done and the next is not.
    std::vector<uint32_t> out_of_order;
    host.on_interrupt = [&](int) {
        const uint32_t off = start + uint32_t(host.interrupts.size()) - 1;
        const int want = off == start ? pattern_at(off) : 0xFF;
        if (mem_read(int(off)) != want || mem_read(int(off + 1)) != pattern_at(off + 1)) out_of_order.push_back(off);
    };
    io_write(PGCTL, 0x02);
    EXPECT_EQ(0x800u, host.interrupts.size());
    EXPECT_TRUE(out_of_order.empty()) << out_of_order.size() << " requests out of order";
    EXPECT_EQ(0xE2, io_read(IRQ));
    EXPECT_EQ(0x02, io_read(PGCTL));
    Bytes expected = pattern(0x5000);
    for (uint32_t o = start + 1; o < start + 0x800; ++o) expected[o] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
}

TEST_F(FlashTest, WritesFromInterruptCallbacksDuringAnEraseLandAsIfByteByByte) {
    open_image(pattern(0x1000));
    set_prot(0x00);
    io_write(IRQ, 0x80);
    address(0x01, 0, 0);  // 0x400..0xBFF
    // At the request for each byte, the host overwrites that byte and the
    // next: the first write stays, the second is erased in its turn.
    host.on_interrupt = [&](int) {
        const int off = 0x400 + int(host.interrupts.size()) - 1;
        mem_write(off, 0x5A);
        mem_write(off + 1, 0xA5);
    };
    io_write(PGCTL, 0x02);
    Bytes expected = pattern(0x1000);
    for (uint32_t o = 0x400; o < 0xC00; ++o) expected[o] = 0x5A;
    expected[0xC00] = 0xA5;
    EXPECT_EQ(expected, read_file(image));
}

// A byte written by a callback ahead of the erase is erased in its turn.
TEST_F(FlashTest, ABytePutAheadOfAnEraseIsErasedInItsTurn) {
    open_image(pattern(0x1000));
    set_prot(0x00);
    io_write(IRQ, 0x80);
    address(0x01, 0, 0);  // 0x400..0xBFF
    host.on_interrupt = [&](int) {
        if (host.interrupts.size() == 1) mem_write(0x405, 0x5A);
    };
    io_write(PGCTL, 0x02);
    Bytes expected = pattern(0x1000);
    for (uint32_t o = 0x400; o < 0xC00; ++o) expected[o] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
    EXPECT_EQ(0xFF, mem_read(0x405));
}

// The erase may not get to a byte that it already had in view: protection
// changed by a callback halfway refuses the rest, and the file keeps them.
TEST_F(FlashTest, ProtectionChangedDuringAnEraseKeepsTheRestInTheFile) {
    open_image(pattern(0x5000));
    set_prot(0x00);
    io_write(IRQ, 0x80);
    address(0x10, 0, 0);  // 0x4000..0x47FF, block 1
    host.on_interrupt = [&](int) {
        if (host.interrupts.size() == 10) set_prot(0x02);
    };
    io_write(PGCTL, 0x02);
    Bytes expected = pattern(0x5000);
    for (uint32_t o = 0x4000; o < 0x400A; ++o) expected[o] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
    for (uint32_t o = 0x4000; o < 0x4800; ++o) ASSERT_EQ(expected[o], mem_read(int(o))) << std::hex << o;
    EXPECT_EQ(0xA2, io_read(IRQ));
    EXPECT_EQ(0x02, io_read(PGCTL));
}

TEST_F(FlashTest, PageEraseCompletionLooksAtTheViolationBitLeftAtTheEnd) {
    open_image(pattern(0x1000));
    address(0x00, 0, 0);
    io_write(PGCTL, 0x02);  // FLASH_PROT 0xFF: every byte refused
    EXPECT_EQ(0x02, io_read(PGCTL));
    EXPECT_EQ(pattern(0x1000), read_file(image));
    set_prot(0x00);
    io_write(PGCTL, 0x02);  // clean, but the old violation bit is still set
    EXPECT_EQ(0x02, io_read(PGCTL));
    EXPECT_EQ(0x22, io_read(IRQ));  // the read clears it
    io_write(PGCTL, 0x02);
    EXPECT_EQ(0x00, io_read(PGCTL));
}

TEST_F(FlashTest, PageErasePastTheWindowGrowsTheFile) {
    open_image(pattern(0x100));
    address(0x7F, 7, 0x7F);  // from 0x1FFFF, with FLASH_PROT 0xFF
    io_write(PGCTL, 0x02);
    const Bytes file = read_file(image);
    ASSERT_EQ(0x207FFu, file.size());
    EXPECT_EQ(0x00, file[0x1FFFF]) << "refused: a gap byte";
    for (uint32_t o = 0x20000; o < 0x207FF; ++o) ASSERT_EQ(0xFF, file[o]) << std::hex << o;
    EXPECT_EQ(0x22, io_read(IRQ));
}

struct MassCase {
    const char *name;
    int page, prot;
    int irq, pgctl;
};

class FlashMassTest : public FlashTest, public ::testing::WithParamInterface<MassCase> {};

TEST_P(FlashMassTest, MassEraseCoversTheWholeImage) {
    const MassCase &c = GetParam();
    open_image(pattern(0x1000));
    set_prot(c.prot);
    io_write(PAGE, c.page);
    io_write(IRQ, 0x40);  // errors only
    io_write(PGCTL, 0x01);
    const Bytes file = read_file(image);
    ASSERT_EQ(0x40000u, file.size());
    size_t refused = 0;
    for (uint32_t o = 0; o < 0x40000; ++o) {
        const bool kept = (c.prot && o < 0x20000) || (!(c.page & 0x80) && (o & 0x7FF) < 0x200);
        const uint8_t want = kept ? (o < 0x1000 ? pattern_at(o) : 0x00) : 0xFF;
        refused += kept;
        ASSERT_EQ(want, file[o]) << std::hex << o;
        if (o < 0x20000) {
            ASSERT_EQ(want, mem_read(int(o))) << std::hex << o;
        }
    }
    EXPECT_EQ(c.irq, io_read(IRQ));
    EXPECT_EQ(c.pgctl, io_read(PGCTL));
    EXPECT_EQ(refused, host.interrupts.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashMassTest,
                         ::testing::Values(MassCase{"WithInformationArea", 0x80, 0x00, 0x60, 0x00},
                                           MassCase{"KeepingInformationAreas", 0x00, 0x00, 0x61, 0x01},
                                           MassCase{"AllProtected", 0x80, 0xFF, 0x61, 0x01}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FlashTest, BothCommandBitsRunThePageEraseFirst) {
    open_image(pattern(0x8000));
    set_prot(0x00);
    io_write(IRQ, 0x80);
    address(0x10, 0, 0);  // page erase from 0x4000; the mass erase starts at 0x200
    bool page_erase_first = false;
    host.on_interrupt = [&](int) {
        if (host.interrupts.size() == 1)
            page_erase_first = mem_read(0x4000) == 0xFF && mem_read(0x200) == pattern_at(0x200);
    };
    io_write(PGCTL, 0x03);
    EXPECT_TRUE(page_erase_first);
    EXPECT_EQ(0x800u + 0x30000u, host.interrupts.size());
    EXPECT_EQ(0x01, io_read(PGCTL)) << "the page erase was clean, the mass erase kept areas";
    EXPECT_EQ(0xA1, io_read(IRQ));
}

// ------------------------------------------------------- without an image

TEST_F(FlashTest, WithoutAnImageAccessesChargeCyclesAndAnswerZero) {
    set_prot(0x00);
    io_write(IRQ, 0xC0);
    address(0x81, 1, 0x22);
    EXPECT_EQ(4u + 2u, wait_of({{0x000010, 0, MEM_R}, {DATA, 0, IO_R}, {DATA, 0x5, PERIF_IO_WRITE}}));
    EXPECT_EQ(0, mem_read(0x000010));
    EXPECT_EQ(0, api.mac4ez80dll(0x000010, 0x12, PERIF_MEM_WRITE));
    EXPECT_EQ(0, io_read(DATA));
    io_write(DATA, 0x12);
    EXPECT_EQ((std::vector<int>{0x81, 1, 0x22}), registers()) << "no auto-increment";
    io_write(PGCTL, 0x03);
    EXPECT_EQ(0x03, io_read(PGCTL));
    EXPECT_EQ(0xC0, io_read(IRQ));
    EXPECT_TRUE(host.interrupts.empty());
    EXPECT_EQ(nullptr, api.perifinternalflashpathset(nullptr));
}

// ------------------------------------------------------------ the image

TEST_F(FlashTest, AMissingFileIsCreatedWriteOnly) {
    ASSERT_NE(nullptr, api.perifinternalflashpathset(image.c_str()));
    EXPECT_EQ(Bytes{}, read_file(image));
    set_prot(0x00);
    EXPECT_EQ(-1, mem_read(0x000000));
    EXPECT_EQ(-1, api.mac4ez80dll(0x000003, 0x33, PERIF_MEM_WRITE));
    EXPECT_EQ(-1, mem_read(0x000003)) << "a write-only image never reads back";
    address(0x00, 0, 0x05);
    io_write(DATA, 0x55);
    address(0x00, 0, 0x03);
    EXPECT_EQ(-1, io_read(DATA));
    EXPECT_EQ((std::vector<int>{0x00, 0, 0x04}), registers());
    EXPECT_EQ((Bytes{0, 0, 0, 0x33, 0, 0x55}), read_file(image));
    EXPECT_EQ(0x20, io_read(IRQ));

    io_write(PAGE, 0x80);
    io_write(PGCTL, 0x01);
    EXPECT_EQ(Bytes(0x40000, 0xFF), read_file(image));
    EXPECT_EQ(-1, mem_read(0x000000));
}

TEST_F(FlashTest, TheImageIsReadOnceWhenOpened) {
    open_image(pattern(0x100));
    write_file(image, Bytes(0x200, 0x11));  // another program changes it
    EXPECT_EQ(pattern_at(0x10), mem_read(0x10));
    EXPECT_EQ(-1, mem_read(0x100));
}

TEST_F(FlashTest, AnImageLongerThanTheFlashKeepsItsTail) {
    Bytes b = pattern(0x40100);
    open_image(b);
    set_prot(0x00);
    io_write(PAGE, 0x80);
    io_write(PGCTL, 0x01);
    for (uint32_t o = 0; o < 0x40000; ++o) b[o] = 0xFF;
    EXPECT_EQ(b, read_file(image));
}

TEST_F(FlashTest, ResetLeavesTheImageOpenAndUnchanged) {
    open_image(Bytes(0x100, 0));
    set_prot(0x00);
    mem_write(0x000010, 0x42);
    api.perif_reset();
    EXPECT_EQ(0x42, mem_read(0x000010));
    address(0x00, 0, 0x10);
    EXPECT_EQ(0x42, io_read(DATA));
    EXPECT_EQ(0x42, read_file(image)[0x10]);
}

TEST_F(FlashTest, UnloadingClosesTheImageWithEverythingWritten) {
    open_image(pattern(0x1000));
    set_prot(0x00);
    mem_write(0x000001, 0xA1);
    address(0x00, 1, 0x00);
    io_write(DATA, 0xB2);  // 0x100
    address(0x02, 0, 0x00);
    io_write(PGCTL, 0x02);  // 0x800..0xFFF
    EXPECT_EQ(1, open_descriptors(image));
    plugin.unload();
    EXPECT_EQ(0, open_descriptors(image));
    Bytes expected = pattern(0x1000);
    expected[0x001] = 0xA1;
    expected[0x100] = 0xB2;
    for (uint32_t o = 0x800; o < 0x1000; ++o) expected[o] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
}

TEST_F(FlashTest, ASecondPathClosesTheFirstImage) {
    const std::string second = dir + "/second.bin";
    open_image(Bytes(0x10, 0x01));
    write_file(second, Bytes(0x10, 0x02));
    set_prot(0x00);
    mem_write(0x000000, 0xA0);
    ASSERT_NE(nullptr, api.perifinternalflashpathset(second.c_str()));
    EXPECT_EQ(0, open_descriptors(image));
    EXPECT_EQ(0x02, mem_read(0x000000));
    mem_write(0x000001, 0xB1);
    Bytes first(0x10, 0x01), now(0x10, 0x02);
    first[0] = 0xA0;
    now[1] = 0xB1;
    EXPECT_EQ(first, read_file(image));
    EXPECT_EQ(now, read_file(second));

    // A path that cannot be opened leaves no image at all.
    EXPECT_EQ(nullptr, api.perifinternalflashpathset(dir.c_str()));
    EXPECT_EQ(0, open_descriptors(second));
    EXPECT_EQ(0, mem_read(0x000000));
    EXPECT_EQ(0, api.mac4ez80dll(0x000002, 0xC2, PERIF_MEM_WRITE));
    EXPECT_EQ(now, read_file(second));
    ASSERT_NE(nullptr, api.perifinternalflashpathset(image.c_str()));
    EXPECT_EQ(0xA0, mem_read(0x000000));
}

// An existing image that cannot be opened for update must survive. Runs
// `attempt` in a child process (so that it can drop privileges or use up
// descriptors) and answers whether perifinternalflashpathset gave null;
// 77 from the child means that it could not set up its situation.
int in_child(const std::function<int()> &setup, const PerifApi &api, const std::string &path) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (const int skip = setup()) _exit(skip);
        _exit(api.perifinternalflashpathset(path.c_str()) == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(FlashTest, AnImageWithoutReadPermissionIsNeverEmptied) {
    open_image(pattern(0x100));  // the parent keeps its own image open
    const std::string locked = dir + "/locked.bin";
    write_file(locked, pattern(0x80));
    chmod(dir.c_str(), 0711);
    chmod(locked.c_str(), 0222);  // writable, not readable
    // Root reads anything, so as root the child becomes nobody, for whom
    // the file is just as write-only.
    const int r = in_child(
        [] {
            if (geteuid() != 0) return 0;
            return setgid(65534) == 0 && setuid(65534) == 0 ? 0 : 77;
        },
        api, locked);
    if (r == 77) GTEST_SKIP() << "running as root and cannot drop to an unprivileged user";
    EXPECT_EQ(0, r) << "an image that cannot be read must give no image";
    chmod(locked.c_str(), 0600);
    EXPECT_EQ(pattern(0x80), read_file(locked));
}

TEST_F(FlashTest, AnImageOpenedWithoutFreeDescriptorsIsNeverEmptied) {
    write_file(image, pattern(0x80));
    const int r = in_child(
        [] {
            // Every descriptor below the lowest free one is in use; make that
            // the limit.
            const int fd = open("/dev/null", O_RDONLY);
            if (fd < 0) return 77;
            close(fd);
            const rlimit lim = {rlim_t(fd), rlim_t(fd)};
            return setrlimit(RLIMIT_NOFILE, &lim) == 0 && open("/dev/null", O_RDONLY) < 0 ? 0 : 77;
        },
        api, image);
    if (r == 77) GTEST_SKIP() << "cannot run out of descriptors here";
    EXPECT_EQ(0, r);
    EXPECT_EQ(pattern(0x80), read_file(image));
}

TEST_F(FlashTest, ADirectoryIsNoImage) {
    EXPECT_EQ(nullptr, api.perifinternalflashpathset(dir.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(nullptr, api.perifinternalflashpathset((dir + "/no/such/dir/flash.bin").c_str()));
    EXPECT_FALSE(std::filesystem::exists(dir + "/no"));
}

}  // namespace

namespace {

// ------------------------------------------------- bytes the file refuses

// Writes at or past this offset fail (EFBIG) in the children below.
constexpr uint32_t kFileLimit = 0x10000;

// Runs `body` in a child process whose file size limit is `limit`, with
// SIGXFSZ ignored so that a refused write fails rather than kills, and
// returns what the body observed; an empty result if the child failed.
std::vector<int> with_file_limit(const std::function<std::vector<int>()> &body, rlim_t limit = kFileLimit) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit lim = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(1);
        const std::vector<int> seen = body();
        const ssize_t n = ssize_t(seen.size() * sizeof(int));
        _exit(write(fds[1], seen.data(), size_t(n)) == n ? 0 : 1);
    }
    close(fds[1]);
    std::vector<int> seen;
    int v;
    while (read(fds[0], &v, sizeof v) == ssize_t(sizeof v)) seen.push_back(v);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seen : std::vector<int>{};
}

}  // namespace

// A byte the file does not take is not programmed: the flash keeps the old
// byte, so the window and the file agree, and the controller answers as
// for a protected byte. Bytes the file takes behave as always.
TEST_F(FlashTest, BytesTheFileRefusesAreNotProgrammed) {
    const Bytes original = pattern(0x20000);
    const struct Row {
        const char *name;
        int irq_enables;
        std::function<int()> act;  // returns what the access answered, or 0
        int answer;
        uint32_t erase_from, erase_to;  // what ends up erased
        uint32_t programmed;            // where 0x5A lands, or 0
        int irq, pgctl;
        unsigned interrupts;
    } rows[] = {
        {"FLASH_DATA past the limit", 0x40,
         [this] {
             address(0x30, 0, 0);
             io_write(DATA, 0x5A);
             return 0;
         },
         0, 0, 0, 0, 0x48, 0x00, 1},
        {"FLASH_DATA below it", 0x40,
         [this] {
             address(0x10, 0, 0);
             io_write(DATA, 0x5A);
             return 0;
         },
         0, 0, 0, 0x8000, 0x60, 0x00, 0},
        {"window write past the limit", 0xC0, [this] { return api.mac4ez80dll(0x18000, 0x5A, PERIF_MEM_WRITE); },
         original[0x18000], 0, 0, 0, 0xC0, 0x00, 0},
        {"page erase across it", 0x00,
         [this] {
             address(0x3F, 0, 0);
             io_write(PGCTL, 0x02);
             return 0;
         },
         0, 0xFC00, kFileLimit, 0, 0x22, 0x02, 0},
        {"page erase across it, interrupts on", 0xC0,
         [this] {
             address(0x3F, 0, 0);
             io_write(PGCTL, 0x02);
             return 0;
         },
         0, 0xFC00, kFileLimit, 0, 0xE2, 0x02, 0x800},
        {"mass erase", 0x00,
         [this] {
             io_write(PAGE, 0x80);
             io_write(PGCTL, 0x01);
             return 0;
         },
         0, 0, kFileLimit, 0, 0x21, 0x01, 0},
    };
    for (const Row &row : rows) {
        open_image(original);
        set_prot(0x00);
        io_write(IRQ, row.irq_enables);
        const std::vector<int> seen = with_file_limit([&] {
            std::vector<int> v = {row.act(), io_read(IRQ), io_read(PGCTL), int(host.interrupts.size())};
            for (uint32_t off = 0; off < 0x20000; ++off) v.push_back(mem_read(int(off)));
            return v;
        });
        ASSERT_EQ(4u + 0x20000u, seen.size()) << row.name;
        Bytes expected = original;
        for (uint32_t o = row.erase_from; o < row.erase_to; ++o) expected[o] = 0xFF;
        if (row.programmed) expected[row.programmed] = 0x5A;
        EXPECT_EQ(row.answer, seen[0]) << row.name;
        EXPECT_EQ(row.irq, seen[1]) << row.name;
        EXPECT_EQ(row.pgctl, seen[2]) << row.name;
        EXPECT_EQ(int(row.interrupts), seen[3]) << row.name;
        const Bytes window(seen.begin() + 4, seen.end());
        EXPECT_TRUE(expected == window) << row.name << ": the window";
        EXPECT_TRUE(expected == read_file(image)) << row.name << ": the file";
    }
}

// Only a regular file is an image: a FIFO would block the read of the image
// for good, and a device is no flash.
TEST_F(FlashTest, AnythingButARegularFileIsNoImage) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string &path : {fifo, std::string("/dev/null"), std::string("/dev/full")}) {
        // A child, so that a blocked open ends with the alarm instead of the test.
        EXPECT_EQ(0, in_child(
                         [] {
                             alarm(10);
                             return 0;
                         },
                         api, path))
            << path;
    }
    struct stat st;
    ASSERT_EQ(0, stat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Past the end of a file that cannot grow, refused bytes leave the end
// where it was: the window goes on reading -1 there.
TEST_F(FlashTest, BytesRefusedPastTheEndOfTheFileLeaveItsEnd) {
    open_image(pattern(0x100));
    set_prot(0x00);
    io_write(PAGE, 0x80);
    const std::vector<int> seen = with_file_limit(
        [&] {
            io_write(PGCTL, 0x01);
            std::vector<int> v = {io_read(IRQ)};
            for (int off = 0; off < 0x1000; ++off) v.push_back(mem_read(off));
            return v;
        },
        0x80);
    ASSERT_EQ(1u + 0x1000u, seen.size());
    EXPECT_EQ(0x21, seen[0]);
    for (int off = 0; off < 0x1000; ++off) {
        const int want = off < 0x80 ? 0xFF : off < 0x100 ? pattern_at(uint32_t(off)) : -1;
        ASSERT_EQ(want, seen[size_t(off) + 1]) << std::hex << off;
    }
    Bytes expected = pattern(0x100);
    for (int off = 0; off < 0x80; ++off) expected[size_t(off)] = 0xFF;
    EXPECT_EQ(expected, read_file(image));
}

// A callback may close the image, or open another, in the middle of an
// erase: the erase ends there, and the file keeps what it had been given.
// With both command bits the mass erase that would follow is not run
// either, on no image or on the other one.
TEST_F(FlashTest, AnEraseEndsWhenItsImageIsClosed) {
    const std::string other = dir + "/other.bin";
    for (int command : {0x02, 0x03}) {
        for (const char *next : {static_cast<const char *>(nullptr), other.c_str()}) {
            SCOPED_TRACE(testing::Message() << "PGCTL " << command << (next ? ", another image" : ", closed"));
            write_file(other, pattern(0x1000));
            open_image(pattern(0x1000));
            set_prot(0x00);
            io_write(IRQ, 0x80);
            address(0x01, 0, 0);  // 0x400..0xBFF
            host.interrupts.clear();
            host.on_interrupt = [&](int) {
                if (host.interrupts.size() == 5) api.perifinternalflashpathset(next);
            };
            io_write(PGCTL, command);
            host.on_interrupt = nullptr;
            EXPECT_EQ(5u, host.interrupts.size());
            Bytes expected = pattern(0x1000);
            for (uint32_t o = 0x400; o < 0x405; ++o) expected[o] = 0xFF;
            EXPECT_EQ(expected, read_file(image));
            EXPECT_EQ(pattern(0x1000), read_file(other));
        }
    }
}

// An erase that reaches past the end of the file and is cut short there
// (its image closed, or every later byte protected, from its first
// interrupt) leaves the file as long as the flash: no bytes past its end
// that the window does not read.
TEST_F(FlashTest, AnEraseCutShortPastTheEndLeavesTheFileAsLongAsTheFlash) {
    const std::vector<std::pair<const char *, std::function<void()>>> cuts = {
        {"closed", [&] { api.perifinternalflashpathset(nullptr); }},
        {"protected", [&] { set_prot(0xFF); }},
    };
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.first);
        open_image(pattern(0x100));
        set_prot(0x00);
        io_write(IRQ, 0x80);
        address(0x00, 1, 0);  // 0x80..0x87F
        host.interrupts.clear();
        host.on_interrupt = [&](int) {
            if (host.interrupts.size() == 1) cut.second();
        };
        io_write(PGCTL, 0x02);
        host.on_interrupt = nullptr;
        Bytes expected = pattern(0x100);
        expected[0x80] = 0xFF;
        EXPECT_EQ(expected, read_file(image));
        api.perifinternalflashpathset(image.c_str());
        for (int off = 0; off < 0x1000; ++off)
            ASSERT_EQ(off < 0x100 ? expected[size_t(off)] : -1, mem_read(off)) << std::hex << off;
    }
}
