/*
 * Lists the forms a --uart option may take and parses one into a LineSpec. line_forms_text joins
 * the form names for messages. parse_line matches the fixed words first, then the file: and tcp:
 * prefixes, and leaves port checks to parse_port.
 */
#include <stdlib.h>

#include "lines.h"

namespace ez80run {

// clang-format off
const LineForm kLineForms[] = {
    {"stdio", "standard input and output"},
    {"tcp:PORT", "listen on 127.0.0.1:PORT for one client at a time (0 picks a free port; printed)"},
    {"tcp:HOST:PORT", "connect to HOST:PORT, waiting up to {connect} s for it to listen, before the run starts"},
    {"pty", "a pseudo-terminal, its path printed, for a terminal program (picocom, minicom, screen)"},
    {"file:PATH", "transmit to the file PATH; nothing received"},
    {"none", "transmit to nowhere; nothing received"},
};
// clang-format on
const size_t kLineFormCount = sizeof kLineForms / sizeof kLineForms[0];

std::string line_forms_text() {
    std::string text;
    for (size_t k = 0; k < kLineFormCount; ++k)
        text += std::string(k == 0 ? "" : k + 1 < kLineFormCount ? ", " : " or ") + kLineForms[k].form;
    return text;
}

namespace {

bool parse_port(const std::string &text, int &port, int lowest) {
    // At most five digits and no sign keep atoi in range; "65536" passes here and then fails the
    // bound check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = atoi(text.c_str());
    return port >= lowest && port <= 65535;
}

}  // namespace

bool parse_line(const std::string &text, LineSpec &spec) {
    // Resetting first keeps the fields of an earlier parse from lingering.
    spec = LineSpec();
    if (text == "stdio") {
        spec.kind = LineSpec::Stdio;
    } else if (text == "pty") {
        spec.kind = LineSpec::Pty;
    } else if (text == "none") {
        spec.kind = LineSpec::None;
    } else if (text.compare(0, 5, "file:") == 0 && text.size() > 5) {
        spec.kind = LineSpec::File;
        spec.path = text.substr(5);
    } else if (text.compare(0, 4, "tcp:") == 0) {
        const std::string rest = text.substr(4);
        // The last colon splits host from port, so "tcp:::1:80" gives host "::1" and port 80. With
        // no colon the line listens and port 0 is allowed; a connecting port must be at least 1.
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            spec.kind = LineSpec::Listen;
            return parse_port(rest, spec.port, 0);
        }
        spec.kind = LineSpec::Connect;
        spec.host = rest.substr(0, colon);
        return !spec.host.empty() && parse_port(rest.substr(colon + 1), spec.port, 1);
    } else {
        return false;
    }
    return true;
}

}  // namespace ez80run
