// Registration with a datalogger port and the authorization codes.
//
// Handshake: 16 (server request, body the serial number) is answered by 161
// with a challenge (8) and the server address and port (8); 17 carries the
// 48-byte answer: serial number (8), challenge (8), server address and port
// (8), a random value (8) and the MD5 digest (16) of the 80-character text
// challenge + server + code + serial + random, each as 16 lower-case
// hexadecimal digits of its bytes in wire order. 160 answers 17: registered.
//
// auth.ini (in the program directory, mode 0600): sections "Config" and
// "Special" (and "Logical1".."Logical4" of the acquisition program), key the
// serial number as 16 upper-case hexadecimal digits, value the scrambled code
// as 16 upper-case hexadecimal digits. The scramble is keyed by the per-user
// machine secret, so the stored form is useless on another account.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class TEngine;

using TCode8 = std::array<uint8_t, 8>;

// The registration answer (48 bytes) for a 161 reply's challenge and server
// fields; `random` is the client's random value.
std::array<uint8_t, 48> build_registration_answer(const TCode8& serial, const TCode8& challenge,
                                                  const TCode8& server, const TCode8& code,
                                                  const TCode8& random);
// The 80-character text whose digest ends the answer.
std::string registration_answer_text(const TCode8& serial, const TCode8& challenge,
                                     const TCode8& server, const TCode8& code,
                                     const TCode8& random);

// A code as typed: empty counts as "0"; up to 8 characters are the low half;
// longer, all but the last 8 are the high half. Nothing on a bad digit (or
// more than 16 digits).
std::optional<uint64_t> parse_auth_code_text(const std::string& text);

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

// Engine side.
void start_registration(TEngine& e);
void queue_first_reads(TEngine& e);
void queue_startup_reads(TEngine& e);
// After a console session's de-registration (state 14) or write (state 17):
// broadcast off, the configuration port at the base port, the target from
// the third interface's address, the COM port opened again.
void turn_to_configuration_port(TEngine& e);
// Handles reply 161 to command 16: stores the answer in the link block.
void answer_challenge(TEngine& e, const uint8_t* data, size_t length);
