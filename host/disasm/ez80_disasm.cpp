// Table-driven eZ80 disassembler; see ez80_disasm.h for the notation and the
// choices it makes.
#include "ez80_disasm.h"

namespace ez80 {
namespace {

// Templates, one per cell, in objdump's spelling. Placeholders take operand
// bytes in the order they follow the opcode:
//   %n  byte immediate, 0x%02x
//   %w  word immediate, 2 or 3 bytes per the immediate width, 0x%04x
//   %d  index displacement, signed decimal with its sign (+0, -102)
//   %j  relative jump displacement, printed as the absolute target
//   %x  ix or iy (from the DD/FD prefix), %y the other one (no byte)
// The suffix, if any, goes in front of the first space (or at the end).

// Unprefixed page. Null: a suffix or prefix byte, decoded before the table.
// clang-format off
const char *const kMain[256] = {
    /* 00 */ "nop", "ld bc,%w", "ld (bc),a", "inc bc", "inc b", "dec b", "ld b,%n", "rlca",
    /* 08 */ "ex af,af'", "add hl,bc", "ld a,(bc)", "dec bc", "inc c", "dec c", "ld c,%n", "rrca",
    /* 10 */ "djnz %j", "ld de,%w", "ld (de),a", "inc de", "inc d", "dec d", "ld d,%n", "rla",
    /* 18 */ "jr %j", "add hl,de", "ld a,(de)", "dec de", "inc e", "dec e", "ld e,%n", "rra",
    /* 20 */ "jr nz,%j", "ld hl,%w", "ld (%w),hl", "inc hl", "inc h", "dec h", "ld h,%n", "daa",
    /* 28 */ "jr z,%j", "add hl,hl", "ld hl,(%w)", "dec hl", "inc l", "dec l", "ld l,%n", "cpl",
    /* 30 */ "jr nc,%j", "ld sp,%w", "ld (%w),a", "inc sp", "inc (hl)", "dec (hl)", "ld (hl),%n", "scf",
    /* 38 */ "jr c,%j", "add hl,sp", "ld a,(%w)", "dec sp", "inc a", "dec a", "ld a,%n", "ccf",
    /* 40 */ nullptr, "ld b,c", "ld b,d", "ld b,e", "ld b,h", "ld b,l", "ld b,(hl)", "ld b,a",
    /* 48 */ "ld c,b", nullptr, "ld c,d", "ld c,e", "ld c,h", "ld c,l", "ld c,(hl)", "ld c,a",
    /* 50 */ "ld d,b", "ld d,c", nullptr, "ld d,e", "ld d,h", "ld d,l", "ld d,(hl)", "ld d,a",
    /* 58 */ "ld e,b", "ld e,c", "ld e,d", nullptr, "ld e,h", "ld e,l", "ld e,(hl)", "ld e,a",
    /* 60 */ "ld h,b", "ld h,c", "ld h,d", "ld h,e", "ld h,h", "ld h,l", "ld h,(hl)", "ld h,a",
    /* 68 */ "ld l,b", "ld l,c", "ld l,d", "ld l,e", "ld l,h", "ld l,l", "ld l,(hl)", "ld l,a",
    /* 70 */ "ld (hl),b", "ld (hl),c", "ld (hl),d", "ld (hl),e", "ld (hl),h", "ld (hl),l", "halt", "ld (hl),a",
    /* 78 */ "ld a,b", "ld a,c", "ld a,d", "ld a,e", "ld a,h", "ld a,l", "ld a,(hl)", "ld a,a",
    /* 80 */ "add a,b", "add a,c", "add a,d", "add a,e", "add a,h", "add a,l", "add a,(hl)", "add a,a",
    /* 88 */ "adc a,b", "adc a,c", "adc a,d", "adc a,e", "adc a,h", "adc a,l", "adc a,(hl)", "adc a,a",
    /* 90 */ "sub a,b", "sub a,c", "sub a,d", "sub a,e", "sub a,h", "sub a,l", "sub a,(hl)", "sub a,a",
    /* 98 */ "sbc a,b", "sbc a,c", "sbc a,d", "sbc a,e", "sbc a,h", "sbc a,l", "sbc a,(hl)", "sbc a,a",
    /* A0 */ "and a,b", "and a,c", "and a,d", "and a,e", "and a,h", "and a,l", "and a,(hl)", "and a,a",
    /* A8 */ "xor a,b", "xor a,c", "xor a,d", "xor a,e", "xor a,h", "xor a,l", "xor a,(hl)", "xor a,a",
    /* B0 */ "or a,b", "or a,c", "or a,d", "or a,e", "or a,h", "or a,l", "or a,(hl)", "or a,a",
    /* B8 */ "cp a,b", "cp a,c", "cp a,d", "cp a,e", "cp a,h", "cp a,l", "cp a,(hl)", "cp a,a",
    /* C0 */ "ret nz", "pop bc", "jp nz,%w", "jp %w", "call nz,%w", "push bc", "add a,%n", "rst 0x00",
    /* C8 */ "ret z", "ret", "jp z,%w", nullptr, "call z,%w", "call %w", "adc a,%n", "rst 0x08",
    /* D0 */ "ret nc", "pop de", "jp nc,%w", "out (%n),a", "call nc,%w", "push de", "sub a,%n", "rst 0x10",
    /* D8 */ "ret c", "exx", "jp c,%w", "in a,(%n)", "call c,%w", nullptr, "sbc a,%n", "rst 0x18",
    /* E0 */ "ret po", "pop hl", "jp po,%w", "ex (sp),hl", "call po,%w", "push hl", "and a,%n", "rst 0x20",
    /* E8 */ "ret pe", "jp (hl)", "jp pe,%w", "ex de,hl", "call pe,%w", nullptr, "xor a,%n", "rst 0x28",
    /* F0 */ "ret p", "pop af", "jp p,%w", "di", "call p,%w", "push af", "or a,%n", "rst 0x30",
    /* F8 */ "ret m", "ld sp,hl", "jp m,%w", "ei", "call m,%w", nullptr, "cp a,%n", "rst 0x38",
};
// clang-format on
// DD page, shared with FD: %x is the prefix's index register, %y the other
// one. Null: undefined cell.
// clang-format off
const char *const kIndex[256] = {
    /* 00 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "ld bc,(%x%d)",
    /* 08 */ nullptr, "add %x,bc", nullptr, nullptr, nullptr, nullptr, nullptr, "ld (%x%d),bc",
    /* 10 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "ld de,(%x%d)",
    /* 18 */ nullptr, "add %x,de", nullptr, nullptr, nullptr, nullptr, nullptr, "ld (%x%d),de",
    /* 20 */ nullptr, "ld %x,%w", "ld (%w),%x", "inc %x", "inc %xh", "dec %xh", "ld %xh,%n", "ld hl,(%x%d)",
    /* 28 */ nullptr, "add %x,%x", "ld %x,(%w)", "dec %x", "inc %xl", "dec %xl", "ld %xl,%n", "ld (%x%d),hl",
    /* 30 */ nullptr, "ld %y,(%x%d)", nullptr, nullptr, "inc (%x%d)", "dec (%x%d)", "ld (%x%d),%n", "ld %x,(%x%d)",
    /* 38 */ nullptr, "add %x,sp", nullptr, nullptr, nullptr, nullptr, "ld (%x%d),%y", "ld (%x%d),%x",
    /* 40 */ nullptr, nullptr, nullptr, nullptr, "ld b,%xh", "ld b,%xl", "ld b,(%x%d)", nullptr,
    /* 48 */ nullptr, nullptr, nullptr, nullptr, "ld c,%xh", "ld c,%xl", "ld c,(%x%d)", nullptr,
    /* 50 */ nullptr, nullptr, nullptr, nullptr, "ld d,%xh", "ld d,%xl", "ld d,(%x%d)", nullptr,
    /* 58 */ nullptr, nullptr, nullptr, nullptr, "ld e,%xh", "ld e,%xl", "ld e,(%x%d)", nullptr,
    /* 60 */ "ld %xh,b", "ld %xh,c", "ld %xh,d", "ld %xh,e", "ld %xh,%xh", "ld %xh,%xl", "ld h,(%x%d)", "ld %xh,a",
    /* 68 */ "ld %xl,b", "ld %xl,c", "ld %xl,d", "ld %xl,e", "ld %xl,%xh", "ld %xl,%xl", "ld l,(%x%d)", "ld %xl,a",
    /* 70 */ "ld (%x%d),b", "ld (%x%d),c", "ld (%x%d),d", "ld (%x%d),e", "ld (%x%d),h", "ld (%x%d),l", nullptr, "ld (%x%d),a",
    /* 78 */ nullptr, nullptr, nullptr, nullptr, "ld a,%xh", "ld a,%xl", "ld a,(%x%d)", nullptr,
    /* 80 */ nullptr, nullptr, nullptr, nullptr, "add a,%xh", "add a,%xl", "add a,(%x%d)", nullptr,
    /* 88 */ nullptr, nullptr, nullptr, nullptr, "adc a,%xh", "adc a,%xl", "adc a,(%x%d)", nullptr,
    /* 90 */ nullptr, nullptr, nullptr, nullptr, "sub a,%xh", "sub a,%xl", "sub a,(%x%d)", nullptr,
    /* 98 */ nullptr, nullptr, nullptr, nullptr, "sbc a,%xh", "sbc a,%xl", "sbc a,(%x%d)", nullptr,
    /* A0 */ nullptr, nullptr, nullptr, nullptr, "and a,%xh", "and a,%xl", "and a,(%x%d)", nullptr,
    /* A8 */ nullptr, nullptr, nullptr, nullptr, "xor a,%xh", "xor a,%xl", "xor a,(%x%d)", nullptr,
    /* B0 */ nullptr, nullptr, nullptr, nullptr, "or a,%xh", "or a,%xl", "or a,(%x%d)", nullptr,
    /* B8 */ nullptr, nullptr, nullptr, nullptr, "cp a,%xh", "cp a,%xl", "cp a,(%x%d)", nullptr,
    /* C0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* C8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* D0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* D8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* E0 */ nullptr, "pop %x", nullptr, "ex (sp),%x", nullptr, "push %x", nullptr, nullptr,
    /* E8 */ nullptr, "jp (%x)", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* F0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* F8 */ nullptr, "ld sp,%x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on
// ED page. Null: undefined cell.
// clang-format off
const char *const kEd[256] = {
    /* 00 */ "in0 b,(%n)", "out0 (%n),b", "lea bc,ix%d", "lea bc,iy%d", "tst a,b", nullptr, nullptr, "ld bc,(hl)",
    /* 08 */ "in0 c,(%n)", "out0 (%n),c", nullptr, nullptr, "tst a,c", nullptr, nullptr, "ld (hl),bc",
    /* 10 */ "in0 d,(%n)", "out0 (%n),d", "lea de,ix%d", "lea de,iy%d", "tst a,d", nullptr, nullptr, "ld de,(hl)",
    /* 18 */ "in0 e,(%n)", "out0 (%n),e", nullptr, nullptr, "tst a,e", nullptr, nullptr, "ld (hl),de",
    /* 20 */ "in0 h,(%n)", "out0 (%n),h", "lea hl,ix%d", "lea hl,iy%d", "tst a,h", nullptr, nullptr, "ld hl,(hl)",
    /* 28 */ "in0 l,(%n)", "out0 (%n),l", nullptr, nullptr, "tst a,l", nullptr, nullptr, "ld (hl),hl",
    /* 30 */ nullptr, "ld iy,(hl)", "lea ix,ix%d", "lea iy,iy%d", "tst a,(hl)", nullptr, nullptr, "ld ix,(hl)",
    /* 38 */ "in0 a,(%n)", "out0 (%n),a", nullptr, nullptr, "tst a,a", nullptr, "ld (hl),iy", "ld (hl),ix",
    /* 40 */ "in b,(bc)", "out (bc),b", "sbc hl,bc", "ld (%w),bc", "neg", "retn", "im 0", "ld i,a",
    /* 48 */ "in c,(bc)", "out (bc),c", "adc hl,bc", "ld bc,(%w)", "mlt bc", "reti", nullptr, "ld r,a",
    /* 50 */ "in d,(bc)", "out (bc),d", "sbc hl,de", "ld (%w),de", "lea ix,iy%d", "lea iy,ix%d", "im 1", "ld a,i",
    /* 58 */ "in e,(bc)", "out (bc),e", "adc hl,de", "ld de,(%w)", "mlt de", nullptr, "im 2", "ld a,r",
    /* 60 */ "in h,(bc)", "out (bc),h", "sbc hl,hl", "ld (%w),hl", "tst a,%n", "pea ix%d", "pea iy%d", "rrd",
    /* 68 */ "in l,(bc)", "out (bc),l", "adc hl,hl", "ld hl,(%w)", "mlt hl", "ld mb,a", "ld a,mb", "rld",
    /* 70 */ nullptr, nullptr, "sbc hl,sp", "ld (%w),sp", "tstio %n", nullptr, "slp", nullptr,
    /* 78 */ "in a,(bc)", "out (bc),a", "adc hl,sp", "ld sp,(%w)", "mlt sp", "stmix", "rsmix", nullptr,
    /* 80 */ nullptr, nullptr, "inim", "otim", "ini2", nullptr, nullptr, nullptr,
    /* 88 */ nullptr, nullptr, "indm", "otdm", "ind2", nullptr, nullptr, nullptr,
    /* 90 */ nullptr, nullptr, "inimr", "otimr", "ini2r", nullptr, nullptr, nullptr,
    /* 98 */ nullptr, nullptr, "indmr", "otdmr", "ind2r", nullptr, nullptr, nullptr,
    /* A0 */ "ldi", "cpi", "ini", "outi", "outi2", nullptr, nullptr, nullptr,
    /* A8 */ "ldd", "cpd", "ind", "outd", "outd2", nullptr, nullptr, nullptr,
    /* B0 */ "ldir", "cpir", "inir", "otir", "oti2r", nullptr, nullptr, nullptr,
    /* B8 */ "lddr", "cpdr", "indr", "otdr", "otd2r", nullptr, nullptr, nullptr,
    /* C0 */ nullptr, nullptr, "inirx", "otirx", nullptr, nullptr, nullptr, "ld i,hl",
    /* C8 */ nullptr, nullptr, "indrx", "otdrx", nullptr, nullptr, nullptr, nullptr,
    /* D0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "ld hl,i",
    /* D8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* E0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* E8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* F0 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* F8 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// clang-format on

// CB page by fields: rotate/shift (op < 40) or bit/res/set, bit or rotation
// y = op[5:3], register z = op[2:0]. Rotation 6 (SLI) is undefined and caught
// before the text is written.
const char *const kRot[8] = {"rlc", "rrc", "rl", "rr", "sla", "sra", nullptr, "srl"};
// Indexed by the CB opcode's top two bits, so group 0 (the rotations and shifts) is never looked
// up here: cb_text takes kRot for that group.
const char *const kBitOp[4] = {nullptr, "bit", "res", "set"};
// Ordered by the z field, op[2:0]: for example, z = 7 is register a.
const char *const kReg[8] = {"b", "c", "d", "e", "h", "l", "(hl)", "a"};

// Suffix bytes 40/49/52/5B: bit 0 of the index is .L, bit 1 is .IL.
const char *const kSuffix[4] = {".sis", ".lis", ".sil", ".lil"};

int suffix_index(uint8_t b) {
    switch (b) {
    case 0x40: return 0;
    case 0x49: return 1;
    case 0x52: return 2;
    case 0x5B: return 3;
    default: return -1;
    }
}

// Bounded writer: drops what does not fit and leaves room for the NUL.
struct Out {
    // Next position to write; it only advances while it is below end.
    char *p;
    // Last byte of the caller's buffer, kept free for the NUL that finish() stores at p; with a
    // zero-sized buffer it equals the start, so nothing is written.
    char *end;

    // Characters past end are dropped without any error, so long text is cut short, never overrun.
    void put(char c) {
        if (p < end) *p++ = c;
    }
    void puts(const char *s) {
        while (*s) put(*s++);
    }
    // Prints at least min_digits hex digits and adds digits while higher nibbles are nonzero, up
    // to 8. For example, v = 0x1234 with min_digits 2: n grows 2 → 3 → 4 and stops when v >> 16 is
    // 0, giving "0x1234"; v = 5 gives "0x05".
    void hex(uint32_t v, int min_digits) {
        static const char digits[] = "0123456789abcdef";
        int n = min_digits;
        while (n < 8 && (v >> (4 * n)) != 0) ++n;
        put('0');
        put('x');
        while (n-- > 0) put(digits[(v >> (4 * n)) & 0xF]);
    }
    // Signed decimal, always with its sign: byte 0x9A is -102 and prints "-102", byte 0 prints
    // "+0".
    void disp(uint8_t b) {
        int d = static_cast<int8_t>(b);
        put(d < 0 ? '-' : '+');
        // The magnitude is at most 128, so the three digit steps below cover every value.
        unsigned u = d < 0 ? -d : d;
        if (u >= 100) put(static_cast<char>('0' + u / 100));
        if (u >= 10) put(static_cast<char>('0' + u / 10 % 10));
        put(static_cast<char>('0' + u % 10));
    }
    // The fallback text for input that cannot be decoded: every byte in hex, as in "defb 0xdd,
    // 0x00".
    void bytes(const uint8_t *code, size_t n) {
        puts("defb ");
        for (size_t i = 0; i < n; ++i) {
            if (i) puts(", ");
            hex(code[i], 2);
        }
    }
    // Mnemonic of `tpl` up to its first space, then the suffix; returns the
    // rest of the template.
    const char *mnemonic(const char *tpl, int suffix) {
        while (*tpl && *tpl != ' ') put(*tpl++);
        // The suffix goes right after the bare mnemonic, so "ld" with index 3 becomes "ld.lil".
        if (suffix >= 0) puts(kSuffix[suffix]);
        // Points at the first space or at the terminating NUL, so a template with no operands
        // leaves nothing more to print.
        return tpl;
    }
};

// Operand bytes a template consumes.
size_t operand_bytes(const char *tpl, bool il) {
    // %x and %y take no byte, and %w takes 3 bytes in IL width or 2 otherwise. For example, "ld
    // (%x%d),%n" needs 2 bytes and "ld hl,%w" needs 3 when il is true.
    size_t n = 0;
    for (; *tpl; ++tpl) {
        if (*tpl != '%') continue;
        // Reads the letter after '%'; every template in the tables puts a letter there.
        switch (*++tpl) {
        case 'n':
        case 'd':
        case 'j': n += 1; break;
        case 'w': n += il ? 3 : 2; break;
        default: break;
        }
    }
    return n;
}

// Target = address + instruction length + signed displacement. In ADL it wraps at 24 bits;
// otherwise only the low 16 bits move and the upper byte of address is kept. For example, address
// 0x12FFFE, length 2, d = 0x05 gives 0x130005 in ADL and 0x120005 otherwise.
uint32_t relative_target(uint32_t address, size_t length, uint8_t d, bool adl) {
    uint32_t next = address + static_cast<uint32_t>(length) + static_cast<uint32_t>(static_cast<int8_t>(d));
    return adl ? next & 0xFFFFFF : (address & 0xFF0000) | (next & 0xFFFF);
}

// CB-page text: `op` is the CB opcode, `operand` writes the (hl)/(ix+d)
// operand in place of register 6.
template <typename Operand> void cb_text(Out &out, uint8_t op, int suffix, Operand operand) {
    // group 0 is rotate/shift, 1 bit, 2 res, 3 set. For example, 0x7E gives group 1, y = 7, z = 6:
    // "bit 7,(hl)".
    unsigned group = op >> 6, y = (op >> 3) & 7, z = op & 7;
    // kRot[6] is null; both callers reject the SLI cells before calling this.
    out.mnemonic(group ? kBitOp[group] : kRot[y], suffix);
    out.put(' ');
    // Only bit, res and set take the bit number y as their first operand.
    if (group) {
        out.put(static_cast<char>('0' + y));
        out.put(',');
    }
    if (z == 6)
        operand();
    else
        out.puts(kReg[z]);
}

// Which table a cell came from, so that control_flow reads the opcode in the right meaning.
enum Page { kMainPage, kIndexPage, kEdPage };

// The control transfer of a decoded cell; `arg` points at its operands.
void control_flow(Disasm &r, Page page, uint8_t op, const uint8_t *arg, int suffix, bool il, bool adl,
                  uint32_t address) {
    // Suffix bit 0 is .L: the mode JP (rr) and RST go on in.
    const bool long_half = suffix >= 0 ? (suffix & 1) != 0 : adl;
    // An absolute JP or CALL target: 24 bits when il is true; otherwise the 16-bit operand with
    // the upper byte taken from address. For example, bytes 34 12 at 0x05xxxx give 0x051234,
    // marked as within MBASE.
    const auto absolute = [&](Flow flow, bool conditional) {
        r.flow = flow;
        r.conditional = conditional;
        r.has_target = true;
        // A suffixed instruction's target mode follows its .IL bit; an unsuffixed one stays in the
        // current mode.
        r.target_adl = suffix >= 0 ? il : adl;
        r.target_in_mbase = !il;
        r.target = arg[0] | arg[1] << 8 | (il ? uint32_t(arg[2]) << 16 : address & 0xFF0000);
    };
    // On the ED page only RETN and RETI are transfers; every other cell keeps the default flow set
    // by disassemble.
    if (page == kEdPage) {
        if (op == 0x45 || op == 0x4D) r.flow = Flow::Return;  // RETN, RETI
        return;
    }
    // The same opcode on the main, DD and FD pages; the target is in a register, so has_target
    // stays false.
    if (op == 0xE9) {  // JP (HL), JP (IX), JP (IY)
        r.flow = Flow::Jump;
        r.target_adl = long_half;
        return;
    }
    // The remaining transfers exist only on the main page; on the index page no other cell sets a
    // flow.
    if (page != kMainPage) return;
    // The mask 0xE7 matches 0x20, 0x28, 0x30 and 0x38, the four JR cc forms.
    if (op == 0x10 || op == 0x18 || (op & 0xE7) == 0x20) {  // DJNZ, JR, JR cc
        r.flow = Flow::Jump;
        r.conditional = op != 0x18;
        r.has_target = true;
        r.target_adl = adl;
        r.target_in_mbase = !adl;
        r.target = relative_target(address, r.length, arg[0], adl);
    } else if (op == 0xC3 || (op & 0xC7) == 0xC2) {
        absolute(Flow::Jump, op != 0xC3);
    } else if (op == 0xCD || (op & 0xC7) == 0xC4) {
        absolute(Flow::Call, op != 0xCD);
    } else if (op == 0xC9 || (op & 0xC7) == 0xC0) {
        r.flow = Flow::Return;
        r.conditional = op != 0xC9;
    } else if ((op & 0xC7) == 0xC7) {
        r.flow = Flow::Rst;
        r.has_target = true;
        r.target_adl = long_half;
        r.target_in_mbase = !long_half;
        // For example, "rst 0x28" outside the long half at address 0x05xxxx gives 0x050028.
        r.target = (long_half ? 0 : address & 0xFF0000) | (op & 0x38);
    }
}

}  // namespace

// Decodes one instruction from at most avail bytes into text and returns its length and control
// flow; an undecodable or short input becomes "defb" text with the illegal or truncated result.
Disasm disassemble(const uint8_t *code, size_t avail, bool adl, uint32_t address, char *text, size_t text_size) {
    // One byte of text_size is held back for the NUL; a zero size writes nothing at all.
    Out out{text, text_size ? text + text_size - 1 : text};
    Disasm r{0, false, false};
    size_t pos = 0;
    int suffix = -1;
    const char *tpl = nullptr;
    const char *index = nullptr, *other = nullptr;
    Page page = kMainPage;
    uint8_t cell = 0;     // the opcode within its page
    size_t operands = 0;  // position of the first operand byte

    // p never passes end, so the NUL always lands inside the buffer.
    auto finish = [&]() {
        if (text_size) *out.p = '\0';
        return r;
    };
    // A short instruction reports every available byte as its length.
    auto truncated = [&]() {
        r = Disasm{static_cast<uint8_t>(avail), false, true};
        out.bytes(code, avail);
        return finish();
    };
    // The length covers only the prefix and opcode bytes that picked the undefined cell.
    auto illegal = [&](size_t length) {
        r = Disasm{static_cast<uint8_t>(length), true, false};
        out.bytes(code, length);
        return finish();
    };

    // With no bytes there is nothing to print: the result is truncated with length 0, and the text
    // is empty when text_size allows.
    if (avail == 0) {
        r.truncated = true;
        return finish();
    }
    suffix = suffix_index(code[0]);
    if (suffix >= 0) {
        if (avail < 2) return truncated();
        // Two suffixes in a row: only the first is consumed, printed as ".db" with its name minus
        // the dot (for example "; lis"), so the next call starts at the second.
        if (suffix_index(code[1]) >= 0) {
            r.length = 1;
            out.puts(".db ");
            out.hex(code[0], 2);
            out.puts(" ; ");
            out.puts(kSuffix[suffix] + 1);
            return finish();
        }
        pos = 1;
    }
    // Operand width comes from the suffix's .IL bit, or from the current mode when there is none.
    // For example, .lis gives 2-byte words even in ADL.
    const bool il = suffix >= 0 ? (suffix & 2) != 0 : adl;
    const uint8_t op = code[pos];

    switch (op) {
    case 0xCB: {
        // Needs the suffix byte if any, CB, and the second opcode byte.
        if (avail < pos + 2) return truncated();
        uint8_t op2 = code[pos + 1];
        // 0x30 to 0x37 is SLI, undefined here.
        if (op2 >= 0x30 && op2 <= 0x37) return illegal(pos + 2);
        r.length = static_cast<uint8_t>(pos + 2);
        cb_text(out, op2, suffix, [&] { out.puts("(hl)"); });
        return finish();
    }
    case 0xED:
        if (avail < pos + 2) return truncated();
        cell = code[pos + 1];
        page = kEdPage;
        tpl = kEd[cell];
        if (!tpl) return illegal(pos + 2);
        operands = pos + 2;
        break;
    case 0xDD:
    case 0xFD: {
        if (avail < pos + 2) return truncated();
        index = op == 0xDD ? "ix" : "iy";
        other = op == 0xDD ? "iy" : "ix";
        uint8_t op2 = code[pos + 1];
        // DD/FD CB takes the displacement before its opcode, so it needs four bytes after any
        // suffix.
        if (op2 == 0xCB) {
            if (avail < pos + 4) return truncated();
            uint8_t d = code[pos + 2], op3 = code[pos + 3];
            // Only cells with z = 6 exist in indexed form, and 0x36 is SLI. For example, DD CB 05
            // 46 is "bit 0,(ix+5)".
            if ((op3 & 7) != 6 || op3 == 0x36) return illegal(pos + 4);
            r.length = static_cast<uint8_t>(pos + 4);
            cb_text(out, op3, suffix, [&] {
                out.put('(');
                out.puts(index);
                out.disp(d);
                out.put(')');
            });
            return finish();
        }
        cell = op2;
        page = kIndexPage;
        tpl = kIndex[op2];
        // Only the prefix counts as illegal, so the byte after it is decoded as the next
        // instruction.
        if (!tpl) return illegal(pos + 1);
        operands = pos + 2;
        break;
    }
    // The null kMain cells are the prefixes handled above and the suffix bytes, which suffix_index
    // takes at position 0 and the check above rejects at position 1, so tpl is never null here.
    default:
        cell = op;
        tpl = kMain[op];
        operands = pos + 1;
        break;
    }

    // For example, "ld hl,%w" in ADL needs 1 + 3 = 4 bytes, and with a .sis suffix it needs 2 + 2
    // = 4.
    const size_t length = operands + operand_bytes(tpl, il);
    if (avail < length) return truncated();
    r.length = static_cast<uint8_t>(length);
    // Runs before the text is written because relative targets need r.length.
    control_flow(r, page, cell, code + operands, suffix, il, adl, address);

    const uint8_t *arg = code + operands;
    // The mnemonic with its suffix first, then the rest of the template, with each placeholder
    // taking the next operand bytes in order.
    for (const char *t = out.mnemonic(tpl, suffix); *t; ++t) {
        if (*t != '%') {
            out.put(*t);
            continue;
        }
        switch (*++t) {
        case 'n': out.hex(*arg++, 2); break;
        case 'd': out.disp(*arg++); break;
        // The absolute target, printed with at least four hex digits.
        case 'j': out.hex(relative_target(address, length, *arg++, adl), 4); break;
        case 'x': out.puts(index); break;
        case 'y': out.puts(other); break;
        case 'w': {
            // Operand words are little-endian, with the third byte present only in IL width.
            uint32_t v = arg[0] | arg[1] << 8;
            if (il) v |= static_cast<uint32_t>(arg[2]) << 16;
            arg += il ? 3 : 2;
            out.hex(v, 4);
            break;
        }
        default: break;
        }
    }
    return finish();
}

}  // namespace ez80
