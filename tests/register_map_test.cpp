// The firmware's register include file names every internal port and
// vector as perif.h does, at the same address; the C runtime's start-up
// code and header agree with both, and all name ez80run's host control
// ports as ez80run answers them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "board.h"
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

// ez80run answers the host control ports; ez80io.inc names them for
// assembly and ez80.h for C (its EZ80_HOST_PORTS list, one X(NAME, PORT) a
// line, and HOST_PRESENT), and crt0.s, checked above, uses the same names.
TEST(RegisterMap, HostPortsAreThoseEz80runAnswers) {
    namespace hp = ez80run::host_port;
    const std::map<std::string, long> host = {{"HOST_EXIT", hp::kExit},
                                              {"HOST_DEBUG", hp::kDebugOut},
                                              {"HOST_CYCLES", hp::kCycles},
                                              {"HOST_CLOCK", hp::kClock},
                                              {"HOST_PRESENT", hp::kPresent}};
    std::map<std::string, long> c_names = definitions(EZ80_C_HEADER, R"(^\s*X\((HOST_\w+),\s*(0x[0-9A-Fa-f]+)\))");
    for (const auto &[name, value] : defines(EZ80_C_HEADER))
        if (name.compare(0, 5, "HOST_") == 0) c_names[name] = value;
    std::map<std::string, long> asm_names;
    for (const auto &[name, value] : equates(EZ80_IO_INC))
        if (name.compare(0, 5, "HOST_") == 0) asm_names[name] = value;
    EXPECT_EQ(host, asm_names) << EZ80_IO_INC;
    EXPECT_EQ(host, c_names) << EZ80_C_HEADER;
}

}  // namespace
