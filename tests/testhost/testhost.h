// The test host: loads the built plug-ins the way a real host does and plays
// the host's side of every callback, recording what the plug-ins do.
//
// Each library keeps one static instance of its state, so every Plugin
// loads a private copy of the shared object: a test gets a fresh instance
// and unloading it runs the library's unload hook.
#ifndef EZ80_TESTHOST_H
#define EZ80_TESTHOST_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loader.h"

namespace testhost {

// The internal ports by the chip's names, as firmware writes them.
namespace ports {
#define TESTHOST_PORT(name, port) constexpr int name = (port);
PERIF_PORTS(TESTHOST_PORT)
#undef TESTHOST_PORT
}  // namespace ports
using namespace ports;

// A private, freshly loaded copy of one shared object.
class Plugin {
public:
    explicit Plugin(const std::string &path);
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    void *symbol(const char *name) const;
    template <class F> F fn(const char *name) const { return reinterpret_cast<F>(symbol(name)); }
    // Unloads now (runs the unload hook); later symbol lookups fail.
    void unload() { lib_.close(); }
    bool loaded() const { return lib_.loaded(); }
    const ez80loader::Library &library() const { return lib_; }

private:
    ez80loader::Library lib_;
};

std::string perif_path();
std::string memtile_path();
std::string pumpline_path();

// Fills a library's exports from a loaded copy; throws if one is missing.
template <class Exports> void resolve_exports(Exports &exports, const Plugin &p) {
    std::string error;
    if (!exports.resolve(p.library(), error)) throw std::runtime_error(error);
}

// Every export of a library, resolved from one loaded copy.
struct PerifApi : ez80loader::PerifExports {
    explicit PerifApi(const Plugin &p) { resolve_exports(*this, p); }
};
struct MemtileApi : ez80loader::MemtileExports {
    explicit MemtileApi(const Plugin &p) { resolve_exports(*this, p); }
};

struct Access {
    int address;
    int data;
    int kind;
    bool operator==(const Access &o) const { return address == o.address && data == o.data && kind == o.kind; }
};
void PrintTo(const Access &a, std::ostream *os);

// One scripted instruction: its bus accesses, made through mac4ez80dll in
// order, and the cycles it reports. `during` runs after the accesses,
// still inside the step (for re-entry and interrupt-rule tests).
struct Step {
    std::vector<Access> accesses;
    uint32_t cycles = 1;
    std::function<void()> during = {};
};

// The host's side. Callbacks carry no context, so one Host is current at a
// time; the fixture below makes it so.
struct Host {
    const PerifApi *api = nullptr;  // the perif that scripted steps access

    // Scripted steps; when the script runs out, each step is a bare
    // instruction of `default_cycles` cycles.
    std::deque<Step> script;
    uint32_t default_cycles = 4;
    unsigned steps = 0;
    std::vector<int> step_results;  // results of the scripted accesses

    // What the next handler answers: `forward_answer`, or `forward_fn`.
    std::vector<Access> forwarded;
    int forward_answer = 0;
    std::function<int(int, int, int)> forward_fn;

    std::vector<int> interrupts;    // vectors passed to intreqfunc
    std::vector<int> spi_bits;      // bits passed to spimosifunc
    std::vector<int> gpio_notices;  // ports passed to gpiofunc
    std::function<void(int)> on_spi_bit;
    std::function<void(int)> on_gpio;
    std::function<void(int)> on_interrupt;

    uint32_t intstate = 1;  // the interrupt state word perif reads
    int reset_result = 0;
    unsigned reset_calls = 0;

    static Host *current;
    static int nextmac(int address, int data, int kind);
    static void spimosi(int bit);
    static void intreq(int vector);
    static int reset();
    static int step();
    static void gpio(int port);
    static uint32_t *intstate_word();
};

// Fixture: a fresh perif (and memtile/pumpline on demand), bound to a fresh
// Host with every callback set.
class PerifTest : public ::testing::Test {
protected:
    PerifTest();
    ~PerifTest() override;

    // Binds the host's callbacks, as a host does before perif_reset.
    void bind();

    int io_read(int port) { return api.mac4ez80dll(port, 0, PERIF_IO_READ); }
    void io_write(int port, int data) { api.mac4ez80dll(port, data, PERIF_IO_WRITE); }
    int mem_read(int address) { return api.mac4ez80dll(address, 0, PERIF_MEM_READ); }
    void mem_write(int address, int data) { api.mac4ez80dll(address, data, PERIF_MEM_WRITE); }

    // Runs one scripted step through perif_execute.
    uint32_t run_step(Step s) {
        host.script.push_back(std::move(s));
        return api.perif_execute();
    }

    Plugin plugin;
    PerifApi api;
    Host host;
};

}  // namespace testhost

#endif
