; linkpair.s -- two boards wired UART1 to UART1: each sends 64 KB to the
; other and checksums what it receives, at once, both ways.
;
; Assembled twice: linkpair_a.bin (as is) waits for the first byte from
; its peer before it sends, so that nothing goes out before anyone can
; listen; linkpair_b.bin (--defsym SPEAKS_FIRST=1) sends from the start.
; Under ez80run, run A on the listening side:
;
;   ez80run --uart1 tcp:5000 linkpair_a.bin &
;   ez80run --uart1 tcp:127.0.0.1:5000 linkpair_b.bin
;
; Each side's bytes come from a 16-bit Galois LFSR of its own seed; a side
; knows its peer's seed, so it knows the checksum of what it should
; receive. The checksum: s1 = sum of the bytes, s2 = sum of the successive
; s1, both 24 bits, so a byte lost, doubled or moved changes it. UART1 is
; polled, without interrupts or FIFO: the receive side takes a byte
; whenever one is there, the transmit side sends whenever THR is free.
;
; When both streams are through, each side sends ACK and waits for the
; peer's: the peer sends it only once it has every byte, so a side that
; ends has no data left in flight. The result goes to UART0, and the run
; ends through the host control port with status 0 when the checksums
; match and 1 when they do not (other hosts: HALT with interrupts off).

        .include "ez80io.inc"

        .equ    COUNT,      0x10000     ; bytes each way
        .equ    ACK,        0x06
        .ifdef  SPEAKS_FIRST
        .equ    SEED,       0x1D0F
        .equ    PEER_SEED,  0xACE1
        .else
        .equ    SEED,       0xACE1
        .equ    PEER_SEED,  0x1D0F
        .endif
        .equ    LFSR_TAPS,  0xB4        ; x^16 + x^14 + x^13 + x^11 + 1, high byte

; Variables in the internal SRAM, 3 bytes each.
        .equ    VARS,       0xFFE000
        .equ    tx_x,       VARS + 0x00 ; generator state, sending
        .equ    peer_x,     VARS + 0x03 ; generator state, the peer's stream
        .equ    tx_sum,     VARS + 0x06 ; s1, then s2 at +3: what was sent
        .equ    rx_sum,     VARS + 0x0C ; what was received
        .equ    want_sum,   VARS + 0x12 ; what the peer sends
        .equ    tx_left,    VARS + 0x18
        .equ    rx_left,    VARS + 0x1B
        .equ    heard,      VARS + 0x1E ; 1 once sending may start
        .equ    VARS_SIZE,  0x20

        .assume ADL=0
        di
        jp.lil  main
        .assume ADL=1

main:
        ld      sp, 0xFFFFFF
        ld      hl, VARS
        ld      de, VARS + 1
        ld      bc, VARS_SIZE - 1
        ld      (hl), 0
        ldir
        ld      a, LCTL_8N1             ; both UARTs 8N1, polled
        out0    (UART0_LCTL), a
        out0    (UART1_LCTL), a
        xor     a, a
        out0    (UART1_IER), a
        out0    (UART1_FCTL), a

        ld      hl, msg_hello
        call    puts

        ; The checksum of the peer's stream, before anything is on the line.
        ld      hl, PEER_SEED
        ld      (peer_x), hl
        ld      hl, COUNT
1:      push    hl
        ld      iy, peer_x
        call    next_byte
        ld      ix, want_sum
        call    add_sum
        pop     hl
        dec     hl
        call    hl_zero
        jr      nz, 1b

        ld      hl, SEED
        ld      (tx_x), hl
        ld      hl, COUNT
        ld      (tx_left), hl
        ld      (rx_left), hl
        .ifdef  SPEAKS_FIRST
        ld      a, 1
        ld      (heard), a
        .endif

exchange:
        ld      hl, (rx_left)           ; receive, until the stream is in:
        call    hl_zero                 ; a byte after it is the peer's ACK
        jr      z, 2f
        in0     a, (UART1_LSR)
        and     a, LSR_DR
        jr      z, 2f
        dec     hl
        ld      (rx_left), hl
        in0     a, (UART1_RBR)
        ld      ix, rx_sum
        call    add_sum
        ld      a, 1
        ld      (heard), a
2:      ld      a, (heard)              ; transmit
        or      a, a
        jr      z, 3f
        ld      hl, (tx_left)
        call    hl_zero
        jr      z, 3f
        in0     a, (UART1_LSR)
        and     a, LSR_THRE
        jr      z, 3f
        dec     hl
        ld      (tx_left), hl
        ld      iy, tx_x
        call    next_byte
        out0    (UART1_THR), a
        ld      ix, tx_sum
        call    add_sum
3:      ld      hl, (rx_left)
        call    hl_zero
        jr      nz, exchange
        ld      hl, (tx_left)
        call    hl_zero
        jr      nz, exchange

        ld      a, ACK
        call    uart1_put
4:      in0     a, (UART1_LSR)
        and     a, LSR_DR
        jr      z, 4b
        in0     a, (UART1_RBR)
        cp      a, ACK
        ld      hl, msg_no_ack
        jr      nz, fail

        ld      hl, msg_sent
        call    puts
        ld      ix, tx_sum
        call    put_sum
        ld      hl, msg_received
        call    puts
        ld      ix, rx_sum
        call    put_sum
        ld      hl, (rx_sum)            ; compare s1, then s2
        ld      de, (want_sum)
        or      a, a
        sbc     hl, de
        jr      nz, 5f
        ld      hl, (rx_sum + 3)
        ld      de, (want_sum + 3)
        or      a, a
        sbc     hl, de
        jr      nz, 5f
        ld      hl, msg_ok
        call    puts
        ld      c, 0
        jr      stop
5:      ld      hl, msg_expected
        call    puts
        ld      ix, want_sum
        call    put_sum
        ld      hl, msg_crlf
fail:   call    puts
        ld      c, 1
stop:   in0     a, (HOST_EXIT)
        cp      a, HOST_PRESENT
        jr      nz, 6f
        out0    (HOST_EXIT), c
6:      di
        halt

; next_byte: steps the generator whose state IY points at; A = the new
; low byte. Clobbers HL.
next_byte:
        ld      hl, (iy + 0)
        srl     h
        rr      l
        jr      nc, 1f
        ld      a, h
        xor     a, LFSR_TAPS
        ld      h, a
1:      ld      (iy + 0), hl
        ld      a, l
        ret

; add_sum: adds byte A to the checksum at IX. Clobbers DE, HL.
add_sum:
        ld      hl, (ix + 0)
        ld      de, 0
        ld      e, a
        add     hl, de
        ld      (ix + 0), hl
        ex      de, hl
        ld      hl, (ix + 3)
        add     hl, de
        ld      (ix + 3), hl
        ret

; hl_zero: Z when HL (24 bits) is 0. Preserves HL.
hl_zero:
        push    de
        ld      de, 0
        or      a, a
        sbc     hl, de
        pop     de
        ret

uart1_put:
        push    af
1:      in0     a, (UART1_LSR)
        and     a, LSR_THRE
        jr      z, 1b
        pop     af
        out0    (UART1_THR), a
        ret

putc:
        push    af
1:      in0     a, (UART0_LSR)
        and     a, LSR_THRE
        jr      z, 1b
        pop     af
        out0    (UART0_THR), a
        ret

; puts: the NUL-terminated string at HL.
puts:
        ld      a, (hl)
        inc     hl
        or      a, a
        ret     z
        call    putc
        jr      puts

puthex8:
        push    af
        rrca
        rrca
        rrca
        rrca
        call    1f
        pop     af
1:      and     a, 0x0F
        cp      a, 10
        jr      c, 2f
        add     a, 'A' - '0' - 10
2:      add     a, '0'
        jr      putc

; put_sum: the checksum at IX as s2:s1, 24 bits each.
put_sum:
        ld      a, (ix + 5)
        call    puthex8
        ld      a, (ix + 4)
        call    puthex8
        ld      a, (ix + 3)
        call    puthex8
        ld      a, ':'
        call    putc
        ld      a, (ix + 2)
        call    puthex8
        ld      a, (ix + 1)
        call    puthex8
        ld      a, (ix + 0)
        jr      puthex8

msg_hello:
        .ifdef  SPEAKS_FIRST
        .ascii  "linkpair B: sending"
        .else
        .ascii  "linkpair A: waiting for the peer, then sending"
        .endif
        .asciz  " 64 KB on UART1 while receiving 64 KB\r\n"
msg_sent:
        .asciz  "sent 64 KB, checksum "
msg_received:
        .asciz  "\r\nreceived 64 KB, checksum "
msg_ok:
        .asciz  ": ok\r\n"
msg_expected:
        .asciz  ", expected "
msg_no_ack:
        .asciz  "the peer's ACK did not come: something went wrong on the line\r\n"
msg_crlf:
        .asciz  "\r\n"
