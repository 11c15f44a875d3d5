// A station's journal of the data packets it took from the datalogger. An
// acknowledgement lets the datalogger forget what it covers, so every packet
// taken into the window is appended to the journal, and the journal is synced
// before an acknowledgement goes out (at most once per group-commit interval:
// a second of data costs one sync, not one per packet). After a crash the next
// start processes the journal's packets again ahead of what the datalogger
// still holds, and the archive drops what it already has by time: nothing
// the datalogger was told is received is lost, and nothing is archived twice.
// The journal is cut back once the application has written what it was
// given (`keep_from`); it stays small (the packets of one flush interval and
// of the records still being built). Only the file (and the block being
// filled) holds the packets' bytes: the journal keeps where each entry lies,
// so its memory does not grow with the data rate, and a cut copies the kept
// entries from the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace lib610 {

struct TJournalPacket {
    uint16_t seq = 0;
    std::vector<uint8_t> bytes;
    // No later than the data time of the packet's first sample; below 0 while
    // the packet waits in the window.
    double time = -1;
};

class TPacketJournal {
  public:
    // The shortest time between two syncs.
    static constexpr std::chrono::milliseconds kGroupCommit{1000};

    // Entries are written in blocks of about this size (a sync writes what
    // is left), not one call per packet.
    static constexpr size_t kWriteBlock = 64 * 1024;

    explicit TPacketJournal(std::string path) : path_(std::move(path)) {}
    // A station that stops leaves what it took in the file (not synced: what
    // an acknowledgement covers was synced before it went out).
    ~TPacketJournal();
    TPacketJournal(const TPacketJournal&) = delete;
    TPacketJournal& operator=(const TPacketJournal&) = delete;

    // Reads what an earlier run left (whole entries with a good check word;
    // a torn tail ends the reading) and opens the file for appending. False
    // when the file cannot be opened: the station then runs without it.
    bool open();
    // The packets an earlier run left, in the order they were taken; once.
    std::vector<TJournalPacket> take_left_over();
    void append(const uint8_t* packet, size_t size);
    // 0 when everything appended is on the disk (synced now when the last
    // sync is a group-commit interval old); otherwise the 0.1-s ticks to wait.
    // After a failed write the whole journal is written afresh first; while
    // that fails too, the answer stays a wait.
    uint32_t durable_in();
    // The packet `seq` was processed; none of its data lies before `time`.
    void mark_processed(uint16_t seq, double time);
    // After the packets left over were taken: those outside the window that
    // starts at `window_start` are not waited for.
    void settle_left_over(uint16_t window_start);
    // The application holds everything before `time` safely: the journal is
    // rewritten with the packets from then on and those not yet processed.
    void keep_from(double time);
    size_t packets() const { return kept_.size(); }
    const std::string& path() const { return path_; }

  private:
    // A packet kept: where its entry lies in the file (or, from `written_`
    // on, in `unwritten_`).
    struct TKept {
        uint64_t at = 0;
        uint16_t seq = 0;
        uint16_t size = 0;
        double time = -1; // as TJournalPacket::time
    };
    // Writes the entries appended since the last write behind the file's
    // whole entries.
    bool write_appended();
    // Writes every packet kept to a new file that replaces the journal.
    bool rewrite();
    static constexpr uint32_t kRetryTicks = 10;

    std::string path_;
    platform::Fd fd_;
    std::vector<TKept> kept_;
    std::vector<TJournalPacket> left_over_;
    std::vector<uint8_t> unwritten_; // entries appended and not yet written
    uint64_t written_ = 0;           // the file's bytes that hold whole entries
    bool dirty_ = false;             // appended since the last sync
    bool failed_ = false;            // a write or sync failed: the file lacks packets
    std::chrono::steady_clock::time_point last_sync_{};
};

// A 512-byte data record that reaches past `floor` (seconds since 2000) but
// starts before it loses its samples before `floor`: -1 when the whole record
// lies before it, 0 when nothing is to be cut (or the record cannot be
// re-packed), 1 when `out` holds the shortened record.
int trim_record_before(const uint8_t* in, uint8_t* out, double floor, double samples_per_second);

} // namespace lib610
