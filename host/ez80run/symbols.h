// Firmware symbols, as GNU nm prints them (`z80-unknown-coff-nm FILE`):
// one "ADDRESS TYPE NAME" a line, the address in hex.
#ifndef EZ80RUN_SYMBOLS_H
#define EZ80RUN_SYMBOLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace ez80run {

class Symbols {
public:
    // Replaces the table with the symbols of FILE. On a malformed file
    // returns false with a message naming the file and line, the table
    // left as it was.
    bool load(const std::string &path, std::string &error);
    bool empty() const { return by_address_.empty(); }
    // A symbol's address.
    bool find(const std::string &name, uint32_t &address) const;
    // "label" or "label+0x1A" for an address at or after a label (a text
    // or data symbol) in the same 64 KB; "" when none is near.
    std::string name_of(uint32_t address) const;

private:
    struct Symbol {
        uint32_t address;
        std::string name;
        char type;  // nm's letter
    };
    std::vector<Symbol> by_address_, by_name_;
};

}  // namespace ez80run

#endif
