; Control transfers between ADL and Z80 mode, with and without MADL.
; Every case starts at its own .org, sets up both stacks and ends in HALT.
; SPL starts at 0x020000, SPS at 0x8000 (MBASE 0).

        .assume ADL=1
        .org    0x0008          ; RST.L target from Z80 mode: runs in ADL mode
        ret.l
        .org    0x0010          ; RST.S target from ADL mode: runs in Z80 mode
        .assume ADL=0
        ret.l
        .assume ADL=1
        .org    0x0018          ; RST with MADL=1 from ADL mode
        ret.l
        .org    0x0020          ; RST with MADL=1 from Z80 mode
        .assume ADL=0
        ret.l
        .assume ADL=1
        .org    0x0028          ; plain RST from ADL mode
        ret

; ---- 0x1000: plain CALL/RET in ADL mode -------------------------------
        .org    0x1000
        ld      sp, 0x020000    ; 1000
        call    sub_a           ; 1004, returns to 1008
        halt                    ; 1008
sub_a:  ld      a, 0x11
        ret

; ---- 0x1100: CALL.IS from ADL to Z80 code, RET.L back -----------------
        .org    0x1100
        ld      sp, 0x020000    ; 1100
        ld.sis  sp, 0x8000      ; 1104
        call.is z80_b           ; 1108, returns to 110C
        halt                    ; 110C
        .assume ADL=0
z80_b:  ld      hl, 0x2222      ; 3 bytes: only right in Z80 mode
        ld      a, 0x22
        ret.l
        .assume ADL=1

; ---- 0x1200: CALL.IL from Z80 to ADL code, RET.L back -----------------
        .org    0x1200
        .assume ADL=0
        ld.lil  sp, 0x020000    ; 1200
        ld      sp, 0x8000      ; 1205
        call.il adl_c           ; 1208, returns to 120D
        halt                    ; 120D
        .assume ADL=1
adl_c:  ld      hl, 0x333333    ; 4 bytes: only right in ADL mode
        ld      a, 0x33
        ret.l

; ---- 0x1300: RST.L from Z80 mode ---------------------------------------
        .org    0x1300
        .assume ADL=0
        ld.lil  sp, 0x020000    ; 1300
        ld      sp, 0x8000      ; 1305
        rst.l   0x08            ; 1308, returns to 130A
        halt                    ; 130A
        .assume ADL=1

; ---- 0x1400: RST.S from ADL mode ---------------------------------------
        .org    0x1400
        ld      sp, 0x020000    ; 1400
        ld.sis  sp, 0x8000      ; 1404
        rst.s   0x10            ; 1408, returns to 140A
        halt                    ; 140A

; ---- 0x1500: RST with MADL=1 in ADL mode -------------------------------
        .org    0x1500
        ld      sp, 0x020000    ; 1500
        ld.sis  sp, 0x8000      ; 1504
        stmix                   ; 1508
        rst     0x18            ; 150A, returns to 150B
        rsmix                   ; 150B
        halt                    ; 150D

; ---- 0x1600: RST with MADL=1 in Z80 mode -------------------------------
        .org    0x1600
        .assume ADL=0
        ld.lil  sp, 0x020000    ; 1600
        ld      sp, 0x8000      ; 1605
        stmix                   ; 1608
        rst     0x20            ; 160A, returns to 160B
        rsmix                   ; 160B
        halt                    ; 160D
        .assume ADL=1

; ---- 0x1700: plain RST in ADL mode -------------------------------------
        .org    0x1700
        ld      sp, 0x020000    ; 1700
        rst     0x28            ; 1704, returns to 1705
        halt                    ; 1705

; ---- 0x1800: JP.SIS / JP.LIL and JP (HL) with suffixes ---------------
        .org    0x1800
        jp.sis  z80_j           ; 1800: to Z80 mode
        .assume ADL=0
z80_j:  ld      hl, adl_j       ; Z80 mode: 3 bytes
        jp.l    (hl)            ; 49 E9: to ADL mode at HL
        .assume ADL=1
adl_j:  ld      a, 0x44
        halt

; ---- 0x1900: CALL.IS from Z80 mode (mode byte on SPL, stays Z80) -------
        .org    0x1900
        .assume ADL=0
        ld.lil  sp, 0x020000    ; 1900
        ld      sp, 0x8000      ; 1905
        call.is z80_k           ; 1908, returns to 190C
        halt                    ; 190C
z80_k:  ld      a, 0x55
        ret.l
        .assume ADL=1

; ---- 0x1A00: conditional CALL.IL not taken keeps the mode --------------
        .org    0x1A00
        .assume ADL=0
        xor     a, a            ; Z set
        call.il nz, 0x123456    ; not taken
        ld      a, 0x66
        halt
        .assume ADL=1
