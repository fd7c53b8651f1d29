; Moves the internal SRAM and the flash window to where the GPIO input
; levels say, then prints what a list of addresses reads, writes a few and
; runs code from the window and from the SRAM bank, so that a host that
; serves memory directly can be held to perif's memory map, byte for byte
; and cycle for cycle:
;   port A  RAM_ADDR_U   (the SRAM's bank)
;   port B  FLASH_ADDR_U (the window's first bank; even)
;   port C  FLASH_CTRL   (bit 3 window on, bits 7-5 wait states)
;   port D  RAM_CTL      (bit 7 SRAM on)
; The program copies itself to external RAM bank 47 and runs there in Z80
; mode (MBASE 47), so that nothing it moves is under its feet; bank 47
; also holds its stacks. Banks 40-46 carry markers written before the move.
; Having printed, it runs a sled of NOPs, one cycle each, before its final
; CR LF: stopped there by a cycle limit, its instruction count tells the
; cycle at which the sled began.

        .equ    PA_DR, 0x96
        .equ    PB_DR, 0x9A
        .equ    PC_DR, 0x9E
        .equ    PD_DR, 0xA2
        .equ    RAM_CTL, 0xB4
        .equ    RAM_ADDR_U, 0xB5
        .equ    FLASH_ADDR_U, 0xF7
        .equ    FLASH_CTRL, 0xF8
        .equ    HOME, 0x470000          ; where the program runs
        .equ    SLED, 0x0400            ; NOPs up to F000, there JP done
        .equ    SLED_END, 0xF000

        .assume ADL=0
        di
        jp.lil  setup
        .assume ADL=1

; Run through the window: 5A in A.
window_code:
        ld      a, 0x5A
        ret.l

setup:  ld      sp, HOME + 0xFF00       ; SPL, for the mode-switching calls
        ld      a, 3                    ; UART0: 8 data bits
        out0    (0xC3), a
        ; Markers in banks 40-46: bank at 0000, bank ^ 80 at DFFF, bank ^ 40
        ; at E000 and bank ^ 20 at FFFF.
        ld      hl, 0x400000
        ld      de, 0x010000
        ld      b, 7
        ld      c, 0x40
1:      ld      (hl), c
        ld      h, 0xDF
        ld      l, 0xFF
        ld      a, c
        xor     a, 0x80
        ld      (hl), a
        inc     hl
        xor     a, 0xC0
        ld      (hl), a
        ld      l, 0xFF
        ld      h, 0xFF
        xor     a, 0x60
        ld      (hl), a
        ld      l, 0
        ld      h, 0
        add     hl, de
        inc     c
        djnz    1b
        ld      a, 0x5E                 ; the SRAM, still at FFE000
        ld      (0xFFE000), a
        ld      hl, 0                   ; the program to its bank
        ld      de, HOME
        ld      bc, end
        ldir
        ld      hl, HOME + SLED         ; the sled
        ld      (hl), 0
        ld      de, HOME + SLED + 1
        ld      bc, SLED_END - SLED - 1
        ldir
        ld      a, 0xC3
        ld      (HOME + SLED_END), a
        ld      hl, done
        ld      (HOME + SLED_END + 1), hl
        ld      a, HOME >> 16
        ld      mb, a
        jp.sis  main

        .assume ADL=0
main:   ld      sp, 0xFFF0
        in0     a, (PA_DR)
        ld      (sram_bank), a
        out0    (RAM_ADDR_U), a
        in0     a, (PD_DR)
        out0    (RAM_CTL), a
        in0     a, (PB_DR)
        ld      (window_bank), a
        out0    (FLASH_ADDR_U), a
        in0     a, (PC_DR)
        ld      (window_ctrl), a
        out0    (FLASH_CTRL), a

        ld      ix, probes
2:      ld      a, (ix + 0)
        cp      a, 0xFF
        jr      z, 3f
        call    bank_of
        ld      e, (ix + 2)
        ld      d, (ix + 3)
        call    peek
        inc     ix
        inc     ix
        inc     ix
        inc     ix
        jr      2b

        ; Writes: into the SRAM bank, and into the window (refused: the
        ; flash is protected).
3:      ld      a, (sram_bank)
        ld      de, 0xE001
        ld      c, 0xC3
        call    poke
        ld      a, (window_bank)
        ld      de, 0x0010
        ld      c, 0x99
        call    poke
        ld      a, (window_bank)
        inc     a
        ld      de, 0xE010
        ld      c, 0x77
        call    poke

        ; Code from the window, when it is on.
        ld      a, (window_ctrl)
        and     a, 0x08
        jr      z, 4f
        ld      a, (window_bank)
        ld      (call_window + 4), a
        ld      hl, window_code
        ld      (call_window + 2), hl
call_window:
        call.il 0
        call    hex

        ; Code from the SRAM bank: LD A,A5 / RET.L written there, run if it
        ; reads back.
4:      ld      a, (sram_bank)
        ld      de, 0xE100
        ld      c, 0x3E
        call    poke
        ld      a, (sram_bank)
        ld      de, 0xE101
        ld      c, 0xA5
        call    poke
        ld      a, (sram_bank)
        ld      de, 0xE102
        ld      c, 0x5B
        call    poke
        ld      a, (sram_bank)
        ld      de, 0xE103
        ld      c, 0xC9
        call    poke
        ld      a, (sram_bank)
        ld      de, 0xE100
        call    at
        ld.lil  a, (hl)
        cp      a, 0x3E
        jr      nz, 5f
        ld      a, (sram_bank)
        ld      (call_sram + 4), a
        ld      hl, 0xE100
        ld      (call_sram + 2), hl
call_sram:
        call.il 0
        call    hex
5:      jp      SLED

; A = the bank of the probe at IX: kind 0 names it, 1 and 2 add to the
; SRAM's or the window's bank.
bank_of:
        or      a, a
        ld      a, (ix + 1)
        ret     z
        ld      b, a
        ld      a, (ix + 0)
        cp      a, 1
        ld      a, (sram_bank)
        jr      z, 6f
        ld      a, (window_bank)
6:      add     a, b
        ret

; HL = the 24-bit address {A, D, E}.
at:     ld      (address + 2), a
        ld      (address), de
        ld.lil  hl, (HOME + address)
        ret

; Prints the byte at {A, D, E}.
peek:   call    at
        ld.lil  a, (hl)
        jp      hex

; Writes C at {A, D, E} and prints what reads back.
poke:   call    at
        ld.lil  (hl), c
        ld.lil  a, (hl)
        jp      hex

; kind, bank, address in the bank
probes: .db     1, 0
        .dw     0xE000
        .db     1, 0
        .dw     0xFFFF
        .db     1, 0
        .dw     0xDFFF
        .db     1, 1
        .dw     0xE000
        .db     2, 0
        .dw     0x0000
        .db     2, 0
        .dw     0xDFFF
        .db     2, 0
        .dw     0xE000
        .db     2, 1
        .dw     0x0000
        .db     2, 1
        .dw     0xE000
        .db     2, 1
        .dw     0xFFFF
        .db     2, 2
        .dw     0x0000
        .db     0, 0x40
        .dw     0x0000
        .db     0, 0x41
        .dw     0xE000
        .db     0, 0x42
        .dw     0xDFFF
        .db     0, 0x43
        .dw     0xE000
        .db     0, 0x44
        .dw     0xFFFF
        .db     0, 0x45
        .dw     0x0000
        .db     0, 0x46
        .dw     0xE000
        .db     0, 0xFF
        .dw     0xE000
        .db     0xFF

sram_bank:      .db 0
window_bank:    .db 0
window_ctrl:    .db 0
address:        .db 0, 0, 0

        .include "print.inc"
end:
