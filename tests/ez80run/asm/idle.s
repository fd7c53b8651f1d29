; Waits in HALT for timer interrupts, as firmware idles: timer 0 interrupts
; every 50 x 64 cycles, timer 1 runs by 256s without one, and timer 2, the
; fastest (by 4s), stops after one pass while the CPU waits. After 40
; interrupts it prints the cycle count latched through the host control
; port and timer 1's down-counter, so that a host that lets halted time
; pass in bulk can be held to one that steps it cycle by cycle.
; Output: six hex bytes, count low first, then DR_L DR_H of timer 1.

        .include "ez80io.inc"

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

        .org    0x100
vectors:
        .rept   5
        .dw     isr_none
        .endr
        .dw     isr_timer0              ; 0A: timer 0
        .rept   122
        .dw     isr_none
        .endr

main:   ld      sp, 0xFFFFFF
        ld      a, 3
        out0    (UART0_LCTL), a
        ld      a, vectors >> 8
        ld      i, a
        im      2
        xor     a, a
        ld      (count), a
        ld      a, 50                   ; timer 0: 50 x 64, continuous, interrupt
        out0    (TMR0_RR_L), a
        xor     a, a
        out0    (TMR0_RR_H), a
        ld      a, 0x53
        out0    (TMR0_CTL), a
        ld      a, 7                    ; timer 1: 7 x 256, continuous, no interrupt
        out0    (0x84), a
        xor     a, a
        out0    (0x85), a
        ld      a, 0x1B
        out0    (0x83), a
        ld      a, 0xE8                 ; timer 2: 1000 x 4, one pass, no interrupt
        out0    (0x87), a
        ld      a, 0x03
        out0    (0x88), a
        ld      a, 0x03
        out0    (0x86), a
        ei
wait:   halt
        ld      a, (count)
        cp      a, 40
        jr      c, wait
        di
        out0    (HOST_CYCLES), a
        in0     a, (HOST_CYCLES)
        call    hex
        in0     a, (HOST_CYCLES + 1)
        call    hex
        in0     a, (HOST_CYCLES + 2)
        call    hex
        in0     a, (HOST_CYCLES + 3)
        call    hex
        in0     a, (0x84)
        call    hex
        in0     a, (0x85)
        call    hex
        jp      done

isr_timer0:
        push    af
        ld      a, (count)
        inc     a
        ld      (count), a
        pop     af
isr_none:
        ei
        reti

        .include "print.inc"

        .bss
count:  .ds     1
