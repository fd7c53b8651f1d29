// Watchpoints on memory and I/O ports, and the report of a hit.
#include "debugger.h"

#include <algorithm>

namespace ez80run {

// "400000 (counter):1 w", "io 00C3:1 rw".
std::string Debugger::describe(const Watch &w) {
    // Reads alone show "r", writes alone "w", both "rw"; set_watchpoint always sets at least one
    // of the two, so the last case means a write watch.
    const char *kind = w.read && w.write ? "rw" : w.read ? "r" : "w";
    char text[40];
    if (w.io) {
        // The length is last - first + 1, in hex: a single port C3 watched for both gives "io
        // 00C3:1 rw".
        snprintf(text, sizeof text, "io %04X:%X %s", w.first, w.last - w.first + 1, kind);
        return text;
    }
    snprintf(text, sizeof text, ":%X %s", w.last - w.first + 1, kind);
    // where() gives the address, with a symbol when it has one; the length and access follow it.
    return where(w.first) + text;
}

void Debugger::report_watch() {
    const WatchHit &h = board_.watch_hit();
    char port[8];
    // Ports print as four hex digits; memory addresses go through where() instead.
    snprintf(port, sizeof port, "%04X", h.address);
    const std::string place =
        std::string(h.io ? "io " : "") + (h.write ? "write " : "read ") + (h.io ? std::string(port) : where(h.address));
    // A write of several memory bytes is shown byte by byte; an I/O access or a single byte takes
    // one of the one-value forms below.
    if (h.write && !h.io && h.count > 1) {
        // In address order: a push writes downwards.
        std::vector<WatchHit::Byte> bytes(h.bytes, h.bytes + h.count);
        std::sort(bytes.begin(), bytes.end(),
                  [](const WatchHit::Byte &a, const WatchHit::Byte &b) { return a.address < b.address; });
        bool contiguous = true;
        // The bytes are contiguous when each address is one past the previous, as 400000, 400001,
        // 400002 are.
        for (size_t i = 1; i < bytes.size(); ++i) contiguous &= bytes[i].address == bytes[i - 1].address + 1;
        std::string before, after, scattered;
        for (const WatchHit::Byte &b : bytes) {
            char text[32];
            snprintf(text, sizeof text, " %02X", b.before);
            before += text;
            snprintf(text, sizeof text, " %02X", b.after);
            after += text;
            // The scattered form gives each byte its own address, comma-separated after the first:
            // "400000: 12 -> 34, 400010: 00 -> FF".
            snprintf(text, sizeof text, "%s%06X: %02X -> %02X", scattered.empty() ? "" : ", ", b.address, b.before,
                     b.after);
            scattered += text;
        }
        // The contiguous form gives the first address, then the old and new bytes in a row: "write
        // 400000: 12 34 -> 56 78".
        if (contiguous)
            say("watchpoint %d: write %s:%s ->%s", h.id, where(bytes[0].address).c_str(), before.c_str(),
                after.c_str());
        else
            say("watchpoint %d: write %s", h.id, scattered.c_str());
    } else if (h.write && h.before_known) {
        say("watchpoint %d: %s: %02X -> %02X", h.id, place.c_str(), h.before, h.after);
    } else {
        // Reads, and writes whose earlier value is not known, show only the value.
        say("watchpoint %d: %s: %02X", h.id, place.c_str(), h.after);
    }
}

Debugger::Outcome Debugger::set_watchpoint(const Args &args, bool io) {
    // The arguments are START[:LENGTH] and an optional access of r, w or rw.
    if (args.empty() || args.size() > 2) return usage();
    Watch w{};
    // With no access given, the watch is on writes only.
    w.write = true;
    if (args.size() == 2) {
        const std::string k = lower(args[1]);
        if (k != "r" && k != "w" && k != "rw") {
            say("bad access '%s': expected r, w or rw", args[1].c_str());
            return Outcome::Failed;
        }
        w.read = k != "w";
        w.write = k != "r";
    }
    const size_t colon = args[0].find(':');
    uint32_t first, len = 1;
    // With no colon, substr(0, npos) takes the whole argument as the start, and the length stays
    // 1.
    if (io ? !parse_hex(args[0].substr(0, colon), first, 0xFFFF, "port")
           : !parse_address(args[0].substr(0, colon), first))
        return Outcome::Failed;
    // The length is bounded by the size of the space: 0x10000 ports or 0x1000000 memory bytes.
    if (colon != std::string::npos && !parse_hex(args[0].substr(colon + 1), len, io ? 0x10000 : 0x1000000, "length"))
        return Outcome::Failed;
    if (len == 0) {
        say("bad length 0");
        return Outcome::Failed;
    }
    // fits() rejects a range whose last port or address, first + len - 1, would run past the top
    // of the space.
    if (!fits(first, len, io ? 0xFFFF : 0xFFFFFF, io ? "port" : "address")) return Outcome::Failed;
    w.io = io;
    w.first = first;
    w.last = first + len - 1;
    w.id = next_id_++;
    Point p{};
    p.id = w.id;
    p.watch = true;
    p.w = w;
    // The watch goes into points_ with the breakpoints; apply() skips it by its watch flag when it
    // gathers break addresses.
    points_.push_back(p);
    set_watches();
    say("watchpoint %d: %s", w.id, describe(w).c_str());
    return Outcome::Done;
}

Debugger::Outcome Debugger::cmd_watch(const Args &args) { return set_watchpoint(args, false); }

Debugger::Outcome Debugger::cmd_watch_io(const Args &args) { return set_watchpoint(args, true); }

}  // namespace ez80run
