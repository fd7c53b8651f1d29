; crc32.s -- a CPU-bound benchmark: the CRC-32 of 64 KB of external RAM,
; printed in hex on UART0, then HALT with interrupts off (ez80run stops).
;
; Assembled twice: as crc32_flash.bin the CRC loop runs from flash; with
; --defsym RUN_FROM_RAM=1, as crc32_ram.bin, it is first copied to external
; RAM at 0x400000 and runs there. The data is the same in both:
; byte i of the 64 KB is (i & 0xFF) ^ (i >> 8).

        .include "ez80io.inc"

        .equ    DATA, 0x410000          ; 64 KB of external RAM
        .equ    RAMCODE, 0x400000       ; where the loop runs in the RAM case

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

main:
        ld      sp, 0xFFFFFF
        ld      a, LCTL_8N1
        out0    (UART0_LCTL), a
        ld      a, 0x08                 ; flash window on, no wait states: the
        out0    (FLASH_CTRL), a         ; loop then takes the same cycles from
                                        ; flash as from RAM

        ld      ix, DATA                ; fill the data
        ld      de, 0
fill:   ld      a, e
        xor     a, d
        ld      (ix+0), a
        inc     ix
        inc     de
        ld      hl, 0x10000
        or      a, a
        sbc     hl, de
        jr      nz, fill

        ld      ix, DATA
.ifdef RUN_FROM_RAM
        ld      hl, crc32               ; the loop is position independent
        ld      de, RAMCODE
        ld      bc, crc32_end - crc32
        ldir
        call    RAMCODE
.else
        call    crc32
.endif

        ld      a, d                    ; print D E H L as 8 hex digits
        call    hex2
        ld      a, e
        call    hex2
        ld      a, h
        call    hex2
        ld      a, l
        call    hex2
        ld      a, 13                   ; CR
        call    putc
        ld      a, 10                   ; LF
        call    putc
        di
        halt

; CRC-32 (reflected, polynomial 0xEDB88320) of the 64 KB at IX, bit by bit.
; Returns it in D (bits 31..24), E, H, L. Relative jumps only, so that it
; runs wherever it is copied.
crc32:  ld      d, 0xFF
        ld      e, d
        ld      h, d
        ld      l, d
        ld      iyh, 0                  ; 256 pages
page:   ld      c, 0                    ; of 256 bytes
byte:   ld      a, (ix+0)
        xor     a, l
        ld      l, a
        inc     ix
        ld      b, 8
bit:    srl     d
        rr      e
        rr      h
        rr      l
        jr      nc, 1f
        ld      a, d
        xor     a, 0xED
        ld      d, a
        ld      a, e
        xor     a, 0xB8
        ld      e, a
        ld      a, h
        xor     a, 0x83
        ld      h, a
        ld      a, l
        xor     a, 0x20
        ld      l, a
1:      djnz    bit
        dec     c
        jr      nz, byte
        dec     iyh
        jr      nz, page
        ld      a, d                    ; final complement
        cpl
        ld      d, a
        ld      a, e
        cpl
        ld      e, a
        ld      a, h
        cpl
        ld      h, a
        ld      a, l
        cpl
        ld      l, a
        ret
crc32_end:

hex2:   push    af
        rrca
        rrca
        rrca
        rrca
        call    hex1
        pop     af
hex1:   and     a, 0x0F
        add     a, '0'
        cp      a, '9' + 1
        jr      c, putc
        add     a, 'A' - '9' - 1
putc:   push    bc
        ld      b, a
1:      in0     a, (UART0_LSR)
        bit     5, a                    ; THRE
        jr      z, 1b
        ld      a, b
        out0    (UART0_THR), a
        pop     bc
        ret
