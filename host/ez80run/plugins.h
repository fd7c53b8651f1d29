// The three plug-ins, loaded with dlopen exactly as any host loads them.
#ifndef EZ80RUN_PLUGINS_H
#define EZ80RUN_PLUGINS_H

#include <string>

#include "memtile.h"
#include "perif.h"
#include "pumpline.h"

namespace ez80run {

struct Plugins {
    void *perif = nullptr, *memtile = nullptr, *pumpline = nullptr;

    decltype(&::perifmacfuncset) perifmacfuncset;
    decltype(&::perif_execute) perif_execute;
    decltype(&::perif_execute_cc) perif_execute_cc;
    decltype(&::mac4ez80dll) mac4ez80dll;
    decltype(&::perif_reset) perif_reset;
    decltype(&::perif_transmitUART) perif_transmitUART;
    decltype(&::perif_receiveUART) perif_receiveUART;
    decltype(&::perif_setmsgcbUART) perif_setmsgcbUART;
    decltype(&::perifgpiocall) perifgpiocall;
    decltype(&::perifspimisocall) perifspimisocall;
    decltype(&::perifinternalflashpathset) perifinternalflashpathset;

    decltype(&::get_eZ80pages) get_eZ80pages;
    decltype(&::eZ80memaccess) eZ80memaccess;

    decltype(&::initredir) initredir;
    decltype(&::startredironce) startredironce;
    decltype(&::startredir) startredir;

    // Loads libperif.so, libmemtile.so and libpumpline.so from `dir`. On
    // failure returns false with a message naming the file.
    bool load(const std::string &dir, std::string &error);
    // Unloads perif, which closes the flash image.
    void unload_perif();
};

// The directory the running executable lies in.
std::string executable_dir();

}  // namespace ez80run

#endif
