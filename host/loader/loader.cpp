/*
 * Loads a plug-in shared object with dlopen, straight from its file or from a temporary copy made
 * for this load, and fills function pointers from the export lists in the public headers. copy_of
 * makes the copy, Library owns the handle and the copy file, and each resolve expands a header's
 * X-macro list through EZ80_LOADER_RESOLVE, stopping at the first export that is missing.
 */
#include "loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace ez80loader {

namespace {

// Copies the file to a new temporary one; its path, or "" with an error.
std::string copy_of(const std::string &path, std::string &error) {
    const char *tmp = getenv("TMPDIR");
    std::string copy = std::string(tmp && *tmp ? tmp : "/tmp") + "/ez80plugin-XXXXXX.so";
    // mkstemps replaces the XXXXXX and keeps the 3-character suffix ".so".
    const int out = mkstemps(&copy[0], 3);
    const int in = open(path.c_str(), O_RDONLY);
    bool ok = in >= 0 && out >= 0;
    char buf[65536];
    // Reads until end of file; a failed read or a short write ends the copy as a failure.
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) ok = n > 0 && write(out, buf, size_t(n)) == n;
    if (!ok) error = path + ": cannot copy the plug-in: " + strerror(errno);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (ok) return copy;
    // A partly written copy is removed.
    if (out >= 0) unlink(copy.c_str());
    return "";
}

template <class F> bool resolve_one(const Library &lib, const char *name, F &out, std::string &error) {
    out = reinterpret_cast<F>(lib.symbol(name));
    if (!out) error = lib.path() + ": missing export " + name;
    return out != nullptr;
}

}  // namespace

bool Library::open(const std::string &path, bool private_copy, std::string &error) {
    // Closing first releases any library already loaded and removes its copy.
    close();
    path_ = path;
    std::string file = path;
    if (private_copy) {
        copy_ = copy_of(path, error);
        if (copy_.empty()) return false;
        file = copy_;
    }
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error = path + ": cannot load plug-in: " + dlerror();
        // On failure close removes the copy made for this load.
        close();
    }
    return handle_ != nullptr;
}

void Library::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    // The copy is unlinked only after dlclose.
    if (!copy_.empty()) unlink(copy_.c_str());
    copy_.clear();
}

void *Library::symbol(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// Returns false from the enclosing resolve at the first missing export, with error naming it;
// pointers filled before it keep their values.
#define EZ80_LOADER_RESOLVE(name) \
    if (!resolve_one(lib, #name, name, error)) return false;

bool PerifExports::resolve(const Library &lib, std::string &error) {
    PERIF_EXPORTS(EZ80_LOADER_RESOLVE)
    return true;
}

bool MemtileExports::resolve(const Library &lib, std::string &error) {
    MEMTILE_EXPORTS(EZ80_LOADER_RESOLVE)
    return true;
}

bool PumplineExports::resolve(const Library &lib, std::string &error) {
    PUMPLINE_EXPORTS(EZ80_LOADER_RESOLVE)
    return true;
}

}  // namespace ez80loader
