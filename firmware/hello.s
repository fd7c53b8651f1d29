; hello.s -- the smallest useful program: print a line on UART0 and stop.
;
;   z80-unknown-coff-as -march=ez80+adl -I firmware -o hello.o hello.s
;   z80-unknown-coff-ld -Ttext=0 -o hello.coff hello.o
;   z80-unknown-coff-objcopy -O binary hello.coff hello.bin   (or -O ihex)

        .include "ez80io.inc"

; The CPU leaves reset in Z80 mode at address 0; JP.LIL enters ADL mode.
        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

main:
        ld      sp, 0xFFFFFF            ; top of the internal SRAM
        ld      a, LCTL_8N1             ; 8 data bits (reset leaves 5)
        out0    (UART0_LCTL), a
        ld      hl, message
1:      ld      a, (hl)
        or      a, a
        jr      z, 3f
2:      in0     c, (UART0_LSR)          ; wait until THR can take a byte
        bit     5, c                    ; LSR_THRE
        jr      z, 2b
        out0    (UART0_THR), a
        inc     hl
        jr      1b
3:      di                              ; halt with interrupts off: the host
        halt                            ; ends the run here

message:
        .asciz  "Hello, world!\r\n"
