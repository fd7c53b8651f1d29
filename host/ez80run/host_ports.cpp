// The host control ports (host_port in board.h): what ez80run answers
// itself, past perif's and memtile's ports, for the firmware to end the run,
// write a debug byte, latch the cycle count and read the clock. A new port
// goes in host_port and here.
#include "board.h"

#include <algorithm>
#include <cmath>

#include "hostout.h"

namespace ez80run {

int Board::host_port(uint32_t port, int data, bool write) {
    if (port == host_port::kExit) {
        if (!write) return host_port::kPresent;
        ports_.exit_code = data & 0xFF;
        stop_slice(kStopExit);
    } else if (port == host_port::kDebugOut) {
        if (write) (cfg_.debug_byte ? cfg_.debug_byte : host_debug_byte)(uint8_t(data));
    } else if (port < host_port::kCyclesEnd) {
        // The count is exact only between slices: end this one after the
        // step, and take the count there.
        if (!write) return int((ports_.latched_cycles >> (8 * (port - host_port::kCycles))) & 0xFF);
        stop_slice(kStopLatch);
    } else if (!write) {
        const uint32_t hz = uint32_t(std::clamp(std::round(cfg_.clock_hz), 1.0, 4294967295.0));
        return int((hz >> (8 * (port - host_port::kClock))) & 0xFF);
    }
    return 0;
}

}  // namespace ez80run
