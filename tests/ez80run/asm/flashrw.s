; Programs and erases flash while reading it through the window without
; wait states, printing what each read gives, so that a host that reads the
; window without going through perif can be held to perif's flash.
; Expected output: "FF FF 5A A5 FF FF " CR LF.

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

        .equ    BYTE, 0x010000          ; block 4, page 20 (erase page 40)

main:   ld      sp, 0xFFFFFF
        ld      a, 3                    ; UART0: 8 data bits
        out0    (0xC3), a
        ld      a, 0x08                 ; FLASH_CTRL: window on, no wait states
        out0    (0xF8), a
        ld      a, (BYTE)
        call    hex                     ; FF: erased
        ld      a, 0x5A
        ld      (BYTE), a               ; refused: every block is protected
        ld      a, (BYTE)
        call    hex                     ; FF
        ld      a, 0xB6                 ; unlock, then unprotect every block
        out0    (0xF5), a
        ld      a, 0x49
        out0    (0xF5), a
        xor     a, a
        out0    (0xFA), a
        ld      a, 0x5A
        ld      (BYTE), a               ; programmed through the window
        ld      a, (BYTE)
        call    hex                     ; 5A
        ld      a, 0x20                 ; FLASH_PAGE/ROW/COL: BYTE + 1
        out0    (0xFC), a
        xor     a, a
        out0    (0xFD), a
        inc     a
        out0    (0xFE), a
        ld      a, 0xA5
        out0    (0xF6), a               ; programmed through FLASH_DATA
        ld      a, (BYTE + 1)
        call    hex                     ; A5
        ld      a, 0x40                 ; erase the page at BYTE
        out0    (0xFC), a
        xor     a, a
        out0    (0xFE), a
        ld      a, 0x02
        out0    (0xFF), a
        ld      a, (BYTE)
        call    hex                     ; FF
        ld      a, (BYTE + 1)
        call    hex                     ; FF
        jp      done

        .include "print.inc"
