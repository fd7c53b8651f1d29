/*
 * Implements the test host's side. Plugin opens a shared object and throws a std::runtime_error
 * when it cannot open it or a symbol is missing. Host's static callbacks send every plug-in call
 * to Host::current, record it and answer from that Host's fields. PerifTest makes its own Host
 * current and binds the callbacks when it is built, and clears current when it is destroyed.
 */
#include "testhost.h"

#include <stdio.h>

#include <ostream>

namespace testhost {

Plugin::Plugin(const std::string &path) {
    std::string error;
    if (!lib_.open(path, true, error)) throw std::runtime_error(error);
}

void *Plugin::symbol(const char *name) const {
    void *p = lib_.symbol(name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

std::string perif_path() { return EZ80_PERIF_SO; }
std::string memtile_path() { return EZ80_MEMTILE_SO; }
std::string pumpline_path() { return EZ80_PUMPLINE_SO; }

void PrintTo(const Access &a, std::ostream *os) {
    char buf[80];
    snprintf(buf, sizeof buf, "{addr 0x%X, data 0x%X, kind 0x%X}", unsigned(a.address), unsigned(a.data),
             unsigned(a.kind));
    *os << buf;
}

// Set by PerifTest's constructor; every static callback dereferences it.
Host *Host::current = nullptr;

int Host::nextmac(int address, int data, int kind) {
    current->forwarded.push_back({address, data, kind});
    // A set forward_fn takes precedence over forward_answer.
    if (current->forward_fn) return current->forward_fn(address, data, kind);
    return current->forward_answer;
}

void Host::spimosi(int bit) {
    current->spi_bits.push_back(bit);
    if (current->on_spi_bit) current->on_spi_bit(bit);
}

void Host::intreq(int vector) {
    current->interrupts.push_back(vector);
    if (current->on_interrupt) current->on_interrupt(vector);
}

int Host::reset() {
    ++current->reset_calls;
    return current->reset_result;
}

int Host::step() {
    Host &h = *current;
    ++h.steps;
    // Once the script runs out, each step takes default_cycles cycles and makes no accesses.
    if (h.script.empty()) return int(h.default_cycles);
    Step s = std::move(h.script.front());
    h.script.pop_front();
    // Each access goes back into perif's own bus entry, so a step can read and write its ports
    // mid-instruction.
    for (const Access &a : s.accesses) h.step_results.push_back(h.api->mac4ez80dll(a.address, a.data, a.kind));
    if (s.during) s.during();
    return int(s.cycles);
}

void Host::gpio(int port) {
    current->gpio_notices.push_back(port);
    if (current->on_gpio) current->on_gpio(port);
}

uint32_t *Host::intstate_word() { return &current->intstate; }

PerifTest::PerifTest() : plugin(perif_path()), api(plugin) {
    // Host must be current before bind, because perif may call back as soon as the callbacks are
    // set.
    host.api = &api;
    Host::current = &host;
    bind();
}

// Clears current so no callback reaches a Host that is being destroyed.
PerifTest::~PerifTest() { Host::current = nullptr; }

void PerifTest::bind() {
    api.perifmacfuncset(Host::nextmac, Host::spimosi, Host::intreq, Host::reset, Host::step, Host::gpio,
                        Host::intstate_word);
}

}  // namespace testhost
