/* options.h - found through ez80_c_firmware's INCLUDE_DIRECTORIES. */
#ifndef OPTIONS_H
#define OPTIONS_H

/* In twice.c, a second source. */
int twice(int n);

#endif
