; A program to debug: a Z80-mode call, then ADL-mode calls that count a
; RAM variable to 3, a verdict that a register change can turn, and output
; on UART0. Assembled with its symbols (nm) for the debugger tests.
; Output: "start" CR LF, then "good" CR LF (or "bad"), then HALT.

        .include "ez80io.inc"

        .assume ADL=0
        di
        xor     a, a
        out0    (RAM_ADDR_U), a         ; SRAM at 00E000: stacks below 010000
        ld      sp, 0                   ; SPS: the first push lands at FFFE
        ld      a, 2
z80_call:
        call    z80_double              ; a Z80-mode call
z80_after:
        ld      (0xE000), a
        jp.lil  main
z80_double:
        add     a, a
        ret

        .assume ADL=1
main:   ld      sp, 0x010000            ; SPL
        ld      a, LCTL_8N1
        out0    (UART0_LCTL), a
        ld      hl, msg_start
        call    puts
        xor     a, a
        ld      (counter), a
loop:
        call    bump                    ; an ADL-mode call
after_bump:
        ld      a, (counter)
        cp      a, 3
        jr      nz, loop
decide:
        cp      a, 3
        ld      hl, msg_good
        jr      z, 1f
        ld      hl, msg_bad
1:      call    puts
        di
        halt

bump:   ld      a, (counter)
        inc     a
        ld      (counter), a
        ret

puts:   ld      a, (hl)
        or      a, a
        ret     z
1:      in0     c, (UART0_LSR)
        bit     5, c
        jr      z, 1b
        out0    (UART0_THR), a
        inc     hl
        jr      puts

msg_start:
        .asciz  "start\r\n"
msg_good:
        .asciz  "good\r\n"
msg_bad:
        .asciz  "bad\r\n"

        .bss
counter:
        .ds     1
