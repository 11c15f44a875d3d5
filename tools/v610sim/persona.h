// The simulated datalogger's records: a built-in table of every record of the
// V610 and the V615 with documented defaults, a RAM image per record and, for
// the writable ones, an EEPROM image (control command 25 saves and restores).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/v610sim/simpacket.h"
#include "tools/v610sim/v610sim.h"

namespace v610sim {

struct RecordInfo {
    const char* name;
    size_t size;     // default size (bytes)
    size_t max_size; // > size for records made of entries (routing table ...)
    bool writable;   // has an EEPROM image
};

const std::vector<RecordInfo>& record_table();
const RecordInfo* find_record(const std::string& name);

// Wire length of status block bit 0..22 in the default persona (self-describing
// blocks carry their length in the block).
size_t status_block_max(int bit);

class Persona {
  public:
    explicit Persona(const SimConfig& cfg);

    Bytes& ram(const std::string& name);
    Bytes& eeprom(const std::string& name);
    bool has(const std::string& name) const { return ram_.count(name) != 0; }
    void save_all();    // RAM -> EEPROM
    void restore_all(); // EEPROM -> RAM

    // "record offset hexbytes"; throws std::runtime_error on a bad line.
    void apply_line(const std::string& line);
    void set_bytes(const std::string& name, size_t offset, const Bytes& bytes);

    // Status block images (bits 0..22); blocks 0, 8..11 are refreshed live.
    Bytes& status(int bit) { return status_[size_t(bit)]; }
    void set_thread_count(int n);
    void set_arp_count(int n);

    uint64_t serial() const;
    uint32_t serial1_address() const; // the simulator's own address on the serial line

  private:
    std::map<std::string, Bytes> ram_, eeprom_;
    std::vector<Bytes> status_;
};

} // namespace v610sim
