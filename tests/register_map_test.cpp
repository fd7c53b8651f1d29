// The firmware's register include file names every internal port and
// vector as perif.h does, at the same address; the C runtime's start-up
// code and header agree with both, and all name ez80run's host control
// ports as ez80run answers them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <cmath>

#include "board.h"
#include "chip.h"
#include "perif.h"

namespace {

// Every numeric definition of a source file that matches `pattern`, whose
// groups 1 and 2 are the name and the value.
std::map<std::string, long> definitions(const std::string &path, const char *pattern) {
    std::map<std::string, long> found;
    std::ifstream in(path);
    const std::regex def(pattern);
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, def)) found[m[1]] = std::stol(m[2], nullptr, 0);
    return found;
}

// ".equ NAME, VALUE" (GNU as), "NAME = VALUE" (SDCC's assembler) and
// "#define NAME VALUE" (C).
std::map<std::string, long> equates(const std::string &path) {
    return definitions(path, R"(^\s*\.equ\s+(\w+)\s*,\s*(0x[0-9A-Fa-f]+|[0-9]+)\b)");
}
std::map<std::string, long> assignments(const std::string &path) {
    return definitions(path, R"(^\s*(\w+)\s*=\s*(0x[0-9A-Fa-f]+|[0-9]+)\b)");
}
std::map<std::string, long> defines(const std::string &path) {
    return definitions(path, R"(^#define\s+(\w+)\s+(0x[0-9A-Fa-f]+|[0-9]+)\b)");
}

TEST(RegisterMap, FirmwareIncludeAgreesWithTheHeader) {
    const std::map<std::string, long> inc = equates(EZ80_IO_INC);
    ASSERT_FALSE(inc.empty()) << EZ80_IO_INC;
    std::map<std::string, long> header = {{"VEC_FLASH", PERIF_VEC_FLASH}, {"VEC_TMR0", PERIF_VEC_TIMER0},
                                          {"VEC_UART0", PERIF_VEC_UART0}, {"VEC_UART1", PERIF_VEC_UART1},
                                          {"VEC_SPI", PERIF_VEC_SPI},     {"VEC_PORTB", PERIF_VEC_PORTB},
                                          {"VEC_PORTC", PERIF_VEC_PORTC}, {"VEC_PORTD", PERIF_VEC_PORTD}};
#define PORT(name, port) header[#name] = (port);
    PERIF_PORTS(PORT)
#undef PORT
    for (const auto &[name, value] : header) {
        const auto it = inc.find(name);
        if (it == inc.end())
            ADD_FAILURE() << name << " is missing from " << EZ80_IO_INC;
        else
            EXPECT_EQ(value, it->second) << name;
    }
}

// crt0.s sets a few ports before any C runs, where it cannot include
// perif.h; ez80.h takes the ports from perif.h itself but spells out the
// register bits, which must be ez80io.inc's.
TEST(RegisterMap, CRuntimeAgreesWithTheHeaderAndTheInclude) {
    std::map<std::string, long> ports;
#define PORT(name, port) ports[#name] = (port);
    PERIF_PORTS(PORT)
#undef PORT
    const std::map<std::string, long> inc = equates(EZ80_IO_INC), crt0 = assignments(EZ80_C_CRT0),
                                      bits = defines(EZ80_C_HEADER);
    int checked = 0;
    for (const auto &[name, value] : crt0) {
        if (ports.count(name)) {
            ++checked;
            EXPECT_EQ(ports[name], value) << name << " in " << EZ80_C_CRT0;
        } else if (inc.count(name)) {
            ++checked;
            EXPECT_EQ(inc.at(name), value) << name << " in " << EZ80_C_CRT0;
        }
    }
    EXPECT_GE(checked, 3) << "RAM_CTL, RAM_ADDR_U, RAM_CTL_EN in " << EZ80_C_CRT0;
    ASSERT_FALSE(bits.empty()) << EZ80_C_HEADER;
    for (const auto &[name, value] : bits) {
        const auto it = inc.find(name);
        if (it == inc.end())
            ADD_FAILURE() << name << " of " << EZ80_C_HEADER << " is missing from " << EZ80_IO_INC;
        else
            EXPECT_EQ(it->second, value) << name;
    }
}

// Every register bit, field value and size that the include file names, by
// chip.h's rules; a name with no row here fails, so that a new one is
// held to chip.h too. ez80.h's bits are held to the include file above.
TEST(RegisterMap, FirmwareBitsAreTheChipsRules) {
    using namespace chip;
    const std::map<std::string, long> rules = {
        {"TMR_CTL_EN", tmr::CTL_EN},
        {"TMR_CTL_RLD", tmr::CTL_RST_EN},
        {"TMR_CTL_DIV256", tmr::CTL_CLK_DIV},
        {"TMR_CTL_IRQ", tmr::CTL_IRQ_EN},
        {"CS_CTL_EN", memory::CS_CTL_EN},
        {"RAM_CTL_EN", memory::RAM_CTL_EN},
        {"SPI_CTL_EN", spi::CTL_SPI_EN},
        {"SPI_CTL_MASTER", spi::CTL_MASTER_EN},
        {"SPI_CTL_CPHA", spi::CTL_CPHA},
        {"SPI_SR_SPIF", spi::SR_SPIF},
        {"UART_RBR", uart::RBR},
        {"UART_THR", uart::THR},
        {"UART_BRG_L", uart::BRG_L},
        {"UART_IER", uart::IER},
        {"UART_BRG_H", uart::BRG_H},
        {"UART_IIR", uart::IIR},
        {"UART_FCTL", uart::FCTL},
        {"UART_LCTL", uart::LCTL},
        {"UART_MCTL", uart::MCTL},
        {"UART_LSR", uart::LSR},
        {"LCTL_8N1", 8 - 5},  // LCTL_CHAR: data bits less 5; no parity, one stop bit
        {"LCTL_DLAB", uart::LCTL_DLAB},
        {"MCTL_DTR", uart::MCTL_DTR},
        {"MCTL_RTS", uart::MCTL_RTS},
        {"IER_RIE", uart::IER_RIE},
        {"LSR_DR", uart::LSR_DR},
        {"LSR_THRE", uart::LSR_THRE},
        {"UART_BRG_115200", std::lround(20e6 / (uart::CLOCKS_PER_BIT * 115200.0))},
        {"FLASH_CTRL_EN", flash::CTRL_FLASH_EN},
        {"FLASH_CTRL_WAIT", 1 << flash::CTRL_WAIT_SHIFT},
        {"FLASH_KEY1", flash::KEY1},
        {"FLASH_KEY2", flash::KEY2},
        {"FLASH_IRQ_DONE", flash::IRQ_DONE},
        {"FLASH_IRQ_WRVIO", flash::IRQ_WRVIO},
        {"FLASH_IRQ_PGVIO", flash::IRQ_PGVIO},
        {"FLASH_PGCTL_PGERASE", flash::PGCTL_PGERASE},
        {"FLASH_BLOCK_SIZE", flash::BLOCK_SIZE},
        {"FLASH_WINDOW_SIZE", flash::WINDOW_SIZE},
    };
    static_assert(uart::data_bits(8 - 5) == 8 && uart::stop_bits(8 - 5) == 1 && !((8 - 5) & uart::LCTL_PEN));
    std::map<std::string, long> ports;
#define PORT(name, port) ports[#name] = (port);
    PERIF_PORTS(PORT)
#undef PORT
    const auto is_port_or_vector = [&ports](const std::string &name) {
        return ports.count(name) || name.compare(0, 4, "VEC_") == 0 || name.compare(0, 5, "HOST_") == 0;
    };
    for (const auto &[name, value] : equates(EZ80_IO_INC)) {
        if (is_port_or_vector(name)) continue;
        const auto it = rules.find(name);
        if (it == rules.end())
            ADD_FAILURE() << name << " of " << EZ80_IO_INC << " has no rule in chip.h to be held to";
        else
            EXPECT_EQ(it->second, value) << name << " in " << EZ80_IO_INC;
    }
    for (const auto &[name, value] : defines(EZ80_C_HEADER)) {
        const auto it = rules.find(name);
        if (it != rules.end()) {
            EXPECT_EQ(it->second, value) << name << " in " << EZ80_C_HEADER;
        }
    }
}

// The host control ports by the names firmware gives them, as ez80run
// answers them.
std::map<std::string, long> host_ports() {
    namespace hp = ez80run::host_port;
    return {{"HOST_EXIT", hp::kExit},
            {"HOST_DEBUG", hp::kDebugOut},
            {"HOST_CYCLES", hp::kCycles},
            {"HOST_CLOCK", hp::kClock},
            {"HOST_PRESENT", hp::kPresent}};
}

// ez80run answers the host control ports; ez80io.inc names them for
// assembly and ez80.h for C (its EZ80_HOST_PORTS list, one X(NAME, PORT) a
// line, and HOST_PRESENT), and crt0.s, checked above, uses the same names.
TEST(RegisterMap, HostPortsAreThoseEz80runAnswers) {
    const std::map<std::string, long> host = host_ports();
    std::map<std::string, long> c_names = definitions(EZ80_C_HEADER, R"(^\s*X\((HOST_\w+),\s*(0x[0-9A-Fa-f]+)\))");
    for (const auto &[name, value] : defines(EZ80_C_HEADER))
        if (name.compare(0, 5, "HOST_") == 0) c_names[name] = value;
    std::map<std::string, long> asm_names;
    for (const auto &[name, value] : equates(EZ80_IO_INC))
        if (name.compare(0, 5, "HOST_") == 0) asm_names[name] = value;
    EXPECT_EQ(host, asm_names) << EZ80_IO_INC;
    EXPECT_EQ(host, c_names) << EZ80_C_HEADER;
}

// firmware/README.md's table of the host control ports, one row a port
// ("| 70 | `HOST_EXIT` | ..."), the value HOST_EXIT reads, and the range
// it gives, are ez80run's.
TEST(RegisterMap, FirmwareReadmeTableIsWhatEz80runAnswers) {
    const std::map<std::string, long> host = host_ports();
    std::map<std::string, long> table;
    std::ifstream in(EZ80_FIRMWARE_README);
    const std::regex row(R"(^\|\s*([0-9A-F]{2})\s*\|\s*`(HOST_\w+)`\s*\|)"),
        present(R"(([0-9A-F]{2}) \(`(HOST_PRESENT)`\))"), range(R"(I/O ports ([0-9A-F]{4})-([0-9A-F]{4}))");
    std::smatch m;
    long first = -1, last = -1;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, row)) table[m[2]] = std::stol(m[1], nullptr, 16);
        if (std::regex_search(line, m, present)) table[m[2]] = std::stol(m[1], nullptr, 16);
        if (first < 0 && std::regex_search(line, m, range)) {
            first = std::stol(m[1], nullptr, 16);
            last = std::stol(m[2], nullptr, 16);
        }
    }
    EXPECT_EQ(host, table) << EZ80_FIRMWARE_README;
    EXPECT_EQ(long(ez80run::host_port::kExit), first);
    EXPECT_EQ(long(ez80run::host_port::kEnd) - 1, last);
}

}  // namespace
