/*
 * objdump_ref.h - GNU objdump (binutils-z80) as the reference decoder of eZ80
 * byte sequences, for tests.
 *
 * objdump_decode() lays the sequences out in a flat image, 16 bytes (or more,
 * for long sequences) apart and padded with 00 (nop), runs
 * `z80-unknown-coff-objdump -D -b binary -m ez80-adl|ez80-z80` on it and
 * reports, for each sequence, the first instruction objdump decodes there:
 * its length and its text. The padding lets objdump fall back into step at
 * the next sequence even when it decodes fewer bytes than a sequence holds,
 * so every sequence gets its own answer from one objdump run. Addresses stay
 * within 0x0100..0xF0FF (several runs if needed), so that relative jump
 * targets never wrap; each result carries the address its sequence had.
 *
 * opcode_cells() builds the sequences for every cell of every opcode page,
 * with and without each suffix byte, for sweeping a decoder or a CPU core;
 * objdump_disagreements() lists the cells where objdump and the eZ80 differ
 * on whether an instruction exists.
 */
#ifndef EZ80_TESTS_OBJDUMP_REF_H
#define EZ80_TESTS_OBJDUMP_REF_H

#include <cstdint>
#include <string>
#include <vector>

namespace ez80test {

// The objdump program: $EZ80_OBJDUMP if set, else the one CMake found.
// Empty when there is none.
std::string objdump_path();

// What objdump made of one sequence.
struct RefDecode {
    uint32_t address = 0;  // where the sequence sat in the image
    unsigned length = 0;   // bytes of the first instruction; 0: objdump printed no line there
    std::string text;      // its text as objdump prints it (trailing blanks removed)
};

// Decodes each sequence (at most 64 bytes each) with objdump in ADL mode
// (`adl`) or Z80 mode. On success fills `out` with one entry per sequence, in
// order, and returns true; otherwise returns false with a message in `error`.
bool objdump_decode(bool adl, const std::vector<std::vector<uint8_t>> &sequences, std::vector<RefDecode> &out,
                    std::string &error);

// objdump's text with runs of blanks turned into one space and the ends
// trimmed: the form to compare a disassembler's text with.
std::string normalise(const std::string &text);

enum class Page { Main, CB, ED, DD, FD, DDCB, FDCB };
const char *page_name(Page page);

// One opcode cell as a byte sequence: [suffix] prefix... opcode, with the
// operand bytes taken from the fill. DDCB/FDCB cells are DD CB fill[0] op
// fill[1] fill[2] fill[3].
struct Cell {
    Page page;
    uint8_t opcode;
    uint8_t suffix;  // 0, or the suffix byte 40/49/52/5B in front
    std::vector<uint8_t> bytes;
};

// All 7 x 256 cells, each without a suffix and with each of the four.
std::vector<Cell> opcode_cells(const uint8_t (&fill)[4]);

// The operand fills a sweep runs with: a negative and a positive
// displacement. fill[1] is a defined DD CB op (BIT 7 / RES 5) so that the
// DD/FD page cell CB stays a defined instruction.
extern const uint8_t kSweepFills[2][4];

// The bytes as "XX XX ", for messages.
std::string hex_bytes(const std::vector<uint8_t> &bytes);

// ".sis", ".lis", ".sil", ".lil" for the suffix bytes 40/49/52/5B; "" else.
const char *suffix_name(uint8_t suffix);

// How objdump spells a suffixed cell it does not define (ED xx, DD xx,
// FD xx): the suffix lands in the middle of its `defb` text (`,.sis 0x70`,
// `0xdd.sis`).
std::string objdump_suffixed_undefined(const Cell &cell);

// True when objdump's text (normalise()d) for a cell shows no instruction:
// a `defb`, a lone suffix byte (`.db 0x40 ; sis`) or the garbled suffixed
// form above.
bool objdump_undefined(const Cell &cell, const std::string &text);

// Cells where objdump decodes an instruction and the eZ80 traps, in every
// variant (mode, suffix, operands). The lengths agree; only the verdict
// differs.
struct Disagreement {
    Page page;
    bool (*covers)(uint8_t opcode);
    const char *reason;
};
const std::vector<Disagreement> &objdump_disagreements();

}  // namespace ez80test

#endif
