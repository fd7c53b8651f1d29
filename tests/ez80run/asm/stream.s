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

        .include "ez80io.inc"

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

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
        jr      z, sleep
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

        .include "print.inc"
