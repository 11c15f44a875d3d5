/*
 * Keeps a list of servers and one active server in cfgservs.ini, and works out what the server
 * dialog shows and which buttons are on. Passwords are stored as XTEA-enciphered hex under a key
 * made from the machine secret, the address and the user, so reading passes through clear_password
 * and writing through stored_password. Add, update, remove and accept each lock the directory,
 * read the list afresh and rewrite the whole file. The dialog works on current_ and list_, which
 * fill_server_dialog loads first; accept then derives the credentials from current_.
 */
#include "configserver/cfgserv.h"

#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/md5.h"
#include "platform/atomicfile.h"
#include "platform/dirs.h"
#include "platform/inifile.h"
#include "platform/msgbox.h"
#include "platform/secret.h"

namespace cfgserv {

namespace {

// The XTEA round constant; enciphering and deciphering must share it, or stored passwords no
// longer read back.
constexpr uint32_t kDelta = 0x9E3779B9;

// Ignores case. The sizes are compared first because strncasecmp over a.size() characters alone
// would take "host" and "host2" as equal.
bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Built byte by byte, so the result doesn't depend on the machine's byte order: 01 02 00 00 gives
// 0x201.
uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The -1 lets decipher_password turn down a value holding anything but hex digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A value written into the file must stay on its own line.
std::string one_line(const std::string& s) {
    std::string out;
    // Compared as unsigned, so bytes from 0x80 up are kept, while CR, LF, tab and DEL are dropped.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

// The same advisory lock the INI class takes on the directory, held across a
// read and the rewrite that depends on it.
class DirLock {
  public:
    // The lock is on the directory because the ini file itself gets replaced, and a lock on it
    // would stay with the old file.
    explicit DirLock(const std::string& dir) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The wait for the lock can be cut short by a signal (EINTR); it is then taken up again.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor also releases the lock, so the lock lasts exactly as long as the
    // object's scope.
    ~DirLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // A copy would close the same descriptor a second time.
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;

  private:
    int fd_ = -1;
};

std::string clear_password(const std::string& address, const std::string& user,
                           const std::string& stored);

// The stored password of one server, or empty after saying why nothing could
// be stored. A value that is still what the file held stays as it was, and
// while the secret is missing the values already stored are kept, not lost
// by rewriting the list.
std::string stored_password(const std::string& address, const std::string& user,
                            const std::string& password, const std::string& old_stored,
                            bool& warned) {
    if (!old_stored.empty()) {
        // The comparison is made under the key for this address and user. If the user has changed,
        // the old value doesn't decipher to the password and a new one is made below.
        if (!password.empty() && clear_password(address, user, old_stored) == password)
            return old_stored;
        // Without the secret, read_list and load_active_server give an empty password for a value
        // that can't be deciphered, so empty here doesn't mean cleared. With the secret present,
        // an empty password does clear the stored value.
        if (password.empty() && !platform::machine_secret()) return old_stored;
    }
    if (password.empty()) return {};
    auto key = password_key(address, user);
    if (!key) {
        if (!warned)
            platform::message_box("Password not stored: no key", platform::MsgKind::warning);
        warned = true;
        return {};
    }
    return encipher_password(password, *key);
}

// Empty stands for three cases alike: nothing stored, no key, or a value that doesn't decipher.
std::string clear_password(const std::string& address, const std::string& user,
                           const std::string& stored) {
    if (stored.empty()) return {};
    auto key = password_key(address, user);
    return key ? decipher_password(stored, *key) : std::string();
}

// The whole file: the active server and the list, numbered from 0.
bool write_servers(const std::string& path, const TCurrentServer* active,
                   const std::string& active_stored, const std::vector<TServerEntry>& list) {
    // Shared by the active server and all list entries, so one write shows the missing-key message
    // at most once.
    bool warned = false;
    std::string text = "[active]\r\n";
    // With no active server the section stays empty; the next load then reads an empty address,
    // and fill_server_dialog falls back to the first list entry.
    if (active) {
        text += "address=" + one_line(active->address) + "\r\n";
        text += "user=" + one_line(active->user) + "\r\n";
        text += "pass=" +
                stored_password(active->address, active->user, active->password, active_stored,
                                warned) +
                "\r\n";
    }
    text += "[servers]\r\n";
    int n = 0;
    for (const TServerEntry& e : list) {
        if (e.address.empty()) continue;
        // Counts only the entries written, so the numbers have no gaps: A, an empty address and B
        // become address_0 and address_1. A gap would end read_list early and lose the entries
        // behind it.
        const std::string num = std::to_string(n++);
        text += "address_" + num + "=" + one_line(e.address) + "\r\n";
        text += "user_" + num + "=" + one_line(e.user) + "\r\n";
        text += "pass_" + num + "=" +
                stored_password(e.address, e.user, e.password, e.stored, warned) + "\r\n";
    }
    // An older file may have been left readable by others: it becomes the
    // owner's alone before it is replaced (the replacement keeps the mode).
    ::chmod(path.c_str(), 0600);
    return platform::write_file_atomic(path, text, 0600);
}

} // namespace

// Works on one 8-byte block in place. The sums are meant to wrap modulo 2^32, which unsigned
// arithmetic guarantees.
void xtea_encipher(uint32_t v[2], const TXteaKey& key) {
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < 32; ++i) {
        // This half uses sum before the constant is added and the next half uses it after;
        // xtea_decipher relies on that exact order.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += kDelta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void xtea_decipher(uint32_t v[2], const TXteaKey& key) {
    // Starts from the sum that enciphering ends with, wrapped to 32 bits: 0xC6EF3720. Each round
    // then undoes v1 before v0, the reverse of the order they were changed in.
    uint32_t v0 = v[0], v1 = v[1], sum = kDelta * 32;
    for (int i = 0; i < 32; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= kDelta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

std::string base64_encode(std::string_view bytes) {
    static const char* const kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size, since size - 2 would wrap round for inputs shorter than two bytes.
    // "a:b" goes through once and gives "YTpi".
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast to uint8_t comes before widening; a negative char would otherwise fill the
        // upper bits and index outside the alphabet.
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One or two bytes are left over and padded to four characters: "a" gives "YQ==" and "a:"
    // gives "YTo=".
    if (rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Address and user are hashed exactly as spelled, so a password stored under one spelling doesn't
// decipher under another, even where same_text calls the two equal. No secret means no key.
std::optional<TXteaKey> password_key(const std::string& address, const std::string& user) {
    auto secret = platform::machine_secret();
    if (!secret) return std::nullopt;
    Md5 md5;
    md5.update(secret->data(), secret->size());
    md5.update(address);
    const uint8_t zero = 0;
    // The zero byte marks where the address ends; without it "ab" with "c" and "a" with "bc" would
    // give the same key.
    md5.update(&zero, 1);
    md5.update(user);
    const TMd5Digest d = md5.finish();
    TXteaKey key;
    // The 16 digest bytes become four little-endian words; another byte order would make the
    // values already stored unreadable.
    for (int i = 0; i < 4; ++i)
        key[i] = get_le32(d.data() + 4 * i);
    return key;
}

std::string encipher_password(const std::string& password, const TXteaKey& key) {
    if (password.empty()) return {};
    std::string padded = password;
    // Rounds up to whole blocks: 5 characters give (5 + 7) / 8 * 8 = 8, and 9 give 16. Exactly 8
    // get no padding, so deciphering can't count on finding a zero. Each block becomes 16 hex
    // digits.
    padded.resize((password.size() + 7) / 8 * 8, '\0');
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (size_t b = 0; b < padded.size(); b += 8) {
        const auto* p = reinterpret_cast<const uint8_t*>(padded.data() + b);
        uint32_t v[2] = {get_le32(p), get_le32(p + 4)};
        xtea_encipher(v, key);
        uint8_t block[8];
        put_le32(block, v[0]);
        put_le32(block + 4, v[1]);
        for (uint8_t x : block) {
            out += kHex[x >> 4];
            out += kHex[x & 15];
        }
    }
    return out;
}

// Undoes encipher_password and returns empty for a value it can't accept. A wrong key isn't
// detected directly; it shows in the deciphered bytes, which the checks at the end examine.
std::string decipher_password(const std::string& stored, const TXteaKey& key) {
    if (stored.empty() || stored.size() % 2 != 0) return {};
    std::string bytes;
    for (size_t i = 0; i < stored.size(); i += 2) {
        const int hi = hex_value(stored[i]), lo = hex_value(stored[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes += char(hi << 4 | lo);
    }
    std::string out;
    for (size_t b = 0; b + 8 <= bytes.size(); b += 8) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + b);
        uint32_t v[2] = {get_le32(p), get_le32(p + 4)};
        xtea_decipher(v, key);
        uint8_t block[8];
        put_le32(block, v[0]);
        put_le32(block + 4, v[1]);
        out.append(reinterpret_cast<const char*>(block), 8);
    }
    const size_t end = out.find('\0');
    if (end != std::string::npos) {
        // Only zero padding may follow the password.
        if (out.find_first_not_of('\0', end) != std::string::npos) return {};
        out.resize(end);
    }
    // Passwords are printable ASCII (Add and Update take no other): any other
    // byte means the value was enciphered under another key.
    if (!printable_password(out)) return {};
    return out;
}

// Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7E). An empty
// password passes.
bool printable_password(const std::string& password) {
    for (char c : password)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// The user:password form of HTTP Basic authentication. With both empty the result is empty, not an
// encoded lone colon; with one of them empty it is still encoded.
std::string basic_credentials(const std::string& user, const std::string& password) {
    if (user.empty() && password.empty()) return {};
    return base64_encode(user + ":" + password);
}

std::string cfgservs_ini_path(const std::string& program_dir) {
    return platform::join_path(program_dir, "cfgservs.ini");
}

TConfigServers::TConfigServers(std::string program_dir) : dir_(std::move(program_dir)) {}

void TConfigServers::load_active_server() {
    platform::TIniFile ini(ini_path(), 0600);
    current_.address = ini.read_string("active", "address", "");
    current_.user = ini.read_string("active", "user", "");
    current_.password =
        clear_password(current_.address, current_.user, ini.read_string("active", "pass", ""));
    // The active section doesn't hold a list position; fill_server_dialog sets one once it finds
    // the address in the list.
    current_.number = -1;
    make_basic_credentials();
}

// Has to run again before a changed current_ takes effect: svr_box_change and update leave text
// and credentials alone, and accept brings them up to date.
void TConfigServers::make_basic_credentials() {
    current_.credentials = basic_credentials(current_.user, current_.password);
    current_.text = current_.address;
}

// The value as it stands in the file, not deciphered, so that stored_password can keep it. It must
// be read before the file is rewritten.
std::string TConfigServers::active_stored() const {
    platform::TIniFile ini(ini_path(), 0600);
    return ini.read_string("active", "pass", "");
}

std::vector<TServerEntry> TConfigServers::read_list() const {
    platform::TIniFile ini(ini_path(), 0600);
    std::vector<TServerEntry> list;
    for (int n = 0; n <= kMaxServers; ++n) {
        const std::string num = std::to_string(n);
        TServerEntry e;
        e.address = ini.read_string("servers", "address_" + num, "");
        // The first missing number ends the list, which is why write_servers numbers without gaps.
        if (e.address.empty()) break;
        e.user = ini.read_string("servers", "user_" + num, "");
        // Kept beside the clear password so that a rewrite can put it back unchanged when it can't
        // be deciphered now.
        e.stored = ini.read_string("servers", "pass_" + num, "");
        e.password = clear_password(e.address, e.user, e.stored);
        e.number = n;
        list.push_back(std::move(e));
    }
    return list;
}

// The pointer goes into list_ and is invalid once list_ is cleared or loaded again.
const TServerEntry* TConfigServers::find(const std::string& address) const {
    for (const TServerEntry& e : list_)
        if (same_text(e.address, address)) return &e;
    return nullptr;
}

TServerDialogView TConfigServers::view() const {
    TServerDialogView v;
    for (const TServerEntry& e : list_)
        v.addresses.push_back(e.address);
    v.combo_text = combo_text_;
    v.user = user_edit_;
    v.password = pass_edit_;
    v.add_enabled = add_;
    v.update_enabled = update_;
    v.delete_enabled = delete_;
    return v;
}

TServerDialogView TConfigServers::fill_server_dialog() {
    combo_text_.clear();
    user_edit_.clear();
    pass_edit_.clear();
    add_ = update_ = delete_ = false;
    list_.clear();
    load_active_server();
    list_ = read_list();
    // With no active server, as after a removal, the first entry stands in. This changes current_
    // only; the file gets it when accept writes.
    if (current_.address.empty() && !list_.empty()) {
        const TServerEntry& e = list_.front();
        current_.address = e.address;
        current_.user = e.user;
        current_.password = e.password;
        current_.number = e.number;
    }
    // An active server that isn't in the list stays in current_, but the boxes stay empty and
    // update stays off.
    for (const TServerEntry& e : list_)
        if (same_text(e.address, current_.address)) {
            combo_text_ = current_.address;
            user_edit_ = current_.user;
            pass_edit_ = current_.password;
            current_.number = e.number;
            update_ = true;
            break;
        }
    delete_ = !list_.empty();
    return view();
}

TServerDialogView TConfigServers::svr_box_change(const std::string& text) {
    combo_text_ = text;
    // current_ follows the box at once, and user and password are emptied with it, so those of the
    // previous server never go with a new address.
    current_.address = text;
    current_.user.clear();
    current_.password.clear();
    user_edit_.clear();
    pass_edit_.clear();
    if (text.empty()) {
        add_ = update_ = delete_ = false;
        return view();
    }
    if (const TServerEntry* e = find(text)) {
        // Takes the list's spelling over the typed one, since the password key depends on the
        // exact spelling; combo_text_ keeps what was typed.
        current_.address = e->address;
        current_.user = e->user;
        current_.password = e->password;
        current_.number = e->number;
        user_edit_ = e->user;
        pass_edit_ = e->password;
        update_ = delete_ = true;
        add_ = false;
    } else {
        add_ = true;
        update_ = delete_ = false;
    }
    return view();
}

bool TConfigServers::add(const std::string& address, const std::string& user,
                         const std::string& password, TServerDialogView& v) {
    // Checked before anything is written, because decipher_password turns down a password with
    // other characters and it could not be read back.
    if (password.size() > kMaxPasswordLength || !printable_password(password)) {
        platform::message_box("Bad Password, Cancelled", platform::MsgKind::error);
        return false;
    }
    {
        DirLock lock(dir_);
        // Read again under the lock instead of using list_, so entries written to the file since
        // the dialog was filled aren't lost.
        std::vector<TServerEntry> list = read_list();
        list.push_back(TServerEntry{address, user, password, int(list.size()), {}});
        // The new server also becomes the active one.
        TCurrentServer active;
        active.address = address;
        active.user = user;
        active.password = password;
        if (!lock.ok() || !write_servers(ini_path(), &active, active_stored(), list)) {
            platform::message_box("Could not write " + ini_path(), platform::MsgKind::error);
            return false;
        }
    }
    // Runs after the block has released the lock, and loads the new entry and its number back from
    // the file.
    v = fill_server_dialog();
    return true;
}

bool TConfigServers::update(const std::string& address, const std::string& user,
                            const std::string& password, TServerDialogView& v) {
    if (password.size() > kMaxPasswordLength || !printable_password(password)) {
        platform::message_box("Bad Password, Cancelled", platform::MsgKind::error);
        return false;
    }
    current_.address = address;
    current_.user = user;
    current_.password = password;
    {
        DirLock lock(dir_);
        std::vector<TServerEntry> list = read_list();
        // The entry keeps its own spelling of the address. If none matches, the list is written
        // back as read and only the active server changes.
        for (TServerEntry& e : list)
            if (same_text(e.address, address)) {
                e.user = user;
                e.password = password;
                break;
            }
        if (!lock.ok() || !write_servers(ini_path(), &current_, active_stored(), list)) {
            platform::message_box("Could not write " + ini_path(), platform::MsgKind::error);
            return false;
        }
    }
    combo_text_ = address;
    user_edit_ = user;
    pass_edit_ = password;
    v = view();
    return true;
}

bool TConfigServers::remove(const std::string& address, TServerDialogView& v) {
    {
        DirLock lock(dir_);
        std::vector<TServerEntry> list = read_list(), kept;
        // Drops each entry that matches without regard to case. The rest are renumbered on
        // writing: without B, the list A, B, C becomes 0 and 1.
        for (TServerEntry& e : list)
            if (!same_text(e.address, address)) kept.push_back(std::move(e));
        if (!lock.ok() || !write_servers(ini_path(), nullptr, {}, kept)) {
            platform::message_box("Could not write " + ini_path(), platform::MsgKind::error);
            return false;
        }
    }
    v = fill_server_dialog();
    return true;
}

bool TConfigServers::accept() {
    bool ok;
    {
        DirLock lock(dir_);
        // Only the active server changes; the list is written back as the file holds it. Nothing
        // is written if the directory couldn't be opened.
        ok = lock.ok() && write_servers(ini_path(), &current_, active_stored(), read_list());
    }
    // Done even when the write failed, so the chosen server still applies in memory.
    make_basic_credentials();
    list_.clear();
    if (!ok) platform::message_box("Could not write " + ini_path(), platform::MsgKind::error);
    return ok;
}

// Must run before fill_server_dialog, which already replaces text and credentials with those of
// the file's active server.
void TConfigServers::remember() {
    saved_text_ = current_.text;
    saved_credentials_ = current_.credentials;
}

// Puts back only text and credentials; address, user and password keep what the dialog left until
// the next load. The emptied list_ needs fill_server_dialog before find or view can use it again.
void TConfigServers::restore() {
    current_.text = saved_text_;
    current_.credentials = saved_credentials_;
    list_.clear();
}

} // namespace cfgserv
