#include "symbols.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "printable.h"

namespace ez80run {

namespace {

// Labels come from the program's text and data (nm types t, d, b, r and
// their globals). Absolute symbols (type a: constants, structure offsets
// such as CMD_NAME) are values, not places; section names and the bounds
// the linker puts around each section (__Ltext, __Hbss) name no place
// either. All are still found by name. Other names with a leading __ are
// the program's own (a C library's __print_format) and are shown.
bool shown(const std::string &name, char type) {
    if (!strchr("tTdDbBrR", type) || name[0] == '.') return false;
    const bool bound = name.size() > 3 && name.compare(0, 2, "__") == 0 && (name[2] == 'L' || name[2] == 'H') &&
                       std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return !bound;
}

}  // namespace

bool Symbols::load(const std::string &path, std::string &error) {
    std::ifstream f(path);
    if (!f) {
        error = path + ": " + strerror(errno);
        return false;
    }
    std::vector<Symbol> symbols;
    std::string line;
    for (unsigned number = 1; std::getline(f, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream words(line);
        std::string address, type, name, extra;
        words >> address >> type >> name >> extra;
        const auto fail = [&](const std::string &what) {
            error =
                path + ": line " + std::to_string(number) + ": " + what + " (expected nm output: ADDRESS TYPE NAME)";
            return false;
        };
        // Undefined symbols have no address: "         U name".
        if (address.size() == 1 && name.empty() && !type.empty()) continue;
        if (name.empty() || !extra.empty() || type.size() != 1) return fail("'" + printable(line) + "'");
        char *end;
        const unsigned long value = strtoul(address.c_str(), &end, 16);
        if (*end || address.size() > 8) return fail("bad address '" + printable(address) + "'");
        if (value > 0xFFFFFF) return fail("address " + address + " beyond 24 bits");
        symbols.push_back({uint32_t(value), name, type[0]});
    }
    if (f.bad()) {
        error = path + ": " + strerror(errno);
        return false;
    }
    by_name_ = symbols;
    std::stable_sort(by_name_.begin(), by_name_.end(),
                     [](const Symbol &a, const Symbol &b) { return a.name < b.name; });
    by_address_.clear();
    for (const Symbol &s : symbols)
        if (shown(s.name, s.type)) by_address_.push_back(s);
    std::stable_sort(by_address_.begin(), by_address_.end(),
                     [](const Symbol &a, const Symbol &b) { return a.address < b.address; });
    return true;
}

bool Symbols::find(const std::string &name, uint32_t &address) const {
    const auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                     [](const Symbol &s, const std::string &n) { return s.name < n; });
    if (it == by_name_.end() || it->name != name) return false;
    address = it->address;
    return true;
}

std::string Symbols::name_of(uint32_t address) const {
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), address,
                               [](uint32_t a, const Symbol &s) { return a < s.address; });
    if (it == by_address_.begin()) return "";
    --it;
    // Of several labels at one address, the first in the file.
    const uint32_t at = it->address;
    while (it != by_address_.begin() && (it - 1)->address == at) --it;
    const uint32_t offset = address - at;
    if (offset >= 0x10000) return "";
    if (offset == 0) return it->name;
    char text[16];
    snprintf(text, sizeof text, "+0x%X", offset);
    return it->name + text;
}

}  // namespace ez80run
