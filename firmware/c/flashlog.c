/* flashlog.c - a log in flash: each line typed on the console is appended
 * to the flash page at D800-DFFF through the flash controller, so it is
 * still there on the next run (ez80run --flash IMAGE). "!list" shows the
 * log and "!erase" erases the page.
 *
 * The log is text, each line ended by '\n'; it ends at the first erased
 * (FF) byte. The page lies in the 64 KB that C sees, so plain pointers read
 * it through the flash window. */
#include <stdio.h>
#include <string.h>

#include "ez80.h"

#define LOG_START 0xD800u
#define LOG_SIZE 0x800u     /* one page erase */
#define LOG_BLOCK_BIT 0x08  /* FLASH_PROT bit of its 16 KB block, C000-FFFF */
#define FDIV_20MHZ 100      /* 200 kHz flash timing clock */
#define LINE_MAX 80

#define LOG ((const uint8_t *)LOG_START)

static char line[LINE_MAX + 1];

static uint16_t log_used(void) {
    uint16_t n = 0;
    while (n < LOG_SIZE && LOG[n] != 0xFF) ++n;
    return n;
}

/* Only the log's block takes programming and erasing, and only while one
 * of them runs. */
static void flash_open(void) {
    FLASH_KEY = FLASH_KEY1;
    FLASH_KEY = FLASH_KEY2;
    FLASH_FDIV = FDIV_20MHZ;
    FLASH_PROT = (uint8_t)~LOG_BLOCK_BIT;
    FLASH_KEY = 0;  /* locks again */
    FLASH_IRQ = 0;  /* clears the old status */
}

/* Returns the status bits in FLASH_IRQ. */
static uint8_t flash_close(void) {
    uint8_t status = FLASH_IRQ;
    FLASH_PROT = 0xFF; /* a locked write stores FF: no key needed */
    return status;
}

/* Programs n bytes at flash offset `to` (2 KB pages of 256-byte rows).
 * FLASH_COL takes only 7 bits, so a column of 80 or more is reached by
 * programming the bytes from column 7F up to it again with what they
 * hold. Returns 1 when every byte was taken. */
static uint8_t flash_program(uint16_t to, const char *from, uint16_t n) {
    uint8_t col = to & 0xFF, status;
    flash_open();
    FLASH_PAGE = to >> 11;
    FLASH_ROW = (to >> 8) & 7;
    if (col < 0x80) {
        FLASH_COL = col;
    } else {
        const uint8_t *again = (const uint8_t *)(to - (col - 0x7F));
        FLASH_COL = 0x7F;
        while (again != (const uint8_t *)to) FLASH_DATA = *again++;
        FLASH_IRQ = 0; /* report on the new bytes alone */
    }
    while (n--) FLASH_DATA = *from++;
    status = flash_close();
    return (status & FLASH_IRQ_DONE) && !(status & FLASH_IRQ_WRVIO);
}

/* The page erase starts at PAGE * 400 + ROW * 80 + COL and takes 800
 * bytes: not the programming geometry. */
static uint8_t flash_erase_log(void) {
    uint8_t status;
    flash_open();
    FLASH_PAGE = LOG_START / 0x400;
    FLASH_ROW = 0;
    FLASH_COL = 0;
    FLASH_PGCTL = FLASH_PGCTL_PGERASE; /* done when the write returns */
    status = flash_close();
    return (status & FLASH_IRQ_DONE) && !(status & FLASH_IRQ_PGVIO);
}

static void list(void) {
    uint16_t used = log_used(), i, lines = 0;
    for (i = 0; i < used; ++i)
        if (LOG[i] == '\n') ++lines;
    printf("%u lines, %u bytes free\n", lines, LOG_SIZE - used);
    for (i = 0; i < used; ++i) putchar(LOG[i]);
}

/* A line from the console, echoed: BS or DEL rubs out, CR or LF ends it
 * (the LF of CR LF is dropped), other control bytes and anything past
 * LINE_MAX are ignored. */
static void read_line(void) {
    static uint8_t after_cr;
    uint8_t n = 0;
    for (;;) {
        int c = getchar();
        if (c == '\n' && after_cr) {
            after_cr = 0;
            continue;
        }
        after_cr = c == '\r';
        if (c == '\r' || c == '\n') break;
        if ((c == '\b' || c == 0x7F) && n) {
            --n;
            printf("\b \b");
        } else if (c >= ' ' && c < 0x7F && n < LINE_MAX) {
            line[n++] = (char)c;
            putchar(c);
        }
    }
    line[n] = 0;
    putchar('\n');
}

static void add(void) {
    uint16_t used = log_used(), n = strlen(line);
    if (used + n + 1 > LOG_SIZE) {
        printf("log full: !erase starts it again\n");
        return;
    }
    line[n] = '\n';
    printf(flash_program(LOG_START + used, line, n + 1) ? "added\n" : "refused by the flash\n");
}

int main(void) {
    printf("flash log at %X-%X: ", LOG_START, LOG_START + LOG_SIZE - 1);
    list();
    printf("type a line to add it; !list, !erase\n");
    for (;;) {
        printf("> ");
        read_line();
        if (!line[0])
            continue;
        else if (!strcmp(line, "!list"))
            list();
        else if (!strcmp(line, "!erase"))
            printf(flash_erase_log() ? "erased\n" : "refused by the flash\n");
        else
            add();
    }
}
