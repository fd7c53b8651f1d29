// Paged external memory as a host builds it: perif in front, memtile as its
// next access handler, so that perif's chip-select tags pick the tables.
#include <stddef.h>
#include <string.h>

#include <deque>
#include <vector>

#include "testhost.h"

using namespace testhost;

// The 64-bit layout the header describes (the 32-bit one is pinned there).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(eZ80pages) == 104 && offsetof(eZ80pages, size) == 40 && offsetof(eZ80pages, fallback) == 64,
              "64-bit page block");
#endif

namespace {

constexpr int MEM_W = PERIF_MEM_WRITE, MEM_R = PERIF_MEM_READ, IO_W = PERIF_IO_WRITE, IO_R = PERIF_IO_READ;
constexpr int tag(int cs) { return PERIF_TAG_CS(cs); }

// One fall-back handler per entry, so that a call shows which entry made it.
// Each answers a value no served read can produce.
struct FallbackCall {
    int entry;
    Access access;
    bool operator==(const FallbackCall &o) const { return entry == o.entry && access == o.access; }
};
void PrintTo(const FallbackCall &c, std::ostream *os) {
    *os << "entry " << c.entry << " ";
    PrintTo(c.access, os);
}
std::vector<FallbackCall> fallback_calls;
constexpr int fallback_answer(int entry) { return -0x100 - entry; }

template <int E> int fallback(int address, int data, int kind) {
    fallback_calls.push_back({E, {address, data, kind}});
    return fallback_answer(E);
}
constexpr memtile_access_fn fallbacks[EZ80PAGES_ENTRIES] = {fallback<0>, fallback<1>, fallback<2>, fallback<3>,
                                                            fallback<4>};

// A private copy of memtile and the pages the host owns for it.
struct Memtile {
    Memtile() : plugin(memtile_path()), api(plugin), block(api.get_eZ80pages()) { fallback_calls.clear(); }

    // Gives an entry a table of `count` absent pages of `size` bytes and the
    // entry's recording fall-back handler.
    void map(int entry, uint32_t size, size_t count) {
        tables[entry].assign(count, nullptr);
        block->table[entry] = tables[entry].data();
        block->size[entry] = size;
        block->fallback[entry] = fallbacks[entry];
    }
    // A new zero-filled page of the entry's size, not yet mapped.
    uint8_t *new_page(int entry) {
        store.emplace_back(block->size[entry], 0);
        return store.back().data();
    }
    // The page at `index`, mapped in on first use.
    uint8_t *page(int entry, size_t index) {
        uint8_t *&p = tables[entry].at(index);
        if (!p) p = new_page(entry);
        return p;
    }

    Plugin plugin;
    MemtileApi api;
    eZ80pages *block;
    std::vector<uint8_t *> tables[EZ80PAGES_ENTRIES];
    std::deque<std::vector<uint8_t>> store;
};

// perif with memtile's eZ80memaccess as its next handler. Every entry has
// 256 pages of 64 KB (one per bank) and its own fall-back handler. The
// chip selects claim distinct banks; other banks go untagged:
//   CS0 0x20..0x2F (entry 1), CS1 0x30..0x3F (entry 2),
//   CS2 0x40..0x4F (entry 3), CS3 0x50..0x5F (entry 4).
class ChainTest : public PerifTest {
protected:
    ChainTest() {
        api.perifmacfuncset(mt.api.eZ80memaccess, Host::spimosi, Host::intreq, Host::reset, Host::step, Host::gpio,
                            Host::intstate_word);
        api.perif_reset();
        for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) mt.map(e, 0x10000, 256);
        for (int cs = 0; cs < 4; ++cs) memory_chip_select(cs, 0x20 + 0x10 * cs, 0x2F + 0x10 * cs);
    }
    void memory_chip_select(int cs, int lbr, int ubr) {
        io_write(0xA8 + 3 * cs, lbr);
        io_write(0xA9 + 3 * cs, ubr);
        io_write(0xAA + 3 * cs, 0x08);
    }
    void io_chip_select(int cs, int upper) {
        io_write(0xA8 + 3 * cs, upper);
        io_write(0xAA + 3 * cs, 0x18);
    }

    Memtile mt;
};

// The same address mapped in every entry, each page holding a different
// byte there: the byte read names the entry that served the access.
constexpr uint8_t marker(int entry) { return uint8_t(0x11 * (entry + 1)); }

struct RouteCase {
    int address;
    int entry;
};

class ChipSelectRouteTest : public ChainTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ChipSelectRouteTest, TheTagPicksTheTableAndTheWholeAddressPicksThePage) {
    const RouteCase c = GetParam();
    const uint32_t index = uint32_t(c.address) >> 16, offset = uint32_t(c.address) & 0xFFFF;
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) mt.page(e, index)[offset] = marker(e);

    EXPECT_EQ(marker(c.entry), mem_read(c.address));
    EXPECT_EQ(0, api.mac4ez80dll(c.address, 0x1A5, MEM_W));
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e)
        EXPECT_EQ(e == c.entry ? 0xA5 : marker(e), mt.page(e, index)[offset]) << "entry " << e;
    EXPECT_TRUE(fallback_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Banks, ChipSelectRouteTest,
                         ::testing::Values(RouteCase{0x123456, 0},  // default page 0x12
                                           RouteCase{0x600000, 0}, RouteCase{0x20FFFF, 1}, RouteCase{0x2F0000, 1},
                                           RouteCase{0x303456, 2}, RouteCase{0x45ABCD, 3}, RouteCase{0x5F0001, 4}));

TEST_F(ChainTest, ServedReadsAreZeroExtendedAndWritesStoreTheLowByte) {
    uint8_t *page = mt.page(3, 0x44);
    page[0x10] = 0xFF;
    page[0x11] = 0x80;
    EXPECT_EQ(255, mem_read(0x440010));
    EXPECT_EQ(128, mem_read(0x440011));

    EXPECT_EQ(0, api.mac4ez80dll(0x440012, 0x12345678, MEM_W));
    EXPECT_EQ(0, api.mac4ez80dll(0x440013, -1, MEM_W));
    EXPECT_EQ(0x78, page[0x12]);
    EXPECT_EQ(0xFF, page[0x13]);
    EXPECT_EQ(0, page[0x14]);
    EXPECT_EQ(0x78, mem_read(0x440012));
}

TEST_F(ChainTest, AnAbsentPageGoesToTheEntrysFallbackWithTheTaggedKind) {
    EXPECT_EQ(fallback_answer(2), api.mac4ez80dll(0x313456, 0x77, MEM_R));
    EXPECT_EQ(fallback_answer(2), api.mac4ez80dll(0x313457, 0x1FF, MEM_W));
    EXPECT_EQ(fallback_answer(0), api.mac4ez80dll(0x123456, 0x42, MEM_W));
    const std::vector<FallbackCall> expected = {
        {2, {0x313456, 0x77, MEM_R | tag(1)}}, {2, {0x313457, 0x1FF, MEM_W | tag(1)}}, {0, {0x123456, 0x42, MEM_W}}};
    EXPECT_EQ(expected, fallback_calls);
}

TEST_F(ChainTest, IoAccessesGoToTheFallbackEvenWhereAPageExists) {
    // I/O chip select 2 claims ports 0x05xx; port 0x0312 is untagged. Both
    // entries have a page that would hold the port number.
    io_chip_select(2, 0x05);
    mt.map(3, 0x100, 256);
    mt.map(0, 0x100, 256);
    mt.page(3, 0x05)[0x12] = 0x99;
    mt.page(0, 0x03)[0x12] = 0x99;

    EXPECT_EQ(fallback_answer(3), api.mac4ez80dll(0x0512, 0, IO_R));
    EXPECT_EQ(fallback_answer(3), api.mac4ez80dll(0x0512, 0x34, IO_W));
    EXPECT_EQ(fallback_answer(0), api.mac4ez80dll(0x0312, 0, IO_R));
    EXPECT_EQ(fallback_answer(0), api.mac4ez80dll(0x0312, 0x56, IO_W));
    const std::vector<FallbackCall> expected = {{3, {0x0512, 0, IO_R | tag(2)}},
                                                {3, {0x0512, 0x34, IO_W | tag(2)}},
                                                {0, {0x0312, 0, IO_R}},
                                                {0, {0x0312, 0x56, IO_W}}};
    EXPECT_EQ(expected, fallback_calls);
    EXPECT_EQ(0x99, mt.page(3, 0x05)[0x12]);
    EXPECT_EQ(0x99, mt.page(0, 0x03)[0x12]);
}

TEST_F(ChainTest, TheNextAccessFollowsEveryChangeTheHostMakes) {
    uint8_t *bank_a = mt.page(2, 0x35), *bank_b = mt.new_page(2);
    bank_a[0x100] = 0xAA;
    bank_b[0x100] = 0xBB;
    EXPECT_EQ(0xAA, mem_read(0x350100));

    mt.tables[2][0x35] = bank_b;  // bank switch
    EXPECT_EQ(0xBB, mem_read(0x350100));
    mem_write(0x350101, 0xB1);
    EXPECT_EQ(0xB1, bank_b[0x101]);
    EXPECT_EQ(0x00, bank_a[0x101]);

    mt.tables[2][0x35] = nullptr;  // mapped out
    EXPECT_EQ(fallback_answer(2), mem_read(0x350100));

    mt.block->fallback[2] = fallback<4>;  // another handler
    EXPECT_EQ(fallback_answer(4), mem_read(0x350100));

    // Another table with another page size: 0x350100 is offset 0x100 of
    // page 0x3501 of 256-byte pages.
    std::vector<uint8_t *> small(0x4000, nullptr);
    uint8_t page256[256] = {};
    page256[0] = 0x5C;
    small[0x3501] = page256;
    mt.block->table[2] = small.data();
    mt.block->size[2] = 256;
    EXPECT_EQ(0x5C, mem_read(0x350100));
}

TEST_F(ChainTest, ABrokenEntryFallsBackAndANullHandlerAnswersZero) {
    mt.page(1, 0x22)[0] = 0x12;
    mt.page(2, 0x33)[0] = 0x34;
    mt.block->size[1] = 0;         // no page size
    mt.block->table[2] = nullptr;  // no table
    EXPECT_EQ(fallback_answer(1), mem_read(0x220000));
    EXPECT_EQ(fallback_answer(2), api.mac4ez80dll(0x330000, 0x56, MEM_W));
    const std::vector<FallbackCall> expected = {{1, {0x220000, 0, MEM_R | tag(0)}},
                                                {2, {0x330000, 0x56, MEM_W | tag(1)}}};
    EXPECT_EQ(expected, fallback_calls);

    // Without handlers every one of those answers 0.
    io_chip_select(3, 0x05);
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) mt.block->fallback[e] = nullptr;
    EXPECT_EQ(0, mem_read(0x220000));                // size 0
    EXPECT_EQ(0, mem_read(0x330000));                // null table
    EXPECT_EQ(0, mem_read(0x470000));                // absent page
    EXPECT_EQ(0, api.mac4ez80dll(0x0500, 0, IO_R));  // I/O, tagged
    EXPECT_EQ(0, api.mac4ez80dll(0x0300, 0, IO_R));  // I/O, untagged
    EXPECT_EQ(0x12, mt.page(1, 0x22)[0]);
    EXPECT_EQ(0x34, mt.page(2, 0x33)[0]);
}

TEST_F(ChainTest, PerifResetLeavesTheBlockAndThePagesAlone) {
    mt.page(0, 0x12)[5] = 0x66;
    const eZ80pages before = *mt.block;
    api.perif_reset();
    EXPECT_EQ(0, memcmp(&before, mt.block, sizeof before));
    EXPECT_EQ(0x66, mt.page(0, 0x12)[5]);
}

// ------------------------------------------- memtile called by the host itself

class MemtileTest : public ::testing::Test {
protected:
    Memtile mt;
};

TEST_F(MemtileTest, TheBlockIsOneZeroFilledInstance) {
    eZ80pages *block = mt.api.get_eZ80pages();
    EXPECT_EQ(block, mt.api.get_eZ80pages());
    const eZ80pages zero = {};
    EXPECT_EQ(0, memcmp(&zero, block, sizeof zero));
    // Nothing filled in: every access answers 0.
    for (int kind : {MEM_W, MEM_R, IO_W, IO_R, MEM_R | tag(2)})
        EXPECT_EQ(0, mt.api.eZ80memaccess(0x123456, 0x55, kind)) << "kind " << kind;

    // A second copy of the library has a block of its own.
    Memtile other;
    EXPECT_NE(block, other.block);
}

struct KindCase {
    uint32_t kind;
    int entry;
};

class KindWordTest : public MemtileTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindWordTest, OnlyBit31AndBits25To24PickTheEntry) {
    const KindCase c = GetParam();
    for (int e = 0; e < EZ80PAGES_ENTRIES; ++e) {
        mt.map(e, 0x10000, 256);
        mt.page(e, 0x12)[0x3456] = marker(e);
    }
    EXPECT_EQ(marker(c.entry), mt.api.eZ80memaccess(0x123456, 0, int(c.kind)));
    EXPECT_EQ(fallback_answer(c.entry), mt.api.eZ80memaccess(0x123456, 0, int(c.kind | 2)));  // as I/O
}

INSTANTIATE_TEST_SUITE_P(Tags, KindWordTest,
                         ::testing::Values(KindCase{0x00000001, 0}, KindCase{0x02000001, 0}, KindCase{0x7F000001, 0},
                                           KindCase{0x00FFFFFD, 0}, KindCase{0x80000001, 1}, KindCase{0xFC000001, 1},
                                           KindCase{0x81000001, 2}, KindCase{0x82000001, 3}, KindCase{0xFE7FFFFD, 3},
                                           KindCase{0x83000001, 4}));

TEST_F(MemtileTest, APageSizeNeedNotBeAPowerOfTwo) {
    // 7000 is offset 1000 of page 2 of 3000-byte pages.
    mt.map(0, 3000, 3);
    mt.page(0, 2)[1000] = 0x5A;
    mt.page(0, 1)[1000] = 0x11;
    EXPECT_EQ(0x5A, mt.api.eZ80memaccess(7000, 0, MEM_R));
    EXPECT_EQ(0, mt.api.eZ80memaccess(5999, 0x3C, MEM_W));
    EXPECT_EQ(0x3C, mt.page(0, 1)[2999]);
}

TEST_F(MemtileTest, TheAddressIsDividedAsAnUnsignedNumber) {
    // 0xFFFFFFFF: page 0xFFFF, offset 0xFFFF of 64 KB pages; page 4095,
    // offset 0xFF000 of 0x100001-byte pages.
    mt.map(1, 0x10000, 0x10000);
    mt.page(1, 0xFFFF)[0xFFFF] = 0xE1;
    EXPECT_EQ(0xE1, mt.api.eZ80memaccess(-1, 0, MEM_R | tag(0)));
    mt.map(2, 0x100001, 4096);
    mt.page(2, 4095)[0xFF000] = 0xE2;
    EXPECT_EQ(0xE2, mt.api.eZ80memaccess(-1, 0, MEM_R | tag(1)));
}

// Pages that tile one buffer: page k starts at byte k * size, so whatever
// the size, a correct split of the address reads the buffer at the address.
// Powers of two and other sizes take different paths; both must agree with
// the division.
class PageSizeTest : public MemtileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(PageSizeTest, EveryAddressReadsAndWritesTheByteItNames) {
    constexpr uint32_t span = 1u << 20;
    const uint32_t size = GetParam();
    std::vector<uint8_t> memory(span);
    for (uint32_t a = 0; a < span; ++a) memory[a] = uint8_t((a * 2654435761u) >> 24);
    const uint32_t pages = (span - 1) / size + 1;
    mt.map(0, size, pages);
    for (uint32_t k = 0; k < pages; ++k) mt.tables[0][k] = memory.data() + size_t(k) * size;

    std::vector<uint32_t> addresses = {0, span - 1};
    for (uint32_t a = 1; a < span; a += 7919) addresses.push_back(a);
    for (uint32_t k = 1; k <= 2 && uint64_t(k) * size + 1 < span; ++k)
        for (uint32_t a : {k * size - 1, k * size, k * size + 1}) addresses.push_back(a);

    for (uint32_t a : addresses) {
        const uint8_t b = memory[a];
        ASSERT_EQ(b, mt.api.eZ80memaccess(int(a), 0, MEM_R)) << "address " << a;
        ASSERT_EQ(0, mt.api.eZ80memaccess(int(a), b ^ 0xFF, MEM_W)) << "address " << a;
        ASSERT_EQ(uint8_t(b ^ 0xFF), memory[a]) << "address " << a;
    }
    EXPECT_TRUE(fallback_calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageSizeTest,
                         ::testing::Values(1u, 2u, 3u, 255u, 256u, 3000u, 4096u, 0x10000u, 0x10001u, 0xFFFFFu, 1u << 20,
                                           0x80000000u, 0xFFFFFFFFu));

}  // namespace
