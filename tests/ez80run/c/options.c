/* options.c - built with each of ez80_c_firmware's options: compile options
 * of its own (and so a runtime of its own), two defines, an include
 * directory and a second source. It prints what they gave. */
#include <stdio.h>

#include "ez80.h"
#include "options.h"

int main(void) {
    printf("%s: %d\n", GREETING, twice(ANSWER));
    return 0;
}
