; Cycle counts: one instruction per step, compared row by row with the
; table in ez80_test.cpp (same order). Starts in ADL mode with SPL = 020000,
; SPS = 8000, MBASE = 0; IX points at scratch RAM.

        .assume ADL=1
        .org    0x0008
        ret                     ; RST 08 from ADL mode
        .org    0x0010
        .assume ADL=0
        ret.l                   ; RST.S 10 from ADL mode runs here in Z80 mode
        .assume ADL=1
        .org    0x0018
        .assume ADL=0
        ret                     ; RST 18 from Z80 mode
        .assume ADL=1
        .org    0x0020
        ret.l                   ; RST.L 20 from Z80 mode runs here in ADL mode

        .org    0x1000
        ld      ix, 0x040000
        nop
        ld      hl, 0x040000
        ld      a, (hl)
        ld      (ix+1), 0x12
        inc     (hl)
        rlc     (ix+2)
        bit     3, (ix+2)
        set     1, (hl)
        ld      a, (0x040010)
        push    bc
        push    ix
        pop     ix
        pop     bc
        ex      (sp), hl
        ld      bc, (ix+3)
        pea     ix+1
        pop     bc
        lea     bc, ix+1
        mlt     bc
        jp      adl1
adl1:   jr      adl2
adl2:   xor     a, a
        jr      nz, adl2
        ld      b, 2
adl3:   djnz    adl3
        call    adl_sub
        rst     0x08
        in0     a, (0x80)
        tstio   0x01
        tst     a, b
        tst     a, 0x01
        ld      bc, 0x000080
        in      a, (bc)
        neg
        im      2
        ld      a, i
        ld      hl, 0x040000
        ld      de, 0x040100
        ld      bc, 0x000003
        ldi
        ldir
        cpi
        call.is z80_sub
        rst.s   0x10
        call.il adl_sub2
        jp.sis  z80_part
adl_sub:
        ret
adl_sub2:
        ret.l

        .assume ADL=0
z80_sub:
        ret.l
z80_part:
        ld      hl, 0x1234
        ld      a, (0x4000)
        push    bc
        pop     bc
        ex      (sp), hl
        ld      bc, (ix+3)
        pea     ix+1
        pop     bc
        jp      z80_1
z80_1:  call    z80_sub2
        rst     0x18
        call.is z80_sub
        call.il adl_sub2
        rst.l   0x20
        xor     a, a
        call    z80_sub3
        halt
z80_sub2:
        ret
z80_sub3:
        ret     z
