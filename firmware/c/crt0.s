; crt0.s -- start-up code for C firmware built with SDCC's eZ80 port
; (sdcc -mez80_z80), which compiles C to Z80-mode code.
;
; The machine it leaves for C (Z80 addresses; MBASE 00, so 0000-FFFF is
; 000000-00FFFF):
;   0000-00FF  reset, restart and NMI entries
;   0100-01FF  vector table (I = 01): every vector to its entry stub
;   0200-DFFF  code, constants, initial values of data (the flash window)
;   E000-E0FF  SPL stack: interrupt entry and any ADL code (internal SRAM)
;   E100-....  data, then the SPS stack down from FFFF (internal SRAM)
; External RAM on chip select 0 at 400000-47FFFF, for ADL code.
;
; Before anything else in Z80 mode, runtime.c's ez80_flash_init sets the
; flash's wait states for the clock; after the data, ez80_start sets up the
; board and ends with exit(main()).
;
; Interrupts: MADL is 1, so every vectored interrupt starts in ADL mode
; whether it stopped C (Z80 mode) or ADL code. Its stub saves every
; register on SPL and calls the C function that ez80_set_handler gave for
; its vector through CALL.IS, in Z80 mode on the interrupted code's SPS
; stack; then it restores them and ends with EI + RETI.L.

        .module crt0
        .ez80
        .globl  _ez80_flash_init
        .globl  _ez80_start
        .globl  _ez80_handlers
        .globl  s__DATA, s__HEAP, s__INITIALIZER, l__INITIALIZER, s__INITIALIZED

; Ports set before any C runs; a test checks them against perif.h.
        RAM_CTL = 0xB4
        RAM_ADDR_U = 0xB5
        RAM_CTL_EN = 0x80

        SPL_TOP = 0xE100                ; the ADL stack, E000-E0FF
        VECTOR_PAGE = 0x01
        STUB_SIZE = 7                   ; push af / ld a,v / jp isr_common

; Link order of the areas: the flash ones from --code-loc, the RAM ones
; from --data-loc. (Naming the absolute _HEADER here as well upsets the
; assembler's .org below.)
        .area   _HOME
        .area   _CODE
        .area   _INITIALIZER
        .area   _GSINIT
        .area   _GSFINAL
        .area   _DATA
        .area   _INITIALIZED
        .area   _BSEG
        .area   _BSS
        .area   _HEAP
        .area   _HEAP_END

; --- reset ------------------------------------------------------------------
; DI, JP.LIL boot: the same bytes in both modes, so a reset, a trap or a
; stray RST 38 each starts afresh. Spelled out: the assembler cannot size
; a JP.LIL to a label in another area before the .org that follows.
        .macro  restart
        di
        .db     0x5B, 0xC3
        .dw     boot
        .db     0x00
        .endm

        .area   _HEADER (ABS)
        .adl    1
        .org    0x0000
        restart

        .org    0x0038
        restart

; Nothing raises NMI; with MADL 1 it would come here in ADL mode.
        .org    0x0066
        retn.l

        .org    VECTOR_PAGE * 0x100
k = 0
        .rept   128
        .dw     isr_stubs + STUB_SIZE * k
k = k + 1
        .endm

; --- start-up, ADL part -----------------------------------------------------
        .area   _CODE
        .adl    1
boot:
        ld      a, #RAM_CTL_EN          ; SRAM on and at 00E000, inside the
        out0    (RAM_CTL), a            ; 64 KB that C sees
        xor     a, a
        out0    (RAM_ADDR_U), a
        ld      sp, #SPL_TOP
        ld      mb, a                   ; MBASE 00: C sees 000000-00FFFF
        ld      a, #VECTOR_PAGE
        ld      i, a
        im      2
        stmix                           ; interrupts start in ADL mode
        jp.sis  z80_start

; --- interrupt entry --------------------------------------------------------
; One stub per vector, so that the common part knows which one came.
isr_stubs:
k = 0
        .rept   128
        push    af
        ld      a, #2 * k
        jp      isr_common
k = k + 1
        .endm

        .if     isr_common - isr_stubs - 128 * STUB_SIZE
        .error  1                       ; the vector table assumes STUB_SIZE
        .endif

isr_common:                             ; A = the vector, AF saved
        push    bc
        push    de
        push    hl
        push    ix
        push    iy
        ex      af, af'
        push    af
        ex      af, af'
        exx
        push    bc
        push    de
        push    hl
        exx
        ld      hl, #_ez80_handlers     ; in SRAM at 00Exxx
        ld      bc, #0
        ld      c, a
        add     hl, bc
        ld      a, (hl)
        inc     hl
        ld      h, (hl)
        ld      l, a
        or      a, h
        jr      z, 1$                   ; no handler: the vector is ignored
        call.is isr_call
1$:     exx
        pop     hl
        pop     de
        pop     bc
        exx
        ex      af, af'
        pop     af
        ex      af, af'
        pop     iy
        pop     ix
        pop     hl
        pop     de
        pop     bc
        pop     af
        ei
        reti.l

; --- Z80 mode from here ------------------------------------------------------
        .adl    0

; Entered by CALL.IS, which left the way back on SPS and SPL: the handler
; returns here with RET, and RET.L goes back to ADL mode.
isr_call:
        call    1$
        ret.l
1$:     jp      (hl)

z80_start:
        ld      sp, #0                  ; SPS: the first push goes to FFFF
        call    _ez80_flash_init        ; the flash's wait states for the clock
        ; Zero the data, then copy the initial values over their part.
        ld      hl, #s__HEAP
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
1$:     ld      bc, #l__INITIALIZER
        ld      a, b
        or      a, c
        jr      z, 2$
        ld      de, #s__INITIALIZED
        ld      hl, #s__INITIALIZER
        ldir
2$:     call    gsinit
        call    _ez80_start             ; board set-up, then exit(main())

; Code the compiler may place in _GSINIT runs before main.
        .area   _GSINIT
gsinit:
        .area   _GSFINAL
        ret

; --- data -------------------------------------------------------------------
        .area   _DATA
; The C handler of each vector, two bytes each, by vector / 2; 0 for none.
_ez80_handlers::
        .ds     256
