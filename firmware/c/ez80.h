/*
 * ez80.h - the eZ80's on-chip registers and the runtime's services, for C
 * firmware built with SDCC's eZ80 port (sdcc -mez80_z80) and crt0.s.
 *
 * Registers: every internal port of the one register map, PERIF_PORTS in
 * include/perif.h, is a variable of its chip name: UART0_LCTL = LCTL_8N1;
 * while (!(UART0_LSR & LSR_THRE)) {}. The ports answer only with 0 on
 * address bits 15..8; SDCC's __banked form reads with IN A,(n) after
 * loading A with 0 and writes with OUT (C),A after loading BC, so it puts
 * that 0 there. (A plain __sfr would put A there.) Vectors are perif.h's
 * PERIF_VEC_*: PERIF_VEC_TIMER(0), PERIF_VEC_UART0, PERIF_VEC_GPIO(1, 3).
 * perif.h also declares the host's plug-in functions: firmware has none of
 * them and never calls them.
 *
 * Interrupts: a handler is a plain C function, void f(void), given with
 * ez80_set_handler(vector, f). The runtime saves and restores every
 * register around it and ends the interrupt with EI + RETI.L; the handler
 * runs with interrupts off, on the stack of the code it stopped.
 */
#ifndef EZ80_H
#define EZ80_H

#include <stdint.h>

#include "perif.h"

#define EZ80_SFR_(name, port) __sfr __banked __at(port) name;
PERIF_PORTS(EZ80_SFR_)

/* ez80run's host control ports, outside the chip's own (other hosts leave
 * them unanswered), by ez80io.inc's names; a test holds both to ez80run's
 * map. HOST_CYCLES and HOST_CLOCK are the first of several bytes, lowest
 * first. */
#define EZ80_HOST_PORTS(X) \
    X(HOST_EXIT, 0x70)     \
    X(HOST_DEBUG, 0x71)    \
    X(HOST_CYCLES, 0x72)   \
    X(HOST_CLOCK, 0x78)
EZ80_HOST_PORTS(EZ80_SFR_)
#define HOST_PRESENT 0x45 /* what HOST_EXIT reads under ez80run */
#undef EZ80_SFR_

/* Register bits, as firmware/ez80io.inc names them (a test holds both to
 * the peripherals' rules in chip/chip.h). */
#define TMR_CTL_EN 0x01      /* run */
#define TMR_CTL_RLD 0x02     /* load the reload value now */
#define TMR_CTL_DIV256 0x18  /* clock / 256; bit 4 also means continuous */
#define TMR_CTL_IRQ 0x40     /* interrupt at the end of each count */
#define CS_CTL_EN 0x08       /* enable; bit 4 clear = memory */
#define RAM_CTL_EN 0x80
#define LCTL_8N1 0x03        /* 8 data bits, no parity, 1 stop bit */
#define LCTL_DLAB 0x80       /* ports 0 and 1 reach the baud divisor */
#define MCTL_DTR 0x01
#define MCTL_RTS 0x02
#define IER_RIE 0x01         /* receive interrupt */
#define LSR_DR 0x01          /* a received byte waits in RBR */
#define LSR_THRE 0x20        /* THR can take a byte */
#define UART_BRG_115200 11   /* 20 MHz / (16 * 115200) = 10.85 */
#define FLASH_CTRL_EN 0x08   /* the window is on */
#define FLASH_CTRL_WAIT 0x20 /* one wait state: bits 7..5 hold 0-7 */
#define FLASH_KEY1 0xB6      /* written in this order, they let the */
#define FLASH_KEY2 0x49      /* next FLASH_FDIV/FLASH_PROT write through */
#define FLASH_IRQ_DONE 0x20  /* a byte was programmed or erased */
#define FLASH_IRQ_WRVIO 0x08 /* a FLASH_DATA write was refused */
#define FLASH_IRQ_PGVIO 0x02 /* a page-erase byte was refused */
#define FLASH_PGCTL_PGERASE 0x02

/* ------------------------------------------------------------------------
 * Interrupts
 * ---------------------------------------------------------------------- */

typedef void (*ez80_handler)(void);

/* Makes f the handler of an on-chip vector (even, 0x00..0xFE); a null f
 * ignores the vector again. Safe while interrupts are on. */
void ez80_set_handler(uint8_t vector, ez80_handler f);

#define ez80_ei() __asm__("ei")
#define ez80_di() __asm__("di")

/* Enables interrupts and sleeps until one has been served. Interrupts are
 * taken only after the HALT has begun, so a check made with interrupts off
 * just before cannot miss the interrupt it waits for:
 *     ez80_di(); while (!done) { ez80_wait(); ez80_di(); } ez80_ei(); */
#define ez80_wait() __asm__("ei\n\thalt")

/* ------------------------------------------------------------------------
 * The host, the clock and the end of a run
 *
 * Under ez80run (HOST_EXIT reads HOST_PRESENT) these use its host control
 * ports; on another host, or on the chip, they do without.
 * ---------------------------------------------------------------------- */

/* Nonzero under ez80run. */
uint8_t ez80_host(void);

/* The clock in Hz: what ez80run runs at (--clock), else 20 MHz. The
 * runtime sets the flash wait states and the console's baud rate from it
 * before main. */
uint32_t ez80_clock_hz(void);

/* The cycles run so far, the low 32 bits of ez80run's count: a difference
 * of two readings times a stretch of up to 2^32 cycles. 0 on other hosts. */
uint32_t ez80_cycles(void);

/* Ends the program with interrupts off. Under ez80run the run ends with
 * exit status status & 0xFF; elsewhere the CPU halts. Returning from main
 * calls exit with main's value. */
_Noreturn void exit(int status);

/* ------------------------------------------------------------------------
 * The console on UART0 (115200 8N1, set up before main)
 *
 * putchar sends "\r\n" for '\n', so printf's lines end as a terminal wants.
 * getchar waits for a byte with ez80_wait (UART0's receive interrupt wakes
 * it), so it returns with interrupts on; ez80run ends a run with piped
 * input when the firmware waits there after the last byte.
 * ---------------------------------------------------------------------- */
int putchar(int c);
int getchar(void);

#endif /* EZ80_H */
