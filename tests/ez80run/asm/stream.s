; Output for the serial line tests, on UART0 (polling LSR for THRE, as
; firmware that waits for its transmitter does), chosen by the levels on
; GPIO port B (--gpio B=NN):
;   00-3F  NN x 64 KB, then HALT with interrupts off (the run ends). Byte
;          i is (i & FF) ^ (i >> 8 & FF) ^ (i >> 16), so that a byte lost,
;          doubled or moved shows.
;   40-7F  the same for NN - 40, then waits for a byte on UART0 and ends
;          the run with status 0 through the host control port.
;   80     "1" on UART0, "a" on port 71, "2", "b", "3", CR LF, HALT.
;   81     "x" CR LF "y" LF "z", HALT.
;   82     bytes without end, a "." on port 71 after each 1 KB.
;   83     never reads UART0 and never sends: HALT, interrupts on.
;   C0-FF  NN - C0 blocks of 64 KB as for 00-3F, but sent from UART0's
;          interrupt (transmission complete: the host has taken the byte)
;          while the CPU waits in HALT, then HALT with interrupts off.

        .include "ez80io.inc"

        .equ    sent_all, 0xFFE000      ; in the SRAM: 1 once the last byte is out

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

        .org    0x100
vectors:
        .rept   VEC_UART0 / 2
        .dw     stop
        .endr
        .dw     isr_uart0
        .rept   128 - VEC_UART0 / 2 - 1
        .dw     stop
        .endr

main:   ld      sp, 0xFFFFFF
        ld      a, LCTL_8N1
        out0    (UART0_LCTL), a
        in0     a, (PB_DR)
        cp      a, 0x80
        jr      z, interleave
        cp      a, 0x81
        jr      z, line_ends
        cp      a, 0x82
        jr      z, endless
        cp      a, 0x83
        jp      z, sleep
        cp      a, 0xC0
        jp      nc, by_interrupts
        ld      e, a
        res     6, e                    ; blocks of 64 KB
        ld      d, 0                    ; bits 23-16 of i
        ld      a, e
        or      a, a
        jr      z, sent
block:  ld      b, 0                    ; bits 15-8
page:   ld      c, 0                    ; bits 7-0
byte:   ld      a, c
        xor     a, b
        xor     a, d
        call    putc
        inc     c
        jr      nz, byte
        inc     b
        jr      nz, page
        inc     d
        ld      a, d
        cp      a, e
        jr      nz, block
sent:   in0     a, (PB_DR)
        bit     6, a
        jr      z, stop
1:      in0     a, (UART0_LSR)
        bit     0, a
        jr      z, 1b
        in0     a, (UART0_RBR)
        xor     a, a
        out0    (HOST_EXIT), a
stop:   di
        halt

interleave:
        ld      a, '1'
        call    putc
        ld      a, 'a'
        out0    (HOST_DEBUG), a
        ld      a, '2'
        call    putc
        ld      a, 'b'
        out0    (HOST_DEBUG), a
        ld      a, '3'
        call    putc
        jp      done

line_ends:
        ld      hl, text
1:      ld      a, (hl)
        or      a, a
        jr      z, stop
        call    putc
        inc     hl
        jr      1b
text:   .db     "x", 13, 10, "y", 10, "z", 0

endless:
        ld      b, 4                    ; 4 x 256 bytes
1:      ld      a, c
        call    putc
        inc     c
        jr      nz, 1b
        djnz    1b
        ld      a, '.'
        out0    (HOST_DEBUG), a
        jr      endless

sleep:  ei
1:      halt
        jr      1b

; The byte counters live in C, B, D (bits 7-0, 15-8, 23-16 of i) and the
; block count in E, which only the interrupt uses meanwhile. The first
; byte is written here; each one the host takes requests the interrupt
; that writes the next.
by_interrupts:
        sub     a, 0xC0
        ld      e, a
        ld      bc, 0
        ld      d, 0
        xor     a, a
        ld      (sent_all), a
        ld      a, vectors >> 8
        ld      i, a
        im      2
        ld      a, 0x10                 ; IER: transmission complete
        out0    (UART0_IER), a
        call    next_byte
        ei
1:      halt
        ld      a, (sent_all)
        or      a, a
        jr      z, 1b
        jp      stop

isr_uart0:
        in0     a, (UART0_IIR)
        call    next_byte
        ei
        reti

; Writes byte i and counts it, or notes that all are out.
next_byte:
        ld      a, d
        cp      a, e
        jr      z, 1f
        ld      a, c
        xor     a, b
        xor     a, d
        out0    (UART0_THR), a
        inc     c
        ret     nz
        inc     b
        ret     nz
        inc     d
        ret
1:      ld      a, 1
        ld      (sent_all), a
        ret

        .include "print.inc"
