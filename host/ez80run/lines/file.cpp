// A UART that sends to a file (file:PATH); nothing is received. The file
// is opened (and checked against the run's inputs) by the caller.
#include <errno.h>

#include "lines/backend.h"

namespace ez80run {

namespace {

class File : public Backend {
public:
    File(FrontEnd &fe, FILE *file) : fe_(fe), file_(file) {}

    void send(int32_t) override {
        const ssize_t n = write_some(fileno(file_), fe_.to_send(), fe_.stages().stop);
        if (n < 0) return fe_.failed(int(-n));
        fe_.sent(uint32_t(n));
    }

    // A file system may report a failed write only at the close.
    void finish() override {
        if (fclose(file_) != 0 && !fe_.has_failed()) fe_.failed(errno);
    }

private:
    FrontEnd &fe_;
    FILE *file_;
};

}  // namespace

std::unique_ptr<Backend> file_backend(FrontEnd &fe, FILE *file) { return std::make_unique<File>(fe, file); }

}  // namespace ez80run
