// The keys of station.ini, the per-station settings file that Brannox and
// Mirva2 both read and write (console.ini holds a few of the same keys).
// Every key is named here once, with the value a missing key reads as and the
// range the programs accept; the programs read and write the file only
// through these names, so a key's spelling and default live in one place.
//
// A reader whose own default differs from the file's (a dialog that offers
// another value for a missing key) passes it explicitly; the key is still
// this one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace stationini {

enum class TKind : uint8_t { Integer, Boolean, Text };

struct TKey {
    const char* section; // nullptr: the key lives in each window's own section
    const char* name;    // a numbered key's stem ("addr_"); the number follows
    TKind kind;
    const char* def;       // as the file would hold it ("10", "1", "yyyy-mm-dd")
    long min = 0, max = 0; // integers: the accepted range (min == max: any value)
    bool numbered = false;

    long default_integer() const;
    bool default_bool() const { return default_integer() != 0; }
    // The key's name; a numbered key's name with its number.
    std::string name_at(int n) const;
    // The value brought into the accepted range (as the programs clamp it).
    long clamp(long v) const { return min == max ? v : std::clamp(v, min, max); }
};

// [comlink]: how the station is reached.
inline constexpr TKey kCmdTimeout{"comlink", "cmdtimeout", TKind::Integer, "10", 2, 65535};
inline constexpr TKey kCmdMaxTimeout{"comlink", "cmdmaxto", TKind::Integer, "30", 2, 65535};
inline constexpr TKey kBasePort{"comlink", "baseport", TKind::Integer, "5610", 0, 65535};
inline constexpr TKey kInfrared{"comlink", "infrared", TKind::Boolean, "0"};
inline constexpr TKey kHighConsole{"comlink", "highconsole", TKind::Boolean, "0"};
inline constexpr TKey kBaud{"comlink", "baud", TKind::Integer, "19200", 0, 0x7FFFFFFF};
inline constexpr TKey kInFlow{"comlink", "iflow", TKind::Boolean, "0"};
inline constexpr TKey kOutFlow{"comlink", "oflow", TKind::Boolean, "0"};
inline constexpr TKey kLookup{"comlink", "lookup", TKind::Boolean, "0"};
inline constexpr TKey kTcpTunnel{"comlink", "tcp", TKind::Boolean, "0"};
inline constexpr TKey kUseCustom{"comlink", "usecustom", TKind::Integer, "-1", -1, 19};
inline constexpr TKey kSpecial{"comlink", "special", TKind::Boolean, "0"};
inline constexpr TKey kBroadcast{"comlink", "broadcast", TKind::Boolean, "0"};
inline constexpr TKey kComPort{"comlink", "myphy", TKind::Integer, "0", 0, 31};
inline constexpr TKey kSerialMode{"comlink", "serialmode", TKind::Integer, "0", 0, 1};
inline constexpr TKey kSerialNumber{"comlink", "v610sn", TKind::Text, "0"};
inline constexpr TKey kSlipAddress{"comlink", "slipip", TKind::Text, "0.0.0.0"};
inline constexpr TKey kEthernetAddress{"comlink", "v610eth", TKind::Text, ""};
inline constexpr TKey kSerial1Address{"comlink", "v610ser1", TKind::Text, ""};
inline constexpr TKey kSerial2Address{"comlink", "v610ser2", TKind::Text, ""};
inline constexpr TKey kSerial3Address{"comlink", "v610ser3", TKind::Text, ""};
inline constexpr TKey kDataloggerInterface{"comlink", "v610phy", TKind::Integer, "3", 0, 3};
inline constexpr TKey kDataPortNumber{"comlink", "v610log", TKind::Integer, "1", 1, 4};
// Mirva2's local UDP port for the station's control socket; 0 derives one
// from the station, so a restarted Mirva2 registers as the same client.
inline constexpr TKey kLocalControlPort{"comlink", "ctrlport", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kZeroHzThreshold{"comlink", "zerohzthresh", TKind::Integer, "600",
                                       0,         0x7FFFFFFF};
inline constexpr TKey kWebOnly{"comlink", "webonly", TKind::Boolean, "0"};
inline constexpr TKey kWebPort{"comlink", "webport", TKind::Integer, "80", 0, 65535};
inline constexpr TKey kWebPortForAll{"comlink", "webportall", TKind::Boolean, "0"};
inline constexpr TKey kWebServerAddress{"comlink", "webservip", TKind::Text, ""};
inline constexpr TKey kWebServerPort{"comlink", "webservport", TKind::Text, ""};
// Shown and kept by Mirva2's parameters dialog ("Base Port Override" of
// NetServ); nothing else acts on it.
inline constexpr TKey kNetServPortOverride{"comlink", "netport", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kFileMax{"comlink", "filemax", TKind::Integer, "0", 0, 0x7FFFFFFF};
inline constexpr TKey kFlush{"comlink", "flush", TKind::Integer, "10", 0, 1000000};
inline constexpr TKey kTotalDisk{"comlink", "totaldisk", TKind::Integer, "0", 0, 0x7FFFFFFF};
inline constexpr TKey kBufferMax{"comlink", "bufmax", TKind::Integer, "200", 1, 0xFFFF};
inline constexpr TKey kRetrieveMax{"comlink", "retmax", TKind::Integer, "200", 1, 0xFFFF};
inline constexpr TKey kNonCircular{"comlink", "noncirc", TKind::Integer, "0", 0, 1};

// [main]: formats, intervals and the message options.
inline constexpr TKey kStatusInterval{"main", "statint", TKind::Integer, "10", 0, 65535};
inline constexpr TKey kTimeFormat{"main", "timeformat", TKind::Text, "HH:nn:ss"};
inline constexpr TKey kDateFormat{"main", "dateformat", TKind::Text, "yyyy-mm-dd"};
inline constexpr TKey kFileFormat{"main", "fileformat", TKind::Integer, "0", 0, 1};
inline constexpr TKey kDefaultNetwork{"main", "defnet", TKind::Text, "XX"};
inline constexpr TKey kNetwork{"main", "network", TKind::Text, ""};
inline constexpr TKey kContinuity{"main", "continuity", TKind::Boolean, "0"};
inline constexpr TKey kLogExtra{"main", "logextra", TKind::Boolean, "1"};
inline constexpr TKey kRegistrationMessages{"main", "regmsg", TKind::Boolean, "1"};
inline constexpr TKey kCommandRetries{"main", "cmdretry", TKind::Boolean, "0"};
inline constexpr TKey kStatusDump{"main", "sdump", TKind::Boolean, "1"};
inline constexpr TKey kServerMessages{"main", "auxmsgs", TKind::Boolean, "0"};
inline constexpr TKey kCommunicationMessages{"main", "commsgs", TKind::Boolean, "0"};

// [customs]: "address:port" texts, addr_0 onwards.
inline constexpr TKey kCustomAddress{"customs", "addr_", TKind::Text, "", 0, 0, true};

// [ports], [netserver], [netclients]: the station's servers.
inline constexpr TKey kNetServBasePort{"ports", "netserv", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kWebServerBasePort{"ports", "webserv", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kNetServCount{"netserver", "ports", TKind::Integer, "1", 0, 4};
inline constexpr TKey kNetServBuffer{"netserver", "bufsize", TKind::Integer, "1", 1, 50};
inline constexpr TKey kNetServSync{"netserver", "synctime", TKind::Text, "30"};
inline constexpr TKey kClientRange{"netclients", "ip_range_", TKind::Text, "", 0, 0, true};

// [connopts]: the dial-up and dynamic-address options.
inline constexpr TKey kDynamicIp{"connopts", "dynip", TKind::Boolean, "0"};
inline constexpr TKey kHibernateTime{"connopts", "hibertime", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kMaxConnectTime{"connopts", "maxconntime", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kConnectWait{"connopts", "connwait", TKind::Integer, "30", 0, 65535};
inline constexpr TKey kRegisterAttempts{"connopts", "regattempts", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kDynamicIpExpire{"connopts", "dynipexpire", TKind::Integer, "0", 0, 65535};
inline constexpr TKey kBufferLevel{"connopts", "buflevel", TKind::Integer, "0", 0, 65535};

// [directories]: the archive's folders, relative to the station directory.
inline constexpr TKey kDataDirectory{"directories", "data", TKind::Text, "DATA"};
inline constexpr TKey kIndexDirectory{"directories", "idx", TKind::Text, "IDX"};

// [initial] of console.ini: the template dialog.
inline constexpr TKey kInitialXml{"initial", "xml", TKind::Text, ""};
inline constexpr TKey kInitialWeb{"initial", "web", TKind::Text, ""};
inline constexpr TKey kInitialXmlWeb{"initial", "xmlweb", TKind::Boolean, "0"};

// The window places: each in the window's own section ("main", "gps",
// "quick", ... with the mode's prefix).
inline constexpr TKey kWindowTop{nullptr, "top", TKind::Integer, "10"};
inline constexpr TKey kWindowLeft{nullptr, "left", TKind::Integer, "10"};
inline constexpr TKey kWindowShowing{nullptr, "showing", TKind::Boolean, "0"};
inline constexpr TKey kHints{nullptr, "hints", TKind::Boolean, "1"};
inline constexpr TKey kGpsFormat{nullptr, "format", TKind::Integer, "0"};
inline constexpr TKey kWindowWidth{nullptr, "width", TKind::Integer, "470"};
inline constexpr TKey kWindowHeight{nullptr, "height", TKind::Integer, "400"};
inline constexpr TKey kQuickMap{nullptr, "map", TKind::Integer, "7"};
inline constexpr TKey kQuickLock{nullptr, "lock", TKind::Boolean, "0"};

// Every key above, once.
std::span<const TKey* const> all_keys();

// ---- Reading and writing through an INI file (platform::TIniFile or any
// type with its read_/write_ members). `section` names a window's section
// for the window keys and is ignored for the others; `n` numbers a numbered
// key.
inline std::string section_of(const TKey& k, const std::string& section = {}) {
    return k.section ? k.section : section;
}

template <typename Ini>
long read_integer(const Ini& ini, const TKey& k, long def, const std::string& section = {}) {
    return ini.read_integer(section_of(k, section), k.name, def);
}
template <typename Ini> long read_integer(const Ini& ini, const TKey& k) {
    return read_integer(ini, k, k.default_integer());
}
template <typename Ini>
bool read_bool(const Ini& ini, const TKey& k, bool def, const std::string& section = {}) {
    return ini.read_bool(section_of(k, section), k.name, def);
}
template <typename Ini> bool read_bool(const Ini& ini, const TKey& k) {
    return read_bool(ini, k, k.default_bool());
}
template <typename Ini>
std::string read_text(const Ini& ini, const TKey& k, const std::string& def) {
    return ini.read_string(section_of(k), k.name, def);
}
template <typename Ini> std::string read_text(const Ini& ini, const TKey& k) {
    return read_text(ini, k, k.def);
}
template <typename Ini> std::string read_text_at(const Ini& ini, const TKey& k, int n) {
    return ini.read_string(section_of(k), k.name_at(n), k.def);
}
template <typename Ini> bool exists_at(const Ini& ini, const TKey& k, int n) {
    return ini.value_exists(section_of(k), k.name_at(n));
}

template <typename Ini>
bool write_integer(Ini& ini, const TKey& k, long v, const std::string& section = {}) {
    return ini.write_integer(section_of(k, section), k.name, v);
}
template <typename Ini>
bool write_bool(Ini& ini, const TKey& k, bool v, const std::string& section = {}) {
    return ini.write_bool(section_of(k, section), k.name, v);
}
template <typename Ini> bool write_text(Ini& ini, const TKey& k, const std::string& v) {
    return ini.write_string(section_of(k), k.name, v);
}
template <typename Ini> bool write_text_at(Ini& ini, const TKey& k, int n, const std::string& v) {
    return ini.write_string(section_of(k), k.name_at(n), v);
}

} // namespace stationini
