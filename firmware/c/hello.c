/* hello.c - the smallest C program worth copying: printf on UART0.
 * Returning from main ends an ez80run run, with main's value as its exit
 * status. */
#include <stdio.h>

#include "ez80.h"

int main(void) {
    printf("Hello, world!\n");
    printf("printf from C: %d %u %x %s %c\n", -42, 65535u, 0xBEEF, "ok", '!');
    return 0;
}
