// The flash image file the run's perif works on: a --flash file used in
// place (checked, locked against a second run, programmed, filled up to the
// whole flash), or a temporary copy removed at exit.
#ifndef EZ80RUN_FLASH_H
#define EZ80RUN_FLASH_H

#include <sys/types.h>

#include <string>

#include "image.h"

namespace ez80run {

// The --flash file, open and locked for the whole run, or not there yet.
struct FlashFile {
    int fd = -1;
    off_t size = 0;
};

// Checks an existing --flash file, which is used in place: it must be a
// raw image no larger than the flash, and no other run may be using it
// (exit status 1 otherwise). A file that holds Intel HEX text is
// somebody's firmware, not an image: running it as code would rewrite it.
// A missing file is left to prepare_flash().
FlashFile check_flash(const std::string &path);

// Writes `image` (nullptr: none, boot the file as it is) into the --flash
// file `flash_option`, or into a temporary image when that is empty, and
// returns the image's path. Called only once every input has been checked.
// A file this run creates and cannot complete is removed.
std::string prepare_flash(const std::string &flash_option, FlashFile &flash, const Image *image);

}  // namespace ez80run

#endif
