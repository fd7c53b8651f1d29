// Loading the plug-ins at run time, as any host does: dlopen, then one
// function pointer per export, named as the export, from the export lists
// of the public headers. ez80run, the tests and the benchmarks load them
// this way.
#ifndef EZ80_LOADER_H
#define EZ80_LOADER_H

#include <string>

#include "memtile.h"
#include "perif.h"
#include "pumpline.h"

namespace ez80loader {

// One shared object. A library keeps one static instance of its state per
// load, so `private_copy` loads a copy of the file made for this load
// alone (a fresh instance even while the file is loaded elsewhere in the
// process); the copy is removed when it is closed.
class Library {
public:
    Library() = default;
    ~Library() { close(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // False with a message naming the file when it cannot be loaded.
    bool open(const std::string &path, bool private_copy, std::string &error);
    // Unloads it, which runs the library's unload hook.
    void close();
    bool loaded() const { return handle_ != nullptr; }
    const std::string &path() const { return path_; }
    void *symbol(const char *name) const;  // null when missing or not loaded

private:
    void *handle_ = nullptr;
    std::string path_, copy_;
};

#define EZ80_LOADER_POINTER(name) decltype(&::name) name = nullptr;

// Each library's exports. resolve() fills every pointer, or answers false
// with a message naming the first export missing.
struct PerifExports {
    PERIF_EXPORTS(EZ80_LOADER_POINTER)
    bool resolve(const Library &lib, std::string &error);
};

struct MemtileExports {
    MEMTILE_EXPORTS(EZ80_LOADER_POINTER)
    bool resolve(const Library &lib, std::string &error);
};

struct PumplineExports {
    PUMPLINE_EXPORTS(EZ80_LOADER_POINTER)
    bool resolve(const Library &lib, std::string &error);
};

#undef EZ80_LOADER_POINTER

}  // namespace ez80loader

#endif
