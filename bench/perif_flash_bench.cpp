// The flash paths: window reads, the path of every opcode fetch while
// firmware runs from flash, against the internal SRAM read; and the write
// operations, which go through to the image file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

#include "benchhost.h"

using namespace benchhost;

namespace {

constexpr uint32_t kImageSize = 0x40000;

int no_step() { return 1; }

// perif bound and reset, with a full-size image (unlinked at once: it stays
// open, and nothing is left behind) and every block unprotected.
const ez80loader::PerifExports &flash_perif() {
    const ez80loader::PerifExports &p = perif();
    p.perifmacfuncset(array_access, nullptr, ignore_intreq, ignore_reset, no_step, nullptr, nullptr);
    p.perif_reset();
    static const bool opened = [&p] {
        char name[] = "/tmp/ez80flash-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return false;
        std::vector<uint8_t> b(kImageSize);
        for (uint32_t i = 0; i < kImageSize; ++i) b[i] = uint8_t(i * 131 + (i >> 8));
        const bool written = write(fd, b.data(), b.size()) == ssize_t(b.size());
        close(fd);
        const bool ok = written && p.perifinternalflashpathset(name) != nullptr;
        unlink(name);
        return ok;
    }();
    if (!opened) {
        fprintf(stderr, "cannot create the flash image\n");
        exit(1);
    }
    p.mac4ez80dll(0xF5, 0xB6, PERIF_IO_WRITE);
    p.mac4ez80dll(0xF5, 0x49, PERIF_IO_WRITE);
    p.mac4ez80dll(0xFA, 0x00, PERIF_IO_WRITE);  // FLASH_PROT: nothing protected
    return p;
}

// A scattered walk: consecutive indices land far apart.
inline uint32_t scatter(uint32_t i) { return i * 0x9E3779B1u; }

void BM_FlashWindowRead(benchmark::State &state) {
    perif_access_fn volatile fn = flash_perif().mac4ez80dll;
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(int(i & 0x1FFFF), 0, PERIF_MEM_READ));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlashWindowRead);

void BM_FlashWindowReadScattered(benchmark::State &state) {
    perif_access_fn volatile fn = flash_perif().mac4ez80dll;
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(int(scatter(i) >> 15), 0, PERIF_MEM_READ));  // 128 KB
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlashWindowReadScattered);

// The same scattered walk over the SRAM, as the baseline of the above.
void BM_SramReadScattered(benchmark::State &state) {
    perif_access_fn volatile fn = flash_perif().mac4ez80dll;
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(0xFFE000 + int(scatter(i) >> 19), 0, PERIF_MEM_READ));  // 8 KB
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SramReadScattered);

// One byte through FLASH_DATA with auto-increment: written through and
// flushed, so this is the file system's cost.
void BM_FlashProgramByte(benchmark::State &state) {
    perif_access_fn fn = flash_perif().mac4ez80dll;
    uint32_t i = 0;
    for (auto _ : state) {
        fn(0xF6, int(i), PERIF_IO_WRITE);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlashProgramByte);

void BM_FlashPageErase(benchmark::State &state) {
    perif_access_fn fn = flash_perif().mac4ez80dll;
    fn(0xFC, 0x01, PERIF_IO_WRITE);  // page 1 of the main array
    for (auto _ : state) fn(0xFF, 0x02, PERIF_IO_WRITE);
    state.SetBytesProcessed(state.iterations() * 0x800);
}
BENCHMARK(BM_FlashPageErase)->Unit(benchmark::kMicrosecond);

// With the information areas: one run of 0x40000 bytes. Without them: 128
// runs of 0x600 and 0x10000 refused bytes.
void BM_FlashMassErase(benchmark::State &state) {
    perif_access_fn fn = flash_perif().mac4ez80dll;
    fn(0xFC, int(state.range(0)), PERIF_IO_WRITE);
    for (auto _ : state) fn(0xFF, 0x01, PERIF_IO_WRITE);
    state.SetBytesProcessed(state.iterations() * kImageSize);
}
BENCHMARK(BM_FlashMassErase)->Arg(0x80)->Arg(0x00)->Unit(benchmark::kMillisecond);

// Every erased byte requesting its interrupt from a host that takes it.
void BM_FlashMassEraseInterrupts(benchmark::State &state) {
    perif_access_fn fn = flash_perif().mac4ez80dll;
    fn(0xFC, 0x80, PERIF_IO_WRITE);
    fn(0xFB, 0x80, PERIF_IO_WRITE);
    for (auto _ : state) fn(0xFF, 0x01, PERIF_IO_WRITE);
    state.SetBytesProcessed(state.iterations() * kImageSize);
}
BENCHMARK(BM_FlashMassEraseInterrupts)->Unit(benchmark::kMillisecond);

}  // namespace
