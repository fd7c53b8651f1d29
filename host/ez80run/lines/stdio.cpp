// The console: standard input and output.
#include <unistd.h>

#include "hostout.h"
#include "lines/backend.h"
#include "term.h"

namespace ez80run {

namespace {

class Stdio : public Backend {
public:
    Stdio(FrontEnd &fe, bool terminal) : fe_(fe), terminal_(terminal) {}

    bool receives() const override { return true; }

    // On a terminal the escape key opens the debugger's prompt; in piped
    // input it, and the end of the input, end the input, a last line
    // without its line end ended first, as a terminal's Enter would.
    int32_t receive() override {
        if (ended_) return kStop;
        if (closing_) return end();
        const Span room = fe_.room();  // nothing is read while the UART has no room
        if (!room.size) return kStop;
        for (;;) {
            unsigned char c;
            const Key k = read_key(c, fe_.stages().input_stop.fd());
            if (k == Key::Stopped) return kStop;
            if (k == Key::Byte && c != kEscapeKey) return put(room, c);
            if (k == Key::Byte && terminal_) {
                fe_.escape();  // the debugger's prompt, which holds the keys
                continue;
            }
            closing_ = true;
            return last_ != '\r' && last_ != '\n' ? put(room, '\r') : end();
        }
    }

    void send(int32_t) override {
        const Span bytes = fe_.to_send();
        const ssize_t n = write_some(STDOUT_FILENO, bytes, fe_.stages().stop);
        if (n < 0) return fe_.failed(int(-n));
        if (n == 0) return;
        host_out_console_byte(bytes.data[n - 1]);
        fe_.sent(uint32_t(n));
    }

private:
    int32_t put(Span room, unsigned char c) {
        room.data[0] = last_ = c;
        return 1;
    }
    int32_t end() {
        ended_ = true;
        return kEnd;
    }

    FrontEnd &fe_;
    const bool terminal_;
    bool closing_ = false, ended_ = false;
    unsigned char last_ = '\n';
};

}  // namespace

std::unique_ptr<Backend> stdio_backend(FrontEnd &fe, bool terminal) { return std::make_unique<Stdio>(fe, terminal); }

}  // namespace ez80run
