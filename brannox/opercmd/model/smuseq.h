// The power unit's (SMU, CNP address 100) parameters: the read sequence
// (identity, block A, block B), the editor's values and labels, the write
// sequence (block A, block B) and the smucfg section of an XML file.
//
// Each step queues one CNP message and waits, with `cnp_to_smu` set, for
// the reply of the expected type; any other reply, and one too short for
// what the step takes from it, leaves the step waiting. While the editor is
// open (state 4) no reply is routed here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "brannox/devicedlg/auxadform.h"
#include "brannox/devicedlg/devicedlg.h"

struct TXmlSupport;

namespace smu {
constexpr uint8_t kPort = 100;
// Requests and the types that answer them.
constexpr uint8_t kIdentify = 6, kIdentity = 7;
constexpr uint8_t kWriteA = 8, kBlockA = 9, kReadA = 10;
constexpr uint8_t kWriteB = 11, kBlockB = 12, kReadB = 13;
constexpr size_t kBlock = 16, kLoads = 8;
constexpr uint32_t kAmpHourUnits = 360000;
// Block B's fields.
constexpr size_t kThreshold = 0, kMinTemp = 4, kMaxTemp = 5, kMinInput = 6, kOptInput = 7,
                 kOptRange = 8, kOffDelay = 9, kAutoEq = 10;
// The sequence's states; 4 is the editor.
enum : int { kIdle = 0, kIdentifying, kReadingA, kReadingB, kEditing, kWritingA, kWritingB };
} // namespace smu

using TSmuBlock = std::array<uint8_t, smu::kBlock>;

// The editor's sliders.
struct TSmuView {
    std::array<int, smu::kLoads> on{}, off{};
    int min_temp = -40, max_temp = 0, amp_hours = 30, off_delay = 1;
    int min_input = 100, opt_input = 100, opt_range = 5, auto_eq = 0;
    bool auto_eq_shown = false;
    std::string caption;
};

// A load's two labels: "n%" each when off is below on, else "Off" both.
std::pair<std::string, std::string> load_labels(int on, int off);
std::string temp_label(int celsius); // "-40C"
std::string delay_label(int units);  // seconds: units x 10
std::string volts_label(int tenths); // "12.0"
std::string auto_eq_label(int days); // "Off" at 0
// The blocks "Defaults" fills; automatic equalisation only above version 1.
std::pair<TSmuBlock, TSmuBlock> smu_defaults(uint8_t version);

// What a reply asks of the window.
enum class TSmuStep : uint8_t { none, open_editor, offer_xml_update };

class TSmuSequence {
  public:
    int state = smu::kIdle;
    bool cnp_to_smu = false;
    // The "Please Wait" text; empty: the window hidden.
    std::string wait_text;
    uint16_t tag_id = 0;
    uint8_t version = 0;
    TSmuBlock block_a{}, block_b{};
    TSmuView view;

    // The CNP Devices window's "Click" on a type-13 device: message 6.
    bool start(TDeviceContext& ctx);
    // A reply 173 routed here (what arrived of it).
    TSmuStep take_reply(TDeviceContext& ctx, std::span<const uint8_t> reply);

    // The sliders from the blocks; the caption from the station and the tag.
    void fill_editor(const std::string& station_id);
    // "Defaults": both blocks, then the sliders.
    void defaults();
    // "Send": the sliders into both blocks and message 8 with block A.
    bool send(TDeviceContext& ctx);
    // Cancel: the sequence ends, nothing written.
    void cancel();

    // "Load File": the section into both blocks and the sliders; a refused
    // file or a failed section puts the blocks back (the layer said why).
    bool load_file(TXmlSupport& x, const TAuxAdXmlHeader& h, const std::string& path);
    // The XML update after a write: an existing file gets the section from
    // both blocks, its other sections kept; a missing one is reported.
    bool update_file(TDeviceContext& ctx, TXmlSupport& x, const TAuxAdXmlHeader& h,
                     const std::string& path) const;

  private:
    bool step(TDeviceContext& ctx, uint8_t type, const TSmuBlock* block, const char* wait,
              int next);
    void finish();
};
