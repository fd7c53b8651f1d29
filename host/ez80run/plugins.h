// The three plug-ins, loaded with dlopen exactly as any host loads them.
#ifndef EZ80RUN_PLUGINS_H
#define EZ80RUN_PLUGINS_H

#include <string>
#include <vector>

#include "loader.h"

namespace ez80run {

// Every export of the three, as members named as the exports.
struct Plugins : ez80loader::PerifExports, ez80loader::MemtileExports, ez80loader::PumplineExports {
    // Loads libperif.so, libmemtile.so and libpumpline.so from `dir`. On
    // failure returns false with a message naming the file.
    bool load(const std::string &dir, std::string &error);
    // Unloads perif, which closes the flash image.
    void unload_perif() { perif_.close(); }
    bool perif_loaded() const { return perif_.loaded(); }
    // The three files loaded.
    std::vector<std::string> files() const { return {perif_.path(), memtile_.path(), pumpline_.path()}; }

private:
    ez80loader::Library perif_, memtile_, pumpline_;
};

// The directory the running executable lies in.
std::string executable_dir();

}  // namespace ez80run

#endif
