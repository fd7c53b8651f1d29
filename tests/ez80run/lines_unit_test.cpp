// A serial line's front end and backends on a board in this process
// (inprocess.h), the relays' calls made by the test in their order: what
// the UART sends reaches the far end whole, and the far end's input and
// its end reach the UART.
#include <string>

#include <gtest/gtest.h>

#include "inprocess.h"
#include "lines/backend.h"

namespace ez80run {
namespace {

using namespace inprocess;

// What the UART sends reaches a file: line whole, however the ring's end
// splits it; the sending relay ends at the stop stage, and finish() closes
// the file.
TEST(LinesUnit, FileLineGetsEveryByteSent) {
    TempDir dir;
    const std::string err = dir.file("err"), out = dir.file("out"), flash = dir.file("flash.bin");
    std::string sent;
    for (int i = 0; i < 3 * int(Board::kOutBytes) / 2; ++i) sent.push_back(char(i * 7));
    const int status = in_child(err, [&] {
        Plugins p;
        load_plugins(p);
        Board board(p, BoardConfig());
        attach_board(board, "debugee.bin", flash);
        EndStages stages;
        FrontEnd fe(board, 1, out, stages);
        FILE *f = fopen(out.c_str(), "wb");
        if (!f) give_up(out + ": cannot open it");
        const auto backend = file_backend(fe, f);
        if (backend->receives()) give_up("a file line receives");
        ByteRing &ring = board.uart_out[1];
        for (size_t at = 0; at < sent.size();) {
            while (at < sent.size() && ring.push(uint8_t(sent[at]))) ++at;
            for (int32_t n; !ring.empty();) {
                if ((n = fe.wait_to_send(-1)) <= 0) give_up("nothing to send with bytes waiting");
                backend->send(n);
            }
        }
        stages.closing.set();
        stages.stop.set();
        if (fe.wait_to_send(-1) != kStop) give_up("the sending relay goes on after the stop");
        backend->finish();
        return fe.has_failed() ? 1 : 0;
    });
    EXPECT_EQ(0, status) << read_text(err);
    EXPECT_EQ(sent, read_text(out));
}

// Piped standard input reaches the UART, a CR ends its unfinished last
// line, and then its end is signalled: the ring ends, and the receiving
// relay ends.
TEST(LinesUnit, StdioLineSignalsTheEndOfInput) {
    TempDir dir;
    const std::string err = dir.file("err"), in = dir.file("in"), got = dir.file("got"), flash = dir.file("flash.bin");
    std::ofstream(in) << "ab";
    const int status = in_child(err, [&] {
        if (!freopen(in.c_str(), "rb", stdin)) give_up(in + ": cannot read it");
        Plugins p;
        load_plugins(p);
        Board board(p, BoardConfig());
        attach_board(board, "debugee.bin", flash);
        EndStages stages;
        FrontEnd fe(board, 0, "standard output", stages);
        const auto backend = stdio_backend(fe, false);
        if (!backend->receives()) give_up("the console receives nothing");
        std::string returns;
        for (int i = 0; i < 8; ++i) {
            const int32_t r = backend->receive();
            returns += std::to_string(r) + " ";
            if (fe.take_received(r) == kStop) break;
        }
        std::string bytes;
        for (uint8_t b; board.uart_in[0].pop(b);) bytes.push_back(char(b));
        std::ofstream(got) << returns << "| " << bytes << (board.uart_in[0].at_end() ? " | at end" : " | open");
        return 0;
    });
    EXPECT_EQ(0, status) << read_text(err);
    // 1 a byte, -2 the end (kEnd), -1 the relay's end (kStop).
    EXPECT_EQ("1 1 1 -2 -1 | ab\r | at end", read_text(got));
}

}  // namespace
}  // namespace ez80run
