; A self-test as CI would run it: checks a table sum, prints its verdict
; (also on the host's debug port), and exits through the host control port
; with 0, or with the number of the failed check. With HANG defined it
; waits for an interrupt that never comes, for --timeout to end.
; The sum is wrong on purpose: the check fails with exit status 3.

        .include "ez80io.inc"

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

main:   ld      sp, 0xFFFFFF
        ld      a, LCTL_8N1
        out0    (UART0_LCTL), a
        ld      a, 'T'                  ; before any UART output: the debug port
        out0    (HOST_DEBUG), a
        ld      a, 10
        out0    (HOST_DEBUG), a
.ifdef HANG
        ei
1:      halt
        jr      1b
.endif
        ld      hl, table
        ld      b, 4
        xor     a, a
1:      add     a, (hl)
        inc     hl
        djnz    1b
        ld      (result), a
        out0    (HOST_CYCLES), a        ; latch the cycle count, and keep it
        in0     a, (HOST_CYCLES)
        ld      (cycles), a
        in0     a, (HOST_CYCLES + 1)
        ld      (cycles + 1), a
        in0     a, (HOST_CYCLES + 2)
        ld      (cycles + 2), a
        ld      a, (result)
summed:
        cp      a, 10                   ; 1 + 2 + 3 + 5 is not 10
        ld      a, 3
        jr      nz, fail
        xor     a, a
fail:   out0    (HOST_EXIT), a
        halt

table:  .db     1, 2, 3, 5

        .bss
result: .ds     1
cycles: .ds     3                       ; the count latched before the check
