// v610sim: the simulated datalogger as a program. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/v610sim/atplan.h"
#include "tools/v610sim/v610sim.h"

namespace {

// Printed as it stands by --help. The option chain in main() is separate from it, so a new option
// or default has to be entered in both places.
const char* kHelp = R"(Usage: v610sim [options]
A simulated V610/V615 datalogger on loopback UDP, a TCP tunnel and, with
--pty, SLIP on a pseudo-terminal.

  --address A          address of all sockets (default 127.0.0.2; not
                       127.0.0.1, which stands for the storage-device hand-over)
  --base-port B        base port (default 5610); 0 finds a free block of ten
                       ports and prints it. UDP B..B+9, TCP B, B+2, .., B+8:
                       B configuration, B+1 special functions, B+2(d+1) and
                       B+2(d+1)+1 control and data port of data port d+1
  --serial HEX16       serial number (default 0000061000001234)
  --auth PORT=HEX      authorization code of config, special, dp1..dp4
                       (defaults: config 1234, special 5678, dp1 1001,
                       dp2 1002, dp3 1003, dp4 1004)
  --model V610|V615    persona (default V610)
  --firmware N         system software version, major*256+minor (default 0x0190)
  --persona FILE       record overrides, lines "record offset hexbytes"
  --factory-password T the manufacturer's area takes command 29 only with
                       this password's digest (162/0 otherwise); without it
                       a new unit keeps the digest of its first 29
  --pty                SLIP on a pseudo-terminal; prints "PTY /dev/pts/N"
  --serial-bps N       pty line-speed throttle (default unlimited)
  --bootp IDX          after start, send a BOOTP request for interface IDX on the pty
  --broadcast          also listen on 0.0.0.0:65535 as the configuration port
  --faults PLAN        fault plan, e.g. "ctl:drop=5,dup=2,crc=1;in:drop=2;seed=7"
                       scopes ctl, data, in: drop dup reorder delay crc stale
                       wrong (percent), delayms=MIN-MAX; err:CMD=CODE[xCOUNT]
                       (COUNT 0 = always); status:omit=MASK; seed=N
  --log FILE           request log (tab-separated, header line)
  --storage-device     also play the storage-device hand-over on UDP
                       127.0.0.1:2066 (90 -> 198, 91 -> 160)
  --handover-port N    data port 0..3 named in the hand-over answer (0)
  --handover-flags N   flags of the hand-over answer: bit 0 power cycled,
                       bit 1 manual on (0)
  --signal SIGNAL      data signal: "seed=N" (default 1), add ",uncompressible"
                       for differences beyond 30 bits; sine of 20 samples a
                       period, amplitude 2^(s mod 16), noise -3..3, a step of
                       2^28 each minute
  --truth FILE         one line per channel-second: time, channel, rate, N, samples
  --data-log FILE      one line per data packet sent: time, data port,
                       sequence, N, first send or resend, fault
  --tokens dpN=FILE    token image of data port N (1..4) from a file
  --servers dpN=P,W    the built-in image of data port N advertises NetServ port P
                       and web server port W (0: off, the default)
  --token-dump DIR     write every token image committed by a segmented
                       write (64) to DIR/dpN.bin
  --record-dump DIR    write every record a set command stores (21, 23, 26,
                       29, 44, 46, 57, 80, 82, 84, 87, 105, 114) to DIR/<record>.bin
  --data-seq N         sequence of the first data packet (1)
  --first-record N     data record number of the first second (1)
  --empty-tokens MODE  token read of an empty memory: error (162/5, default)
                       or segment (184 with segment and total 0)
  --force-segments     0xF0 segments at every rate that has them
  --printable-key HEX  key of the printable form (default from the seed)
  --inactivity S       de-registration after S seconds without requests (600)
  --reboot-silence S   silence after a reboot, seconds (15)
  --poll MODE          serial-number poll answers: always, byte6 (default), never
  --no-aux-ad          no aux A/D board on the CNP bus (cnpdev lists none)
  --smu                the power unit (SMU) at CNP address 100, listed in cnpdev
  --smu-tag N          its tag identifier (2640)
  --smu-version N      its version, 1 or 2 (2; 1 has no automatic equalisation)
  --seed N             seed of challenges and faults (default 1)
  --special-channel N  an environmental-processor channel N (0..255) with one
                       sample a second on data port 1 (may be repeated)
  --at T:ACTION        at T seconds of datalogger time after the start (may be
                       repeated; each is logged as a "#" event):
                       clock=Q  the clock quality byte (decimal or 0x hex);
                       cal=W,A,D,C,M,P,COUPLING  a calibration start with
                       waveform, amplitude, duration, channels, monitor,
                       period and coupling (omitted trailing fields keep
                       their defaults 0,-1,60,1,0,0,RESISTIVE);
                       cal-abort  the calibration's abort
  --help               this text

  --send-poc A:PORT    instead of playing a datalogger, send one
                       point-of-contact datagram (0xC5, 44 bytes) to A:PORT
                       and exit; with --poc-source S (a 127.0.0.0/8 address,
                       default 127.0.0.2), --serial, --poc-base-port (5610),
                       --poc-data-port (0), --poc-command (0xC5),
                       --poc-length (44), --poc-bad-crc

Prints "ADDRESS a.b.c.d", "BASE n" (and "PTY path") once it listens.
)";

// Reads up to 16 hex digits, the width of 64 bits; "0000061000001234" becomes 0x61000001234. A
// longer text is refused even when its extra digits are zeros. Bad input ends the program with
// status 2, so callers need no error path.
uint64_t hex64(const std::string& s, const char* what) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older value would
    // look like a failure here.
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 16);
    if (s.empty() || *end || errno || s.size() > 16) {
        std::cerr << "v610sim: bad " << what << ": " << s << "\n";
        std::exit(2);
    }
    return v;
}

// Base 0 lets the user write decimal, 0x hex or octal with a leading 0: "0x0190" is 400 and "010"
// is 8. The range is left to the caller; some options test it, others narrow the value with a cast
// or a mask.
long num(const std::string& s, const char* what) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end) {
        std::cerr << "v610sim: bad " << what << ": " << s << "\n";
        std::exit(2);
    }
    return v;
}

// Fractions are accepted, so "0.5" is half a second, and 0 is allowed. A negative time or trailing
// text such as "5s" ends the program with status 2.
double seconds(const std::string& s, const char* what) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end || v < 0) {
        std::cerr << "v610sim: bad " << what << ": " << s << "\n";
        std::exit(2);
    }
    return v;
}

} // namespace

// Reads the options, then either sends one point-of-contact datagram or runs the simulator until a
// stop signal. The exit status is 2 for a bad command line, 1 when sending or the simulator fails,
// and 0 otherwise.
int main(int argc, char** argv) {
    v610sim::SimConfig cfg;
    // A negative index means that no BOOTP request is sent after the start.
    int bootp_idx = -1;
    std::string poc_to, poc_source = "127.0.0.2";
    v610sim::PocAnnouncement poc;
    std::vector<v610sim::AtAction> plan;
    // Options are taken from left to right. A repeated one replaces the earlier value, except for
    // --at and --special-channel, which collect their values, and --signal, which changes only the
    // parts it names.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value, so that the loop's own step then reaches the next option. It
        // must be called once per option, since a second call would swallow the following
        // argument. A value that itself starts with dashes is taken as it is.
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "v610sim: " << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--address")
            cfg.address = val();
        else if (a == "--at") {
            std::string error;
            std::optional<v610sim::AtAction> act = v610sim::parse_at_action(val(), error);
            if (!act) {
                std::cerr << "v610sim: " << error << "\n";
                return 2;
            }
            // Kept in the order given; sorting waits until the whole command line has been read.
            plan.push_back(*act);
        } else if (a == "--base-port") {
            long b = num(val(), "base port");
            // UDP uses ten ports from the base up, so 65526 is the highest base whose last port,
            // base + 9, is still 65535. The test comes before the cast, which would otherwise wrap
            // a larger number into a valid port.
            if (b < 0 || b > 65526) {
                std::cerr << "v610sim: base port out of range\n";
                return 2;
            }
            cfg.base_port = uint16_t(b);
        } else if (a == "--serial")
            cfg.serial = hex64(val(), "serial number");
        else if (a == "--auth") {
            std::string v = val();
            auto eq = v.find('=');
            // Without an equals sign this takes the whole text, and the test of eq below refuses
            // it before the code is cut out.
            std::string port = v.substr(0, eq);
            // The data ports dp1 to dp4 use indexes 0 to 3 of cfg.auth, and the two named ports
            // have constants of their own. The value -1 marks an unknown name and must not reach
            // the array.
            int idx = port == "config"    ? v610sim::kAuthConfig
                      : port == "special" ? v610sim::kAuthSpecial
                      : port == "dp1"     ? 0
                      : port == "dp2"     ? 1
                      : port == "dp3"     ? 2
                      : port == "dp4"     ? 3
                                          : -1;
            if (eq == std::string::npos || idx < 0) {
                std::cerr << "v610sim: --auth takes config|special|dp1..dp4=HEX\n";
                return 2;
            }
            uint64_t code = hex64(v.substr(eq + 1), "authorization code");
            if (code == 0) {
                std::cerr << "v610sim: an authorization code must not be 0\n";
                return 2;
            }
            cfg.auth[size_t(idx)] = code;
        } else if (a == "--model") {
            std::string m = val();
            if (m == "V610")
                cfg.model = v610sim::Model::V610;
            else if (m == "V615")
                cfg.model = v610sim::Model::V615;
            else {
                std::cerr << "v610sim: model is V610 or V615\n";
                return 2;
            }
        } else if (a == "--firmware")
            cfg.firmware = uint16_t(num(val(), "firmware"));
        else if (a == "--persona")
            cfg.persona_file = val();
        else if (a == "--factory-password") {
            cfg.factory_password = val();
            cfg.factory_password_set = true;
        } else if (a == "--pty")
            cfg.pty = true;
        else if (a == "--serial-bps")
            cfg.serial_bps = unsigned(num(val(), "line speed"));
        else if (a == "--bootp")
            bootp_idx = int(num(val(), "interface index"));
        else if (a == "--broadcast")
            cfg.broadcast = true;
        else if (a == "--faults")
            cfg.faults = val();
        else if (a == "--log")
            cfg.log_file = val();
        else if (a == "--inactivity")
            cfg.inactivity_s = seconds(val(), "inactivity limit");
        else if (a == "--reboot-silence")
            cfg.reboot_silence_s = seconds(val(), "reboot silence");
        else if (a == "--seed")
            cfg.seed = uint64_t(num(val(), "seed"));
        else if (a == "--poll") {
            std::string m = val();
            // A word other than always or never selects Byte6, so a misspelt mode is not reported.
            cfg.poll_mode = m == "always"  ? v610sim::PollMode::Always
                            : m == "never" ? v610sim::PollMode::Never
                                           : v610sim::PollMode::Byte6;
        } else if (a == "--storage-device")
            cfg.storage_device = true;
        else if (a == "--handover-port")
            cfg.handover_port = int(num(val(), "hand-over data port")) & 3;
        else if (a == "--handover-flags")
            cfg.handover_flags = uint16_t(num(val(), "hand-over flags"));
        else if (a == "--signal") {
            std::string v = val();
            size_t at = 0;
            // Walks a comma list. For "seed=7,uncompressible" the first part ends at position 6,
            // the next starts at 7 and runs to the end. A trailing comma leaves at equal to the
            // size, where substr still gives an empty part; empty parts and "sine" change nothing.
            while (at <= v.size()) {
                size_t comma = v.find(',', at);
                std::string part =
                    v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (part.rfind("seed=", 0) == 0)
                    cfg.signal_seed = uint64_t(num(part.substr(5), "signal seed"));
                else if (part == "uncompressible")
                    cfg.uncompressible = true;
                else if (!part.empty() && part != "sine") {
                    std::cerr << "v610sim: unknown signal part " << part << "\n";
                    return 2;
                }
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else if (a == "--truth")
            cfg.truth_file = val();
        else if (a == "--data-log")
            cfg.data_log_file = val();
        else if (a == "--tokens") {
            std::string v = val();
            // The length is tested first so that positions 2 and 3 exist. Five characters are the
            // shortest form: "dp1=" and a name of one character. "dp2=image.bin" fills slot 1 with
            // image.bin.
            if (v.size() < 5 || v.rfind("dp", 0) != 0 || v[3] != '=' || v[2] < '1' || v[2] > '4') {
                std::cerr << "v610sim: --tokens takes dpN=FILE\n";
                return 2;
            }
            cfg.token_files[size_t(v[2] - '1')] = v.substr(4);
        } else if (a == "--servers") {
            // dpN=NETSERV,WEB: the ports the built-in token image advertises.
            std::string v = val();
            const size_t comma = v.find(',');
            // The first four characters are fixed as "dpN=", so a comma that is found lies at
            // position 4 or later and the length comma - 4 cannot wrap below zero.
            if (v.size() < 5 || v.rfind("dp", 0) != 0 || v[3] != '=' || v[2] < '1' || v[2] > '4' ||
                comma == std::string::npos) {
                std::cerr << "v610sim: --servers takes dpN=NETSERV,WEB\n";
                return 2;
            }
            const size_t d = size_t(v[2] - '1');
            // For "dp1=5000,80" the comma is at position 8: the four characters from position 4
            // give 5000 and the rest gives 80. Neither number may be left out, since num() refuses
            // an empty text; a port is turned off with 0.
            cfg.netserv_ports[d] = uint16_t(num(v.substr(4, comma - 4), "NetServ port"));
            cfg.web_ports[d] = uint16_t(num(v.substr(comma + 1), "web server port"));
        } else if (a == "--token-dump") {
            cfg.token_dump_dir = val();
        } else if (a == "--record-dump")
            cfg.record_dump_dir = val();
        else if (a == "--data-seq")
            cfg.data_seq_start = uint16_t(num(val(), "data sequence"));
        else if (a == "--first-record")
            cfg.first_record = uint32_t(num(val(), "first record"));
        else if (a == "--empty-tokens") {
            std::string m = val();
            // As with --poll, there is no error for an unknown word: only "segment" picks the
            // empty segment and the rest means error 5.
            cfg.empty_tokens = m == "segment" ? v610sim::EmptyTokenReply::EmptySegment
                                              : v610sim::EmptyTokenReply::Error5;
        } else if (a == "--force-segments")
            cfg.force_segmentation = true;
        else if (a == "--printable-key")
            cfg.printable_key = int(hex64(val(), "printable key") & 0xFF);
        else if (a == "--special-channel")
            cfg.special_channels.push_back(int(num(val(), "special channel")) & 0xFF);
        else if (a == "--send-poc")
            poc_to = val();
        else if (a == "--poc-source")
            poc_source = val();
        else if (a == "--poc-base-port")
            poc.base_port = uint16_t(num(val(), "point-of-contact base port"));
        else if (a == "--poc-data-port")
            poc.data_port = uint16_t(num(val(), "point-of-contact data port"));
        else if (a == "--poc-command")
            poc.command = uint8_t(num(val(), "point-of-contact command"));
        else if (a == "--poc-length")
            poc.length = size_t(num(val(), "point-of-contact length"));
        else if (a == "--poc-bad-crc")
            poc.bad_crc = true;
        else if (a == "--no-aux-ad")
            cfg.aux_ad_board = false;
        else if (a == "--smu")
            cfg.smu = true;
        else if (a == "--smu-tag") {
            const long v = num(val(), "SMU tag identifier");
            // Tested while still a long, because the cast to 16 bits would turn 65536 into 0.
            if (v < 0 || v > 65535) {
                std::cerr << "v610sim: bad SMU tag identifier: " << v << "\n";
                return 2;
            }
            cfg.smu_tag_id = uint16_t(v);
        } else if (a == "--smu-version") {
            const long v = num(val(), "SMU version");
            if (v != 1 && v != 2) {
                std::cerr << "v610sim: bad SMU version: " << v << "\n";
                return 2;
            }
            cfg.smu_version = uint8_t(v);
        } else {
            std::cerr << "v610sim: unknown option " << a << " (see --help)\n";
            return 2;
        }
    }

    // Handled after the loop so that --serial and the --poc options count wherever they stand on
    // the command line. No simulator is created on this path.
    if (!poc_to.empty()) {
        // The last colon separates the port, and what stands before it is passed on as the
        // address.
        const size_t colon = poc_to.rfind(':');
        if (colon == std::string::npos) {
            std::cerr << "v610sim: --send-poc takes ADDRESS:PORT\n";
            return 2;
        }
        poc.serial = cfg.serial;
        const long port = num(poc_to.substr(colon + 1), "point-of-contact port");
        if (!v610sim::send_poc(poc_source, poc_to.substr(0, colon), uint16_t(port), poc)) {
            std::cerr << "v610sim: cannot send the point-of-contact datagram\n";
            return 1;
        }
        return 0;
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this has to come before the
    // simulator is built. With a signal left unblocked in some thread, its default action could
    // end the process without sim.stop().
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    try {
        v610sim::Simulator sim(cfg);
        sim.start();
        // The address and base port are asked from the simulator, not from cfg, because a base
        // port of 0 is replaced by the block it found.
        std::printf("ADDRESS %s\nBASE %u\n", sim.address().c_str(), unsigned(sim.base_port()));
        if (cfg.pty) std::printf("PTY %s\n", sim.pty_name().c_str());
        // stdout is usually fully buffered when it goes to a pipe, and a program waiting for these
        // lines would not see them while the simulator runs.
        std::fflush(stdout);
        if (bootp_idx >= 0) sim.bootp(bootp_idx);
        // The plan runs on its own thread against the datalogger's clock; a
        // stop signal ends it at once.
        std::mutex m;
        std::condition_variable cv;
        // Guarded by m. It is set once, by the main thread, and read by the planner.
        bool stopping = false;
        // The thread owns a sorted copy of the plan, since it waits for one entry after the other
        // and an early entry behind a late one would run too late. The simulator, mutex and
        // condition variable are held by reference, so the thread must be joined before they go
        // out of scope.
        std::thread planner([&sim, &m, &cv, &stopping, plan = v610sim::sorted_plan(plan)] {
            // Taken once, so that all entries count from the same moment and time spent on one
            // action does not shift the next.
            const double start = sim.datalogger_time();
            for (const v610sim::AtAction& act : plan) {
                std::unique_lock<std::mutex> g(m);
                for (;;) {
                    const double left = start + act.at - sim.datalogger_time();
                    // Tested before the remaining time, so an entry that falls due together with
                    // the stop is not carried out.
                    if (stopping) return;
                    if (left <= 0) break;
                    // The wait runs in real time while the remainder is datalogger time, so it is
                    // measured again after at most half a second. With 1.2 s left and both running
                    // alike, the waits are about 0.5, 0.5 and 0.2 s. A spurious wake-up only
                    // causes another measurement.
                    cv.wait_for(g, std::chrono::duration<double>(std::min(left, 0.5)));
                }
                // Released during the action so that the main thread can set stopping meanwhile;
                // the next entry then sees it.
                g.unlock();
                v610sim::apply_at_action(sim, act);
            }
        });
        int sig = 0;
        // Takes the blocked signal without a handler. One that arrived during the start is still
        // pending and makes this return at once.
        sigwait(&set, &sig);
        {
            // Setting the flag under the lock keeps it from falling between the planner's test and
            // its wait, where the notification would be missed and the stop delayed until the wait
            // ran out.
            std::lock_guard<std::mutex> g(m);
            stopping = true;
        }
        cv.notify_all();
        // Waits for an action already under way, so that none is applied to the simulator while or
        // after it stops.
        planner.join();
        sim.stop();
    } catch (const std::exception& e) {
        // Reached when building or starting the simulator throws, for example on a malformed fault
        // plan.
        std::cerr << "v610sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
