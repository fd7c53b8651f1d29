; Code in banks that the host cannot read directly (the flash window with
; wait states, the internal SRAM), code that leaves such a bank for the
; next one, and code under which such a bank appears. The GPIO input
; levels of port A pick the scenario, those of port B are written to
; FLASH_CTRL first (bit 3 set: the window stays at 000000). Every scenario
; ends with exit status 42 through the host control port; z80_loop only
; once a debugger script has moved its PC.

        .equ    PA_DR, 0x96
        .equ    PB_DR, 0x9A
        .equ    RAM_ADDR_U, 0xB5
        .equ    FLASH_ADDR_U, 0xF7
        .equ    FLASH_CTRL, 0xF8
        .equ    HOST_EXIT, 0x70

        .assume ADL=0
        jp.lil  main
        .assume ADL=1

main:   ld      sp, 0x47FF00
        ld.sis  sp, 0x8000
        in0     a, (PB_DR)
        out0    (FLASH_CTRL), a
        in0     a, (PA_DR)
        or      a, a
        jp      z, flash_next_bank
        dec     a
        jp      z, sram_jump
        dec     a
        jp      z, sram_run_on
        dec     a
        jp      z, sram_moves_in
        dec     a
        jp      z, window_fe
        dec     a
        jp      z, modes
        dec     a
        jp      z, z80_loop
        halt

; 0: from the window's first bank to its second.
flash_next_bank:
        jp      exit_010000

; 1: the SRAM at 3FE000-3FFFFF, code there jumps to the next bank.
sram_jump:
        ld      hl, exit42
        ld      de, 0x400000
        ld      bc, 5
        ldir
        ld      a, 0x3F
        out0    (RAM_ADDR_U), a
        ld      hl, jump_400000
        ld      de, 0x3FE000
        ld      bc, 4
        ldir
        jp      0x3FE000
jump_400000:
        jp      0x400000

; 2: NOPs up to the SRAM's last byte, then an LD A,n whose operand is the
; first byte of the next bank.
sram_run_on:
        ld      hl, run_on_ram
        ld      de, 0x400000
        ld      bc, 4
        ldir
        ld      a, 0x3F
        out0    (RAM_ADDR_U), a
        ld      hl, run_on_sram
        ld      de, 0x3FFFF8
        ld      bc, 8
        ldir
        jp      0x3FFFF8
run_on_sram:
        .db     0, 0, 0, 0, 0, 0, 0, 0x3E
run_on_ram:
        .db     42
        out0    (HOST_EXIT), a

; 3: code at the end of external RAM bank 41 moves the SRAM onto that bank;
; the next fetch comes from the SRAM's copy, which runs on into bank 42.
; The external RAM's own bytes there would exit with 17.
sram_moves_in:
        ld      hl, moves_ram
        ld      de, 0x41FFF0
        ld      bc, moves_ram_end - moves_ram
        ldir
        ld      hl, run_on_sram
        ld      de, 0xFFFFF8
        ld      bc, 8
        ldir
        ld      hl, run_on_ram
        ld      de, 0x420000
        ld      bc, 4
        ldir
        jp      0x41FFF0
moves_ram:
        ld      a, 0x41                 ; 41FFF0
        out0    (RAM_ADDR_U), a         ; 41FFF2
        ld      a, 17                   ; 41FFF5: hidden by the SRAM
        out0    (HOST_EXIT), a
moves_ram_end:

; 4: the window moved to FE0000-FFFFFF (from external RAM), the SRAM out of
; its way: code in its first bank jumps to the last bytes of the second,
; bank FF.
window_fe:
        ld      a, 0x3F
        out0    (RAM_ADDR_U), a
        ld      hl, to_fe
        ld      de, 0x400000
        ld      bc, to_fe_end - to_fe
        ldir
        jp      0x400000
to_fe:  ld      a, 0xFE
        out0    (FLASH_ADDR_U), a
        jp      0xFE0000 + in_fe
to_fe_end:

; 5: Z80-mode code at the end of external RAM bank 40, whose PC wraps to
; 0000 of that bank (the Z80-mode stack at {40, 8000}), and in the window's
; second bank under MBASE 01; then, in ADL mode with MBASE 01, from the
; window's first bank to its second.
modes:
        ld      hl, z80_wrap
        ld      de, 0x40FFFC
        ld      bc, 4
        ldir
        ld      hl, z80_wrap + 4
        ld      de, 0x400000
        ld      bc, z80_wrap_end - z80_wrap - 4
        ldir
        ld      a, 0x40
        ld      mb, a
        xor     a, a
        call.is 0xFFFC
        cp      a, 4
        jr      nz, 1f
        ld      a, 0x01
        ld      mb, a
        jp.sis  0x0100                  ; z80_bank1 at {01, 0100}
modes_back:
        cp      a, 0x5A
        jp      z, exit_010000
1:      halt

        .assume ADL=0
z80_wrap:
        inc     a
        inc     a
        inc     a
        inc     a
        ret.l
z80_wrap_end:
        .assume ADL=1

; 6: Z80-mode code in the window's first bank, looping on a store that a
; debugger script watches; the script moves the PC on.
z80_loop:
        jp.sis  z80_loop_code

        .assume ADL=0
        .org    0x1000
z80_loop_code:
        ld.lil  (0x400100), a
1:      jr      1b

        .org    0x1100
z80_exit:
        ld      a, 42
        out0    (HOST_EXIT), a
        .assume ADL=1

        .org    0xF000
in_fe:  jp      0xFFFFF8

        .org    0x10000
exit_010000:
exit42: ld      a, 42
        out0    (HOST_EXIT), a

        .assume ADL=0
        .org    0x10100
z80_bank1:                              ; called at {01, 0100}
        ld      a, 0x5A
        jp.lil  modes_back
        .assume ADL=1

; At FFFFF8 while the window is at FE: the last instruction is past the
; point where a fetch window ends.
        .org    0x1FFF8
        nop
        nop
        ld      a, 42
        out0    (HOST_EXIT), a
