/* twice.c - a second source of the options program. */
#include "options.h"

int twice(int n) { return 2 * n; }
