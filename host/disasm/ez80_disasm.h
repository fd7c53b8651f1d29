/*
 * ez80_disasm.h - one-instruction eZ80 disassembler for the reference host's
 * trace output.
 *
 * The text is written in the notation of GNU as for the eZ80, as its objdump
 * prints it (`-m ez80-adl` / `-m ez80-z80`): lower case, one space between
 * mnemonic and operands, no space after commas, the accumulator spelled out
 * in ALU operations (`sub a,b`), hex immediates `0x` with two digits for a
 * byte and at least four for a word (`0x9a`, `0x0012`, `0x123456`), index
 * displacements in signed decimal (`(ix-102)`, `(iy+0)`, `lea bc,ix+5`),
 * relative jumps with their absolute target (`jr nz,0x0123`).
 *
 * Suffixes. The prefix bytes 40/49/52/5B are part of the instruction they
 * precede and are written after its mnemonic: `ld.sis hl,0x1234`,
 * `call.lil 0x012345`, `bit.sil 7,(ix+3)`, `nop.lis`. They set the immediate
 * width (2 bytes for .sis/.lis, 3 for .sil/.lil); without a suffix it is 3 in
 * ADL mode and 2 in Z80 mode. A suffix byte followed by another suffix byte
 * stands alone, as a one-byte `.db 0x40 ; sis` (the eZ80 does not define this
 * pair; the first byte is shown as having no effect, the next line starts
 * with the second). A suffix never makes a cell illegal by itself.
 *
 * Undefined cells. Every cell that the eZ80 does not define (it takes the
 * illegal-instruction trap) is reported with `illegal` set and written as the
 * bytes of the cell, `defb 0xed, 0x70`, suffix byte included
 * (`defb 0x40, 0xdd`). Cell lengths are those objdump uses, also for
 * undefined cells, so that a listing stays in step with objdump's:
 *   ED xx          2 bytes
 *   DD xx / FD xx  1 byte (the prefix alone; xx starts the next line)
 *   CB 30-37       2 bytes
 *   DD CB d op     4 bytes (same for FD CB)
 * plus 1 for a suffix byte in front.
 *
 * Where the eZ80 and objdump disagree, this disassembler follows the eZ80:
 *   - CB 30-37: objdump decodes `sli r` (the Z80's undocumented shift); the
 *     eZ80 does not have it.
 *   - DD CB d op / FD CB d op with op & 7 != 6: objdump decodes the Z80's
 *     undocumented register-copy forms (`rlc (ix+d),b`, `set 0,(ix+d),a`) and
 *     the BIT aliases (`bit 0,(ix+d)` for op 40-45, 47); the eZ80 defines
 *     only the (ix+d) forms with op & 7 == 6.
 *   - DD CB d 36 / FD CB d 36: objdump decodes `sli (ix+d)`; not an eZ80
 *     instruction.
 *   - Suffix before an undefined cell: objdump writes a garbled text
 *     (`,.sis 0x70`, `0xdd.sis`); here it is the `defb` form.
 *   - Relative targets in ADL mode: objdump keeps only 16 bits of the
 *     target; here it is the 24-bit PC-relative address. In Z80 mode the
 *     target wraps within the 64 KB page of `address` (bits 23-16 kept).
 * All other cells decode to objdump's text and length (the test suite checks
 * every cell of every page, with and without each suffix, in both modes).
 *
 * Control transfers. Besides the text, the result tells how the instruction
 * moves the PC (Flow), its static target and the mode it runs on in, so
 * that a debugger can step over a call without reading the text.
 *
 * The decoder is table driven, allocates nothing, keeps no state and may be
 * called from any thread.
 */
#ifndef EZ80_DISASM_H
#define EZ80_DISASM_H

#include <stddef.h>
#include <stdint.h>

namespace ez80 {

// Longest eZ80 instruction: suffix, prefix, opcode and a 3-byte operand
// (`5B DD 21 nn nn nn`, `5B ED 43 nn nn nn`).
constexpr size_t kMaxInsnLength = 6;

// A text buffer of this size holds every text disassemble() writes,
// terminating NUL included.
constexpr size_t kDisasmTextSize = 40;

// How an instruction may move the PC elsewhere than to the next one.
enum class Flow : uint8_t {
    Other,   // on to the next instruction (an undefined cell included: its trap is not seen here)
    Jump,    // JP, JR, DJNZ
    Call,    // CALL
    Rst,     // RST n
    Return,  // RET, RETI, RETN
};

// Result of decoding one instruction.
struct Disasm {
    // Bytes the instruction occupies: 1..kMaxInsnLength, never more than the
    // bytes available. 0 only when no byte was available.
    uint8_t length;
    // The cell is one the eZ80 does not define (it traps).
    bool illegal;
    // The bytes ran out before the instruction was complete. `length` is then
    // the number of bytes available and the text is their `defb` form.
    bool truncated;

    // The control transfer, for a complete, defined instruction.
    Flow flow = Flow::Other;
    // Only when its condition holds (JP cc, JR cc, DJNZ, CALL cc, RET cc).
    bool conditional = false;
    // `target` is known from the bytes: every jump, call and restart but
    // JP (HL)/(IX)/(IY).
    bool has_target = false;
    // The target is a 16-bit one, {MBASE, mn} at run time: `target` carries
    // bits 23-16 of `address` there, which are MBASE when the instruction
    // itself runs in Z80 mode; a caller that knows MBASE puts it in.
    bool target_in_mbase = false;
    // The mode the CPU runs in at the target of a jump, call or restart: a
    // suffix on CALL, JP and RST sets it for good (CALL and JP by the
    // .IS/.IL half, JP (rr) and RST by the .S/.L half); otherwise it stays.
    // A suffixed return takes its mode from the stack, so it is not told.
    bool target_adl = false;
    uint32_t target = 0;
};

// Decodes the instruction at `code` (`avail` bytes readable) as the CPU sees
// it with ADL = `adl`, for an instruction that sits at `address` (used only
// for relative jump targets). Writes the text, NUL-terminated and cut to
// fit, into `text` (`text_size` bytes); with `text_size` 0 (`text` may then
// be null) only the length and flags are computed.
Disasm disassemble(const uint8_t *code, size_t avail, bool adl, uint32_t address, char *text, size_t text_size);

}  // namespace ez80

#endif
