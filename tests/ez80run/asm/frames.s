; Routines for the debugger's run control to leave and step over: one that
; pops its return address to reach its argument (as SDCC's C functions
; do), a restart, a recursion, calls that cross modes both ways, and an
; interrupt handler; and a 24-bit store to a watched word. Runs once
; through, then halts with interrupts off.

        .include "ez80io.inc"

        .assume ADL=0
        di
        xor     a, a
        out0    (RAM_ADDR_U), a         ; SRAM at 00E000: both stacks there
        ld      sp, 0                   ; SPS: the first push lands at FFFE
        ld.lil  sp, 0x00F000            ; SPL
        jr      z80_main

        .org    0x10
rst10:  push    af                      ; a restart, run in Z80 mode
        pop     af
        ret

z80_main:
        call.il adl_part                ; Z80 -> ADL, back with RET.L
z80_back:
        jp.lil  main

        .assume ADL=1
adl_part:
        push    hl
        pop     hl
        ret.l

        .org    0x100
vectors:
        .rept   5
        .dw     isr
        .endr
        .dw     isr                     ; 0A: timer 0
        .rept   122
        .dw     isr
        .endr

main:
        ld      hl, 2
        push    hl                      ; the argument
        call    arg_routine
after_arg:
        pop     hl
        ld      b, 3
        call    fact                    ; three deep
after_fact:
        call.is z80_routine             ; ADL -> Z80, back with RET.L
after_is:
        ld      a, 1
        or      a, a
        call    nz, arg_check           ; a conditional call, taken
after_check:
        ld      hl, 0x123456
        ld      (word), hl
        ld      a, vectors >> 8
        ld      i, a
        im      2
        ld      a, 50                   ; timer 0: 50 x 64 cycles, interrupt
        out0    (TMR0_RR_L), a
        xor     a, a
        out0    (TMR0_RR_H), a
        ld      a, 0x53
        out0    (TMR0_CTL), a
        ei
        halt
after_halt:
        di
        xor     a, a
        out0    (TMR0_CTL), a
        halt

arg_routine:
        pop     bc                      ; the return address
        pop     hl                      ; the argument
        push    hl
        push    bc
arg_check:
        push    ix
        pop     ix
        ret

fact:   push    bc
        dec     b
        call    nz, fact
fact_back:
        pop     bc
        ret

        .assume ADL=0
z80_routine:
        push    af
        rst     0x10
z80_after_rst:
        pop     af
        ret.l
        .assume ADL=1

isr:    push    af
        pop     af
        ei
        reti

        .bss
        .ds     1
word:   .ds     3
