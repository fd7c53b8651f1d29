/*
 * Loads the three plug-in libraries from one directory and resolves their exports. load stops at
 * the first failure and leaves its message in `error`. executable_dir gives the running program's
 * directory, read from /proc/self/exe, and falls back to "." when that link cannot be read.
 */
#include "plugins.h"

#include <limits.h>
#include <unistd.h>

namespace ez80run {

namespace {

bool open_lib(ez80loader::Library &lib, const std::string &dir, const char *name, std::string &error) {
    const std::string path = dir + "/lib" + name + ".so";
    // Checked first to give a plain "not found" message for a missing file.
    if (access(path.c_str(), F_OK) != 0) {
        error = path + ": plug-in not found";
        return false;
    }
    return lib.open(path, false, error);
}

}  // namespace

bool Plugins::load(const std::string &dir, std::string &error) {
    return open_lib(perif_, dir, "perif", error) && open_lib(memtile_, dir, "memtile", error) &&
           open_lib(pumpline_, dir, "pumpline", error) && PerifExports::resolve(perif_, error) &&
           MemtileExports::resolve(memtile_, error) && PumplineExports::resolve(pumpline_, error);
}

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace ez80run
