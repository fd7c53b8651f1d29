#include "plugins.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ez80run {

namespace {

void *open_lib(const std::string &dir, const char *name, std::string &error) {
    const std::string path = dir + "/lib" + name + ".so";
    if (access(path.c_str(), F_OK) != 0) {
        error = path + ": plug-in not found";
        return nullptr;
    }
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) error = path + ": cannot load plug-in: " + dlerror();
    return h;
}

template <class F> bool resolve(void *lib, const char *libname, const char *name, F &out,
                                std::string &error) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out) error = std::string("lib") + libname + ".so: missing export " + name;
    return out != nullptr;
}

}  // namespace

bool Plugins::load(const std::string &dir, std::string &error) {
    if (!(perif = open_lib(dir, "perif", error))) return false;
    if (!(memtile = open_lib(dir, "memtile", error))) return false;
    if (!(pumpline = open_lib(dir, "pumpline", error))) return false;
#define NEED(lib, fn) \
    if (!resolve(lib, #lib, #fn, fn, error)) return false
    NEED(perif, perifmacfuncset);
    NEED(perif, perif_execute);
    NEED(perif, perif_execute_cc);
    NEED(perif, mac4ez80dll);
    NEED(perif, perif_reset);
    NEED(perif, perif_transmitUART);
    NEED(perif, perif_receiveUART);
    NEED(perif, perif_setmsgcbUART);
    NEED(perif, perifgpiocall);
    NEED(perif, perifspimisocall);
    NEED(perif, perifinternalflashpathset);
    NEED(memtile, get_eZ80pages);
    NEED(memtile, eZ80memaccess);
    NEED(pumpline, initredir);
    NEED(pumpline, startredironce);
    NEED(pumpline, startredir);
#undef NEED
    return true;
}

void Plugins::unload_perif() {
    if (perif) dlclose(perif);
    perif = nullptr;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace ez80run
