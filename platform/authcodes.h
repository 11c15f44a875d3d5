// The authorization-code file auth.ini, shared by Brannox and Mirva2: both
// programs read and write each other's codes, so the scramble and the file
// operations live here once.
//
// auth.ini (in the program directory, mode 0600): sections "Config" and
// "Special" (Brannox) and "Logical1".."Logical4" (Mirva2's data ports), key
// the serial number as 16 upper-case hexadecimal digits, value the scrambled
// code as 16 upper-case hexadecimal digits, or empty when no code is kept.
// The scramble is keyed by the per-user machine secret, so the stored form is
// useless on another account.
#pragma once

#include <optional>
#include <string>

#include "common/authcode.h"

// The stored form: code XOR a mask from MD5(secret, serial number).
TCode8 scramble_auth_code(const TCode8& serial, const TCode8& code);
// Stored text -> the code as 16 upper-case hexadecimal digits; nothing when
// the text is not hexadecimal.
std::optional<std::string> unscramble_auth_code(const TCode8& serial, const std::string& text);

// auth.ini operations. `section` is "Config", "Special" or "Logical1".."4".
std::string auth_ini_path(const std::string& working_dir);
bool save_auth_code(const std::string& working_dir, const std::string& section,
                    const TCode8& serial, const TCode8& code);
// Writes an empty value under the key (the code is not remembered).
bool forget_auth_code(const std::string& working_dir, const std::string& section,
                      const TCode8& serial);
bool delete_auth_code(const std::string& working_dir, const std::string& section,
                      const TCode8& serial);
// The remembered code as 16 upper-case hexadecimal digits.
std::optional<std::string> load_auth_code(const std::string& working_dir,
                                          const std::string& section, const TCode8& serial);
// The raw stored value (empty when none is kept).
std::string read_stored_auth_code(const std::string& working_dir, const std::string& section,
                                  const TCode8& serial);
