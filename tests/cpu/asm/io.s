; I/O address forming. The test records every bus access and answers I/O
; reads with the low byte of the port address plus 1.

        .assume ADL=1

; ---- 0x1000: single transfers --------------------------------------------
        .org    0x1000
        ld      a, 0x12
        in      a, (0x34)       ; port 1234
        ld      a, 0x56
        out     (0x78), a       ; port 5678 <- 56
        ld      bc, 0x00AB80
        in      d, (bc)         ; port AB80
        out     (bc), d         ; port AB80 <- 81
        in0     e, (0x9A)       ; port 009A
        out0    (0x9B), e       ; port 009B <- 9B
        ld      c, 0x85
        tstio   0x06            ; reads port 0085 (86 AND 06 = 06)
        halt

; ---- 0x1100: *M block forms use {00, C} and step C ----------------------
        .org    0x1100
        ld      hl, 0x040000
        ld      bc, 0x000290    ; B = 2, C = 90
        otimr                   ; 0090 <- (040000), 0091 <- (040001)
        ld      hl, 0x040010
        ld      bc, 0x0002A0
        inimr                   ; (040010) <- 0x00A0 + 1, (040011) <- 0x00A1 + 1
        halt

; ---- 0x1200: Z80 block forms use {B, C} -----------------------------------
        .org    0x1200
        ld      hl, 0x040000
        ld      bc, 0x000210    ; B = 2, C = 10
        otir                    ; OUTI puts the decremented B on the bus: 0110, 0010
        ld      hl, 0x040020
        ld      bc, 0x000220
        inir                    ; INI uses B before the decrement: 0220, 0120
        halt

; ---- 0x1300: *RX and *2 forms ----------------------------------------------
        .org    0x1300
        ld      hl, 0x040000
        ld      de, 0x001234
        ld      bc, 0x000002
        otirx                   ; DE fixed: 1234, 1234
        ld      hl, 0x040000
        ld      bc, 0x000350    ; B = 3, C = 50
        outi2                   ; port 0250 (B decremented), then C = 51
        ini2                    ; port 0251, then C = 52, B = 1
        halt
