// A UART wired to nothing: what it sends is taken and dropped, so that the
// firmware never waits; nothing is received.
#include "lines/backend.h"

namespace ez80run {

namespace {

class None : public Backend {
public:
    explicit None(FrontEnd &fe) : fe_(fe) {}
    void send(int32_t) override { fe_.drop(); }

private:
    FrontEnd &fe_;
};

}  // namespace

std::unique_ptr<Backend> none_backend(FrontEnd &fe) { return std::make_unique<None>(fe); }

}  // namespace ez80run
