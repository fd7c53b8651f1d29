; Prints the host control port's clock register as firmware reads it:
; HOST_CLOCK to HOST_CLOCK + 3 in hex, lowest byte first, after a write
; to each (which must change nothing).

        .include "ez80io.inc"

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

main:   ld      sp, 0xFFFFFF
        ld      a, LCTL_8N1
        out0    (UART0_LCTL), a
        xor     a, a
        out0    (HOST_CLOCK), a
        out0    (HOST_CLOCK + 1), a
        out0    (HOST_CLOCK + 2), a
        out0    (HOST_CLOCK + 3), a
        in0     a, (HOST_CLOCK)
        call    hex
        in0     a, (HOST_CLOCK + 1)
        call    hex
        in0     a, (HOST_CLOCK + 2)
        call    hex
        in0     a, (HOST_CLOCK + 3)
        call    hex
        jp      done

        .include "print.inc"
