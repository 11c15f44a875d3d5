// The authorization codes (19, 56 bytes, acknowledged by 160): the serial
// number and one 64-bit code per port (data ports 1-4, configuration,
// special functions). The codes are write-only; the ones marked "Save" are
// kept scrambled in auth.ini, where registration and the acquisition client
// find them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "brannox/devicedlg/devicedlg.h"

namespace authrec {
constexpr size_t kSerial = 0, kCodes = 8, kCodeSize = 8;
constexpr int kPorts = 6, kDataPorts = 4, kConfig = 4, kSpecial = 5;
// auth.ini's section of each entry, in entry order.
constexpr const char* kSections[kPorts] = {"Logical1", "Logical2", "Logical3",
                                           "Logical4", "Config",   "Special"};
} // namespace authrec

// One code as typed: up to 8 hexadecimal digits are the low half; longer,
// the last 8 are the low half and the rest the high half, which must fit
// in 32 bits (leading zeros allowed). Nothing for an empty text, a prefix
// or any other character.
std::optional<uint64_t> read_authorization_code(const std::string& text);

struct TAuthorizationFields {
    std::array<std::string, authrec::kPorts> codes{"0", "0", "0", "0", "0", "0"};
    std::array<bool, authrec::kPorts> save{true, true, true, true, true, true};
};

class TAuthorizationForm {
  public:
    TAuthorizationFields f;
    // Data ports that a storage device takes: their "Save" starts unchecked.
    std::array<bool, authrec::kDataPorts> storage_marks{};
    // Bit i: entry i is kept in auth.ini. Lives as long as the program.
    uint8_t save_mask = 0x3F;
    bool cancel_visible = true;
    std::string caption;

    void open(const TDeviceContext& ctx);
    // The entries read in order into the record; a bad one ("Bad
    // Authorization Code, Cancelled") or a Cancel on a missing-code warning
    // keeps the dialog open (false).
    bool close_query(TDeviceContext& ctx);
    // After an accepted close: the serial number, the save mask, then
    // (outside the template mode) 19 queued and auth.ini written.
    void ok(TDeviceContext& ctx);
};

// "Authorization Codes...": true when the editor opens at once (the newer
// model); otherwise the advanced records (and an unread environmental
// processor's configuration) are read first and the editor opens through
// the deferred-open code once serial 1, 2 and ethernet have come.
bool request_authorization_codes(TEngine& e);

// Writes the record's codes into auth.ini as `mask` says; a code not marked
// has its key deleted. A file that cannot be written is shown and logged
// (false).
bool save_authorization_codes(TDeviceContext& ctx, uint8_t mask);
