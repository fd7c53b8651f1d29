; Drives every line that --vcd draws, once each, with a label after each
; instruction whose end makes an edge, so that a script can stop there and
; read the cycle count:
;   gpio_set    port B: pins 0-3 outputs at 0101 (4-7 stay inputs)
;   gpio_os     port C pin 0 open-source, released at data 0
;   gpio_od     port C pin 0 open-drain, driving 0
;   uart0_sent  'S' on UART0: divisor 3, 8 data bits, even parity, 1 stop
;   uart1_sent  'A' on UART1: divisor 1, 7 data bits, odd parity, 2 stops;
;               then 15 in 5 data bits, even parity forced wrong, 1 stop,
;               queued behind it
;   spi_sent    A5 in mode 0, then 96 in mode 3, SPI_BRG 4
;   timer1_on   timer 1 started (its first tick ends its count at once)
; then takes one byte from UART0, starts timer 0 (reload 3, interrupt) and
; timer 1 (reload 1, none), both continuous by 64s, and halts until timer
; 0's interrupt, which sends a break on UART1 (break_on to break_off) and
; halts with interrupts disabled (the run ends).

        .include "ez80io.inc"

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

        .org    0x100
vectors:
        .rept   5
        .dw     stop
        .endr
        .dw     stop                    ; 0A: timer 0
        .rept   122
        .dw     stop
        .endr

main:   ld      sp, 0xFFFFFF
        ld      a, vectors >> 8
        ld      i, a
        im      2
        ld      a, 0x05
        out0    (PB_DR), a
        ld      a, 0xF0
        out0    (PB_DDR), a
gpio_set:
        xor     a, a
        out0    (PC_DR), a
        ld      a, 0x01
        out0    (PC_ALT1), a
gpio_os:
        ld      a, 0xFE
        out0    (PC_DDR), a
gpio_od:
        ld      a, LCTL_DLAB
        out0    (UART0_LCTL), a
        ld      a, 3
        out0    (UART0_BRG_L), a
        xor     a, a
        out0    (UART0_BRG_H), a
        ld      a, 0x1B                 ; 8 bits, parity on, even
        out0    (UART0_LCTL), a
        ld      a, LCTL_DLAB
        out0    (UART1_LCTL), a
        ld      a, 1
        out0    (UART1_BRG_L), a
        xor     a, a
        out0    (UART1_BRG_H), a
        ld      a, 0x0E                 ; 7 bits, 2 stop bits, parity on, odd
        out0    (UART1_LCTL), a
        ld      a, 'S'
        out0    (UART0_THR), a
uart0_sent:
        ld      a, 'A'
        out0    (UART1_THR), a
uart1_sent:
        ld      a, 0x38                 ; 5 bits, parity on, even, forced error
        out0    (UART1_LCTL), a
        ld      a, 0x15
        out0    (UART1_THR), a
        ld      a, 4
        out0    (SPI_BRG_L), a
        xor     a, a
        out0    (SPI_BRG_H), a
        ld      a, SPI_CTL_EN | SPI_CTL_MASTER
        out0    (SPI_CTL), a
        ld      a, 0xA5
        out0    (SPI_TSR), a
        ld      a, SPI_CTL_EN | SPI_CTL_MASTER | 0x08 | SPI_CTL_CPHA  ; CPOL 1, CPHA 1
        out0    (SPI_CTL), a
        ld      a, 0x96
        out0    (SPI_TSR), a
spi_sent:
        xor     a, a                    ; the loop's own, so that the label is passed once
1:      in0     a, (UART0_LSR)
        bit     0, a
        jr      z, 1b
        in0     a, (UART0_RBR)
        ld      a, 3
        out0    (TMR0_RR_L), a
        xor     a, a
        out0    (TMR0_RR_H), a
        ld      a, 1
        out0    (TMR1_RR_L), a
        xor     a, a
        out0    (TMR1_RR_H), a
        ld      a, 0x13                 ; continuous by 64s, reloaded, enabled
        out0    (TMR1_CTL), a
timer1_on:
        ld      a, 0x53                 ; the same with its interrupt
        out0    (TMR0_CTL), a
        ei
        halt
stop:   ld      a, 0x43                 ; send break
        out0    (UART1_LCTL), a
break_on:
        ld      a, 0x03
        out0    (UART1_LCTL), a
break_off:
        di
        halt
