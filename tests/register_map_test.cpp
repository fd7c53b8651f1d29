// The firmware's register include file names every internal port and
// vector as perif.h does, at the same address.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "perif.h"

namespace {

// Every ".equ NAME, VALUE" of an assembler include file.
std::map<std::string, long> equates(const std::string &path) {
    std::map<std::string, long> found;
    std::ifstream in(path);
    const std::regex equ(R"(^\s*\.equ\s+(\w+)\s*,\s*(0x[0-9A-Fa-f]+|[0-9]+)\b)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, equ)) found[m[1]] = std::stol(m[2], nullptr, 0);
    return found;
}

TEST(RegisterMap, FirmwareIncludeAgreesWithTheHeader) {
    const std::map<std::string, long> inc = equates(EZ80_IO_INC);
    ASSERT_FALSE(inc.empty()) << EZ80_IO_INC;
    std::map<std::string, long> header = {
        {"VEC_FLASH", PERIF_VEC_FLASH}, {"VEC_TMR0", PERIF_VEC_TIMER0}, {"VEC_UART0", PERIF_VEC_UART0},
        {"VEC_UART1", PERIF_VEC_UART1}, {"VEC_SPI", PERIF_VEC_SPI},     {"VEC_PORTB", PERIF_VEC_PORTB},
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

}  // namespace
