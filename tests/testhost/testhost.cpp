#include "testhost.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <stdexcept>

namespace testhost {

namespace {

std::string copy_to_temp(const std::string &path) {
    char name[] = "/tmp/ez80plugin-XXXXXX.so";
    const int fd = mkstemps(name, 3);
    if (fd < 0) throw std::runtime_error("mkstemps failed");
    close(fd);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return name;
}

}  // namespace

Plugin::Plugin(const std::string &path) : copy_(copy_to_temp(path)) {
    handle_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

Plugin::~Plugin() {
    unload();
    unlink(copy_.c_str());
}

void Plugin::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

void *Plugin::symbol(const char *name) const {
    void *p = handle_ ? dlsym(handle_, name) : nullptr;
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return p;
}

std::string perif_path() { return EZ80_PERIF_SO; }
std::string memtile_path() { return EZ80_MEMTILE_SO; }
std::string pumpline_path() { return EZ80_PUMPLINE_SO; }

#define RESOLVE(name) name(p.fn<decltype(name)>(#name))
PerifApi::PerifApi(const Plugin &p)
    : RESOLVE(perifmacfuncset), RESOLVE(perif_execute), RESOLVE(perif_execute_cc),
      RESOLVE(mac4ez80dll), RESOLVE(perif_reset), RESOLVE(perif_transmitUART),
      RESOLVE(perif_receiveUART), RESOLVE(perif_setmsgcbUART), RESOLVE(perifgpiocall),
      RESOLVE(perifspimisocall), RESOLVE(perifinternalflashpathset) {}
#undef RESOLVE

void PrintTo(const Access &a, std::ostream *os) {
    char buf[80];
    snprintf(buf, sizeof buf, "{addr 0x%X, data 0x%X, kind 0x%X}", unsigned(a.address),
             unsigned(a.data), unsigned(a.kind));
    *os << buf;
}

Host *Host::current = nullptr;

int Host::nextmac(int address, int data, int kind) {
    current->forwarded.push_back({address, data, kind});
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
    if (h.script.empty()) return int(h.default_cycles);
    Step s = std::move(h.script.front());
    h.script.pop_front();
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
    host.api = &api;
    Host::current = &host;
    bind();
}

PerifTest::~PerifTest() { Host::current = nullptr; }

void PerifTest::bind() {
    api.perifmacfuncset(Host::nextmac, Host::spimosi, Host::intreq, Host::reset, Host::step,
                        Host::gpio, Host::intstate_word);
}

}  // namespace testhost
