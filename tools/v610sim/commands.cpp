// Answers of the simulated datalogger: registration, records, control, status,
// ping and poll, with the fault plan applied to requests and replies.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/v610sim/cnpbus.h"
#include "tools/v610sim/simcore.h"
#include "tools/v610sim/simmd5.h"

namespace v610sim {

namespace {
constexpr uint8_t kOk = 160, kChallenge = 161, kError = 162, kPollReply = 163;

// The body is the error number as one 16-bit word. The empty outcome makes send_reply() log the
// reply code instead.
Reply error_reply(int code) {
    Reply r;
    r.send = true;
    r.code = kError;
    put16(r.body, uint16_t(code));
    r.outcome = "";
    return r;
}

Reply ok_reply() {
    Reply r;
    r.send = true;
    r.code = kOk;
    return r;
}

Reply data_reply(uint8_t code, Bytes body) {
    Reply r;
    r.send = true;
    r.code = code;
    r.body = std::move(body);
    return r;
}

// Index into the authorization-code record of the port that registers on
// endpoint e: configuration 4, special 5, data port d control d; -1 none.
int auth_index(int e) {
    if (e == 0) return kAuthConfig;
    if (e == 1) return kAuthSpecial;
    // Control ports are the even endpoints: 2, 4, 6 and 8 give 0 to 3. The odd ones are data
    // endpoints and give -1, so handle() uses the sign to tell whether an endpoint takes commands
    // that need a registration.
    if (e >= 2 && e <= 8 && e % 2 == 0) return (e - 2) / 2;
    return -1;
}

struct SimpleRead {
    uint8_t cmd, reply;
    const char* record;
};
// Command, reply code and the record sent back whole; a request with a body is refused.
// handle_registered() looks at 30, 37 and 113 before it searches this table, because their answers
// can be built another way.
const SimpleRead kReads[] = {
    {27, 166, "global"},      {28, 167, "fixed"},    {30, 168, "manuf"},    {37, 170, "routing"},
    {39, 171, "threadnames"}, {40, 172, "gpsid"},    {45, 174, "limits"},   {47, 175, "sensor"},
    {53, 178, "digcal"},      {54, 179, "cnpdev"},   {67, 185, "meminfo"},  {83, 193, "gpsparm"},
    {85, 194, "sched"},       {88, 196, "recenter"}, {113, 209, "envproc"},
};

struct SimpleWrite {
    uint8_t cmd;
    const char* record;
};
// The body replaces the whole record and must have the record's present size.
const SimpleWrite kWrites[] = {
    {19, "auth"},   {21, "phys"},     {26, "global"},   {29, "manuf"},
    {44, "limits"}, {46, "sensor"},   {57, "comm"},     {82, "gpsparm"},
    {84, "sched"},  {87, "recenter"}, {114, "envproc"},
};

// Operator commands: taken, recorded, acknowledged; -1 = any length up to 16.
struct OperatorCmd {
    uint8_t cmd;
    int length;
};
const OperatorCmd kOperator[] = {{32, 4}, {33, 4}, {34, -1}, {35, 36}, {36, 0}, {42, 8},
                                 {43, 2}, {55, 4}, {89, 4},  {94, 16}, {48, 84}};
} // namespace

uint64_t Simulator::Impl::port_code(int endpoint) {
    int idx = auth_index(endpoint);
    // Codes start 8 bytes into the record, 8 bytes apart: endpoint 4 has index 1 and reads at
    // offset 16. Call it only for endpoints where auth_index() is not negative.
    return rd64(&persona.ram("auth")[size_t(8 + 8 * idx)]);
}

bool Simulator::Impl::is_registered(int endpoint, const std::string& identity) {
    Registration& r = ep[size_t(endpoint)].reg;
    if (!r.active) return false;
    // Expiry is noticed only when someone asks, so a registration stays marked active after its
    // time until the next call. The call ends it whichever identity was passed in.
    if (clock->now() - r.last_activity >= Nanos(int64_t(cfg.inactivity_s * 1e9))) {
        r.active = false;
        event("client " + r.peer.text() + " on endpoint " + std::to_string(endpoint) +
              " de-registered for inactivity");
        return false;
    }
    return r.peer.identity() == identity;
}

void Simulator::Impl::drop_registrations() {
    for (auto& e : ep) {
        // A new Registration also discards the flags and user messages still waiting for that
        // client. The endpoint's packet sequence and registration counter carry on.
        e.reg = Registration{};
        e.pending.clear();
    }
}

void Simulator::Impl::do_reboot() {
    // Comes first, so that the boot count and boot time below are written to the records the
    // reboot leaves in RAM. Word 0 of the fixed record is the boot time from which status_block()
    // works out the time up.
    persona.restore_all();
    Bytes& fixed = persona.ram("fixed");
    wr32(&fixed[4], rd32(&fixed[4]) + 1);
    wr32(&fixed[0], dl_seconds());
    drop_registrations();
    cal_from = cal_until = 0;
    // Until then process() leaves arriving packets unanswered.
    silent_until = clock->now() + Nanos(int64_t(cfg.reboot_silence_s * 1e9));
    event("reboot: boot count " + std::to_string(rd32(&fixed[4])));
}

void Simulator::Impl::queue_message(const Bytes& msg, const std::string& except_identity) {
    for (int i = 0; i < kEndpoints; ++i) {
        Endpoint& e = ep[size_t(i)];
        // Each registered client except the sender gets its own copy, delivered by its next status
        // reply that has room. The store below keeps one more for command 116, whether or not
        // anyone is registered.
        if (e.reg.active && e.reg.peer.identity() != except_identity) e.reg.messages.push_back(msg);
    }
    message_store.push_back(msg);
}

void Simulator::Impl::raise(int bit, int endpoint, const std::string& except_identity) {
    // These three bits are the ones status_reply() passes on with its 0x70000000 mask; bit 31
    // there announces a user message. A negative endpoint means all of them.
    if (bit < 28 || bit > 30) return;
    for (int i = 0; i < kEndpoints; ++i) {
        Endpoint& e = ep[size_t(i)];
        if ((endpoint < 0 || endpoint == i) && e.reg.active &&
            e.reg.peer.identity() != except_identity)
            e.reg.flags |= 1u << bit;
    }
}

// ---------------------------------------------------------------- intake

void Simulator::Impl::take_packet(const Peer& from, const uint8_t* p, size_t n) {
    // Everything below reads header fields at fixed offsets, so a packet that fails here must go
    // no further. It uses up no roll of the fault dice either.
    PacketCheck c = check_packet(p, n);
    if (c != PacketCheck::Ok) {
        if (c == PacketCheck::BadCrc)
            ++counters.bad_crc;
        else
            ++counters.bad_length;
        event(std::string("packet of ") + std::to_string(n) + " bytes from " + from.text() +
              " dropped: " + (c == PacketCheck::BadCrc ? "bad CRC" : "bad length"));
        return;
    }
    ++counters.received;
    ++iface_rx[from.tr == Transport::Slip ? 0 : 1];
    // A copy, because a delayed or held packet is processed after this call has returned.
    Bytes pkt(p, p + n);
    // One roll per good packet, and the first fault that applies wins: drop, then delay, then
    // reorder, then duplicate.
    FaultAction a = dice_in.roll(plan.in);
    if (a.drop) {
        // A dropped request never reaches process(), so it is logged here. The peer's text is cut
        // at its first space into transport and client.
        LogEntry le{dl_time(),
                    from.local_port,
                    from.text().substr(0, from.text().find(' ')),
                    from.text().substr(from.text().find(' ') + 1),
                    pkt[4],
                    rd16(&pkt[8]),
                    rd16(&pkt[10]),
                    int(n - kHeaderSize),
                    "drop"};
        write_log(le);
        return;
    }
    if (a.delay_ms) {
        loop->after(std::chrono::milliseconds(a.delay_ms),
                    [this, from, pkt] { process(from, pkt, "delay"); });
        return;
    }
    // The packet waits until the next one has been processed, or for one second if none comes.
    // There is a single slot, so while it is taken a further reorder has no effect.
    if (a.reorder && !held_in) {
        held_in = [this, from, pkt] { process(from, pkt, "reorder"); };
        loop->after(std::chrono::seconds(1), [this] {
            if (held_in) {
                auto f = std::move(held_in);
                held_in = nullptr;
                f();
            }
        });
        return;
    }
    process(from, pkt, "");
    // Counted duplicates are set per command code and go before the dice, so a packet that meets
    // both is still processed twice, not three times.
    auto twice = plan.twice.find(pkt[4]);
    if (twice != plan.twice.end() && twice->second > 0) {
        --twice->second;
        process(from, pkt, "dup");
    } else if (a.dup) {
        process(from, pkt, "dup");
    }
    if (held_in) {
        auto f = std::move(held_in);
        held_in = nullptr;
        f();
    }
}

void Simulator::Impl::process(const Peer& from, const Bytes& pkt, const std::string& in_fault) {
    std::string t = from.text();
    LogEntry le;
    le.time = dl_time();
    le.local_port = from.local_port;
    le.transport = t.substr(0, t.find(' '));
    le.client = t.substr(t.find(' ') + 1);
    le.code = pkt[4];
    le.sequence = rd16(&pkt[8]);
    le.acknowledge = rd16(&pkt[10]);
    le.length = int(pkt.size() - kHeaderSize);
    Bytes body(pkt.begin() + kHeaderSize, pkt.end());

    Reply r;
    // Endpoints 3, 5, 7 and 9 carry data; the even ones next to them are their control ports.
    const bool data_endpoint = from.endpoint >= 3 && from.endpoint <= 9 && from.endpoint % 2 == 1;
    // Tested before anything else, so a request that arrives in the silence has no effect at all,
    // not even on the injected errors still to be given.
    if (clock->now() < silent_until || ep[size_t(from.endpoint)].down) {
        r.send = false; // rebooting or port down: silence
    } else if (data_endpoint) {
        handle_data_port(from, pkt[4], body, le);
    } else if (from.endpoint == kStorageEndpoint) {
        r = storage_request(from, pkt[4], body);
    } else {
        auto inj = plan.errors.find(pkt[4]);
        // An injected error takes the place of handle(), so the command is not carried out and
        // does not refresh the registration. A count of 2 gives two errors and then removes the
        // entry; a count of 0 or less never runs out. The erase comes last because it invalidates
        // inj.
        if (inj != plan.errors.end()) {
            r = error_reply(inj->second.code);
            r.outcome = "err=" + std::to_string(inj->second.code);
            if (inj->second.remaining > 0 && --inj->second.remaining == 0) plan.errors.erase(inj);
        } else
            r = handle(from, pkt[4], body);
    }
    // Only a prefix; what happens to the answer is added behind it, so a duplicate that gets no
    // answer is logged as "dup+-".
    if (!in_fault.empty()) le.outcome = in_fault + "+";
    if (r.later) {
        // The answer is made when it goes, from the state of that moment.
        loop->after(r.later_delay,
                    [this, from, ack = rd16(&pkt[8]), later = r.later, le]() mutable {
                        Reply lr = later();
                        send_reply(from, ack, lr, le);
                        write_log(le);
                    });
        return;
    }
    if (!r.send) {
        ++counters.silent;
        le.outcome += "-";
        write_log(le);
        return;
    }
    send_reply(from, rd16(&pkt[8]), r, le);
    write_log(le);
    // Only after the reply has been handed over, since the reboot drops the registration and
    // starts the silence. It happens even when a fault swallowed the reply.
    if (r.reboot_after) do_reboot();
}

void Simulator::Impl::send_reply(const Peer& to, uint16_t ack, Reply& r, LogEntry& le) {
    Endpoint& e = ep[size_t(to.endpoint)];
    if (r.body.size() > to.max_data())
        r.body.resize(to.max_data()); // never happens with the built-in records
    // The sequence number is used up even if the reply is dropped below, so the client sees a gap
    // as it would with a packet lost on the line.
    Bytes pkt = make_packet(r.code, e.seq++, ack, r.body);
    std::string outcome = r.outcome.empty() ? std::to_string(r.code) : r.outcome;
    ++counters.replies;
    auto nth = drop_nth.find(r.code);
    // Counts down over replies with this code: a count of 3 lets two pass and drops the third,
    // once. It is tested before the dice, so a reply dropped here takes no roll.
    if (nth != drop_nth.end() && --nth->second == 0) {
        drop_nth.erase(nth);
        le.outcome += "drop";
        return;
    }
    FaultAction a = dice_ctl.roll(plan.ctl);
    if (a.drop) {
        le.outcome += "drop";
        return;
    }
    if (a.wrong) {
        // The false code must differ from the true one, so an acknowledgement turns into a
        // challenge and any other reply into an acknowledgement.
        pkt[4] = r.code == kOk ? kChallenge : kOk;
        outcome += "+wrong-code";
    }
    if (a.stale) {
        wr16(&pkt[10], uint16_t(ack - 1));
        outcome += "+stale-ack";
    }
    // Must come after the header changes and before the crc fault: the altered packet should pass
    // as well formed, while the byte flipped below must stay wrong.
    if (a.wrong || a.stale) restamp(pkt);
    if (a.crc) {
        pkt[0] ^= 0xFF;
        outcome += "+crc";
    }
    if (a.dup) outcome += "+dup";
    if (a.delay_ms) outcome += "+delay";
    if (a.reorder && !held_ctl) outcome += "+reorder";
    le.outcome += outcome;

    // Holds copies of the peer and the packet, because it may run from a timer after this function
    // has returned.
    auto go = [this, to, pkt, dup = a.dup] {
        send_raw(to, pkt);
        if (dup) send_raw(to, pkt);
    };
    if (a.delay_ms) {
        loop->after(std::chrono::milliseconds(a.delay_ms), go);
        return;
    }
    if (a.reorder && !held_ctl) {
        held_ctl = go;
        loop->after(std::chrono::seconds(1), [this] {
            if (held_ctl) {
                auto f = std::move(held_ctl);
                held_ctl = nullptr;
                f();
            }
        });
        return;
    }
    go();
    // The reply held back earlier goes out after this newer one, which is what puts the two out of
    // order. The slot is emptied before the call so that the timer does not send it again.
    if (held_ctl) {
        auto f = std::move(held_ctl);
        held_ctl = nullptr;
        f();
    }
}

// ---------------------------------------------------------------- dispatch

Reply Simulator::Impl::handle(const Peer& from, uint8_t code, const Bytes& body) {
    const int e = from.endpoint;
    Endpoint& end = ep[size_t(e)];
    const std::string id = from.identity();
    const bool control = auth_index(e) >= 0;
    uint8_t our_serial[8];
    wr64(our_serial, serial());
    auto serial_matches = [&] {
        return body.size() >= 8 && std::memcmp(body.data(), our_serial, 8) == 0;
    };

    // These commands are dealt with before the registration test below. Of them, 16 to 18 need a
    // control port, while the serial-number poll and the ping are answered on any endpoint that
    // gets here.
    switch (code) {
    case 16: { // server request: challenge and server bytes
        if (!control) return Reply{};
        // A wrong length is answered with error 4, but a request for another serial number gets no
        // answer, as if it had reached the wrong datalogger.
        if (body.size() != 8) return error_reply(4);
        if (!serial_matches()) {
            event("registration request for another serial number from " + from.text() +
                  " ignored");
            return Reply{};
        }
        // Asking about the registered peer's own identity lets an idle registration expire first.
        // Error 1 therefore means that another client still holds the port; the same client may
        // register again.
        if (end.reg.active && is_registered(e, end.reg.peer.identity()) &&
            end.reg.peer.identity() != id)
            return error_reply(1);
        Challenge c;
        c.identity = id;
        uint64_t ch = (uint64_t(rng.next()) << 32) | rng.next();
        wr64(c.challenge, ch);
        // The server bytes tie the challenge to the client's address and port and to a counter
        // stepped with every challenge. The client has to send them back unchanged.
        wr32(c.server, from.ip);
        wr16(c.server + 4, from.port);
        wr16(c.server + 6, ++end.reg_counter);
        // One open challenge per client: asking again makes the earlier one worthless. Beyond 16
        // clients the oldest challenge goes, which keeps the list bounded.
        end.pending.erase(std::remove_if(end.pending.begin(), end.pending.end(),
                                         [&](const Challenge& x) { return x.identity == id; }),
                          end.pending.end());
        end.pending.push_back(c);
        if (end.pending.size() > 16) end.pending.erase(end.pending.begin());
        Bytes b(16);
        std::memcpy(b.data(), c.challenge, 8);
        std::memcpy(b.data() + 8, c.server, 8);
        return data_reply(kChallenge, b);
    }
    case 17: { // server response: the MD5 answer
        if (!control) return Reply{};
        // The body is the serial number at 0, the challenge at 8, the server bytes at 16, eight
        // bytes of the client's choice at 24 and the 16-byte digest at 32.
        if (body.size() != 48) return error_reply(4);
        if (!serial_matches()) {
            event("registration answer for another serial number from " + from.text() + " ignored");
            return Reply{};
        }
        if (end.reg.active && is_registered(e, end.reg.peer.identity()) &&
            end.reg.peer.identity() != id)
            return error_reply(1);
        auto it = std::find_if(end.pending.begin(), end.pending.end(),
                               [&](const Challenge& x) { return x.identity == id; });
        if (it == end.pending.end() || std::memcmp(it->challenge, &body[8], 8) != 0 ||
            std::memcmp(it->server, &body[16], 8) != 0)
            return error_reply(3);
        uint8_t codeb[8];
        wr64(codeb, port_code(e));
        // The client must join the same five parts in this order. The port's code goes only into
        // the digest and is never sent.
        std::string text =
            hex8(&body[8]) + hex8(&body[16]) + hex8(codeb) + hex8(our_serial) + hex8(&body[24]);
        auto d = md5(text);
        // A wrong digest leaves the challenge open, so the client can answer it again; only
        // success removes it.
        if (std::memcmp(d.data(), &body[32], 16) != 0) return error_reply(3);
        end.pending.erase(it);
        // Starts from nothing, so a client that registers again loses the flags and messages still
        // queued for it.
        end.reg = Registration{};
        end.reg.active = true;
        end.reg.peer = from;
        end.reg.last_activity = clock->now();
        event("client " + from.text() + " registered on endpoint " + std::to_string(e));
        return ok_reply();
    }
    case 18: // de-register
        if (!control) return Reply{};
        if (!serial_matches()) {
            event("de-registration for another serial number from " + from.text() + " ignored");
            return Reply{};
        }
        if (!is_registered(e, id)) return error_reply(2);
        end.reg = Registration{};
        event("client " + from.text() + " de-registered from endpoint " + std::to_string(e));
        return ok_reply();
    case 20: { // serial-number poll
        if (body.size() != 4) return error_reply(4);
        uint16_t maximum = rd16(&body[0]), round = rd16(&body[2]);
        // In Byte6 mode a maximum of 0 asks everyone; otherwise only a datalogger whose serial
        // number has the round in byte 6 answers. With 5 in that byte, round 5 is answered and
        // round 6 is met with silence.
        bool answer = poll_mode == PollMode::Always ||
                      (poll_mode == PollMode::Byte6 && (maximum == 0 || round == our_serial[6]));
        if (!answer) return Reply{};
        Bytes b;
        put64(b, serial());
        // The short form is the 8-byte serial number alone; the full one adds two 4-byte words and
        // is 16 bytes long.
        if (!cfg.poll_reply_short) {
            put32(b, rd32(&persona.ram("fixed")[36]));
            put32(b, rd32(&persona.ram("global")[32]));
        }
        return data_reply(kPollReply, b);
    }
    case 56: // ping: the body comes back
        return data_reply(56, body);
    default:
        break;
    }
    if (!control) return Reply{}; // data endpoints: the data client's side
    if (!is_registered(e, id)) return error_reply(2);
    // Status requests do not keep a configuration or special-functions
    // registration alive; everything on a data port's control port does.
    if (code != 31 || e >= 2) end.reg.last_activity = clock->now();
    // A code without an entry is allowed on every control port. An entry lists the endpoints that
    // may use it and the error for the rest. The activity time is already updated, so a refused
    // command still keeps the registration alive.
    auto al = allow.find(code);
    if (al != allow.end() &&
        std::find(al->second.first.begin(), al->second.first.end(), e) == al->second.first.end())
        return error_reply(al->second.second);
    // The data-port commands get the first look; handled tells whether dr is the answer or the
    // command goes on to the general ones.
    bool handled = false;
    Reply dr = handle_data_control(from, code, body, handled);
    if (handled) return dr;
    return handle_registered(from, code, body);
}

void Simulator::Impl::dump_record(const std::string& name) {
    if (cfg.record_dump_dir.empty()) return;
    const Bytes& rec = persona.ram(name);
    // Written beside and renamed, so a reader never sees half a record.
    const std::string path = cfg.record_dump_dir + "/" + name + ".bin";
    const std::string tmp = path + ".tmp";
    bool ok = false;
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        ok = std::fwrite(rec.data(), 1, rec.size(), f) == rec.size();
        // fclose() stands first so that the file is closed even after a short write. Its result
        // counts because buffered bytes may fail only when they are flushed.
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        event("cannot write " + path);
        return;
    }
    event("record " + name + " written to " + path);
}

Reply Simulator::Impl::handle_registered(const Peer& from, uint8_t code, const Bytes& body) {
    // Stands before the table search, which would otherwise send the envproc record as reply 209.
    // Channel 2 with a delay of 5 units goes out as 0x02000005.
    if (code == 113 && !cfg.special_channels.empty()) {
        // The environmental processor's channel list: two words, the count,
        // a spare word, then channel << 24 | delay in 20-us units.
        if (!body.empty()) return error_reply(4);
        Bytes b;
        put32(b, 0);
        put32(b, 0);
        put16(b, uint16_t(cfg.special_channels.size()));
        put16(b, 0);
        for (int ch : cfg.special_channels)
            put32(b, uint32_t(ch & 0xFF) << 24 | (cfg.special_delay_units & 0xFFFFFF));
        return data_reply(208, b);
    }
    if (code == 37) {
        if (!body.empty()) return error_reply(4);
        return data_reply(170, routing_table());
    }
    // With a body the command falls through to the table, which refuses it with error 4.
    if (code == 30 && body.empty()) return manufacturer_area_read();
    if (code == 29) return manufacturer_area_write(body);
    for (const SimpleRead& r : kReads)
        if (r.cmd == code) {
            if (!body.empty()) return error_reply(4);
            return data_reply(r.reply, persona.ram(r.record));
        }
    for (const SimpleWrite& w : kWrites)
        if (w.cmd == code) {
            Bytes& rec = persona.ram(w.record);
            // A write can never change a record's length, which the fixed offsets used elsewhere,
            // such as those in the poll reply, depend on.
            if (body.size() != rec.size()) return error_reply(4);
            rec = body;
            if (w.cmd != 19) dump_record(w.record); // codes stay out of files
            return ok_reply();
        }
    for (const OperatorCmd& o : kOperator)
        if (o.cmd == code) {
            // The tests that follow return before the command reaches ops, so that list holds only
            // accepted commands.
            if (o.length >= 0 ? body.size() != size_t(o.length) : body.size() > 16)
                return error_reply(4);
            if (code == 35) {
                // A start already past or off the minute is refused; one
                // still scheduled or running refuses another.
                const uint32_t now = dl_seconds(), start = rd32(&body[0]);
                // A cal_until of 0 means that no calibration is set.
                if (cal_until != 0 && now < cal_until) return error_reply(9);
                if (start < now || start % 60 != 0) return error_reply(4);
                cal_from = start;
                // The words at 8, 10 and 14 all extend the busy time: a start at 600 with 10, 60
                // and 5 blocks another until 675.
                cal_until = start + rd16(&body[10]) + rd16(&body[8]) + rd16(&body[14]);
                event("calibration at " + std::to_string(start));
            }
            if (code == 36) {
                cal_from = cal_until = 0;
                calibration_channels = 0;
            }
            if (code == 33) {
                vco_auto = rd16(&body[2]);
                // In automatic mode the value sent is ignored and the last manual one stays.
                if (vco_auto == 0) vco = rd16(&body[0]);
            }
            // The operator table has already fixed the length at 84 bytes, the room that
            // status_reply() sets aside for one message.
            if (code == 48) queue_message(body, from.identity());
            if (code == 89 && !crell_control(body)) return error_reply(4);
            ops.push_back(OperatorCommand{code, body});
            return ok_reply();
        }

    if (code == 117) { // the ACP tunnel: the heater command comes back as it went
        if (!acp_heater(body)) return error_reply(4);
        ops.push_back(OperatorCommand{code, body});
        return data_reply(212, body);
    }
    switch (code) {
    case 22:
        if (!body.empty()) return error_reply(4);
        // Same command, but the model decides both the record and the reply code.
        if (cfg.model == Model::V615) return data_reply(180, persona.ram("comm"));
        return data_reply(164, persona.ram("phys"));
    case 23: { // set data port, keyed by its first word
        if (body.size() != 52) return error_reply(4);
        uint16_t key = rd16(&body[0]);
        if (key > 3) return error_reply(4);
        Bytes rec = body;
        // The top bit of this word is cleared before storing, whatever the client sent.
        wr16(&rec[2], uint16_t(rd16(&rec[2]) & 0x7FFF));
        persona.ram("dp" + std::to_string(key)) = rec;
        dump_record("dp" + std::to_string(key));
        // Tells the other registered clients, on every endpoint, that the record changed; the
        // writer knows already.
        raise(30, -1, from.identity());
        return ok_reply();
    }
    case 24: { // data port records, one or all
        if (body.size() != 2) return error_reply(4);
        uint16_t key = rd16(&body[0]);
        Bytes b;
        for (int d = 0; d < 4; ++d)
            if (key == 0xFFFF || key == d) {
                Bytes rec = logical_port_record(d);
                b.insert(b.end(), rec.begin(), rec.end());
            }
        // Nothing was collected, so the key was neither 0 to 3 nor 0xFFFF for all four.
        if (b.empty()) return error_reply(4);
        return data_reply(165, b);
    }
    case 25: { // control: save, reboot, resync, GPS, clear fault
        if (body.size() != 2) return error_reply(4);
        uint16_t f = rd16(&body[0]);
        if (f) ops.push_back(OperatorCommand{code, body});
        // Saving comes before the reboot, so 0x0003 restarts with the records as they are now. The
        // reboot itself is left to process(), after the reply. With the reboot bit set, as in
        // 0x0006, the resync bit is ignored.
        if (f & 0x0001) persona.save_all();
        if ((f & 0x0004) && !(f & 0x0002)) {
            resync_time = dl_seconds();
            ++resync_count;
        }
        // Written to the persona's own block, not to the copy that status_block() works on, so it
        // stays cleared.
        if (f & 0x1000) persona.status(0)[6] = 0;
        Reply r = ok_reply();
        r.reboot_after = (f & 0x0002) != 0;
        return r;
    }
    case 31: {
        if (body.size() != 4) return error_reply(4);
        return data_reply(169, status_reply(from, rd32(&body[0])));
    }
    case 80: { // advanced interface, keyed by its first word
        if (body.size() != 180) return error_reply(4);
        uint16_t key = rd16(&body[0]);
        if (key != 0 && key != 1 && key != 3) return error_reply(4);
        persona.ram("adv" + std::to_string(key)) = body;
        dump_record("adv" + std::to_string(key));
        return ok_reply();
    }
    case 81: {
        if (body.size() != 2) return error_reply(4);
        uint16_t key = rd16(&body[0]);
        if (key != 0 && key != 1 && key != 3) return error_reply(4);
        return data_reply(192, persona.ram("adv" + std::to_string(key)));
    }
    case 105: {
        if (body.size() < 4) return error_reply(4);
        uint16_t sub = rd16(&body[0]);
        if ((sub == 1 || sub == 4) && body.size() == 4) {
            Bytes rec = persona.ram(sub == 1 ? "announce" : "crell");
            // A stored record still begins with the sub-command of the write, 2 or 5. The copy
            // gets the sub-command of this read in its place, and the record is left alone.
            wr16(&rec[0], sub);
            wr16(&rec[2], sub == 1 ? 0 : 3);
            return data_reply(uint8_t(cfg.reply_105), rec);
        }
        if (sub == 2 && body.size() == 104) {
            persona.ram("announce") = body;
            dump_record("announce");
            return ok_reply();
        }
        if (sub == 5 && body.size() == 244) {
            persona.ram("crell") = body;
            dump_record("crell");
            return ok_reply();
        }
        if (sub == 6 && cfg.model == Model::V615) return debug_console(body);
        return error_reply(4);
    }
    case 41: { // a message over the CNP bus
        std::string what;
        // A refusal by the bus also goes back as reply 173, in the body; the datalogger's own
        // error reply is not used for it.
        Bytes answer = cnp_exchange(body, persona, what);
        event(what);
        return data_reply(173, std::move(answer));
    }
    case 95: // QuickView
        if (body.size() != 6) return error_reply(4);
        return quickview_reply(rd32(&body[0]), rd16(&body[4]), true);
    case 116: { // stored user messages, six per reply
        if (body.size() != 2) return error_reply(4);
        // 0 starts from the oldest message and any other value goes on from the last reply. The
        // cursor is shared by all clients. With 8 stored, the first reply has 6 and a 1 for more
        // to come, the second has 2 and a 0.
        if (rd16(&body[0]) == 0) message_cursor = 0;
        Bytes b(4, 0);
        size_t n = 0;
        while (message_cursor < message_store.size() && n < 6) {
            b.insert(b.end(), message_store[message_cursor].begin(),
                     message_store[message_cursor].end());
            ++message_cursor;
            ++n;
        }
        wr16(&b[0], message_cursor < message_store.size() ? 1 : 0);
        wr16(&b[2], uint16_t(n));
        return data_reply(211, b);
    }
    default:
        return error_reply(4);
    }
}

// ---------------------------------------------------------------- status

Bytes Simulator::Impl::status_block(int bit) {
    if (bit < 0 || bit > 22) return {};
    // A copy: the live values below are laid over it and must not reach the persona, or the run
    // time added to its totals would be added again at every read.
    Bytes b = persona.status(bit);
    if (bit == 0 && b.size() >= 52) {
        // General status follows the datalogger clock: seconds at 8 + offset at
        // 48 = datalogger time.
        uint32_t now = dl_seconds();
        if (rd16(&b[2]) == 0) wr16(&b[2], 0x00C1); // PLL locked, has locked
        // Whole minutes since the clock locked: 150 seconds give 2.
        wr16(&b[4], uint16_t((now - lock_time) / 60));
        wr32(&b[8], now);
        // The clock phase: how far the sampling clock stands from the
        // second's edge. A locked clock keeps it to a few microseconds,
        // whatever the fraction of the second the block is read at.
        wr32(&b[12], kHealthyClockPhaseUs);
        // The persona's total time, last re-sync and re-sync count are the
        // datalogger's life before this boot; this run adds to them.
        const uint32_t up = now - rd32(&persona.ram("fixed")[0]);
        wr32(&b[16], rd32(&b[16]) + up);
        wr32(&b[20], up);
        // 0 means no re-sync in this run, so the persona's own time stays.
        if (resync_time) wr32(&b[24], resync_time);
        wr32(&b[28], rd32(&b[28]) + uint32_t(resync_count));
        wr16(&b[34], calibrating() || calibration_channels ? 1 : 0);
        wr16(&b[38], vco);
        wr16(&b[42], vco_auto);
        wr32(&b[48], 0);
    }
    // Done before the block is cut to its own length below.
    if (bit == 22) heater_countdown(b);
    // The auxiliary and processor blocks go out at their own length word.
    if ((bit == 18 || bit == 19 || bit == 22) && b.size() >= 4) {
        const size_t own = rd16(&b[bit == 22 ? 2 : 0]);
        // Only ever shortens: a length word larger than the stored block is ignored.
        if (own < b.size()) b.resize(own);
    }
    if (bit == 5 && b.size() >= 28 && !pinned_status[size_t(bit)]) {
        // The PLL counts the time since it locked (unless a test set the block).
        wr32(&b[20], (dl_seconds() - lock_time) * 1000u);
    }
    if (bit >= 12 && bit <= 15 && b.size() >= 36) {
        // Serial 1 is the pseudo-terminal's line, ethernet the network; their
        // counters move as packets come and go. Serial 2 and 3 stay idle.
        const int i = bit - 12;
        wr16(&b[8], uint16_t(i));
        if (i == 0) {
            wr32(&b[0], uint32_t(counters.slip_bad));
        } else if (i == 3 && b.size() >= 76) {
            wr32(&b[0], uint32_t(counters.bad_crc));
            wr32(&b[40], iface_rx[1]);
            wr32(&b[44], iface_rx[1]);
            wr32(&b[56], iface_tx[1]);
        }
    }
    if (bit == 21 && b.size() >= 124) {
        // Each front end's PLL and health counters follow the datalogger clock.
        const uint32_t now = dl_seconds();
        const uint32_t boot = rd32(&persona.ram("fixed")[0]);
        for (size_t side : {size_t(4), size_t(64)}) {
            wr32(&b[side + 12], (now - lock_time) * 1000u);
            // Seconds since the last re-sync, or since the boot if this run has had none.
            wr32(&b[side + 24], now - (resync_time ? resync_time : boot));
            wr32(&b[side + 28], resync_count);
            wr32(&b[side + 32], now - boot);
        }
    }
    if (bit >= 8 && bit <= 11 && b.size() >= 32) {
        int d = bit - 8;
        const Bytes& dp = persona.ram("dp" + std::to_string(d));
        const DataPort& P = dport[size_t(d)];
        wr32(&b[0], P.count.sent);
        wr32(&b[4], P.count.resent);
        wr32(&b[8], P.count.fill);
        wr32(&b[12], P.count.seq_errors);
        wr32(&b[16], uint32_t(P.bytes));
        // 0 and 3 are the interface numbers of the serial 1 and ethernet blocks above; 0xFFFF says
        // that the port has no destination.
        wr16(&b[24], P.has_dest ? (P.dest.tr == Transport::Slip ? 0 : 3) : 0xFFFF);
        wr16(&b[26], uint16_t(d));
        wr16(&b[28], rd16(&dp[14]));
        wr16(&b[30], P.status_flags);
    }
    return b;
}

Bytes Simulator::Impl::status_reply(const Peer& from, uint32_t mask) {
    Endpoint& e = ep[size_t(from.endpoint)];
    const size_t limit = from.max_data();
    uint32_t present = 0;
    // Room for the word of present bits, which is known only at the end.
    Bytes out(4, 0);
    // A pending user message goes first, then the pending flags, then the
    // requested blocks in bit order; a block that does not fit is left out
    // and the client asks for it again.
    if (!e.reg.messages.empty() && out.size() + 84 <= limit) {
        present |= 0x80000000u;
        out.insert(out.end(), e.reg.messages.front().begin(), e.reg.messages.front().end());
        // The message and the flags are used up as the reply is built, so a reply lost on the way
        // does not bring them again; the message can still be read with command 116.
        e.reg.messages.pop_front();
    }
    present |= e.reg.flags & 0x70000000u;
    e.reg.flags = 0;
    for (int bit = 0; bit <= 22; ++bit) {
        // Blocks named in partial_status are left out even when asked for, and the missing bit in
        // the answer shows it.
        if (!(mask & (1u << bit)) || (partial_status & (1u << bit))) continue;
        Bytes blk = status_block(bit);
        // Goes on instead of stopping, because a shorter block further on may still fit.
        if (out.size() + blk.size() > limit) continue;
        present |= 1u << bit;
        out.insert(out.end(), blk.begin(), blk.end());
    }
    wr32(&out[0], present);
    // What was asked and what went back, for tests that follow the poll.
    char text[64];
    std::snprintf(text, sizeof text, "status asked %08X sent %08X", mask, present);
    event(text);
    return out;
}

} // namespace v610sim
