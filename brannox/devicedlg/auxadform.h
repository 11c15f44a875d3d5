// The aux A/D board's configuration (18 bytes: channel count, the highest
// gain in use, eight little-endian channel words as the board sends them),
// read from the board through a CNP message, edited, written back, and kept
// in or loaded from the auxadcfg section of an XML configuration file.
//
// The read is asked for by request(); the reply 173 that arrives while the
// pending flag is set is handed to take_reply(), which opens the editor only
// when the reply carries a configuration. send() is the editor's "Send".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

struct TXmlSupport;

namespace auxad {
constexpr uint8_t kPort = 140;
constexpr uint8_t kRead = 13, kWrite = 15;
constexpr size_t kBodySize = 18, kChannels = 8;
constexpr int kMaxGain = 5;
// Channel word: byte 0 = pos << 4 | neg (8: no input), byte 1 = signed
// (bit 7) | gain (bits 0-2).
constexpr uint8_t kNoInput = 8, kSigned = 0x80, kGainBits = 0x07;
constexpr size_t kCount = 0, kCalPga = 1, kChannel = 2;
} // namespace auxad

using TAuxAdBody = std::array<uint8_t, auxad::kBodySize>;

// "8 Single Ended" and "4 Differential".
TAuxAdBody preset_single_ended();
TAuxAdBody preset_differential();
// The input range of a gain code ("±50.38" .. "±1.57"); "" for codes 6, 7.
std::string gain_text(int code);
// The file name offered for the property tag: at least four digits, "99999"
// past five, then ".xml".
std::string aux_ad_file_name(uint32_t property_tag);

// How the XML layer heads a file it writes or reads.
struct TAuxAdXmlHeader {
    bool newer_model = false;
    std::string software_version = "1";
    bool verbose = true;
};

class TAuxAdForm {
  public:
    // The body shown and sent.
    TAuxAdBody body{};
    // The last configuration sent or loaded: what the XML file gets.
    TAuxAdBody xml_copy{};
    // A read is out and its reply belongs to this editor.
    bool pending = false;

    // The view: each channel's gain (slider) and its text, the caption, and
    // whether channels 5-8 show.
    std::array<int, auxad::kChannels> gain{};
    std::array<std::string, auxad::kChannels> gain_label{};
    std::string caption;
    bool hi_panel = true;

    // The read message into the CNP buffer, the pending flag set, 41 queued.
    // False (buffer and flag as they were) when the ring refused it.
    bool request(TDeviceContext& ctx);
    // The reply to the read: clears the pending flag; true when it carries a
    // configuration (22 bytes or more, L 21 or more), which becomes the body
    // (the differential preset in place of a count other than 4 or 8) and
    // the view. Otherwise "CNP Error " and byte 0 are logged.
    bool take_reply(TDeviceContext& ctx, std::span<const uint8_t> reply);
    // Sliders, labels and caption from the body.
    void show();
    // A slider moved.
    void set_gain(size_t channel, int value);
    void preset(bool differential);
    // "Send": the gains into the body (signed bits kept, channels past the
    // count emptied, calpga the highest gain), the body into the XML copy,
    // the write message into the CNP buffer and 41 queued.
    bool send(TDeviceContext& ctx);

    // "Load File": the section read into the XML copy; on success it
    // replaces the body and the view follows. A refused file or a failed
    // section leaves the XML copy as it was (the layer has said why).
    bool load_file(TXmlSupport& x, const TAuxAdXmlHeader& h, const std::string& path);
    // The XML update after a send: an existing file gets the section; a
    // missing one is reported and left alone.
    bool update_file(TDeviceContext& ctx, TXmlSupport& x, const TAuxAdXmlHeader& h,
                     const std::string& path);
};
