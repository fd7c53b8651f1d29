; Data instructions: suffixed loads and pushes, MBASE, LEA/PEA, MLT, TST.
; Every case ends in HALT. The test preloads the data it reads.

        .assume ADL=1

; ---- 0x1000: MBASE paging in Z80 mode ----------------------------------
; The image is also loaded at 0x050000, so that the Z80-mode half runs at
; {05, 10xx}.
        .org    0x1000
        ld      sp, 0x020000
        ld      a, 0x05
        ld      mb, a           ; MBASE = 05 (ADL mode only)
        jp.sis  z80_mb
        .assume ADL=0
z80_mb: ld      sp, 0x8000      ; SPS: stack at {05, 8000}
        ld      a, (0x2000)     ; reads 052000
        ld      hl, 0x3000
        ld      (hl), a         ; writes 053000
        push    hl              ; writes 057FFF, 057FFE
        ld.lil  a, (0x062000)   ; reads 062000, no MBASE
        ld.sil  (0x123001), a   ; 3-byte address, MBASE replaces the top: 053001
        ld      a, 0x09
        .db     0xED, 0x6D      ; LD MB,A: ignored in Z80 mode (as refuses it)
        .db     0xED, 0x6E      ; LD A,MB: A = 05
        halt
        .assume ADL=1

; ---- 0x1100: suffixed loads and pushes from ADL mode --------------------
        .org    0x1100
        ld      sp, 0x020000
        ld.sis  sp, 0x8000
        ld      hl, 0x123456
        push.s  hl              ; .SIL: 2 bytes on SPS at {MBASE, 7FFF..7FFE}
        ld      bc, (0x040000)  ; 3 bytes
        ld.sis  de, (0x4000)    ; 2 bytes at {MBASE, 4000}
        ld.lis  ix, 0x7788      ; 2-byte immediate
        push    bc              ; 3 bytes on SPL
        pop.s   iy              ; 2 bytes from SPS
        halt

; ---- 0x1200: LEA and PEA -------------------------------------------------
        .org    0x1200
        ld      sp, 0x020000
        ld      ix, 0x100010
        ld      iy, 0x200020
        lea     bc, ix+5        ; 100015
        lea     de, iy-0x21     ; 1FFFFF
        lea     hl, ix-0x10     ; 100000
        lea     ix, iy+0x7F     ; 20009F
        lea     iy, ix-0x80     ; 20001F (new IX)
        pea     iy+1            ; pushes 200020 on SPL
        halt

; ---- 0x1280: LEA and PEA in Z80 mode wrap at 16 bits ---------------------
        .org    0x1280
        ld.sis  sp, 0x8000
        ld      ix, 0x00FFFE
        jp.sis  z80_lea
        .assume ADL=0
z80_lea: lea    bc, ix+3        ; 0001
        pea     ix+4            ; pushes 0002 on SPS
        halt
        .assume ADL=1

; ---- 0x1300: MLT -----------------------------------------------------------
        .org    0x1300
        ld      bc, 0x001234
        ld      de, 0x00FFFF
        ld      hl, 0x000000
        mlt     bc              ; 12 * 34 = 03A8
        mlt     de              ; FF * FF = FE01
        mlt     hl              ; 0
        halt

; ---- 0x1400: TST ------------------------------------------------------------
        .org    0x1400
        ld      a, 0xF0
        ld      b, 0x0F
        tst     a, b            ; zero result: Z, H
        push    af
        tst     a, 0x90         ; 90: S, H, even parity
        push    af
        ld      hl, 0x040010
        tst     a, (hl)         ; (040010) preloaded with 0x10: 10, odd parity
        push    af
        halt

; ---- 0x1500: LD rr,(HL) / LD (HL),rr / LD rr,(IX+d) / LD (IY+d),rr -------
        .org    0x1500
        ld      hl, 0x040020
        ld      bc, (hl)        ; 3 bytes from 040020
        ld      ix, 0x040040
        ld      de, (ix-0x20)   ; same 3 bytes
        ld      iy, 0x040060
        ld      (iy+2), bc      ; 040062..040064
        ld      ix, (iy+2)      ; back again
        ld.sis  (hl), de        ; 2 bytes at {MBASE, 0020} = 000020
        halt

; ---- 0x1600: 24-bit ADD/ADC/SBC flags in ADL mode --------------------------
        .org    0x1600
        ld      hl, 0x7FFFFF
        ld      bc, 0x000001
        or      a, a            ; C = 0
        adc     hl, bc          ; 800000: S, V, H (carry out of bit 11)
        push    af
        sbc     hl, bc          ; 7FFFFF: V, N, H (borrow into bit 11)
        push    af
        ld      de, 0x800001
        add     hl, de          ; 000000 with carry out of bit 23
        push    af
        push    hl
        halt
