/*
 * Takes the data packets of a sliding window in whatever order they arrive and hands their
 * contents on in sequence order. A packet is copied into the slot of its sequence number,
 * consecutive filled slots are drained through record checks and the blockette walk to the hooks,
 * and an acknowledgement is prepared in the shared send buffer. That acknowledgement leaves at
 * once or when the 100 ms tick runs its timer out; the same tick watches for holes and asks for a
 * resend. Packet numbers are 16 bits and wrap, so they are compared by unsigned difference. The
 * window must be reset before use, since that sets the first expected number and opens the port.
 */
#include "lib610/libslider.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "common/vnppacket.h"
#include "lib610/libsupport.h"

namespace lib610 {

namespace {

// Used for message texts only; a code without a name is shown in hexadecimal, so 0x0B becomes
// "$0B".
std::string command_name(uint8_t code) {
    switch (TCommandCode(code)) {
    case TCommandCode::data_record:
        return "Data Record";
    case TCommandCode::fill_record:
        return "Fill Record";
    case TCommandCode::data_acknowledge:
        return "Data Acknowledge";
    case TCommandCode::open_data_port:
        return "Open Data Port";
    default: {
        char b[8];
        std::snprintf(b, sizeof b, "$%02X", code);
        return b;
    }
    }
}

} // namespace

// Gives the length in bytes from the first byte c and the word w behind it. Each test relies on
// the ones above having failed, so their order matters: 0x95 passes the test for 0x90 and gets 8.
// A result of 0 means no length is known. has_length_field tells the caller that the length came
// from the packet itself and needs a range check.
size_t blockette_length(uint8_t c, uint16_t w, bool& has_length_field) {
    has_length_field = false;
    if (c < 0x40) return 4;
    if (c < 0x60) return 8;
    if (c < 0x80) return 12;
    if (c < 0x90) return 4;
    if (c < 0x98) return 8;
    if (c < 0xA0) return 12;
    if (c < 0xB0) return 4;
    if (c < 0xB8) return 8;
    if (c < 0xC0) return 12;
    if (c < 0xD0) return 4;
    if (c < 0xD8) return 8;
    if (c < 0xE0) return 12;
    if (c < 0xE8) return 8;
    if (c < 0xF0) {
        has_length_field = true;
        return w;
    }
    // Only the low ten bits of the word are the length here: 0x0C10 gives 0x010, 16 bytes.
    if (c < 0xF8) {
        has_length_field = true;
        return w & 0x3FF;
    }
    // Codes from 0xF8 on are told apart by their low three bits: 0xF8 gives 28, 0xF9 gives 8, 0xFE
    // and 0xFF have no known length, and 0xFA to 0xFD carry theirs in the word.
    switch (c & 7) {
    case 0:
        return 28;
    case 1:
        return 8;
    case 6:
    case 7:
        return 0;
    default:
        has_length_field = true;
        return w;
    }
}

TDataWindow::TDataWindow(TDataWindowHooks hooks)
    : h_(std::move(hooks)), slots_(std::make_unique<std::array<Slot, kWindowSlots>>()) {
    for (Slot& s : *slots_)
        s.filled = 0;
}

void TDataWindow::count(int which, uint32_t n) {
    if (h_.counters) h_.counters[which] += n;
}

// The time passed on is that of the current record state, or 0 when it is not asked for or there
// is no record state.
void TDataWindow::message(int code, const std::string& suffix, bool with_time) {
    if (!h_.message) return;
    double t = (with_time && h_.records) ? h_.records->record_time : 0;
    h_.message(code, t, suffix);
}

std::string TDataWindow::trace_stamp() const {
    double now = h_.host_seconds ? h_.host_seconds() : 0;
    return minute_second_text(int64_t(now));
}

// Refreshes the snapshot that status() copies out under the same lock, so a reader gets
// acknowledgement, last packet and occupancy from one moment. Occupancy goes by slot index, not by
// distance from next_expected_: slot 37 is bit 5 of word 1. Without a lock hook the empty
// unique_lock guards nothing.
void TDataWindow::rebuild_status(uint16_t last_taken) {
    std::unique_lock<TContextLock> lk;
    if (h_.lock) lk = std::unique_lock<TContextLock>(*h_.lock);
    status_.last_acknowledged = uint16_t(next_expected_ - 1);
    status_.last_taken = last_taken;
    std::memset(status_.occupancy, 0, sizeof status_.occupancy);
    for (int i = 0; i < kWindowSlots; ++i)
        if ((*slots_)[size_t(i)].filled) status_.occupancy[i / 32] |= 1u << (i % 32);
}

TWindowStatus TDataWindow::status() const {
    std::unique_lock<TContextLock> lk;
    if (h_.lock) lk = std::unique_lock<TContextLock>(*h_.lock);
    return status_;
}

void TDataWindow::receive_data_packet(const uint8_t* packet, size_t size) {
    if (!port_open_ || !(h_.in_data_state && h_.in_data_state())) return;
    // The upper bound keeps the copy below inside the slot.
    if (size < size_t(vnp::kHeaderSize) || size > sizeof(Slot::bytes)) return;
    count(kCounterPackets);
    const uint16_t e = next_expected_;
    const uint16_t s = be16(packet + 8);
    // The unsigned difference survives the wrap: with e = 65530, s = 3 is 9 ahead. A packet
    // already processed, such as s = e - 1, gives 65535 and falls outside.
    const bool inside = uint16_t(s - e) < kWindowAccept;
    if (h_.message_options && (h_.message_options() & 0x20)) {
        uint16_t len = be16(packet + 6);
        uint32_t dsn = size >= 16 ? be32(packet + 12) : 0;
        message(1, trace_stamp() + command_name(packet[4]) + ", Lth=" + std::to_string(len) +
                       " Seq=" + std::to_string(s) + " DSN=" + std::to_string(dsn) +
                       (inside ? " Inside the Window" : " Outside the Window"));
    }
    if (inside) {
        // A repeat of a packet still waiting lands in the same slot, so it is processed once
        // although the taken hook sees it again.
        Slot& slot = (*slots_)[s % kWindowSlots];
        slot.filled = 1;
        slot.size = uint16_t(size);
        std::memcpy(slot.bytes, packet, size);
        note_taken(s);
        // The hook gets the packet before advance_data_window below can process or acknowledge it.
        if (h_.taken) h_.taken(packet, size);
        rebuild_status(s);
    } else {
        count(kCounterSequenceErrors);
        // Only packets ahead of the window count as a sign of a stall; old repeats lie 0x8000 or
        // more away.
        if (uint16_t(s - e) < 0x8000) ++outside_since_second_;
    }
    // Runs for packets outside the window too, so a repeat of something already acknowledged leads
    // to another acknowledgement, which the sender needs if the earlier one was lost.
    advance_data_window();
}

// A second counts as held when the next packet is missing while something later has shown up,
// either in a slot or beyond the window. A second without such a sign restarts the count, so a
// quiet line is not a stall.
bool TDataWindow::stalled_second() {
    bool held = false;
    if (port_open_ && !(*slots_)[next_expected_ % kWindowSlots].filled) {
        held = outside_since_second_ > 0;
        for (int i = 1; i < kWindowAccept && !held; ++i)
            held = (*slots_)[uint16_t(next_expected_ + i) % kWindowSlots].filled != 0;
    }
    outside_since_second_ = 0;
    if (!held) {
        stalled_seconds_ = 0;
        return false;
    }
    // Asked after kStallSeconds, and again every kStallSeconds while it lasts.
    return ++stalled_seconds_ % kStallSeconds == 0;
}

// Moves the window up to `oldest`, giving up on what is missing before it. With 100 expected,
// `oldest` 103 and only 101 held, 101 is processed, 100 and 102 count as lost, and 103 is expected
// next.
void TDataWindow::resynchronise(uint16_t oldest) {
    const uint16_t e = next_expected_;
    const uint16_t ahead = uint16_t(oldest - e);
    if (!port_open_ || ahead == 0 || ahead >= 0x8000) return; // the datalogger still has it
    // What the window holds before `oldest` is taken in order; the packets it
    // does not hold will never come.
    uint32_t lost = 0;
    for (uint16_t k = 0; k < ahead; ++k) {
        const uint16_t s = uint16_t(e + k);
        Slot& slot = (*slots_)[s % kWindowSlots];
        if (k < kWindowAccept && slot.filled) {
            process_data_packet(int(s % kWindowSlots));
            if (h_.processed) h_.processed(s);
            slot.filled = 0;
        } else {
            ++lost;
        }
        // Moved on at every step, so leaving the loop early does not process a packet twice.
        next_expected_ = uint16_t(s + 1);
        if (!(h_.in_data_state && h_.in_data_state())) break;
    }
    stalled_seconds_ = 0;
    message(108, std::to_string(next_expected_) + ", " + std::to_string(lost) +
                     " packets lost in the datalogger from " + std::to_string(e) + " to " +
                     std::to_string(uint16_t(oldest - 1)));
    // Drains what is held from `oldest` on and prepares an acknowledgement for the new position.
    advance_data_window();
}

// Processes packets until the first empty slot, then builds the acknowledgement for what remains.
// It is rebuilt on each call, so one still waiting for its timer is replaced by the newer state.
void TDataWindow::advance_data_window() {
    seconds_without_packet_ = 0;
    while ((*slots_)[next_expected_ % kWindowSlots].filled) {
        int slot = next_expected_ % kWindowSlots;
        process_data_packet(slot);
        if (h_.processed) h_.processed(next_expected_);
        (*slots_)[size_t(slot)].filled = 0;
        ++next_expected_;
        // A hook may have left the data state during processing; the later packets then stay in
        // their slots.
        if (!(h_.in_data_state && h_.in_data_state())) break;
    }
    const uint16_t ack = uint16_t(next_expected_ - 1);
    std::memset(send_buf_, 0, sizeof send_buf_);
    // Bit i stands for packet ack + i, and bit 0 is the acknowledged packet itself. With 101
    // missing and 102 held, ack is 100 and the first word is 1 + 4 = 5.
    uint32_t bits[4] = {1, 0, 0, 0};
    for (int i = 1; i < kWindowAccept; ++i)
        if ((*slots_)[uint16_t(ack + i) % kWindowSlots].filled) bits[i / 32] |= 1u << (i % 32);
    for (int j = 0; j < 4; ++j)
        put_be32(send_buf_ + 16 + 4 * j, bits[j]);
    stamp_packet(send_buf_, code_byte(TCommandCode::data_acknowledge), 24, 0, ack);
    send_size_ = 36;

    ++ack_counter_;
    bool send_now = false;
    {
        std::unique_lock<TContextLock> lk;
        if (h_.lock) lk = std::unique_lock<TContextLock>(*h_.lock);
        TDataPortValues pv = h_.port ? h_.port() : TDataPortValues{};
        // With ack_count 5, four calls only run the timer and the fifth sends. The timer is
        // started by the first and not restarted by the others, so a steady trickle of packets
        // cannot put the acknowledgement off for ever.
        if (ack_counter_ < pv.ack_count) {
            if (ack_timer_ == 0) ack_timer_ = pv.ack_timeout;
        } else {
            ack_counter_ = 0;
            send_now = true;
        }
    }
    // Sent after the lock is released, so the hooks for sending and messages do not run under it.
    if (send_now) send_data_ack();
}

// Sends from send_buf_ and returns 0 or the error, ENOTCONN when there is no send hook. Nothing is
// retried here; the timers of the callers bring about the next attempt.
int TDataWindow::transmit(size_t size) {
    int err = h_.send ? h_.send(send_buf_, size) : ENOTCONN;
    if (err == 0) {
        count(kCounterBytesOut, uint32_t(size + 28));
    } else if (h_.tunnel_failure && h_.tunnel_failure(err)) {
        // the tunnel's failure path reports it
    } else {
        message(501, std::to_string(err));
        count(kCounterIoErrors);
    }
    return err;
}

// Puts a journal packet back without calling the taken hook or preparing an acknowledgement.
// Inside the window it waits in its slot for its turn; outside it is processed at once and the
// slot released. The copy comes first because process_data_packet reads from the slot.
void TDataWindow::take_journal_packet(const uint8_t* packet, size_t size) {
    if (!port_open_ || size < size_t(vnp::kHeaderSize) || size > sizeof(Slot::bytes)) return;
    const uint16_t s = be16(packet + 8);
    const int index = s % kWindowSlots;
    Slot& slot = (*slots_)[size_t(index)];
    slot.size = uint16_t(size);
    std::memcpy(slot.bytes, packet, size);
    if (uint16_t(s - next_expected_) < kWindowAccept) {
        slot.filled = 1;
        rebuild_status(s);
        return;
    }
    process_data_packet(index);
    if (h_.processed) h_.processed(s);
    slot.filled = 0;
}

void TDataWindow::send_data_ack() {
    // A nonzero answer is a number of ticks to wait: the acknowledgement stays in the buffer and
    // tick_100ms comes back here when they have passed.
    if (h_.durable_in) {
        if (const uint32_t wait = h_.durable_in()) {
            ack_timer_ = wait;
            return;
        }
    }
    ack_timer_ = 0;
    acked_since_status_ = true;
    if (h_.message_options && (h_.message_options() & 0x20)) {
        const uint16_t ack = be16(send_buf_ + 10);
        const std::string head = trace_stamp() + command_name(send_buf_[4]);
        std::string text = head + ", Lth=" + std::to_string(be16(send_buf_ + 6)) +
                           " Seq=" + std::to_string(be16(send_buf_ + 8)) +
                           " Ack=" + std::to_string(ack) + ", Acking ";
        bool numbers = false;
        for (int i = 0; i < kWindowAccept; ++i) {
            if (!(be32(send_buf_ + 16 + 4 * (i / 32)) >> (i % 32) & 1)) continue;
            text += std::to_string(uint16_t(ack + i)) + ",";
            numbers = true;
            // Long lists are split over several messages. `numbers` goes back to false with each
            // split, so no message without numbers follows when the split fell on the last one.
            if (text.size() >= 88) {
                message(2, text);
                text = head + ", Acking ";
                numbers = false;
            }
        }
        if (numbers) message(2, text);
    }
    transmit(send_size_);
}

// Overwrites the send buffer and with it any prepared acknowledgement; request_resend is the
// variant that keeps it. The counters are cleared even when not registered, so tick_second waits a
// full period before trying again.
void TDataWindow::send_data_open() {
    seconds_without_packet_ = 0;
    ack_counter_ = 0;
    if (!(h_.registered && h_.registered())) return;
    std::memset(send_buf_, 0, sizeof send_buf_);
    stamp_packet(send_buf_, code_byte(TCommandCode::open_data_port), 0, 0, 0);
    send_size_ = 12;
    message(107, "");
    if (h_.message_options && (h_.message_options() & 0x20))
        message(2, trace_stamp() + command_name(code_byte(TCommandCode::open_data_port)) +
                       ", Lth=0 Seq=0 Ack=0");
    transmit(send_size_);
}

// Empties the window and starts it at the port's data sequence. The last record sequence in the
// record state is left alone, because process_data_packet compares the first new record with it to
// tell whether the stream resumes.
void TDataWindow::reset_data_window() {
    {
        std::unique_lock<TContextLock> lk;
        if (h_.lock) lk = std::unique_lock<TContextLock>(*h_.lock);
        next_expected_ = h_.port ? h_.port().data_sequence : 0;
    }
    for (Slot& s : *slots_)
        s.filled = 0;
    port_open_ = true;
    outside_since_second_ = 0;
    stalled_seconds_ = 0;
    hole_ticks_ = 0;
    hole_wait_ = 0;
    fresh_hole_ = false;
    // One before the expected number, so the first packet in order is a step of 1 and does not
    // count as a hole.
    top_ = uint16_t(next_expected_ - 1);
    previous_record_time_ = 0;
    last_seq_since_reset_ = 0;
    last_fill_seq_ = 0;
    ack_counter_ = 0;
    ack_timer_ = 0;
    if (h_.records) {
        h_.records->record_time = 0;
        h_.records->clock_quality = 0;
    }
    rebuild_status(uint16_t(next_expected_ - 1));
    message(108, std::to_string(next_expected_));
}

void TDataWindow::tick_100ms() {
    // The timer already stands at 0 when send_data_ack runs, which may set it again to postpone.
    if (ack_timer_ != 0 && --ack_timer_ == 0 && port_open_) send_data_ack();
    watch_hole();
}

// True only when a later packet is waiting behind the missing one; an empty window merely waits
// for data.
bool TDataWindow::hole_held() const {
    if (!port_open_ || (*slots_)[next_expected_ % kWindowSlots].filled) return false;
    for (int i = 1; i < kWindowAccept; ++i)
        if ((*slots_)[uint16_t(next_expected_ + i) % kWindowSlots].filled) return true;
    return false;
}

uint32_t TDataWindow::hole_bound() const {
    uint16_t ack_timeout = 0;
    {
        std::unique_lock<TContextLock> lk;
        if (h_.lock) lk = std::unique_lock<TContextLock>(*h_.lock);
        if (h_.port) ack_timeout = h_.port().ack_timeout;
    }
    // The acknowledgement that shows the hole leaves within the acknowledge
    // time-out; the request follows it, so the datalogger knows by then which
    // later packets it need not send again.
    return std::max<uint32_t>(ack_timeout, kHoleMinTicks) + 1;
}

// Both ends are included and the range may wrap: 65534 to 1 covers four numbers. Numbers already
// behind next_expected_ count as arrived.
bool TDataWindow::missing_in(uint16_t from, uint16_t to) const {
    for (uint16_t s = from; uint16_t(s - from) <= uint16_t(to - from); ++s)
        if (uint16_t(s - next_expected_) < kWindowAccept && !(*slots_)[s % kWindowSlots].filled)
            return true;
    return false;
}

// Tracks the highest number taken and gathers skipped numbers into one range. With top_ at 10,
// packet 13 opens the hole 11 to 12; packet 16 then stretches it to 11 to 15, and missing_in later
// passes over 13. The tick count keeps running from the first skip.
void TDataWindow::note_taken(uint16_t s) {
    const uint16_t step = uint16_t(s - top_);
    if (step == 0 || step >= 0x8000) return; // not beyond the newest taken
    if (step > 1) {
        // Packets top_ + 1 to s - 1 were passed over: a new hole.
        if (!fresh_hole_) {
            fresh_hole_ = true;
            fresh_ticks_ = 0;
            fresh_from_ = uint16_t(top_ + 1);
        }
        fresh_to_ = uint16_t(s - 1);
    }
    top_ = s;
}

// Two waits run side by side: one started when packets are first passed over, and one for the
// packet that blocks next_expected_. Either can lead to the single request at the end.
void TDataWindow::watch_hole() {
    if (!port_open_ || !(h_.in_data_state && h_.in_data_state())) {
        fresh_hole_ = false;
        hole_ticks_ = 0;
        hole_wait_ = 0;
        return;
    }
    bool due = false, stuck_due = false;
    if (fresh_hole_ && ++fresh_ticks_ >= hole_bound()) {
        // Only what is still missing is asked for: a packet merely overtaken
        // on the way has come by now.
        due = missing_in(fresh_from_, fresh_to_);
        fresh_hole_ = false;
    }
    if (hole_held()) {
        // When the window has moved on to another missing packet, its wait starts afresh at the
        // plain bound, without the doubling of the one before.
        if (hole_wait_ == 0 || hole_at_ != next_expected_) {
            hole_at_ = next_expected_;
            hole_ticks_ = 0;
            hole_wait_ = hole_bound();
        }
        stuck_due = ++hole_ticks_ >= hole_wait_;
    } else {
        hole_ticks_ = 0;
        hole_wait_ = 0;
    }
    if (!due && !stuck_due) return;
    // Left to the datalogger's own timer, a packet lost twice holds the window
    // for its doubled resend time-outs; the open request makes it send again
    // at once what it still holds unacknowledged, every hole at once. Asked
    // again for the same packet, the wait doubles.
    hole_ticks_ = 0;
    fresh_hole_ = false;
    // Only the blocking packet's wait doubles. With a bound of 6 it goes 6, 12, 24 and so on, up
    // to kHoleBackoffLimit times the bound. A request for a fresh hole alone just restarts the
    // count.
    if (stuck_due) hole_wait_ = std::min(hole_wait_ * 2, hole_bound() * kHoleBackoffLimit);
    request_resend();
}

// Works out, without changing any state, how many ticks remain until watch_hole can next ask; 0
// means no hole is being timed. With a bound of 6 and 4 ticks gone a fresh hole gives 2, and the
// smaller of both waits wins. At least 1 is returned while one runs, even if the bound has shrunk
// meanwhile.
uint32_t TDataWindow::ticks_to_hole_request() const {
    uint32_t k = 0;
    if (fresh_hole_) {
        const uint32_t b = hole_bound();
        k = b > fresh_ticks_ ? b - fresh_ticks_ : 1;
    }
    if (hole_held()) {
        const bool same = hole_wait_ && hole_at_ == next_expected_;
        const uint32_t wait = same ? hole_wait_ : hole_bound();
        const uint32_t done = same ? hole_ticks_ : 0;
        const uint32_t left = wait > done ? wait - done : 1;
        k = k ? std::min(k, left) : left;
    }
    return k;
}

void TDataWindow::request_resend() {
    if (!(h_.registered && h_.registered())) return;
    uint8_t open[12] = {};
    stamp_packet(open, code_byte(TCommandCode::open_data_port), 0, 0, 0);
    if (h_.message_options && (h_.message_options() & 0x20))
        message(2, trace_stamp() + command_name(code_byte(TCommandCode::open_data_port)) +
                       ", Lth=0 Seq=0 Ack=0");
    // The prepared acknowledgement stays in the send buffer for its timer.
    uint8_t kept[sizeof send_buf_];
    std::memcpy(kept, send_buf_, sizeof kept);
    // transmit sends only from send_buf_, so the request has to pass through it. send_size_ is not
    // touched and still fits the acknowledgement put back afterwards.
    std::memcpy(send_buf_, open, sizeof open);
    transmit(sizeof open);
    std::memcpy(send_buf_, kept, sizeof kept);
}

// Asks for the data port again in the 101st second without a packet, or already in the 11th while
// no record time is known. True means the attempt was made, even if send_data_open found no
// registration.
bool TDataWindow::tick_second(bool port_flag_bit2) {
    if (port_flag_bit2) {
        seconds_without_packet_ = 0;
        return false;
    }
    ++seconds_without_packet_;
    bool no_time = !h_.records || h_.records->record_time < 1;
    if (seconds_without_packet_ > 100 || (seconds_without_packet_ > 10 && no_time)) {
        seconds_without_packet_ = 0;
        send_data_open();
        return true;
    }
    return false;
}

void TDataWindow::process_data_packet(int slot_index) {
    const Slot& slot = (*slots_)[size_t(slot_index)];
    const uint8_t* pkt = slot.bytes;
    const uint16_t len = be16(pkt + 6);
    // The copy holds what arrived: a length beyond it is as bad as one beyond a record.
    if (len > kMaxDataRecordLength || size_t(vnp::kHeaderSize) + len > slot.size) {
        message(514, std::to_string(len));
        return;
    }
    const uint8_t code = pkt[4];
    const uint8_t* data = pkt + vnp::kHeaderSize;
    // Other codes still use up their packet number but are otherwise ignored.
    if (code != code_byte(TCommandCode::data_record) &&
        code != code_byte(TCommandCode::fill_record))
        return;
    if (len < 4) {
        message(514, std::to_string(len));
        return;
    }
    // The 32-bit record sequence number, separate from the 16-bit packet number of the window.
    const uint32_t n = be32(data);
    if (code == code_byte(TCommandCode::fill_record)) {
        count(kCounterFills);
        if (n != last_fill_seq_ + 1)
            message(109, std::to_string(last_fill_seq_) + " to " + std::to_string(n));
        last_fill_seq_ = n;
        count(kCounterFills);
        return;
    }

    if (h_.data_received) h_.data_received();
    TDataRecordState dummy;
    TDataRecordState& rec = h_.records ? *h_.records : dummy;
    // p outlives a window reset, while l is 0 until the first record after one. Together they tell
    // a resumed stream from a break within a run.
    const uint32_t p = rec.last_sequence;
    const uint32_t l = last_seq_since_reset_;
    first_since_reset_ = l == 0;
    follows_gap_ = false;
    // Must run before the record time is cleared below, since its message carries that time.
    auto gap = [&](int64_t diff) {
        message(515, std::to_string(diff) + ", " + std::to_string(p) + " to " + std::to_string(n),
                true);
        count(kCounterGaps);
        if (h_.gap_counted) h_.gap_counted();
        follows_gap_ = true;
    };
    const bool continues = n == p || n == p + 1;
    resumed_ = first_since_reset_ && continues && p != 0;
    if (continues) {
        if (l == 0 && p == 0) {
            // Nothing stored before this run: its first record begins the
            // sequence, it resumes nothing.
            message(110, std::to_string(n), true);
        } else if (l == 0) {
            message(112, std::to_string(p) + " to " + std::to_string(n), true);
        } else if (n == p + 1 && !(len > 4 && data[4] == 0x98)) {
            gap(1); // the record that carried the time was lost
        }
    } else if (p == 0) {
        message(110, std::to_string(n), true);
    } else if (l == 0 && int32_t(n - p) < 0 && int32_t(n - p) > -kWindowAccept) {
        message(111, std::to_string(p) + " to " + std::to_string(n), true);
    } else {
        gap(int32_t(n - p));
    }
    // Times from before a break must not carry over. The cleared record time also puts tick_second
    // on its shorter limit.
    if (!continues || follows_gap_) {
        previous_record_time_ = 0;
        rec.record_time = 0;
    }
    // Stored before the walk, so the blockette hook sees the new number and a walk that stops
    // early does not make the next record look like a gap.
    rec.last_sequence = n;
    last_seq_since_reset_ = n;
    walk_blockettes(data, len);
}

// Starts behind the 4-byte record sequence number and visits at most 100 blockettes. It ends early
// on an unknown or bad length, or when the hook returns false.
void TDataWindow::walk_blockettes(const uint8_t* data, size_t length) {
    size_t pos = 4;
    for (int k = 0; k < 100 && pos + 4 <= length; ++k) {
        const uint8_t* b = data + pos;
        const uint8_t c = b[0], p = b[1];
        const uint16_t w = be16(b + 2);
        bool has_field = false;
        size_t blen = blockette_length(c, w, has_field);
        // Without a length the start of the next blockette cannot be found, so the rest of the
        // record is dropped.
        if (blen == 0) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", c);
            message(312, hex, true);
            return;
        }
        // Every blockette, fixed-length ones included, must end inside the record.
        if ((has_field && (blen > kMaxDataRecordLength || blen < 4)) || pos + blen > length) {
            message(311, std::to_string(blen), true);
            return;
        }
        if (h_.blockette && !h_.blockette(c, p, w, b, blen)) return;
        // Blockettes start on multiples of four: a length of 10 moves on by 12. Padding may carry
        // pos past the end, which the loop condition catches.
        pos += (blen + 3) & ~size_t(3);
    }
}

} // namespace lib610
