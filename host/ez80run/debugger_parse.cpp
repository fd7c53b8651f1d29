// The words of a debugger command line: addresses (hex or a symbol with an
// offset), hex values, decimal counts, and lengths that must fit.
#include "debugger.h"

#include <errno.h>

#include <cctype>
#include <sstream>

namespace ez80run {

// Words are split on whitespace; an empty or blank line gives no words.
std::vector<std::string> Debugger::split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Debugger::lower(std::string s) {
    // The cast avoids passing a negative char to tolower, which is undefined for values outside
    // unsigned char.
    for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Debugger::parse_hex(const std::string &word, uint32_t &value, uint32_t max, const char *what) {
    std::string w = word;
    // The prefix is removed only when something follows it, so "0x" alone stays as it is and is
    // refused below.
    if (w.size() > 2 && (w.compare(0, 2, "0x") == 0 || w.compare(0, 2, "0X") == 0)) w = w.substr(2);
    char *end;
    errno = 0;
    const unsigned long long v =
        w.empty() || !isxdigit(static_cast<unsigned char>(w[0])) ? 0 : strtoull(w.c_str(), &end, 16);
    // A non-empty remainder after the number means trailing junk. errno is set when the value
    // overflows.
    if (w.empty() || !isxdigit(static_cast<unsigned char>(w[0])) || *end || errno) {
        say("bad %s '%s': expected hex", what, word.c_str());
        return false;
    }
    // For example, a byte of 100 is refused because it is more than FF.
    if (v > max) {
        say("%s %s is out of range (at most %X)", what, word.c_str(), max);
        return false;
    }
    value = uint32_t(v);
    return true;
}

bool Debugger::parse_count(const std::string &word, uint64_t &value, uint64_t max) {
    char *end;
    errno = 0;
    value = strtoull(word.c_str(), &end, 10);
    // 0 is refused as a count.
    if (word.empty() || !isdigit(static_cast<unsigned char>(word[0])) || *end || value == 0) {
        say("bad count '%s': expected a positive decimal number", word.c_str());
        return false;
    }
    // Overflow is checked after the form, so 99999999999999999999 is reported as out of range
    // rather than as bad.
    if (errno || value > max) {
        say("count %s is out of range (at most %llu)", word.c_str(), (unsigned long long)max);
        return false;
    }
    return true;
}

// Whether `length` units from `first` stay within the last one; if not,
// says so.
bool Debugger::fits(uint32_t first, uint64_t length, uint32_t last, const char *unit) {
    // The room is computed in 64 bits, so first=0 with last=FFFFFF gives 1000000 without wrapping.
    // first must not exceed last.
    if (length <= uint64_t(last) - first + 1) return true;
    // Limits above FFFF are printed as 6-digit addresses; smaller ones are printed as 4-digit
    // ports.
    const int digits = last > 0xFFFF ? 6 : 4;
    say("length %llX from %0*X runs past %0*X, the last %s (at most %X)", (unsigned long long)length, digits, first,
        digits, last, unit, last - first + 1);
    return false;
}

// A symbol (with +OFFSET), or hex. A word that is both is the symbol.
bool Debugger::parse_address(const std::string &word, uint32_t &address) {
    const size_t plus = word.find('+');
    const std::string name = word.substr(0, plus);
    uint32_t base;
    // The symbol is tried first, so a name that is also valid hex, such as "add", means the
    // symbol.
    if (symbols_.find(name, base)) {
        uint32_t offset = 0;
        if (plus != std::string::npos && !parse_hex(word.substr(plus + 1), offset, 0xFFFFFF, "offset")) return false;
        // The sum wraps at 24 bits: a base of FFFFF0 plus 20 gives 000010.
        address = (base + offset) & 0xFFFFFF;
        return true;
    }
    // 'x' is allowed anywhere here; parse_hex then decides whether the word really is valid hex.
    const bool hex = !word.empty() && word.find_first_not_of("0123456789abcdefABCDEFxX") == std::string::npos;
    // An offset is accepted only after a known symbol, so something like "1000+4" is refused here.
    if (!hex || plus != std::string::npos) {
        say(symbols_.empty() ? "no symbol '%s': no symbols loaded (--symbols FILE), and not a hex address"
                             : "no symbol '%s', and not a hex address",
            name.c_str());
        return false;
    }
    return parse_hex(word, address, 0xFFFFFF, "address");
}

}  // namespace ez80run
