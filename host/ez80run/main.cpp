// ez80run: runs eZ80 firmware from a flash image on the eZ80 core, with the
// peripheral plug-ins loaded exactly as any host loads them, and the console
// on UART0.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "board.h"
#include "cpm.h"
#include "image.h"
#include "lines.h"
#include "plugins.h"
#include "term.h"

extern const unsigned char ez80run_monitor[];
extern const unsigned ez80run_monitor_size;

namespace ez80run {
namespace {

const char kUsage[] =
    "usage: ez80run [OPTIONS] [FIRMWARE]\n"
    "Runs eZ80 firmware from a flash image, the console on UART0. FIRMWARE is a raw\n"
    "image (file offset = flash offset) or Intel HEX; without it the bundled monitor\n"
    "boots.\n"
    "\n"
    "  --flash FILE        use FILE as the flash image in place: created if missing,\n"
    "                      FIRMWARE (or, for a missing or empty FILE, the monitor)\n"
    "                      programmed into it, a shorter file filled up to 256 KB\n"
    "                      with erased bytes (FF), kept afterwards. Without --flash\n"
    "                      the firmware runs from a temporary image removed at exit\n"
    "  --plugins DIR       load libperif.so, libmemtile.so, libpumpline.so from DIR\n"
    "                      (default: the directory of ez80run)\n"
    "  --ram BASE:SIZE     external RAM in hex, 64 KB aligned (default 400000:80000)\n"
    "  --strict-bus        send every memory access through the plug-ins; by default\n"
    "                      the core reads and writes external RAM directly where perif\n"
    "                      would pass the access on to memtile unchanged, and reads\n"
    "                      the flash window from the image while it has no wait states\n"
    "  --uart1 tcp:PORT    UART1 on 127.0.0.1:PORT (0 picks a free port, printed)\n"
    "  --gpio PORT=LEVELS  input levels of a GPIO port, e.g. B=5A (default 00)\n"
    "  --gpio-trace        print GPIO output changes as they happen (stderr)\n"
    "  --max-cycles N      stop after N emulated cycles\n"
    "  --timeout SECONDS   stop after SECONDS of wall time\n"
    "  --clock HZ          emulated clock for pacing and --stats (default 20000000)\n"
    "  --realtime          pace emulated time to the wall clock (default when\n"
    "                      standard input is a terminal)\n"
    "  --no-realtime       run as fast as possible (default otherwise)\n"
    "  --stats             print instructions, cycles and speed at exit (stderr)\n"
    "  --trace[=FILE]      one line per instruction: address, disassembly, registers\n"
    "                      (standard error, or FILE)\n"
    "  --cpm FILE.COM      run a CP/M program on the bare core (Z80 mode)\n"
    "  -h, --help          this text\n"
    "\n"
    "The run ends on the escape key (Ctrl-]) typed on a terminal; on HALT with\n"
    "interrupts disabled; on a limit above; or, when standard input is not a\n"
    "terminal, at its end (or at an escape byte in it) once the firmware has read\n"
    "every byte before it and idles in HALT with interrupts enabled.\n";

struct Options {
    std::string firmware, flash, plugins, trace_file, cpm;
    bool trace = false, stats = false;
    int realtime = -1;  // -1: decided by the terminal
    int uart1_port = -1;
    BoardConfig board;
    RunLimits limits;
};

[[noreturn]] void usage_error(const std::string &msg) {
    fprintf(stderr, "ez80run: %s\n%s", msg.c_str(), "Try 'ez80run --help'.\n");
    exit(2);
}

[[noreturn]] void fail(const std::string &msg) {
    fprintf(stderr, "ez80run: %s\n", msg.c_str());
    exit(1);
}

bool parse_u64(const char *s, uint64_t &v, int base = 10) {
    char *end;
    errno = 0;
    if (!*s || *s == '-') return false;
    v = strtoull(s, &end, base);
    return !errno && !*end;
}

bool parse_double(const char *s, double &v) {
    char *end;
    errno = 0;
    v = strtod(s, &end);
    return !errno && *s && !*end && v > 0;
}

Options parse(int argc, char **argv) {
    enum { FLASH = 256, PLUGINS, RAM, STRICT_BUS, UART1, GPIO, GPIO_TRACE, MAX_CYCLES, TIMEOUT, CLOCK,
           REALTIME, NO_REALTIME, STATS, TRACE, CPM };
    static const option longopts[] = {
        {"flash", required_argument, nullptr, FLASH},
        {"plugins", required_argument, nullptr, PLUGINS},
        {"ram", required_argument, nullptr, RAM},
        {"strict-bus", no_argument, nullptr, STRICT_BUS},
        {"uart1", required_argument, nullptr, UART1},
        {"gpio", required_argument, nullptr, GPIO},
        {"gpio-trace", no_argument, nullptr, GPIO_TRACE},
        {"max-cycles", required_argument, nullptr, MAX_CYCLES},
        {"timeout", required_argument, nullptr, TIMEOUT},
        {"clock", required_argument, nullptr, CLOCK},
        {"realtime", no_argument, nullptr, REALTIME},
        {"no-realtime", no_argument, nullptr, NO_REALTIME},
        {"stats", no_argument, nullptr, STATS},
        {"trace", optional_argument, nullptr, TRACE},
        {"cpm", required_argument, nullptr, CPM},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "h", longopts, nullptr)) != -1) {
        uint64_t n;
        switch (c) {
        case FLASH: o.flash = optarg; break;
        case PLUGINS: o.plugins = optarg; break;
        case RAM: {
            uint64_t base, size;
            const char *colon = strchr(optarg, ':');
            if (!colon || !parse_u64(std::string(optarg, size_t(colon - optarg)).c_str(), base, 16) ||
                !parse_u64(colon + 1, size, 16) || size == 0 || base % 0x10000 || size % 0x10000 ||
                base + size > 0x1000000)
                usage_error(std::string("--ram ") + optarg +
                            ": expected BASE:SIZE in hex, 64 KB aligned, within 16 MB");
            o.board.ram_base = uint32_t(base);
            o.board.ram_size = uint32_t(size);
            break;
        }
        case STRICT_BUS: o.board.strict_bus = true; break;
        case UART1:
            if (strncmp(optarg, "tcp:", 4) != 0 || !parse_u64(optarg + 4, n) || n > 65535)
                usage_error(std::string("--uart1 ") + optarg + ": expected tcp:PORT");
            o.uart1_port = int(n);
            break;
        case GPIO: {
            const char p = char(toupper(static_cast<unsigned char>(optarg[0])));
            const char *v = optarg[1] == '=' ? optarg + 2 : "";
            if (!strncasecmp(v, "0x", 2)) v += 2;
            if (p < 'A' || p > 'D' || !parse_u64(v, n, 16) || n > 0xFF)
                usage_error(std::string("--gpio ") + optarg + ": expected PORT=LEVELS, e.g. B=5A");
            o.board.gpio_in[p - 'A'] = uint8_t(n);
            break;
        }
        case GPIO_TRACE: o.board.gpio_trace = true; break;
        case MAX_CYCLES:
            if (!parse_u64(optarg, o.limits.max_cycles) || !o.limits.max_cycles)
                usage_error(std::string("--max-cycles ") + optarg + ": expected a positive count");
            break;
        case TIMEOUT:
            if (!parse_double(optarg, o.limits.timeout))
                usage_error(std::string("--timeout ") + optarg + ": expected positive seconds");
            break;
        case CLOCK:
            if (!parse_double(optarg, o.limits.clock_hz))
                usage_error(std::string("--clock ") + optarg + ": expected a positive frequency");
            break;
        case REALTIME: o.realtime = 1; break;
        case NO_REALTIME: o.realtime = 0; break;
        case STATS: o.stats = true; break;
        case TRACE:
            o.trace = true;
            if (optarg) o.trace_file = optarg;
            break;
        case CPM: o.cpm = optarg; break;
        case 'h': fputs(kUsage, stdout); exit(0);
        default:
            usage_error(std::string("unknown option '") +
                        (optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1])) +
                        "'");
        }
    }
    if (optind < argc) o.firmware = argv[optind++];
    if (optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
    if (!o.cpm.empty() && (!o.firmware.empty() || !o.flash.empty()))
        usage_error("--cpm runs on the bare core: no FIRMWARE or --flash with it");
    return o;
}

void print_stats(const RunStats &st, double clock_hz) {
    const double mhz = st.seconds > 0 ? double(st.cycles) / st.seconds / 1e6 : 0;
    fprintf(stderr,
            "ez80run: %llu instructions, %llu cycles in %.3f s: %.1f MHz emulated, %.2fx real "
            "time of a %.0f MHz chip\n",
            (unsigned long long)st.instructions, (unsigned long long)st.cycles, st.seconds, mhz,
            mhz * 1e6 / clock_hz, clock_hz / 1e6);
}

int run_cpm(const Options &o) {
    std::vector<uint8_t> program;
    if (!ez80::cpm::read_file(o.cpm, program)) fail(o.cpm + ": " + strerror(errno));
    ez80::cpm::Machine m;
    if (!m.load(program)) fail(o.cpm + ": program too large for CP/M memory");
    ez80::cpm::Options opt;
    opt.direct = true;
    opt.max_cycles = o.limits.max_cycles;
    opt.echo = [](const char *text, size_t n, void *) {
        fwrite(text, 1, n, stdout);
        fflush(stdout);
    };
    RunStats st;
    const auto t0 = std::chrono::steady_clock::now();
    const ez80::cpm::Result r = m.run(opt);
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.instructions = r.instructions;
    st.cycles = r.cycles;
    if (r.traps)
        fprintf(stderr, "ez80run: %u illegal instructions trapped and skipped\n", r.traps);
    if (o.stats) print_stats(st, o.limits.clock_hz);
    return 0;
}

void write_all(int fd, const std::vector<uint8_t> &data, off_t at, const std::string &path) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = pwrite(fd, data.data() + done, data.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(path + ": " + strerror(errno));
        done += size_t(n);
    }
}

// Writes the image into the flash file, or creates a temporary one. Called
// only once every input has been checked.
std::string prepare_flash(const Options &o, const Image *image) {
    std::string path = o.flash;
    int fd;
    if (path.empty()) {
        const char *tmp = getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/ez80run-flash-XXXXXX";
        fd = mkstemp(&path[0]);
        if (fd < 0) fail(path + ": cannot create a temporary flash image: " + strerror(errno));
        remove_at_exit(path);
    } else {
        fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) fail(path + ": " + strerror(errno));
    }
    if (image) write_all(fd, image->bytes, 0, path);
    // Flash never programmed reads erased (FF). perif reads the gap that a
    // write past the end of the file leaves as 00, so the file is made to
    // cover the whole flash: one byte programmed high up must not turn the
    // free space below it to 00.
    struct stat st;
    if (fstat(fd, &st) != 0) fail(path + ": " + strerror(errno));
    if (st.st_size < off_t(kFlashSize))
        write_all(fd, std::vector<uint8_t>(kFlashSize - size_t(st.st_size), 0xFF),
                  off_t(st.st_size), path);
    close(fd);
    return path;
}

int run_firmware(const Options &o) {
    // Check every input before anything is written.
    Image image;
    bool program = true;
    std::string error;
    if (!o.firmware.empty()) {
        if (!load_image(o.firmware, image, error)) fail(error);
    } else {
        struct stat st;
        if (!o.flash.empty() && stat(o.flash.c_str(), &st) == 0 && st.st_size > 0) {
            program = false;  // boot the image as it is
        } else {
            if (ez80run_monitor_size == 0) fail("no bundled monitor in this build: name a FIRMWARE");
            image.bytes.assign(ez80run_monitor, ez80run_monitor + ez80run_monitor_size);
        }
    }
    Plugins plugins;
    if (!plugins.load(o.plugins.empty() ? executable_dir() : o.plugins, error)) fail(error);

    FILE *trace = nullptr;
    if (o.trace) {
        trace = o.trace_file.empty() ? stderr : fopen(o.trace_file.c_str(), "w");
        if (!trace) fail(o.trace_file + ": " + strerror(errno));
    }
    BoardConfig cfg = o.board;
    cfg.trace = trace;
    static Board *board = new Board(plugins, cfg);  // lives until the process ends

    int bound = 0;
    if (o.uart1_port >= 0) {
        if (!start_tcp_line(plugins, *board, o.uart1_port, bound, error)) fail(error);
        fprintf(stderr, "ez80run: UART1 on 127.0.0.1:%d\n", bound);
    }

    install_clean_up();
    const std::string flash = prepare_flash(o, program ? &image : nullptr);
    if (!board->attach(flash, error)) fail(error);
    board->reset();

    const bool terminal = enter_raw_mode();
    if (terminal) fprintf(stderr, "ez80run: %s quits\r\n", kEscapeName);
    start_console(plugins, *board, terminal);

    RunLimits limits = o.limits;
    limits.realtime = o.realtime < 0 ? terminal : o.realtime != 0;
    RunStats st;
    board->run(limits, st);
    board->drain_output(2.0);
    if (trace && trace != stderr) fclose(trace);
    plugins.unload_perif();  // closes the flash image
    clean_up();
    if (o.stats) print_stats(st, o.limits.clock_hz);
    fflush(stdout);
    fflush(stderr);
    // The relay threads block in their sources for good; end without
    // waiting for them.
    _exit(0);
}

}  // namespace
}  // namespace ez80run

int main(int argc, char **argv) {
    using namespace ez80run;
    const Options o = parse(argc, argv);
    return o.cpm.empty() ? run_firmware(o) : run_cpm(o);
}
