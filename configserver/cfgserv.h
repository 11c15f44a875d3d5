// The configuration servers a program knows, kept in cfgservs.ini of its
// program directory, with each server's user name and password. Passwords are
// stored enciphered (XTEA, hexadecimal) under a key made from the per-user
// secret, the server's address and the user name: a file copied to another
// user's account no longer deciphers, and without the secret nothing is
// stored at all. The file is the owner's alone (0600), also when an older one
// was found readable by others.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfgserv {

using TXteaKey = std::array<uint32_t, 4>;

// One block of XTEA, 32 cycles, delta 0x9E3779B9.
void xtea_encipher(uint32_t v[2], const TXteaKey& key);
void xtea_decipher(uint32_t v[2], const TXteaKey& key);

// Standard Base64 with "=" padding.
std::string base64_encode(std::string_view bytes);

// The key of one server's stored password: MD5 over the per-user secret, the
// address, a zero byte and the user name, read as four little-endian words.
// Nothing without the secret.
std::optional<TXteaKey> password_key(const std::string& address, const std::string& user);

// The stored form of a password under `key`: zero-padded 8-byte blocks,
// enciphered, two upper-case hexadecimal digits a byte; empty for an empty
// password.
std::string encipher_password(const std::string& password, const TXteaKey& key);
// The password a stored value holds; empty for an empty value, for text that
// is not even-length hexadecimal, and for a value that deciphers to anything
// but printable ASCII followed by zero padding (enciphered under another key).
std::string decipher_password(const std::string& stored, const TXteaKey& key);
// Passwords are printable ASCII, at most 120 characters.
bool printable_password(const std::string& password);

// The Basic credential text of a user name and password: Base64 of
// "user:password"; empty when both are empty.
std::string basic_credentials(const std::string& user, const std::string& password);

constexpr size_t kMaxPasswordLength = 120;
constexpr int kMaxServers = 999;

struct TServerEntry {
    std::string address;
    std::string user;
    std::string password; // in clear, in memory only
    int number = 0;       // N under which it was read
    std::string stored;   // the enciphered form the file held
};

// The server that requests go to.
struct TCurrentServer {
    std::string address;
    std::string user;
    std::string password;
    int number = -1;
    std::string credentials; // Basic credential text, empty when none
    std::string text;        // the current-server text the window shows
};

// What the "Select ConfigServer" window shows after each step.
struct TServerDialogView {
    std::vector<std::string> addresses; // the combo list
    std::string combo_text;
    std::string user;
    std::string password;
    bool add_enabled = false;
    bool update_enabled = false;
    bool delete_enabled = false;
};

std::string cfgservs_ini_path(const std::string& program_dir);

// The unit's state: the current server (for the life of the program) and the
// list while the selection window is in use. Every write re-reads the file
// under the program directory's lock and replaces it whole, so a crash or a
// second program adding a server at the same time loses no entry.
class TConfigServers {
  public:
    explicit TConfigServers(std::string program_dir = {});

    void set_program_dir(const std::string& dir) { dir_ = dir; }
    const std::string& program_dir() const { return dir_; }

    // Reads the active server (password deciphered) and its credentials.
    void load_active_server();
    void make_basic_credentials();
    const TCurrentServer& current() const { return current_; }

    // The selection window's steps. Each returns false after showing a
    // message when it could not be carried out (nothing written then).
    TServerDialogView fill_server_dialog();
    TServerDialogView svr_box_change(const std::string& text);
    bool add(const std::string& address, const std::string& user, const std::string& password,
             TServerDialogView& view);
    bool update(const std::string& address, const std::string& user, const std::string& password,
                TServerDialogView& view);
    bool remove(const std::string& address, TServerDialogView& view);
    // OK: the current server becomes the active one.
    bool accept();
    // Before the window shows, and on Cancel.
    void remember();
    void restore();
    void free_list() { list_.clear(); }
    const std::vector<TServerEntry>& list() const { return list_; }

    // Reads the list as the file holds it.
    std::vector<TServerEntry> read_list() const;

  private:
    std::string ini_path() const { return cfgservs_ini_path(dir_); }
    std::string active_stored() const;
    TServerDialogView view() const;
    const TServerEntry* find(const std::string& address) const;

    std::string dir_;
    TCurrentServer current_;
    std::vector<TServerEntry> list_;
    std::string saved_text_, saved_credentials_;
    bool add_ = false, update_ = false, delete_ = false;
    std::string combo_text_, user_edit_, pass_edit_;
};

} // namespace cfgserv
