// Text from outside ez80run (files, script lines, typed commands) as its
// messages show it: control bytes and DEL as \xNN, so that none acts on the
// terminal that shows them. Tabs stay as they are.
#ifndef EZ80RUN_PRINTABLE_H
#define EZ80RUN_PRINTABLE_H

#include <string>

namespace ez80run {

inline std::string printable(const std::string &text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) {
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 15];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace ez80run

#endif
