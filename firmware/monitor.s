; monitor.s -- the monitor bundled with the emulator: a console on UART0,
; an echo service on UART1, a 100 Hz tick, and a few commands to look at
; memory and the peripherals.
;
;   z80-unknown-coff-as -march=ez80+adl -I firmware -o monitor.o monitor.s
;   z80-unknown-coff-ld -Ttext=0 --oformat binary -o monitor.bin monitor.o
;
; Everything after the reset stub runs in ADL mode with MADL 0, so the
; interrupt handlers find a 3-byte return address on SPL and end with
; EI + RETI. The image must stay inside flash block 0 (16 KB), which the
; flash commands keep protected; that also keeps every handler in the first
; 64 KB, where the 2-byte vector table entries can reach it.

        .include "ez80io.inc"

; --- memory map ---------------------------------------------------------
; Flash (window at 000000):
;   000000  reset stub (Z80 mode), 000038 restart on stray RST, 000066 NMI
;   000100  interrupt vector table, 128 two-byte entries (I = 01)
;   000200  monitor code and text
; Internal SRAM (FFE000-FFFFFF):
        .equ    VARS,       0xFFE000
        .equ    ticks,      VARS + 0x00  ; 4 bytes; only the timer handler writes it
        .equ    rx_head,    VARS + 0x04  ; next free slot of rx_buf (receive side)
        .equ    rx_tail,    VARS + 0x05  ; next unread slot of rx_buf (main program)
        .equ    last_cr,    VARS + 0x06  ; 1 when the last line ended with CR
        .equ    mem_n,      VARS + 0x07  ; bytes on the current dump line
        .equ    tmp24,      VARS + 0x08  ; 4 bytes: to get at the upper byte of HL
        .equ    cur_cmd,    VARS + 0x0C  ; table entry of the running command
        .equ    mem_addr,   VARS + 0x0F
        .equ    mem_left,   VARS + 0x12
        .equ    fl_off,     VARS + 0x15
        .equ    fl_text,    VARS + 0x18
        .equ    z80_n,      VARS + 0x1B
        .equ    gpio_dr,    VARS + 0x1C  ; the port of the DR being set
        .equ    gpio_ddr,   VARS + 0x1D
        .equ    mem_buf,    VARS + 0x20  ; 16 bytes: one dump line, read once
        .equ    cmd_sp,     VARS + 0x30  ; SP in dispatch: a command's error returns there
        .equ    arg_word,   VARS + 0x33  ; the argument being read, for messages
        .equ    mem_top,    VARS + 0x36  ; 1 when the dump stops at FFFFFF
        .equ    u1_capture, VARS + 0x37  ; 1 while the uart1 command takes UART1's bytes
        .equ    u1_since,   VARS + 0x38  ; tick of the last byte it took
        .equ    u1_last,    VARS + 0x3B  ; that byte
        .equ    u1_got,     VARS + 0x3C  ; 1 once a byte came
        .equ    VARS_SIZE,  0x40
        .equ    rx_buf,     0xFFE100     ; 256 bytes, aligned: an 8-bit index wraps by itself
        .equ    line_buf,   0xFFE200     ; LINE_MAX characters and a NUL
        .equ    LINE_MAX,   120
        .equ    Z80_CODE,   0xFFF000     ; the z80 command copies its routine here
        .equ    Z80_SPS,    0xF800       ; SPS for it; with MBASE FF the stack is at FFF7xx
        .equ    STACK_TOP,  0xFFFFFF     ; SPL grows down from here

        .equ    IVT,        0x000100

        .equ    CTRL_C,     0x03
        .equ    BS,         0x08
        .equ    LF,         0x0A
        .equ    CR,         0x0D
        .equ    DEL,        0x7F

; --- reset ----------------------------------------------------------------
; The CPU leaves reset in Z80 mode at 000000. JP.LIL switches to ADL mode
; for good. A trap (illegal instruction) also lands here, possibly in ADL
; mode; these bytes mean the same in both modes, so it restarts cleanly.
        .assume ADL=0
reset:
        di
        jp.lil  boot
        .assume ADL=1

; RST 08-30 slide over the NOPs to here: code that ran wild starts again.
        .org    0x38, 0x00
        di
        jp.lil  boot

; Nothing raises NMI; return at once should a host do so.
        .org    0x66, 0x00
        retn

; --- interrupt vectors ------------------------------------------------------
; An on-chip source with vector v takes the 2-byte entry at {00, I, v} and
; starts the handler at {00, entry} in ADL mode.
        .org    IVT, 0xFF
ivt:
        .rept   5                       ; 00-08 (08: flash controller)
        .dw     isr_spurious
        .endr
        .dw     isr_tmr0                ; 0A: timer 0
        .rept   6                       ; 0C-14: timers 1-5, 16 unused
        .dw     isr_spurious
        .endr
        .dw     isr_uart0               ; 18
        .dw     isr_uart1               ; 1A
        .rept   (0x100 - 0x1C) / 2      ; 1C-FE: SPI, GPIO pins, unused
        .dw     isr_spurious
        .endr
        .if     . - ivt - 0x100
        .error  "the vector table must be exactly 256 bytes"
        .endif

; --- start-up -------------------------------------------------------------
; Both UARTs: 115200 8N1, no FIFO (bytes come one at a time), DTR and RTS
; asserted, receive interrupt on.
        .macro  uart_setup base
        ld      a, LCTL_DLAB
        out0    (\base + UART_LCTL), a
        ld      a, UART_BRG_115200
        out0    (\base + UART_BRG_L), a
        xor     a, a
        out0    (\base + UART_BRG_H), a
        ld      a, LCTL_8N1
        out0    (\base + UART_LCTL), a
        xor     a, a
        out0    (\base + UART_FCTL), a
        ld      a, MCTL_DTR | MCTL_RTS
        out0    (\base + UART_MCTL), a
        ld      a, IER_RIE
        out0    (\base + UART_IER), a
        .endm

boot:
        ld      a, RAM_CTL_EN           ; SRAM at FFE000, as after reset: a
        out0    (RAM_CTL), a            ; restart after a trap may follow code
        ld      a, 0xFF                 ; that moved it
        out0    (RAM_ADDR_U), a
        ld      sp, STACK_TOP
        xor     a, a
        ld      mb, a
        ld      a, IVT >> 8
        ld      i, a
        im      2

        ; SRAM keeps its contents across a restart that is not a reset
        ld      hl, VARS
        ld      de, VARS + 1
        ld      bc, VARS_SIZE - 1
        ld      (hl), 0
        ldir

        ; external RAM 400000-47FFFF on chip select 0, no wait states
        ld      a, 0x40
        out0    (CS0_LBR), a
        ld      a, 0x47
        out0    (CS0_UBR), a
        ld      a, CS_CTL_EN
        out0    (CS0_CTL), a

        uart_setup UART0_RBR
        uart_setup UART1_RBR

        ; 100 Hz: 20 MHz / 256 / 781 = 100.03 Hz
        ld      a, 781 & 0xFF
        out0    (TMR0_RR_L), a
        ld      a, 781 >> 8
        out0    (TMR0_RR_H), a
        ld      a, TMR_CTL_IRQ | TMR_CTL_DIV256 | TMR_CTL_RLD | TMR_CTL_EN
        out0    (TMR0_CTL), a

        ei
        ld      hl, msg_banner
        call    puts

main_loop:
        ld      hl, msg_prompt
        call    puts
        call    readline
        call    dispatch
        jr      main_loop

; --- interrupt handlers -----------------------------------------------------
isr_tmr0:
        push    af
        push    hl
        ld      hl, ticks
        inc     (hl)
        jr      nz, 1f
        inc     hl
        inc     (hl)
        jr      nz, 1f
        inc     hl
        inc     (hl)
        jr      nz, 1f
        inc     hl
        inc     (hl)
1:      pop     hl
        pop     af
        ei
        reti

isr_uart0:
        push    af
        push    de
        push    hl
        in0     a, (UART0_IIR)          ; clears the recorded source
        call    uart0_drain
        pop     hl
        pop     de
        pop     af
        ei
        reti

isr_uart1:
        push    af
        push    bc
        in0     a, (UART1_IIR)
        call    uart1_drain
        pop     bc
        pop     af
        ei
        reti

isr_spurious:
        ei
        reti

; uart0_drain: moves the bytes waiting in UART0 into rx_buf. A full buffer
; leaves the byte in RBR: the far end sends nothing more until RBR has been
; read, so input waits there instead of being lost, and the main program
; picks it up through poll_uarts once it has made room.
; Call with interrupts disabled. Clobbers A, D, HL.
uart0_drain:
        ld      a, (rx_tail)
        ld      d, a
        ld      a, (rx_head)
        inc     a
        cp      a, d
        ret     z                       ; full
        in0     a, (UART0_LSR)
        and     a, LSR_DR
        ret     z
        in0     d, (UART0_RBR)
        ld      hl, rx_buf
        ld      a, (rx_head)
        ld      l, a
        ld      (hl), d
        inc     a
        ld      (rx_head), a
        jr      uart0_drain

; uart1_drain: echoes every byte waiting in UART1, unless the uart1 command
; is taking them. When nobody takes the echo for 256 polls of THRE, the byte
; is dropped rather than hanging the console. Call with interrupts
; disabled. Clobbers A, B.
uart1_drain:
        ld      a, (u1_capture)
        or      a, a
        ret     nz
        in0     a, (UART1_LSR)
        and     a, LSR_DR
        ret     z
        ld      b, 0
1:      in0     a, (UART1_LSR)
        and     a, LSR_THRE
        jr      nz, 2f
        djnz    1b
        in0     a, (UART1_RBR)          ; nobody takes the echo: drop the byte
        jr      uart1_drain
2:      in0     a, (UART1_RBR)
        out0    (UART1_THR), a
        jr      uart1_drain

; poll_uarts: does the handlers' work from the main program. A request that
; arrives while another interrupt is being passed to the CPU can be lost;
; without this, the console would wait for that byte to be read forever.
; Call with interrupts disabled. Preserves all but AF.
poll_uarts:
        push    bc
        push    de
        push    hl
        call    uart0_drain
        call    uart1_drain
        pop     hl
        pop     de
        pop     bc
        ret

        .include "console.inc"
        .include "parse.inc"
        .include "commands.inc"
        .include "flashcmd.inc"

msg_banner:
        .asciz  "\r\neZ80 monitor\r\ntype help for the commands\r\n"
msg_prompt:
        .asciz  "> "
