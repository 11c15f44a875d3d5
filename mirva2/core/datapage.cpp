/*
 * Turns raw status blocks and one-second samples into what the Data page draws. The block
 * functions read fixed offsets, so the caller passes a complete block; they return texts and keep
 * nothing, except that serial_sensor_view also fills the caller's sensor values. One-second
 * samples travel through atomics in the station record instead, with a refresh flag raised last.
 * The sliding window carries its state between steps in a TSlidingWindow: window_status_of decodes
 * the library's status and step_sliding_window compares it with what was painted before.
 */
#include "mirva2/core/datapage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mirva2/core/gensup.h"
#include "mirva2/core/statustab.h"

namespace {

int32_t rds32(const uint8_t* p, size_t off) {
    return int32_t(rd32(p, off));
}

std::string fixed(int width, int decimals, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
    return buf;
}

// "Continuous", "Automatic On", "Manual On" or "Off", the lockout and the
// time-outs, of a storage device's flag word.
std::string storage_state(uint16_t f, bool& continuous) {
    // Both top bits together mean continuous, so this pair is tested before the single bits. The
    // low 12 bits count time-outs: 0x9003 gives "Automatic On, Lockout, 3 Timeouts".
    continuous = (f & 0xC000) == 0xC000;
    std::string text;
    if (continuous) {
        text = "Continuous";
    } else {
        text = f & 0x8000 ? "Automatic On" : f & 0x4000 ? "Manual On" : "Off";
        if (f & 0x1000) text += ", Lockout";
    }
    if (f & 0xFFF) text += ", " + std::to_string(f & 0xFFF) + " Timeouts";
    return text;
}

} // namespace

void on_one_second_data(TStationRecord& s, const lib610::TOneSecondData& d) {
    if (d.count == 0) return;
    // The first value is the one kept; the count test above makes sure it exists.
    const int32_t value = d.values[0];
    // Flag 4 is tested first, so data carrying both flags is filed as one-hertz.
    if (d.options & 4) {
        s.one_hertz[d.source & 7].store(value, std::memory_order_relaxed);
        // The release store follows the relaxed value store, so a reader that takes the flag with
        // acquire order also sees the value.
        s.data_page_refresh.store(true, std::memory_order_release);
    } else if (d.options & 8) {
        s.envproc_values[d.source_parameter].store(value, std::memory_order_relaxed);
        s.envproc_arrived[d.source_parameter].store(1, std::memory_order_relaxed);
        s.envproc_page_refresh.store(true, std::memory_order_release);
    }
}

std::string data_interface_text(uint16_t interface) {
    switch (interface) {
    case 0:
        return "Serial 1";
    case 1:
        return "Serial 2";
    case 2:
        return "Serial 3";
    case 3:
        return "Ethernet";
    default:
        return "None";
    }
}

TDataPortTexts data_port_texts(const uint8_t* b) {
    TDataPortTexts t;
    t.sent = std::to_string(rd32(b, 0));
    t.resent = std::to_string(rd32(b, 4));
    t.fill = std::to_string(rd32(b, 8));
    t.sequence_errors = std::to_string(rd32(b, 12));
    t.used = std::to_string(rd32(b, 16));
    // A 32-bit word this page does not show lies before the 16-bit fields.
    t.interface = data_interface_text(rd16(b, 24));
    // The field counts tenths: 15 is shown as "1.5".
    t.retransmission = fixed(3, 1, rd16(b, 28) * 0.1);
    t.reduced_memory = (rd16(b, 30) & 0x8000) != 0;
    return t;
}

TStorageView storage_device_view(const uint8_t* b, bool newer_model, int32_t clock_offset,
                                 const std::string& time_format) {
    TStorageView v;
    const uint32_t connections = rd32(b, 32);
    // An entry takes 12 bytes: power-up time, power-up count, flags and minutes. The third does
    // not follow the second directly, because the connection word at 32 lies between them.
    static const size_t offsets[3] = {0, 12, 36};
    // Bit numbers in the connection word, as numbered in data_interface_text. Ethernet is 3, so
    // the third row tests bit 3 for connected and bit 7 for accept any.
    static const unsigned interfaces[3] = {0, 1, 3};
    for (size_t row = 0; row < 3; ++row) {
        const uint8_t* e = b + offsets[row];
        const uint32_t power_up = rd32(e, 0), power_ups = rd32(e, 4);
        const uint16_t f = rd16(e, 8);
        // Zero stands for no power-up and is tested before the clock offset is added, which would
        // otherwise turn it into a plausible date.
        const std::string last = power_up == 0
                                     ? std::string("Never")
                                     : format_time(time_format, double(power_up) + clock_offset);
        const std::string time_on = std::to_string(rd16(e, 10)) + "Mins";
        auto& cells = v.grid[row];
        if (newer_model && row == 1) {
            // The newer model's entry 1 goes to the separate labels. Its grid row stays nullopt,
            // so those cells keep what they show.
            bool continuous = false;
            v.state = storage_state(f, continuous);
            if (continuous) {
                v.last = "";
            } else {
                v.last = last;
                v.count = std::to_string(power_ups);
            }
            v.time_on = time_on;
        } else if (f & 0x2000) {
            // Bit 0x2000 selects the storage-device layout. It is tested before 0x8000, which
            // means "Automatic On" in this layout but marks a dialer when 0x2000 is clear.
            bool continuous = false;
            std::string state = storage_state(f, continuous);
            if (continuous) {
                // The time is blanked, while the count cell stays nullopt and is left as it is on
                // screen.
                cells[0] = "";
            } else {
                cells[0] = last;
                cells[1] = std::to_string(power_ups);
            }
            if ((connections >> interfaces[row]) & 1) state += ", Connected";
            if ((connections >> (interfaces[row] + 4)) & 1) state += ", Accept Any";
            cells[2] = state;
            cells[3] = time_on;
        } else if (f & 0x8000) {
            std::string state;
            // In the dialer layout bits 11 and 12 give the mode, bit 14 the lockout, bits 0 to 4
            // the time-outs and bits 5 to 9 the dialing phase. 0x9043 reads as "Manual, 3
            // Timeouts" followed by the text of phase 2.
            switch (f & 0x1800) {
            case 0x1800:
                state = "Automatic";
                break;
            case 0x1000:
                state = "Manual";
                break;
            case 0x0800:
                state = "Answer";
                break;
            default:
                state = "Off";
            }
            if (f & 0x4000) state += ", Lockout";
            if (f & 0x1F) state += ", " + std::to_string(f & 0x1F) + " Timeouts";
            const unsigned dialer = (f >> 5) & 0x1F;
            if (dialer <= 22) state += ", " + dialing_phase_text(int(dialer));
            cells = {last, std::to_string(power_ups), state, time_on};
        } else {
            cells = {"", "", "Not a Crell or Dialer", ""};
        }
    }
    return v;
}

std::optional<std::array<int32_t, 8>> aux_adc_values(const uint8_t* b) {
    const int length = rd16(b, 0);
    // Eight header bytes and eight 4-byte conversions make 40. A length of 40 gives 8, 20 gives 3
    // and 8 gives 0. The length is held as a signed int so that one above 40 makes the difference
    // negative instead of wrapping.
    const int n = 8 - (40 - length) / 4;
    if (n < 1) return std::nullopt;
    std::array<int32_t, 8> values{};
    // A length beyond the eight conversions keeps them all.
    for (int i = 0; i < std::min(n, 8); ++i)
        values[size_t(i)] = rds32(b, 8 + 4 * size_t(i));
    return values;
}

std::string pressure_units_text(unsigned units) {
    static const char* const names[9] = {"",    "psi",   "hPa",   "bar",     "kPa",
                                         "MPa", "in Hg", "mm Hg", "m Wasser"};
    return units < 9 ? names[units] : "";
}

TSerialSensorGrid serial_sensor_view(const uint8_t* b, std::array<TSerialSensorValue, 2>& values) {
    TSerialSensorGrid grid;
    for (size_t k = 0; k < 2; ++k) {
        const uint8_t* e = b + 4 + 32 * k;
        const uint16_t number = rd16(e, 4);
        // The sensor number indexes both the values and the columns, so it must be 0 or 1 before
        // either is touched. Leaving the loop keeps the values of a sensor not yet reached as they
        // were.
        if (number > 1) break;
        const uint16_t type = rd16(e, 2), units = rd16(e, 8), decimals = rd16(e, 12),
                       valid = rd16(e, 14);
        // Decimal places the table does not know leave the raw value.
        const bool scaled = decimals <= 7;
        // A raw 1013250 with 3 decimals becomes 1013.25 and is printed as "1013.250".
        const double scale = scaled ? std::pow(10.0, -double(decimals)) : 1.0;
        TSerialSensorValue& v = values[number];
        std::memcpy(v.entry.data(), e, 32);
        v.pressure = rds32(e, 16) * scale;
        v.internal_temperature = valid & 2 ? rds32(e, 20) * scale : 0;
        v.humidity = valid & 4 ? rds32(e, 24) * 0.1 : 0;
        v.external_temperature = valid & 8 ? rds32(e, 28) * 0.01 : 0;
        // The values above are stored even for type 0; such a sensor just gets no text in its
        // column.
        if (type == 0) continue;
        auto& rows = grid[number];
        const int places = scaled ? decimals : 0;
        rows[0] = type == 3 ? "MET3" : "Pressure";
        if (valid & 1) {
            rows[1] = fixed(places + 2, places, v.pressure);
            const std::string unit = pressure_units_text(units);
            if (!unit.empty()) rows[1] += " " + unit;
        }
        if (valid & 2) rows[2] = fixed(places + 2, places, v.internal_temperature) + " C";
        if (valid & 4) rows[3] = fixed(3, 1, v.humidity) + " %";
        if (valid & 8) rows[4] = fixed(4, 2, v.external_temperature) + " C";
    }
    return grid;
}

TSliderState window_status_of(const lib610::TSliderStatus& raw) {
    TSliderState w;
    w.start = rd16(raw.data(), 0);
    w.newest = rd16(raw.data(), 2);
    for (size_t j = 0; j < 8; ++j)
        w.received[j] = rd32(raw.data(), 4 + 4 * j);
    return w;
}

void reset_sliding_window(TSlidingWindow& w) {
    w = TSlidingWindow{};
}

TWindowStep step_sliding_window(TSlidingWindow& w, const std::optional<TSliderState>& status) {
    TWindowStep step;
    if (!status) {
        // The painted cells and the marker are kept, because the next good status still needs the
        // old marker position to erase it.
        w.repaint_all = true;
        return step;
    }
    if (w.repaint_all) {
        // The old marker has to be saved before the state is replaced on the next line.
        step.erase_marker = w.last_marker;
        w = TSlidingWindow{};
        w.repaint_all = false;
        // With the last start set to the present one, the loop that frees cells has nothing to do
        // in this step.
        w.last_start = status->start;
        step.all_red = true;
    }
    auto received = [&](uint16_t seq) {
        // Sequence 300 falls on cell 44, which is bit 12 of word 1.
        const uint8_t cell = uint8_t(seq & 255);
        return (status->received[cell >> 5] >> (cell & 31)) & 1;
    };
    // Sequences wrap at 16 bits and name cells modulo 256: more than 256
    // steps in either loop would only visit the same cells again.
    const unsigned ahead = std::min(uint16_t(status->newest - status->start), uint16_t(256));
    // The start itself lies outside the window, so counting begins one after it. With start 65534
    // and newest 2 the difference wraps to 4 and the loop visits 65535, 0, 1 and 2.
    for (unsigned k = 1; k <= ahead; ++k) {
        const uint16_t seq = uint16_t(status->start + k);
        const uint8_t cell = uint8_t(seq & 255);
        if (received(seq) && !w.painted[cell]) {
            w.painted.set(cell);
            step.cells.push_back({cell, true});
        }
    }
    const unsigned freed = std::min(uint16_t(status->start - w.last_start), uint16_t(256));
    // Walks back from the new start to the one after the old start: the places the window has
    // moved past. Moving from 10 to 13 frees cells 13, 12 and 11 if they were painted.
    for (unsigned k = 0; k < freed; ++k) {
        const uint8_t cell = uint8_t((status->start - k) & 255);
        if (w.painted[cell]) {
            w.painted.reset(cell);
            step.cells.push_back({cell, false});
        }
    }
    w.last_start = status->start;
    const int marker = status->newest & 255;
    if (step.erase_marker < 0 && w.last_marker != marker) step.erase_marker = w.last_marker;
    // After a full repaint the marker is drawn even if it has not moved, since the red cells have
    // covered it.
    if (w.last_marker != marker || step.all_red) step.marker = marker;
    w.last_marker = marker;
    return step;
}
