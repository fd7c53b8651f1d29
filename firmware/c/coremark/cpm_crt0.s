; cpm_crt0.s -- start-up code for a C program built with SDCC's eZ80 port
; as a CP/M program (.COM): loaded at 0100, Z80 mode, the top of its
; memory in the word at 0006 (where the BDOS entry jumps).
;
; It takes the stack below the BDOS, zeroes the data and copies the
; initial values, calls main and ends with a warm boot (JP 0). C prints
; through cpm_conout.

        .module cpm_crt0
        .globl  _main
        .globl  _cpm_char
        .globl  s__DATA, s__HEAP, s__INITIALIZER, l__INITIALIZER, s__INITIALIZED

; Link order of the areas, all from --code-loc 0x100 one after another.
        .area   _CODE
        .area   _HOME
        .area   _INITIALIZER
        .area   _GSINIT
        .area   _GSFINAL
        .area   _DATA
        .area   _INITIALIZED
        .area   _BSEG
        .area   _BSS
        .area   _HEAP
        .area   _HEAP_END

        .area   _CODE
start:
        ld      hl, (6)
        ld      sp, hl
        ld      hl, #s__HEAP            ; zero the data
        ld      de, #s__DATA
        or      a, a
        sbc     hl, de
        jr      z, 1$
        ld      b, h
        ld      c, l
        ld      h, d
        ld      l, e
        ld      (hl), #0
        inc     de
        dec     bc
        ld      a, b
        or      a, c
        jr      z, 1$
        ldir
1$:     ld      bc, #l__INITIALIZER     ; then copy the initial values
        ld      a, b
        or      a, c
        jr      z, 2$
        ld      de, #s__INITIALIZED
        ld      hl, #s__INITIALIZER
        ldir
2$:     call    gsinit
        call    _main
        jp      0

; void cpm_conout(void): BDOS function 2 prints the byte cpm_char. A BDOS
; may change any register; the compiler's frame pointer IX and IY are kept.
_cpm_conout::
        push    ix
        push    iy
        ld      a, (_cpm_char)
        ld      e, a
        ld      c, #2
        call    5
        pop     iy
        pop     ix
        ret

        .area   _GSINIT
gsinit:
        .area   _GSFINAL
        ret
