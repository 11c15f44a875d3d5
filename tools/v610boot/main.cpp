// v610boot: the simulated boot loader on a pseudo-terminal. The first line on
// standard output is "PTY <slave path>"; SIGUSR1 resets it (it announces
// itself again), SIGINT and SIGTERM end it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "tools/v610boot/bootloader.h"

namespace {

// The caller picks the stream: standard output for --help, standard error after an unknown option.
// The delay limit printed is the constant the option check uses, so the text and the check stay in
// step.
void usage(FILE* f) {
    std::fprintf(f,
                 "usage: v610boot [--log FILE|-] [--dump FILE] [--seed N] [--erase-delay MS]\n"
                 "                [--baud N] [--wait-reset] [fault knobs]\n"
                 "fault knobs take request numbers, 1 = the first request received, resends\n"
                 "included, as a comma list (\"3,9\"):\n"
                 "  --ignore N      no action and no reply\n"
                 "  --drop N        acted on, the reply lost\n"
                 "  --late N        the reply held back until after the next reply\n"
                 "  --bad-crc N     the reply with a wrong CRC\n"
                 "  --split N       the reply in three pieces, each read apart\n"
                 "  --garbage N     junk bytes on the line before the reply\n"
                 "  --extra-alive N an unasked 0xF8 after the reply\n"
                 "--baud N paces the line at N bit/s both ways (10 bits a byte); 0 = none.\n"
                 "--erase-delay MS (0..%d) is the time a sector takes; the line is not read "
                 "meanwhile.\n"
                 "--wait-reset starts silent until the first SIGUSR1.\n",
                 v610boot::kMaxEraseDelayMs);
}

// Accepts a decimal number only if the whole text is used: "12x" leaves `*end` non-zero and an
// empty text leaves `end` at its start. `out` is written only on success.
bool parse_int(const char* text, long min, long max, long& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || end == text || v < min || v > max) return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    v610boot::Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves `i` on, so the loop does not read the value as an
        // option. Whatever follows is taken, even a text starting with "--". The pointer refers to
        // argv and stays valid for the whole run.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "v610boot: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Shared by the fault options: each passes its own set, and a list that does not parse
        // ends the program with status 2 before a boot loader exists.
        auto knob = [&](std::set<long>& set) {
            const char* v = value();
            if (!v610boot::parse_number_list(v, set)) {
                std::fprintf(stderr, "v610boot: %s takes request numbers, not \"%s\"\n", a.c_str(),
                             v);
                std::exit(2);
            }
        };
        long n = 0;
        // Help ends the program as soon as it is met; options after it are not looked at, while a
        // bad one before it has already ended the run.
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--log") {
            o.log_file = value();
        } else if (a == "--dump") {
            o.dump_file = value();
        } else if (a == "--seed") {
            const char* v = value();
            char* end = nullptr;
            o.seed = std::strtoull(v, &end, 10);
            if (!end || *end || end == v) {
                std::fprintf(stderr, "v610boot: bad seed \"%s\"\n", v);
                return 2;
            }
        } else if (a == "--erase-delay") {
            const char* v = value();
            if (!parse_int(v, 0, v610boot::kMaxEraseDelayMs, n)) {
                std::fprintf(stderr, "v610boot: --erase-delay takes 0..%d ms, not \"%s\"\n",
                             v610boot::kMaxEraseDelayMs, v);
                return 2;
            }
            // The cast loses nothing, since parse_int has already held the value to
            // 0..kMaxEraseDelayMs.
            o.erase_delay_ms = int(n);
        } else if (a == "--baud") {
            const char* v = value();
            if (!parse_int(v, 0, 10000000, n)) {
                std::fprintf(stderr, "v610boot: bad --baud \"%s\"\n", v);
                return 2;
            }
            o.baud = int(n);
        } else if (a == "--wait-reset") {
            o.wait_reset = true;
        } else if (a == "--ignore") {
            knob(o.ignore);
        } else if (a == "--drop") {
            knob(o.drop);
        } else if (a == "--late") {
            knob(o.late);
        } else if (a == "--bad-crc") {
            knob(o.bad_crc);
        } else if (a == "--split") {
            knob(o.split);
        } else if (a == "--garbage") {
            knob(o.garbage);
        } else if (a == "--extra-alive") {
            knob(o.extra_alive);
        } else {
            std::fprintf(stderr, "v610boot: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Status 1 stands for a failure while setting up or running the boot loader; bad options have
    // already left with status 2.
    try {
        v610boot::BootLoader boot(o);
        // Signals are taken from the moment the pty is announced: whoever
        // reads that line may stop or reset the boot loader at once.
        boot.take_signals();
        // By default, writing to a pipe whose reader has gone kills the process. Ignored, the
        // signal turns into an ordinary write error.
        std::signal(SIGPIPE, SIG_IGN);
        std::printf("PTY %s\n", boot.pty_path().c_str());
        // Standard output is fully buffered when it is a pipe. Without the flush the line could
        // stay in the buffer while the parent waits for it.
        std::fflush(stdout);
        boot.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "v610boot: %s\n", e.what());
        return 1;
    }
    return 0;
}
