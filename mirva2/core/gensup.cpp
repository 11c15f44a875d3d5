/*
 * Small helpers for number, address and date texts, plus functions that take and release a
 * station's two locks. The text helpers keep no state. The locks are not released by scope, so a
 * caller must pair each lock call with its unlock on every way out.
 */
#include "mirva2/core/gensup.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "mirva2/core/station.h"

std::string pad_with_zeros(const std::string& text, size_t width) {
    return pad_text_left(width, '0', text);
}

std::string pad_text_left(size_t width, char fill, const std::string& text) {
    // A text already wide enough is returned whole, never cut.
    if (text.size() >= width) return text;
    return std::string(width - text.size(), fill) + text;
}

std::string two_digits(uint32_t number) {
    // The number is reduced to its low byte before the remainder: 107 gives "07" and 300 gives
    // "44".
    return pad_with_zeros(std::to_string((number & 0xFF) % 100), 2);
}

int32_t sign_extend16(uint16_t value) {
    return int32_t(int16_t(value));
}

uint32_t bit_mask(int bit) {
    // Masking keeps the shift within the word's width, so bit 33 acts as bit 1.
    return uint32_t(1) << (bit & 31);
}

std::string serial_to_hex(uint32_t high, uint32_t low) {
    char b[20];
    std::snprintf(b, sizeof b, "%08X%08X", high, low);
    return b;
}

std::string mac_to_text(uint16_t high, uint32_t low) {
    char b[20];
    std::snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", high >> 8, high & 0xFF, low >> 24,
                  (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
    return b;
}

std::string add_slash(const std::string& path) {
    if (!path.empty() && path.back() == '/') return path;
    return path + "/";
}

std::string quote_format_text(const std::string& format) {
    std::string out;
    for (char c : format) {
        char u = char(std::toupper(static_cast<unsigned char>(c)));
        if (u == 'A' || u == 'D' || u == 'H' || u == 'M' || u == 'N' || u == 'P' || u == 'S' ||
            u == 'T' || u == 'Y')
            out += c;
        else
            out += std::string("\"") + c + "\"";
    }
    return out;
}

void decode_date_time_rounded(double t, TDateRec& date, int& milliseconds) {
    auto decode = [&](double v) {
        double whole = std::floor(v);
        date = seconds_to_date(int64_t(whole));
        // The small addend keeps a value such as 1.9999999 from being floored to 1; the next line
        // catches a result of 1000.
        milliseconds = int(std::floor((v - whole) * 1000.0 + 1e-6));
        if (milliseconds > 999) milliseconds = 999;
    };
    decode(t);
    // Adds 5 ms at a time, at most 30 times, until the milliseconds are 990 or less: 12.992 passes
    // 12.997 and ends at 13.002.
    for (int n = 1; milliseconds > 990 && n < 31; ++n) {
        t += 0.005;
        decode(t);
    }
}

std::string format_ip_address(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

bool parse_ip_address(const std::string& text, uint32_t& address) {
    address = 0;
    // An empty text is accepted as address 0.
    if (text.empty()) return true;
    // The longest dotted address has 15 characters; what follows is ignored.
    std::string rest = text.substr(0, 15);
    auto part_value = [](const std::string& p, uint32_t& v) {
        if (p.empty() || p.size() > 3) return false;
        v = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + uint32_t(c - '0');
        }
        return v <= 255;
    };
    uint32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        // The dot must close a part of 1 to 3 characters.
        size_t dot = rest.find('.');
        if (dot == std::string::npos || dot < 1 || dot > 3) return false;
        uint32_t v;
        if (!part_value(rest.substr(0, dot), v)) return false;
        result |= v << (8 * i);
        rest = rest.substr(dot + 1);
    }
    uint32_t v;
    if (!part_value(rest, v)) return false;
    address = result | v << 24;
    return true;
}

void lock_station(TStationRecord& s) {
    s.station_lock.lock();
}
void unlock_station(TStationRecord& s) {
    s.station_lock.unlock();
}
void lock_files(TStationRecord& s) {
    s.archive.files_lock.lock();
}
void unlock_files(TStationRecord& s) {
    s.archive.files_lock.unlock();
}
