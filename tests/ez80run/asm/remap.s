; Moves the internal SRAM over a bank of external RAM and back, printing
; what each address reads, so that a host that serves external RAM without
; going through perif can be held to perif's memory map.
; Expected output: "AA 11 55 AA " CR LF.

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

main:   ld      sp, 0x480000            ; the stack in external RAM: SRAM moves
        ld      a, 3                    ; UART0: 8 data bits
        out0    (0xC3), a
        ld      a, 0x55
        ld      (0x40E000), a           ; external RAM, bank 40
        ld      a, 0x11
        ld      (0x40D000), a
        ld      a, 0x40
        out0    (0xB5), a               ; RAM_ADDR_U: SRAM at 40E000-40FFFF
        ld      a, 0xAA
        ld      (0x40E000), a           ; into the SRAM
        ld      a, (0x40E000)
        call    hex                     ; AA: SRAM
        ld      a, (0x40D000)
        call    hex                     ; 11: below E000 still external RAM
        ld      a, 0xFF
        out0    (0xB5), a               ; SRAM back at FFE000
        ld      a, (0x40E000)
        call    hex                     ; 55: external RAM again
        ld      a, (0xFFE000)
        call    hex                     ; AA: the SRAM kept its byte
        jp      done

        .include "print.inc"
