/*
 * Drives an external objdump as a reference decoder for test byte sequences. objdump_decode()
 * packs the sequences into one zero-padded image at a fixed stride. run_objdump() writes that
 * image to a temporary file and captures the tool's output through a shell pipe. parse() maps each
 * printed address to the byte count and text of its instruction, and each sequence's answer is
 * then looked up at its own start address. The remaining functions build the opcode cells to sweep
 * and read objdump's spelling of undefined and suffixed cells.
 */
#include "objdump_ref.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unistd.h>
#include <sys/wait.h>

#ifndef EZ80_OBJDUMP
// Empty unless the build defines it, in which case objdump_path() depends on the environment
// variable alone.
#define EZ80_OBJDUMP ""
#endif

namespace ez80test {
namespace {

// Image load address given to --adjust-vma, so the printed addresses match the r.address values
// computed in objdump_decode().
constexpr uint32_t kBase = 0x0100;
constexpr uint32_t kLimit = 0xF000;  // image end; targets stay below 0x10000
// Longest accepted sequence, checked before any image is built.
constexpr size_t kMaxSequence = 64;

// One decoded instruction: the bytes counted from objdump's byte column, possibly over several
// lines, and its trimmed text.
struct Line {
    unsigned length;
    std::string text;
};

// Wraps s in single quotes for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Only lowercase hex counts, so any other character ends an address or a byte pair.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Parses "  addr:\tb1 b2 ...  \ttext". Lines that carry only bytes continue
// the instruction of the line before (objdump splits very long encodings).
void parse(const std::string &output, std::unordered_map<uint32_t, Line> &lines) {
    // unordered_map keeps references to its elements valid across rehashing, so this pointer
    // survives later insertions.
    Line *last = nullptr;
    size_t at = 0;
    while (at < output.size()) {
        size_t eol = output.find('\n', at);
        if (eol == std::string::npos) eol = output.size();
        std::string line = output.substr(at, eol - at);
        at = eol + 1;

        size_t i = line.find_first_not_of(' ');
        if (i == std::string::npos) continue;
        uint32_t address = 0;
        size_t digits = 0;
        for (; i < line.size() && hex_digit(line[i]) >= 0; ++i, ++digits) address = address << 4 | hex_digit(line[i]);
        // Lines without an address followed by ":\t", such as headers and section labels, are
        // skipped.
        if (digits == 0 || line.compare(i, 2, ":\t") != 0) continue;
        i += 2;
        size_t tab = line.find('\t', i);
        std::string byte_field = line.substr(i, tab == std::string::npos ? std::string::npos : tab - i);
        unsigned count = 0;
        // Counts adjacent hex digit pairs, so "21 34 12 " gives 3.
        for (size_t k = 0; k + 1 < byte_field.size(); ++k) {
            if (hex_digit(byte_field[k]) >= 0 && hex_digit(byte_field[k + 1]) >= 0) {
                ++count;
                ++k;
            }
        }
        std::string text = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        // A line with bytes and no text continues the previous instruction; one that comes before
        // any instruction is dropped.
        if (text.empty()) {
            if (last) last->length += count;
            continue;
        }
        // A repeated address overwrites the earlier entry.
        Line &entry = lines[address];
        entry = Line{count, text};
        last = &entry;
    }
}

bool run_objdump(const std::string &tool, bool adl, const std::vector<uint8_t> &image, std::string &output,
                 std::string &error) {
    // Uses TMPDIR, falling back to /tmp when it is unset or empty.
    const char *tmpdir = std::getenv("TMPDIR");
    std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/ez80-objdump-ref-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemp replaces the XXXXXX in place, which is why the name is a writable char buffer.
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create a temporary file in " + path;
        return false;
    }
    // A short write counts as failure; the file is closed either way and removed on every later
    // exit path.
    bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    close(fd);
    if (!written) {
        unlink(name.data());
        error = "cannot write the temporary image";
        return false;
    }

    char vma[32];
    std::snprintf(vma, sizeof vma, "0x%x", static_cast<unsigned>(kBase));
    // -z keeps runs of zero bytes as nop lines instead of skipping them, --insn-width=8 caps the
    // bytes per line so longer encodings continue on lines that parse() folds back, and 2>&1 puts
    // diagnostics into the captured output for the error message.
    std::string command = shell_quote(tool) + " -D -z -b binary -m " + (adl ? "ez80-adl" : "ez80-z80") +
                          " --insn-width=8 --adjust-vma=" + vma + " " + shell_quote(name.data()) + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        unlink(name.data());
        error = "cannot run: " + command;
        return false;
    }
    output.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    unlink(name.data());
    // pclose returns a wait status; an abnormal end or a non-zero exit is a failure, and at most
    // 2000 characters of output go into the message.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "objdump failed (" + command + "):\n" + output.substr(0, 2000);
        return false;
    }
    return true;
}

}  // namespace

// The environment variable wins over the compile-time path when it is non-empty.
std::string objdump_path() {
    const char *env = std::getenv("EZ80_OBJDUMP");
    if (env && *env) return env;
    return EZ80_OBJDUMP;
}

bool objdump_decode(bool adl, const std::vector<std::vector<uint8_t>> &sequences, std::vector<RefDecode> &out,
                    std::string &error) {
    std::string tool = objdump_path();
    if (tool.empty()) {
        error = "z80-unknown-coff-objdump not found";
        return false;
    }
    size_t longest = 0;
    for (const auto &s : sequences) {
        if (s.empty() || s.size() > kMaxSequence) {
            error = "sequences must hold 1 to 64 bytes";
            return false;
        }
        longest = std::max(longest, s.size());
    }
    // An instruction that starts inside a sequence's leftover bytes ends at
    // most 6 bytes past the sequence; the next slot starts on a clean nop.
    const size_t stride = (longest + 8 + 15) / 16 * 16;
    // Slots per objdump run, so that every slot ends at or below kLimit: with stride 16, (0xF000 -
    // 0x100) / 16 = 3824.
    const size_t per_run = (kLimit - kBase) / stride;

    out.clear();
    out.reserve(sequences.size());
    std::string output;
    for (size_t first = 0; first < sequences.size(); first += per_run) {
        size_t count = std::min(per_run, sequences.size() - first);
        // The zero fill is the nop padding after each sequence.
        std::vector<uint8_t> image(count * stride, 0x00);
        for (size_t i = 0; i < count; ++i)
            std::copy(sequences[first + i].begin(), sequences[first + i].end(), image.begin() + i * stride);
        if (!run_objdump(tool, adl, image, output, error)) return false;
        std::unordered_map<uint32_t, Line> lines;
        parse(output, lines);
        for (size_t i = 0; i < count; ++i) {
            RefDecode r;
            r.address = kBase + static_cast<uint32_t>(i * stride);
            // When no line starts at a slot, because the previous instruction ran over it, the
            // entry keeps length 0 and empty text.
            auto it = lines.find(r.address);
            if (it != lines.end()) {
                r.length = it->second.length;
                r.text = it->second.text;
            }
            out.push_back(std::move(r));
        }
    }
    return true;
}

// Drops leading and trailing blanks and collapses inner runs, so "ld\t a,  b " becomes "ld a, b".
std::string normalise(const std::string &text) {
    std::string r;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !r.empty()) r += ' ';
        blank = false;
        r += c;
    }
    return r;
}

const char *page_name(Page page) {
    switch (page) {
    case Page::Main: return "main";
    case Page::CB: return "CB";
    case Page::ED: return "ED";
    case Page::DD: return "DD";
    case Page::FD: return "FD";
    case Page::DDCB: return "DDCB";
    case Page::FDCB: return "FDCB";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Cells come suffix-major: all 1792 unsuffixed cells first, then the same pages behind 40, 49, 52
// and 5B, 8960 in all.
std::vector<Cell> opcode_cells(const uint8_t (&fill)[4]) {
    static const uint8_t suffixes[] = {0x00, 0x40, 0x49, 0x52, 0x5B};
    static const Page pages[] = {Page::Main, Page::CB, Page::ED, Page::DD, Page::FD, Page::DDCB, Page::FDCB};
    std::vector<Cell> cells;
    cells.reserve(5 * 7 * 256);
    for (uint8_t suffix : suffixes) {
        for (Page page : pages) {
            for (unsigned op = 0; op < 256; ++op) {
                // The longest cell is suffix, DD, CB, displacement, opcode and three fill bytes,
                // which is 8 bytes.
                uint8_t b[9];
                size_t n = 0;
                if (suffix) b[n++] = suffix;
                switch (page) {
                case Page::Main: break;
                case Page::CB: b[n++] = 0xCB; break;
                case Page::ED: b[n++] = 0xED; break;
                case Page::DD: b[n++] = 0xDD; break;
                case Page::FD: b[n++] = 0xFD; break;
                case Page::DDCB:
                    b[n++] = 0xDD;
                    b[n++] = 0xCB;
                    b[n++] = fill[0];
                    break;
                case Page::FDCB:
                    b[n++] = 0xFD;
                    b[n++] = 0xCB;
                    b[n++] = fill[0];
                    break;
                }
                b[n++] = static_cast<uint8_t>(op);
                // Index CB cells already used fill[0] as the displacement before the opcode, so
                // only fill[1..3] follow; the other pages get all four.
                for (size_t k = (page == Page::DDCB || page == Page::FDCB) ? 1 : 0; k < 4; ++k) b[n++] = fill[k];
                cells.push_back(Cell{page, static_cast<uint8_t>(op), suffix, std::vector<uint8_t>(b, b + n)});
            }
        }
    }
    return cells;
}

const uint8_t kSweepFills[2][4] = {{0x9A, 0x7E, 0x5C, 0x3D}, {0x05, 0xAE, 0xE3, 0x2F}};

const char *suffix_name(uint8_t suffix) {
    switch (suffix) {
    case 0x40: return ".sis";
    case 0x49: return ".lis";
    case 0x52: return ".sil";
    case 0x5B: return ".lil";
    default: return "";
    }
}

std::string objdump_suffixed_undefined(const Cell &cell) {
    char buf[32];
    if (cell.bytes[1] == 0xED)
        std::snprintf(buf, sizeof buf, ",%s 0x%02x", suffix_name(cell.suffix), cell.bytes[2]);
    else
        std::snprintf(buf, sizeof buf, "0x%02x%s", cell.bytes[1], suffix_name(cell.suffix));
    return buf;
}

// The garbled form is checked only for suffixed cells, where objdump_suffixed_undefined() has a
// prefix byte to read.
bool objdump_undefined(const Cell &cell, const std::string &text) {
    if (text.compare(0, 5, "defb ") == 0 || text.compare(0, 4, ".db ") == 0) return true;
    return cell.suffix && text == objdump_suffixed_undefined(cell);
}

namespace {
bool sli(uint8_t op) { return op >= 0x30 && op <= 0x37; }
// Copy forms are the ops whose low three bits are not 6, so 0x46 (bit 0,(ix+d)) is excluded and
// 0x40 included.
bool index_cb_copy(uint8_t op) { return (op & 7) != 6; }
// 0x36 has low bits 6, so index_cb_copy misses it and it needs its own entry.
bool index_cb_sli(uint8_t op) { return op == 0x36; }
}  // namespace

// Built on the first call; callers hold a reference to this one static list.
const std::vector<Disagreement> &objdump_disagreements() {
    static const std::vector<Disagreement> list = {
        {Page::CB, sli, "SLI r (the Z80's undocumented SLL) is not in the eZ80 opcode map"},
        {Page::DDCB, index_cb_copy,
         "register-copy forms (rlc (ix+d),b ...) and BIT aliases: the eZ80 defines only op & 7 == 6"},
        {Page::DDCB, index_cb_sli, "SLI (ix+d) is not in the eZ80 opcode map"},
        {Page::FDCB, index_cb_copy,
         "register-copy forms (rlc (iy+d),b ...) and BIT aliases: the eZ80 defines only op & 7 == 6"},
        {Page::FDCB, index_cb_sli, "SLI (iy+d) is not in the eZ80 opcode map"},
    };
    return list;
}

// Uppercase digits, each pair followed by a space; buf holds two digits, the space and the
// terminator.
std::string hex_bytes(const std::vector<uint8_t> &bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

}  // namespace ez80test
