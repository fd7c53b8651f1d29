; Runs code where an instruction fetch leaves the bank it started in, the
; mode or MBASE changes, the code rewrites itself, and the SRAM moves over
; the code that is running, printing what each part leaves in A (and HL).
; A host that fetches from its own copy of the memory map must give the
; same bytes in the same cycles as perif.
; Expected output: "07 12 34 5A 6B 03 3D 77 20 " CR LF.

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

        .equ    SEAM, 0x40FFF8          ; external RAM, banks 40 and 41
        .equ    Z80CODE, 0x1000         ; at {MBASE, 1000}

main:   ld      sp, 0x480000            ; the stack in external RAM
        ld.sis  sp, 0x8000              ; and the Z80-mode one away from the code
        ld      a, 3                    ; UART0: 8 data bits
        out0    (0xC3), a

; Straight-line code across the seam of banks 40 and 41, with a 4-byte
; instruction on it.
        ld      hl, seam
        ld      de, SEAM
        ld      bc, seam_end - seam
        ldir
        call    SEAM
        call    hex                     ; 07
        ld      a, h
        call    hex                     ; 12
        ld      a, l
        call    hex                     ; 34

; Z80-mode code at 421000 and at 431000, entered with CALL.IS under two
; MBASE values; the same offset holds different code.
        ld      hl, z80a
        ld      de, 0x420000 + Z80CODE
        ld      bc, z80a_end - z80a
        ldir
        ld      hl, z80b
        ld      de, 0x430000 + Z80CODE
        ld      bc, z80b_end - z80b
        ldir
        ld      a, 0x42
        ld      mb, a
        call.is Z80CODE
        call    hex                     ; 5A
        ld      a, 0x43
        ld      mb, a
        call.is Z80CODE
        call    hex                     ; 6B

; Z80-mode code at the end of the MBASE bank: the PC wraps to 0000 of the
; same bank.
        ld      hl, wrap
        ld      de, 0x44FFFD
        ld      bc, 3
        ldir
        ld      hl, wrap + 3
        ld      de, 0x440000
        ld      bc, wrap_end - wrap - 3
        ldir
        ld      a, 0x44
        ld      mb, a
        xor     a, a
        call.is 0xFFFD
        call    hex                     ; 03

; Code that writes the instruction it runs next.
        ld      hl, smc
        ld      de, 0x450000
        ld      bc, smc_end - smc
        ldir
        call    0x450000
        call    hex                     ; 3D

; The SRAM moves over the bank the code runs in: the next fetch comes from
; the SRAM, which holds other code at the same offset.
        ld      hl, under
        ld      de, 0x46E000
        ld      bc, under_end - under
        ldir
        ld      hl, over
        ld      de, 0xFFE000
        ld      bc, over_end - over
        ldir
        call    0x46E000
        call    hex                     ; 77
        ld      a, b
        call    hex                     ; 20
        jp      done

; Copied to SEAM (40FFF8): 4-byte LD HL at 40FFFE-410001 crosses the seam.
seam:   xor     a, a
        inc     a                       ; 40FFF9
        inc     a
        inc     a
        inc     a
        inc     a                       ; 40FFFD
        ld.sis  hl, 0x1234              ; 40FFFE: 40 21 34 12, then .sis -> 16-bit
        inc     a                       ; 410002
        inc     a
        ret
seam_end:

        .assume ADL=0
z80a:   ld      a, 0x5A
        ret.l
z80a_end:
z80b:   ld      a, 0x6B
        ret.l
z80b_end:

; At {44, FFFD}: three INC A, then RET.L at {44, 0000}.
wrap:   inc     a
        inc     a
        inc     a
        ret.l
wrap_end:
        .assume ADL=1

; At 450000: writes INC A over the NOP it runs next.
smc:    ld      a, 0x3C
        ld      (0x450006), a           ; 450002-450005
        nop                             ; 450006: INC A when run
        ret
smc_end:

; At 46E000 in external RAM: moves the SRAM onto bank 46, which puts the
; SRAM's copy of `over` under the next fetch, at 46E007.
under:  ld      b, 0x10                 ; 00
        ld      a, 0x46                 ; 02
        out0    (0xB5), a               ; 04: RAM_ADDR_U, SRAM at 46E000-46FFFF
        ld      b, 0x11                 ; 07: not run, the SRAM's code is
        nop                             ; 09
        nop
        nop
        nop
        nop
        ld      a, 0x77                 ; 0E: run after the SRAM has gone home
        ret                             ; 10
under_end:

; At FFE000 in the SRAM, laid out as `under`: from 46E007 it moves the SRAM
; back home, and the fetch at 46E00E reads the external RAM again.
over:   nop                             ; 00-06: never run
        nop
        nop
        nop
        nop
        nop
        nop
        ld      b, 0x20                 ; 07
        ld      a, 0xFF                 ; 09
        out0    (0xB5), a               ; 0B: SRAM at FFE000 again
over_end:

        .include "print.inc"
