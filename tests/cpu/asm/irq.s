; Traps, interrupts, EI delay, HALT and NMI. The test drives the requests.

        .assume ADL=1
        .org    0x0000          ; trap and RST 0 (same byte in both modes)
        halt
        .org    0x0038          ; IM 1 / IM 0 RST 38 handler (ADL)
        ld      a, 0x38
        halt
        .org    0x0066          ; NMI handler (ADL, MADL = 0)
        ld      a, 0x66
        retn

; On-chip vector table at {00, I[7:0] = 02, vector}: 2-byte entries.
        .org    0x020A          ; vector 0A
        .dw     0x3000
        .org    0x020C          ; vector 0C
        .dw     0x3100
        .org    0x0218          ; vector 18
        .dw     0x3200
        .org    0x021A          ; vector 1A
        .dw     0x3000

; ---- 0x1000: trap in ADL mode ------------------------------------------
        .org    0x1000
        nop
        .db     0xED, 0x70      ; IN F,(C) does not exist on the eZ80
        halt

; ---- 0x1080: trap in Z80 mode with MADL=1, on a suffixed instruction --
        .org    0x1080
        .assume ADL=0
        stmix
        .db     0x52, 0xDD, 0x40 ; .SIL + DD 40: no index form
        halt
        .assume ADL=1

; ---- 0x1100: on-chip vector in ADL mode ---------------------------------
        .org    0x1100
        ld      a, 0x02
        ld      i, a
        im      2
        ei
        halt                    ; 1107: the request arrives here
        halt                    ; 1108: back from the handler

; ---- 0x1200: on-chip vector in Z80 mode ---------------------------------
        .org    0x1200
        .assume ADL=0
        ld      a, 0x02
        ld      i, a
        im      1               ; on-chip vectors ignore IM
        ei
        halt                    ; 1207
        halt                    ; 1208
        .assume ADL=1

; ---- 0x1300: on-chip vector in Z80 mode with MADL=1 ----------------------
        .org    0x1300
        .assume ADL=0
        ld      a, 0x02
        ld      i, a
        stmix
        ei
        halt                    ; 1307
        halt                    ; 1308
        .assume ADL=1

; ---- 0x1400: EI delay ------------------------------------------------------
        .org    0x1400
        ld      a, 0x02
        ld      i, a
        ei                      ; 1404
        ld      a, 0x01         ; 1405: still runs before the interrupt
        ld      a, 0x02         ; 1407: the pushed return address
        halt

; ---- 0x1500: HALT with interrupts disabled, NMI wakes it -----------------
        .org    0x1500
        di
        halt                    ; 1501
        ld      a, 0x42         ; 1502
        halt

; ---- 0x1600: external IM 1 / IM 0 ----------------------------------------
        .org    0x1600
        ei
        halt

; ---- 0x1700: external IM 2 in ADL mode: table at {I[15:0], D} ------------
        .org    0x1700
        ld      hl, 0x000050
        ld      i, hl
        im      2
        ei
        halt

; ---- 0x1800: LDIR is interruptible between iterations --------------------
        .org    0x1800
        ld      a, 0x02
        ld      i, a
        ld      hl, 0x040000
        ld      de, 0x040100
        ld      bc, 0x000004
        ei
        ldir                    ; 1811
        halt                    ; 1813

; ---- 0x2000: cells that trap and cells that do not --------------------------
; One instruction every 16 bytes, run in ADL mode, each followed by HALT.
        .org    0x2000
        .db     0xED, 0x70, 0x76        ; 2000 IN F,(C)
        .org    0x2010
        .db     0xED, 0x71, 0x76        ; 2010 OUT (C),0
        .org    0x2020
        .db     0xED, 0x4E, 0x76        ; 2020 IM mirror
        .org    0x2030
        .db     0xED, 0xA5, 0x76        ; 2030 between block ops
        .org    0x2040
        .db     0xCB, 0x30, 0x76        ; 2040 SLL B
        .org    0x2050
        .db     0xCB, 0x36, 0x76        ; 2050 SLL (HL)
        .org    0x2060
        .db     0xDD, 0x40, 0x76        ; 2060 DD + LD B,B
        .org    0x2070
        .db     0xFD, 0x00, 0x76        ; 2070 FD + NOP
        .org    0x2080
        .db     0xDD, 0xCB, 0x01, 0x00, 0x76 ; 2080 RLC (IX+1),B
        .org    0x2090
        .db     0xFD, 0xCB, 0x01, 0x36, 0x76 ; 2090 SLL (IY+1)
        .org    0x20A0
        .db     0xDD, 0xDD, 0x76        ; 20A0 prefix chain
        .org    0x20B0
        .db     0x40, 0x49, 0x76        ; 20B0 two suffixes
        .org    0x20C0
        .db     0xED, 0x77, 0x76        ; 20C0 LD I,I mirror
        .org    0x20D0
        .db     0x40, 0x00, 0x76        ; 20D0 .SIS NOP: legal
        .org    0x20E0
        .db     0xDD, 0x7E, 0x00, 0x76  ; 20E0 LD A,(IX+0): legal
        .org    0x20F0
        .db     0xCB, 0x38, 0x76        ; 20F0 SRL B: legal
        .org    0x2100
        .db     0xDD, 0xCB, 0x01, 0x3E, 0x76 ; 2100 SRL (IX+1): legal
        .org    0x2110
        .db     0xED, 0x6E, 0x76        ; 2110 LD A,MB: legal
        .org    0x2120
        slp                             ; 2120: sleeps like HALT
        halt

; ---- handlers ---------------------------------------------------------------
        .org    0x3000          ; ADL, MADL = 0
        ld      a, 0x77
        ei
        reti
        .org    0x3100          ; Z80 mode, MADL = 0
        .assume ADL=0
        ld      a, 0x78
        ei
        reti
        .assume ADL=1
        .org    0x3200          ; entered in ADL mode because MADL = 1
        ld      a, 0x79
        ei
        reti.l
        .org    0x3300
        ld      a, 0x33
        halt


; IM 2 table entry for the external request of 0x1700 (D = 10)
        .org    0x5010
        .d24    0x003300
