// ez80run --vcd: the waves program (asm/waves.s) drives every line once;
// a script stops after each instruction that makes an edge and reads the
// cycle count, and the dump must show each edge at that cycle, in the
// clock's time, and load in GTKWave's tools. The writer is also driven on
// its own, through the formats the registers can give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "perif.h"
#include "runner.h"
#include "vcd.h"
#include "vcdfile.h"

using namespace ez80test;

namespace {

std::string program(const std::string &name) { return std::string(EZ80_TEST_PROGRAMS) + "/" + name; }

// A dump read back: each signal's changes, by its scope.name.
struct Dump {
    std::string timescale;
    std::map<std::string, std::vector<std::pair<uint64_t, uint32_t>>> changes;
    std::string error;  // what is wrong with the file, if anything

    // The value at time t (after the changes at t).
    uint32_t at(const std::string &signal, uint64_t t) const {
        uint32_t v = ~0u;
        for (const auto &c : changes.at(signal))
            if (c.first <= t) v = c.second;
        return v;
    }
    // The times at which the signal becomes v.
    std::vector<uint64_t> edges_to(const std::string &signal, uint32_t v) const {
        std::vector<uint64_t> times;
        uint32_t last = ~0u;
        for (const auto &c : changes.at(signal)) {
            if (c.second == v && last != v && last != ~0u) times.push_back(c.first);
            last = c.second;
        }
        return times;
    }
};

// Reads the subset of VCD that a dump of wires uses, strictly: every id
// declared, times rising, values 0/1 or binary vectors.
Dump parse(const std::string &text) {
    Dump d;
    std::istringstream in(text);
    std::map<std::string, std::string> names;
    std::vector<std::string> scopes;
    std::string word;
    uint64_t now = 0;
    bool times = false, defs = true;
    auto fail = [&](const std::string &why) {
        if (d.error.empty()) d.error = why;
    };
    auto set = [&](const std::string &id, const std::string &value) {
        if (!names.count(id)) return fail("undeclared id " + id);
        uint32_t v = 0;
        for (char c : value) {
            if (c != '0' && c != '1') return fail("value " + value);
            v = v << 1 | uint32_t(c - '0');
        }
        auto &list = d.changes[names[id]];
        if (!list.empty() && list.back().first == now)
            list.back().second = v;
        else
            list.push_back({now, v});
    };
    while (in >> word) {
        if (defs) {
            if (word == "$timescale") {
                while (in >> word && word != "$end") d.timescale += word;
            } else if (word == "$scope") {
                in >> word >> word;
                scopes.push_back(word);
            } else if (word == "$upscope") {
                if (!scopes.empty()) scopes.pop_back();
            } else if (word == "$var") {
                std::string type, width, id, name;
                in >> type >> width >> id >> name;
                names[id] = scopes.back() + "." + name;
                d.changes[names[id]];
            } else if (word == "$enddefinitions") {
                defs = false;
            }
            continue;
        }
        if (word == "$dumpvars" || word == "$end") continue;
        if (word[0] == '#') {
            const uint64_t t = std::stoull(word.substr(1));
            if (times && t <= now) fail("time " + word + " does not rise");
            now = t;
            times = true;
        } else if (word[0] == 'b') {
            std::string id;
            in >> id;
            set(id, word.substr(1));
        } else {
            set(word.substr(1), word.substr(0, 1));
        }
    }
    if (defs) fail("no $enddefinitions");
    return d;
}

// One run of the waves program at a clock, with the cycle count at each
// label (the instruction before it has just ended).
struct WaveRun {
    Result result;
    std::string vcd_path, vcd;
    Dump dump;
    std::map<std::string, uint64_t> at;
    long double ps_per_cycle = 0, units_per_ps = 0;
    uint64_t time(uint64_t cycles) const {
        return uint64_t(std::llround((long double)cycles * ps_per_cycle * units_per_ps));
    }
    // The cycle that a time stands for; it must be one.
    uint64_t cycle(uint64_t t) const {
        const uint64_t c = uint64_t(std::llround((long double)t / units_per_ps / ps_per_cycle));
        EXPECT_EQ(t, time(c)) << "not on a cycle";
        return c;
    }
};

const char *const kLabels[] = {"gpio_set", "gpio_os",   "gpio_od",  "uart0_sent", "uart1_sent",
                               "spi_sent", "timer1_on", "break_on", "break_off"};

const WaveRun &run_at(double clock) {
    static std::map<double, WaveRun> runs;
    auto found = runs.find(clock);
    if (found != runs.end()) return found->second;
    WaveRun &r = runs[clock];
    const std::string tag = std::to_string(long(clock));
    const std::string script = temp_path("waves" + tag + ".script"), log = temp_path("waves" + tag + ".log");
    r.vcd_path = temp_path("waves" + tag + ".vcd");
    std::string text;
    for (const char *label : kLabels) text += std::string("break ") + label + "\n";
    for (size_t i = 0; i < std::size(kLabels); ++i) text += "continue\ncycles\n";
    text += "delete\ncontinue\n";
    write_file(script, text);
    char hz[32];
    snprintf(hz, sizeof hz, "%.0f", clock);
    Process p({"--gpio", "B=A0", "--gpio", "C=FF", "--clock", hz, "--symbols", program("waves.sym"), "--script", script,
               "--script-log", log, "--vcd", r.vcd_path, program("waves.bin")},
              "x", true);
    r.result = p.finish(60, false);
    r.vcd = read_file(r.vcd_path);
    r.dump = parse(r.vcd);
    // A breakpoint's stop takes one cycle after the instruction before it.
    std::istringstream lines(read_file(log));
    std::string line;
    size_t k = 0;
    while (std::getline(lines, line))
        if (line.rfind("cycles: ", 0) == 0 && k < std::size(kLabels))
            r.at[kLabels[k++]] = std::stoull(line.substr(8)) - 1;
    r.ps_per_cycle = 1e12L / (long double)clock;
    static const std::map<std::string, long double> kUnits = {
        {"1ns", 1e-3L}, {"100ps", 1e-2L}, {"10ps", 1e-1L}, {"1ps", 1}};
    if (kUnits.count(r.dump.timescale)) r.units_per_ps = kUnits.at(r.dump.timescale);
    return r;
}

class Waves : public ::testing::TestWithParam<double> {
protected:
    const WaveRun &r() { return run_at(GetParam()); }
    void SetUp() override {
        ASSERT_EQ(0, r().result.status) << r().result.err;
        ASSERT_EQ("", r().dump.error);
        ASSERT_EQ(std::size(kLabels), r().at.size()) << read_file(r().vcd_path).substr(0, 200);
        ASSERT_NE(0, r().units_per_ps) << r().dump.timescale;
    }
};

TEST_P(Waves, TimescaleHoldsACycleExactlyWhenItCan) {
    EXPECT_EQ(GetParam() == 20e6 ? "1ns" : "1ps", r().dump.timescale);
    EXPECT_EQ(GetParam() == 20e6 ? 50u : 54253u, r().time(1));
}

// Pin levels and directions change at the end of the instruction that
// changes them: the port's level where it drives, the --gpio level elsewhere.
TEST_P(Waves, GpioPinsChangeAtTheEndOfTheWrite) {
    struct Row {
        const char *label, *signal;
        uint32_t before, after;
    } rows[] = {
        {"gpio_set", "gpio.PB", 0xA0, 0xA5},  // pins 0-3 out at 0101, 4-7 read A
        {"gpio_set", "gpio.PB_oe", 0x00, 0x0F},
        {"gpio_os", "gpio.PC_oe", 0x00, 0x01},  // open source, released at 0: the pin reads 1
        {"gpio_od", "gpio.PC", 0xFF, 0xFE},     // open drain at 0 pulls it low
    };
    for (const Row &row : rows) {
        const uint64_t t = r().time(r().at.at(row.label));
        EXPECT_EQ(row.before, r().dump.at(row.signal, t - 1)) << row.signal;
        EXPECT_EQ(row.after, r().dump.at(row.signal, t)) << row.signal;
    }
    EXPECT_EQ(0xFFu, r().dump.at("gpio.PC", r().time(r().at.at("gpio_os"))));
}

// A frame from its start bit: each bit's level over its whole time, and
// the edges exactly at bit boundaries.
void expect_frame(const WaveRun &r, const std::string &signal, uint64_t start, unsigned divisor, std::vector<int> bits,
                  bool idle_after = true) {
    bits.insert(bits.begin(), 0);
    const uint64_t bit = 16u * divisor;
    EXPECT_EQ(1u, r.dump.at(signal, r.time(start) - 1)) << signal << ": idle before the start bit";
    for (size_t i = 0; i < bits.size(); ++i) {
        const uint64_t from = r.time(start + i * bit), to = r.time(start + (i + 1) * bit) - 1;
        EXPECT_EQ(uint32_t(bits[i]), r.dump.at(signal, from)) << signal << " bit " << i;
        EXPECT_EQ(uint32_t(bits[i]), r.dump.at(signal, to)) << signal << " bit " << i;
    }
    if (idle_after) {
        EXPECT_EQ(1u, r.dump.at(signal, r.time(start + bits.size() * bit))) << signal << ": idle after";
    }
}

TEST_P(Waves, UartTransmitsFramesAtTheProgrammedRateAndFormat) {
    // 'S' 53: 8 data bits LSB first, even parity (four ones: 0), one stop.
    expect_frame(r(), "uart0.TX", r().at.at("uart0_sent"), 3, {1, 1, 0, 0, 1, 0, 1, 0, 0, 1});
    // 'A' 41: 7 data bits, odd parity (two ones: 1), two stops.
    expect_frame(r(), "uart1.TX", r().at.at("uart1_sent"), 1, {1, 0, 0, 0, 0, 0, 1, 1, 1, 1}, false);
    // 15 in 5 bits right behind it: even parity (three ones: 1) forced to 0.
    expect_frame(r(), "uart1.TX", r().at.at("uart1_sent") + 11 * 16, 1, {1, 0, 1, 0, 1, 0, 1});
}

TEST_P(Waves, SendBreakHoldsTransmitLow) {
    const uint64_t on = r().time(r().at.at("break_on")), off = r().time(r().at.at("break_off"));
    EXPECT_EQ(1u, r().dump.at("uart1.TX", on - 1));
    EXPECT_EQ(0u, r().dump.at("uart1.TX", on));
    EXPECT_EQ(0u, r().dump.at("uart1.TX", off - 1));
    EXPECT_EQ(1u, r().dump.at("uart1.TX", off));
}

// The far end's byte, framed as UART0 is set, from when it was handed over.
TEST_P(Waves, UartReceiveLineCarriesTheFarEndsByte) {
    const auto starts = r().dump.edges_to("uart0.RX", 0);
    ASSERT_FALSE(starts.empty());
    // 'x' 78: even parity of four ones is 0.
    expect_frame(r(), "uart0.RX", r().cycle(starts[0]), 3, {0, 0, 0, 1, 1, 1, 1, 0, 0, 1});
    EXPECT_TRUE(r().dump.edges_to("uart1.RX", 0).empty());
}

// Mode 0 then mode 3, both sampled on SCK's rising edges, LSB first; SCK
// idles at CPOL; a half bit is SPI_BRG (4) cycles. Between the bytes SCK
// rises to mode 3's idle level half a bit before its first edge.
TEST_P(Waves, SpiClocksEachByteOutAndTheLoopBackIn) {
    auto rising = r().dump.edges_to("spi.SCK", 1);
    ASSERT_EQ(17u, rising.size());
    const auto falling = r().dump.edges_to("spi.SCK", 0);
    ASSERT_EQ(16u, falling.size());
    EXPECT_EQ(r().time(r().cycle(rising[8]) + 4), falling[8]) << "the lead-in of mode 3";
    rising.erase(rising.begin() + 8);
    for (const char *line : {"spi.MOSI", "spi.MISO"}) {
        unsigned bytes[2] = {0, 0};
        for (size_t i = 0; i < rising.size(); ++i) bytes[i / 8] |= r().dump.at(line, rising[i]) << (i % 8);
        EXPECT_EQ(0xA5u, bytes[0]) << line;
        EXPECT_EQ(0x96u, bytes[1]) << line;
    }
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(r().time(r().cycle(rising[i / 8 * 8]) + 8 * (i % 8)), rising[i]) << i;
    EXPECT_EQ(r().time(r().cycle(rising[0]) + 4), falling[0]) << "mode 0: high for half a bit";
    EXPECT_EQ(1u, r().dump.at("spi.SCK", r().dump.changes.at("spi.SCK").back().first)) << "mode 3 idles high";
}

// Timer 1 (reload 1) ends its count at its first tick, on the cycle its
// start ends, then every 64 cycles; timer 0 (reload 3, started within the
// same 64) at its third tick, where its interrupt comes (timer 1 may end
// once more before the run does). Each end is a pulse one cycle wide.
TEST_P(Waves, TimersPulseAtEachEndOfCount) {
    const uint64_t on = r().at.at("timer1_on");
    const std::vector<uint64_t> tmr1 = {on, on + 64, on + 128, on + 192}, tmr0 = {on + 192};
    EXPECT_EQ(1u, r().dump.edges_to("timers.TMR0", 1).size());
    for (const auto &expected : {std::make_pair("timers.TMR1", tmr1), std::make_pair("timers.TMR0", tmr0)}) {
        std::vector<uint64_t> times;
        for (uint64_t c : expected.second) times.push_back(r().time(c));
        auto pulses = r().dump.edges_to(expected.first, 1);
        if (pulses.size() > times.size()) pulses.resize(times.size());
        EXPECT_EQ(times, pulses) << expected.first;
        for (uint64_t c : expected.second)
            EXPECT_EQ(0u, r().dump.at(expected.first, r().time(c + 1))) << expected.first;
    }
    for (const char *quiet : {"timers.TMR2", "timers.TMR3", "timers.TMR4", "timers.TMR5"})
        EXPECT_TRUE(r().dump.edges_to(quiet, 1).empty()) << quiet;
}

// GTKWave's converter takes the file without a word, and reads back every
// change as written.
TEST_P(Waves, LoadsInGtkwave) {
    if (!*VCD2FST || !*FST2VCD) GTEST_SKIP() << "vcd2fst and fst2vcd (Debian gtkwave) not installed";
    const std::string fst = r().vcd_path + ".fst", back = r().vcd_path + ".back", err = r().vcd_path + ".err";
    ASSERT_EQ(0, system((std::string(VCD2FST) + " " + r().vcd_path + " " + fst + " >" + err + " 2>&1").c_str()));
    EXPECT_EQ("", read_file(err));
    ASSERT_EQ(0, system((std::string(FST2VCD) + " " + fst + " >" + back + " 2>" + err).c_str()));
    EXPECT_EQ("", read_file(err));
    const Dump again = parse(read_file(back));
    EXPECT_EQ("", again.error);
    EXPECT_EQ(r().dump.timescale, again.timescale);
    EXPECT_EQ(r().dump.changes, again.changes);
}

// 20 MHz: 50 ns a cycle exactly; 18.432 MHz: 54253.47 ps, rounded.
INSTANTIATE_TEST_SUITE_P(Clocks, Waves, ::testing::Values(20e6, 18432000.0));

// A dump that the file will not take is named at the end, with why; the
// run itself ends as it would, and its status then says that data was lost.
TEST(WavesRun, AFileThatCannotBeWrittenWholeIsNamed) {
    const Result r = run({"--vcd", "/dev/full", EZ80_HELLO_BIN});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Hello, world!\r\n", r.out);
    EXPECT_NE(std::string::npos,
              r.err.find("ez80run: /dev/full: the waveforms could not be written whole: No space left on device\n"))
        << r.err;
    EXPECT_EQ("HALT with interrupts disabled", stop_reason(r.err));
}

// The writer on its own, driven as the board drives it, at 1 GHz (1 ns a
// cycle): what it draws for one byte, in the format the registers give.
Dump draw(const std::function<void(ez80run::Waves &)> &drive) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    const uint8_t outside[4] = {0, 0, 0, 0};
    {
        ez80run::Waves w(f, 1e9, outside);
        drive(w);
        w.step_end(10);
        EXPECT_TRUE(w.finish(10));
    }
    fclose(f);
    Dump d = parse(std::string(text, size));
    free(text);
    EXPECT_EQ("", d.error);
    return d;
}

// Every clock from 1 Hz to 10 GHz gets a timescale in which a time far into
// the run (10^12 cycles) is still right: a cycle is at most a million
// units, exact where a unit holds it, rounded where none does.
TEST(WavesWriter, TimesStayRightFarIntoTheRunAtEveryClock) {
    const struct {
        double hz;
        const char *timescale;
        long double units_per_cycle;
    } rows[] = {
        {1, "1s", 1},        {3, "1us", 1e6L / 3}, {32768, "100ps", 1e10L / 32768},     {999, "10ns", 1e8L / 999},
        {1000, "1ns", 1e6L}, {20e6, "1ns", 50},    {18432000, "1ps", 1e12L / 18432000}, {1e10, "100ps", 1},
    };
    const uint64_t far = 1000000000000;
    for (const auto &row : rows) {
        char *text = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&text, &size);
        const uint8_t outside[4] = {0, 0, 0, 0};
        {
            ez80run::Waves w(f, row.hz, outside);
            w.io_write(PERIF_PA_DDR, 0x00);  // port A drives its pins
            w.step_end(far);
            EXPECT_TRUE(w.finish(far));
        }
        fclose(f);
        const Dump d = parse(std::string(text, size));
        free(text);
        EXPECT_EQ("", d.error) << row.hz;
        EXPECT_EQ(row.timescale, d.timescale) << row.hz;
        const uint64_t expected = uint64_t(std::llround((long double)far * row.units_per_cycle));
        EXPECT_EQ(expected, d.edges_to("gpio.PA_oe", 0xFF).at(0)) << row.hz;
    }
}

// The level of each bit time of a frame that starts at cycle 10.
std::string frame_levels(const Dump &d, const std::string &signal, unsigned bit, unsigned bits) {
    std::string levels;
    for (unsigned i = 0; i < bits; ++i) levels += char('0' + d.at(signal, 10 + i * bit + bit / 2));
    return levels;
}

TEST(WavesWriter, UartFramesFollowTheLineControl) {
    struct Row {
        uint8_t lctl;
        uint16_t divisor;
        uint8_t byte;
        const char *levels;  // start, data LSB first, parity, stops
    } rows[] = {
        {0x03, 1, 0x41, "0100000101"},    // 8N1
        {0x00, 1, 0xFF, "0111111"},       // 5 bits: the high ones are not sent
        {0x01, 2, 0x2A, "00101011"},      // 6 bits, 32 cycles a bit
        {0x06, 1, 0x41, "0100000111"},    // 7 bits, 2 stops
        {0x1B, 1, 0x03, "01100000001"},   // 8 bits, even parity: two ones
        {0x0B, 1, 0x03, "01100000011"},   // odd parity
        {0x2B, 1, 0x03, "01100000001"},   // odd, forced wrong
        {0x1F, 3, 0x80, "000000001111"},  // even (one one), 2 stops, 48 cycles a bit
        {0x03, 0, 0x55, "0101010101"},    // divisor 0 counts as 1
    };
    for (const Row &row : rows) {
        const Dump d = draw([&](ez80run::Waves &w) {
            w.io_write(PERIF_UART1_LCTL, 0x80);
            w.io_write(PERIF_UART1_BRG_L, uint8_t(row.divisor));
            w.io_write(PERIF_UART1_BRG_H, uint8_t(row.divisor >> 8));
            w.io_write(PERIF_UART1_LCTL, row.lctl);
            w.uart_tx(1, row.byte);
        });
        const unsigned bit = 16 * std::max<unsigned>(row.divisor, 1), bits = unsigned(strlen(row.levels));
        EXPECT_EQ(row.levels, frame_levels(d, "uart1.TX", bit, bits)) << int(row.lctl);
        EXPECT_EQ(1u, d.at("uart1.TX", 9)) << "idle before";
        EXPECT_EQ(1u, d.at("uart1.TX", 10 + bits * bit)) << "idle after";
        EXPECT_TRUE(d.changes.at("uart0.TX").size() == 1) << "UART0 untouched";
    }
}

// Each SPI mode: SCK idles at CPOL, MOSI and MISO are stable at the
// sampling edge (leading with CPHA 0, trailing with CPHA 1), LSB first.
TEST(WavesWriter, SpiModesSampleOnTheirEdge) {
    for (uint8_t mode = 0; mode < 4; ++mode) {
        const uint8_t cpol = mode >> 1, cpha = mode & 1, mosi = 0xC5, miso = 0x3A;
        const Dump d = draw([&](ez80run::Waves &w) {
            w.io_write(PERIF_SPI_BRG_L, 3);
            w.io_write(PERIF_SPI_CTL, uint8_t(0x30 | cpol << 3 | cpha << 2));
            w.step_end(5);  // SCK goes to its idle level
            for (int i = 0; i < 8; ++i) w.spi_bit((mosi >> i) & 1, (miso >> i) & 1);
        });
        const auto away = d.edges_to("spi.SCK", uint32_t(!cpol));
        ASSERT_EQ(8u, away.size()) << int(mode);
        EXPECT_EQ(uint32_t(cpol), d.at("spi.SCK", 9)) << "idle before";
        unsigned out = 0, in = 0;
        for (unsigned i = 0; i < 8; ++i) {
            EXPECT_EQ(10 + 3 + 6 * i, away[i]) << int(mode) << ": a half bit of lead-in, then 6 a bit";
            const uint64_t sample = away[i] + (cpha ? 3 : 0);
            EXPECT_EQ(uint32_t(cpha ? cpol : !cpol), d.at("spi.SCK", sample)) << int(mode);
            out |= d.at("spi.MOSI", sample) << i;
            in |= d.at("spi.MISO", sample) << i;
            // The data is settled half a bit before the sampling edge.
            EXPECT_EQ(d.at("spi.MOSI", sample), d.at("spi.MOSI", sample - 3)) << int(mode);
        }
        EXPECT_EQ(mosi, out) << int(mode);
        EXPECT_EQ(miso, in) << int(mode);
        EXPECT_EQ(uint32_t(cpol), d.at("spi.SCK", 10 + 17 * 3)) << "idle after";
    }
}

// The writer alone: named signals of any width, observed at cycles, with
// nothing of the board in it.
std::string write_vcd(double hz, const std::function<void(ez80run::VcdFile &)> &drive) {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    {
        ez80run::VcdFile file(f, hz);
        drive(file);
    }
    fclose(f);
    std::string out(text, size);
    free(text);
    return out;
}

TEST(VcdFile, RecordsNamedSignalsInTheirScopes) {
    const std::string text = write_vcd(1e9, [](ez80run::VcdFile &v) {
        EXPECT_EQ(0, v.add("a", "x", 1, 1));
        EXPECT_EQ(1, v.add("a", "bus", 4, 5));
        EXPECT_EQ(2, v.add("b", "y", 1, 0));
        v.change(2, 1, 0);  // before the start: the value at time 0
        v.start();
        v.change(1, 5, 3);  // unchanged: nothing written
        v.change(0, 0, 7);
        v.change(1, 0xA, 7);
        v.change(2, 0, 9);
        EXPECT_EQ(0xAu, v.value(1));
        EXPECT_TRUE(v.finish(20));
    });
    EXPECT_NE(std::string::npos, text.find("$var wire 4 \" bus [3:0] $end")) << text;
    EXPECT_EQ(std::string::npos, text.find("#3")) << text;
    const Dump d = parse(text);
    EXPECT_EQ("", d.error);
    EXPECT_EQ("1ns", d.timescale);
    using Changes = std::vector<std::pair<uint64_t, uint32_t>>;
    EXPECT_EQ((Changes{{0, 1}, {7, 0}}), d.changes.at("a.x"));
    EXPECT_EQ((Changes{{0, 5}, {7, 10}}), d.changes.at("a.bus"));
    EXPECT_EQ((Changes{{0, 1}, {9, 0}}), d.changes.at("b.y"));
    EXPECT_EQ(text.size() - 4, text.rfind("#20\n")) << "the end is marked";
}

// A change at a time already written joins it; the end goes no earlier
// than the last change.
TEST(VcdFile, TimesRiseAndTheEndIsTheLastOfThem) {
    const std::string text = write_vcd(20e6, [](ez80run::VcdFile &v) {
        v.add("s", "a", 1, 0);
        v.add("s", "b", 1, 0);
        v.start();
        v.change(0, 1, 4);
        v.change(1, 1, 4);
        v.change(0, 0, 6);
        EXPECT_TRUE(v.finish(5));
    });
    const std::string tail = "#200\n1!\n1\"\n#300\n0!\n";  // and no later time
    EXPECT_EQ(text.size() - tail.size(), text.rfind(tail)) << text;
}

TEST(VcdFile, AFileThatCannotBeWrittenSaysWhy) {
    FILE *f = fopen("/dev/full", "w");
    ASSERT_NE(nullptr, f);
    {
        ez80run::VcdFile v(f, 1e6);
        v.add("s", "a", 1, 0);
        v.start();
        for (uint64_t t = 1; t < 20000; ++t) v.change(0, uint32_t(t & 1), t);
        EXPECT_FALSE(v.finish(20000));
        EXPECT_EQ(ENOSPC, v.error());
    }
    fclose(f);
}

}  // namespace
