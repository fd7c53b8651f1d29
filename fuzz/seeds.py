#!/usr/bin/env python3
"""Writes the hand-made seeds of the corpora (fuzz/corpus/*/seed-*).

The plug-in programs use plugins_fuzz.cpp's operations, the fastpath
inputs fastpath_fuzz.cpp's decoding; the numbers below must follow them.
Inputs found by fuzzing sit beside these (crash-*: reproducers of what
was fixed; the rest named by their hashes) and are not made here, but
for the fastpath reproducers of the crash the target was written for."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- plug-ins
(IO_WRITE, IO_READ, IO_EXTERNAL, MEM_READ, MEM_WRITE, ANY_KIND, STEP, EXECUTE_CC,
 UART_FEED, UART_TAKE, GPIO, SPI_BIT, RESET, PATH, ARM, BIND, INTSTATE, UART_LINES,
 FLASH, CHIP_SELECT, TIMER, MEMTILE, MEMTILE_ACCESS, PUMP, CHECK, HOST) = range(26)
CB_STEP, CB_INTREQ, CB_SPI, CB_GPIO, CB_RESET, CB_NEXTMAC, CB_UART, CB_PUMP = range(8)
IMG_A, IMG_C, IMG_NEW, IMG_DIR, IMG_DEV, IMG_NONE = range(6)
SIZES = [0, 0x10, 0x7F0, 0x800, 0x4100, 0x20000, 0x40000, 0x40010]


def header(a, c=0, open_a=True):
    return [SIZES.index(a) | SIZES.index(c) << 3 | (0x40 if open_a else 0)]


def arm(cb, script):
    assert len(script) < 16
    return [ARM, len(script) << 4 | cb] + script


def prot(v): return [FLASH, 0, v]
def irq(v): return [FLASH, 3, v]
def addr(page, row=0, col=0): return [FLASH, 2, page, row, col]
def pgctl(v): return [FLASH, 4, v]
def program(data): return [FLASH, 5, len(data)] + data
def read_data(n): return [FLASH, 6, n]
def window(ctrl, addr_u): return [FLASH, 7, ctrl, addr_u]
def io(port, v): return [IO_WRITE, port & 0x7F, v]
def mem_write(base_sel, off, v): return [MEM_WRITE, base_sel, off & 0xFF, off >> 8, v]
def mem_read(base_sel, off): return [MEM_READ, base_sel, off & 0xFF, off >> 8]


PLUGINS = {
    # An erase interrupt callback closes the image, or opens another.
    'erase-irq-closes-image': header(0x4100) + prot(0) + irq(0x80) +
        arm(CB_INTREQ, [PATH, IMG_NONE]) + addr(1) + pgctl(2) + [CHECK],
    'erase-irq-switches-image': header(0x4100, 0x800) + prot(0) + irq(0xC0) +
        arm(CB_INTREQ, [PATH, IMG_C]) + addr(1) + pgctl(2) + [CHECK],
    # Both command bits: the mass erase must not follow onto no image or another.
    'both-erases-irq-closes-image': header(0x4100) + prot(0) + irq(0x80) +
        arm(CB_INTREQ, [PATH, IMG_NONE]) + addr(1) + pgctl(3) + [CHECK],
    'both-erases-irq-switches-image': header(0x4100, 0x800) + prot(0) + irq(0x80) +
        arm(CB_INTREQ, [PATH, IMG_C]) + addr(1) + pgctl(3) + [CHECK],
    # An erase past the end of the file, cut short from its first interrupt.
    'erase-past-end-then-protected': header(0x10) + prot(0) + irq(0x80) +
        arm(CB_INTREQ, prot(0xFF)) + addr(0, 1, 0) + pgctl(2) + [CHECK],
    'erase-past-end-then-closed': header(0x10) + prot(0) + irq(0x80) +
        arm(CB_INTREQ, [PATH, IMG_NONE]) + addr(0, 1, 0) + pgctl(2) + arm(CB_INTREQ, []) +
        [PATH, IMG_A, CHECK],
    'erase-irq-writes-window': header(0x800) + prot(0) + irq(0x80) +
        arm(CB_INTREQ, mem_write(0, 0x7F0, 0x12) + mem_read(0, 0x7FF) + read_data(2)) +
        addr(0, 0, 0x10) + pgctl(2) + [CHECK],
    # Mass erase, both ways of the information bit, interrupts on.
    'mass-erase-irq': header(0x20000) + prot(0) + irq(0xC0) + arm(CB_INTREQ, [IO_READ, 0x7B]) +
        pgctl(1) + addr(0x80) + pgctl(3) + [CHECK],
    # Erases refused in part, reaching past the end of a short file.
    'refused-erase-past-end': header(0x10) + prot(0xFE) + addr(0x20) + pgctl(2) + [CHECK] +
        addr(0x80) + pgctl(2) + prot(0x01) + pgctl(1) + [CHECK],
    'refused-erase-short-file': header(0x7F0) + prot(0x00) + addr(0x81) + pgctl(2) + irq(0x40) +
        arm(CB_INTREQ, [PATH, IMG_A]) + pgctl(2) + [CHECK],
    # Programming and window writes, also into a file created write-only.
    'program-new-image': header(0, 0, False) + [PATH, IMG_NEW] + prot(0) + addr(3, 2, 1) +
        program([1, 2, 3, 0xFF, 0]) + window(0x08, 0) + mem_write(0, 0x1000, 0x55) + [CHECK],
    'program-protected': header(0x4100) + addr(0, 0, 0x20) + program([9, 8, 7]) + prot(0x02) +
        addr(0x10) + program([6, 5]) + irq(0x40) + arm(CB_INTREQ, prot(0)) + addr(0x08) +
        program([4]) + [CHECK],
    'window-moved': header(0x40010) + window(0xE8, 0x03) + mem_read(4, 0x10) + mem_write(4, 0x20, 1) +
        window(0x08, 0x7E) + mem_write(5, 0x30, 2) + [RESET, CHECK],
    # The host's step runs accesses and re-enters from its callbacks.
    'step-script': header(0x800) + arm(CB_STEP, mem_read(0, 0) + io(0xF8, 0x28) + [UART_FEED, 0, 0x41]) +
        [STEP, EXECUTE_CC, 0x20, HOST, 0x80, 3, 0, EXECUTE_CC, 0x85],
    'timer-irq-steps': header(0x10) + [TIMER, 0, 4, 0, 0x53, TIMER, 5, 1, 0, 0x5B] +
        arm(CB_INTREQ, [STEP, IO_READ, 0x80]) + [EXECUTE_CC, 0xFF, INTSTATE, 0, EXECUTE_CC, 0x40],
    'uart-lines': [0] + [UART_LINES, 0, 0] + arm(CB_UART, [UART_FEED, 1, 0x33, UART_TAKE, 0]) +
        io(0xC4, 0x1F) + io(0xC4, 0x00) + io(0xC0, 0x41) + [IO_READ, 0x46, IO_READ, 0x40] +
        io(0xC2, 0x01) + io(0xC1, 0x13) + [UART_FEED, 0, 1, UART_FEED, 0, 2, UART_TAKE, 0, UART_TAKE, 0] +
        io(0xD3, 0x83) + io(0xD0, 9) + io(0xD3, 0x03) + [UART_FEED, 2, 7, UART_TAKE, 5] +
        [UART_LINES, 0x2A, 0x0F, IO_READ, 0x56],
    'gpio-modes': [0] + arm(CB_GPIO, [GPIO, 1, 0xF0, 0]) + io(0x9B, 0x00) + io(0x9A, 0x0F) +
        io(0x9D, 0xF0) + io(0x9B, 0x0F) + io(0x9A, 0xF0) + [GPIO, 1, 0xFF, 0, GPIO, 1, 0, 0, GPIO, 1, 0xFF, 0] +
        io(0x9F, 0xFF) + io(0xA0, 0xFF) + [GPIO, 2, 0x55, 1, IO_READ, 0x1E, GPIO, 4, 1, 0, GPIO, 0x83, 1, 0],
    'spi-loopback': [0] + [HOST, 1, 1, 0] + io(0xBA, 0x80) + io(0xBC, 0xA5) + [IO_READ, 0x3B, IO_READ, 0x3C] +
        arm(CB_SPI, [SPI_BIT, 1]) + io(0xBC, 0x0F) + [SPI_BIT, 0x81, IO_READ, 0x3C],
    'memtile-chip-selects': [0] + [HOST, 2, 1, 0, MEMTILE, 0x00, 0x4F, 3, MEMTILE, 0x09, 0x0F, 1,
        MEMTILE, 0x1A, 0x2F, 0x33, MEMTILE, 0x03, 0x9F, 0] +
        [CHIP_SELECT, 1, 0x40, 0x47, 0x08, CHIP_SELECT, 2, 0x10, 0x00, 0x18, CHIP_SELECT, 4, 0x00, 0x00] +
        mem_write(3, 0x10, 0xAB) + mem_read(3, 0x10) + [IO_EXTERNAL, 0x00, 0x10, 0x01,
        MEMTILE_ACCESS, 3, 0, 0, 0x80, 0x81, ANY_KIND, 0x83, 0, 0, 0x40, 5, 0, 0, 0, 0],
    'pump-relay': [0] + arm(CB_PUMP, [IO_READ, 0x40]) + [UART_FEED, 0, 0x41] +
        io(0xC0, 0x42) + [PUMP, 0x04, 2, 1, 1, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        PUMP, 0x31, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, PUMP, 0x03, 0],
    'null-callbacks': header(0x800) + [BIND, 0x7F, STEP, EXECUTE_CC, 4, RESET] + io(0xBC, 1) +
        mem_read(3, 0) + [BIND, 0x00, INTSTATE, 1] + irq(0xC0) + pgctl(2) + arm(CB_RESET, [BIND, 0x10]) +
        [HOST, 0x40, 2, 0, RESET, STEP, INTSTATE, 4, 0, 0, 0x40, 0, RESET, CHECK],
    'nextmac-reenters': [0] + arm(CB_NEXTMAC, [BIND, 0x01, MEM_READ, 3, 0, 0]) + mem_read(3, 0) +
        [IO_EXTERNAL, 0x34, 0x12, 0, MEMTILE, 0x00, 0x00, 0, MEMTILE_ACCESS, 0, 0, 0, 0, 2],
}

# ------------------------------------------------------------------- image


def record(rtype, address, data):
    rec = [len(data), address >> 8 & 0xFF, address & 0xFF, rtype] + list(data)
    rec.append(-sum(rec) & 0xFF)
    return ':' + ''.join('%02X' % b for b in rec) + '\n'


EOF_REC = record(1, 0, [])
IMAGE = {
    'raw-small': b'\x00' + bytes([0xC3, 0x00, 0x01, 0x00, 0x76]),
    'hex-small': b'\x00' + (record(0, 0, b'\xC3\x00\x01\x00\x76') + EOF_REC).encode(),
    'hex-linear-base': b'\x01' + (record(4, 0, [0, 3]) + record(0, 0xFFF0, range(16)) +
                                  record(5, 0, [0, 0, 0, 0]) + EOF_REC).encode(),
    'hex-segment-crlf': b'\x01' + (record(2, 0, [0x10, 0x00]) + record(0, 0x20, b'ab') +
                                   record(3, 0, [0, 0, 0, 0]) + EOF_REC).replace('\n', '\r\n').encode(),
    'hex-past-flash': b'\x01' + (record(4, 0, [0, 4]) + record(0, 0, b'x') + EOF_REC).encode(),
    'hex-after-end': b'\x01' + (EOF_REC + record(0, 0, b'x')).encode(),
    'hex-repaired': b'\x02' + b':0500000001020304050000\n:02000004000300\n:1000F000000000\n:00000001FF\n',
    'raw-sizes': b'\x03' + bytes([0x20, 0x00, 0x5A, 0, 0, 0, 0, 0]),
    'raw-sizes-huge': b'\x03' + bytes([0x1F, 0x00, 0x3A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]),
    'file-hex': b'\x04\x01' + (record(0, 0x100, b'\x76') + EOF_REC).encode(),
    'file-raw-colon': b'\x04\x00:not hex\x00',
}


# ---------------------------------------------------------------- fastpath
# The map: RAM at 40-42, the SRAM (0 at FF, 1 a bank below the RAM), the
# window at 000000 (08 without wait states, 88 with 4), MBASE 00.
RAM_40, SRAM_FF, SRAM_BELOW_RAM, MBASE_00 = 0x03, 0x00, 0x01, 0x01
FLASH, RAM, RAM_COPIED, SRAM = range(4)
Z80, AT_END = 0x0C, 0x10
NOP = [0x00, 0x00]
TIMER = [0xFE, 0x10, 0x08]  # timer 0 every 0x18 ticks of 16 cycles, its interrupt on, EI
HALT = [0xFF, 0x00]


def fastpath(sram, flash_ctrl, blocks, stop=[]):
    """blocks: (kind | flags, distance from the bank's end - 1 or the
    offset, items (each a list of bytes), tail); stop: [cycles / 80, the
    registers' edit, its value]."""
    data = [RAM_40, sram, 0, flash_ctrl, 0, MBASE_00, 0, len(blocks) - 1]
    for kind, back, _, _ in blocks:
        data += [kind, back]
    data += [0] * len(blocks)  # data addresses
    data += [len(items) for _, _, items, _ in blocks]
    for _, _, items, tail in blocks:
        data += sum(items, []) + tail
    return data + stop


STOP_Z80_PC, STOP_NEXT_BANK = 2, 6


def exit_with(code): return [0x02, code]
def jump_to(block): return [0x00, block]


FASTPATH = {
    # From the window's first bank into its second, read through perif.
    'crash-window-second-bank': fastpath(SRAM_FF, 0x88, [(FLASH | AT_END, 8, [NOP] * 16, exit_with(42))]),
    # From the end of the SRAM, moved to 3F, into external RAM at 400000.
    'crash-sram-next-bank': fastpath(SRAM_BELOW_RAM, 0x08, [(SRAM | AT_END, 8, [NOP] * 16, exit_with(42))]),
    # Z80-mode code from the end of a RAM bank on, then ADL code across the
    # end of the window's second bank.
    'z80-across-ram-banks-then-window-end': fastpath(
        SRAM_FF, 0x08, [(RAM | Z80 | AT_END, 3, [NOP] * 8, jump_to(1)), (FLASH | 0x20 | AT_END, 4, [NOP] * 8, exit_with(7))]),
    # Stopped in a loop in the window's first bank (wait states), the PC
    # moved to the next bank, as a debugger's set pc does.
    'crash-stop-pc-to-next-bank': fastpath(SRAM_FF, 0x88, [(FLASH, 0, [NOP] * 40, jump_to(0))], [20, STOP_NEXT_BANK, 0]),
    # The same in Z80 mode, the PC set in ADL mode to a block in the second
    # bank, then ADL mode left: a Z80-mode PC above FFFF.
    'crash-stop-z80-pc-above-ffff': fastpath(SRAM_FF, 0x88, [(FLASH | Z80, 0, [NOP] * 40, jump_to(0)),
                                                             (FLASH | 0x20 | AT_END, 40, [NOP] * 4, exit_with(5))],
                                             [20, STOP_Z80_PC, 1]),
    # Timer interrupts in the SRAM's code, through a HALT, with the window's
    # wait states.
    'timer-interrupts-halt': fastpath(SRAM_FF, 0xA8, [(SRAM, 0x10, [TIMER, HALT] + [NOP] * 4, exit_with(9))]),
}


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        name = name if name.startswith('crash-') else 'seed-' + name
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bytes(data))


write(os.path.join(HERE, 'corpus', 'plugins'), PLUGINS)
write(os.path.join(HERE, 'corpus', 'image'), IMAGE)
write(os.path.join(HERE, 'corpus', 'fastpath'), FASTPATH)
