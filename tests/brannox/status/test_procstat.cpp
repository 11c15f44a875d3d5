// The add-on processors, the auxiliary measurements and the two reply
// viewers: environmental processor and ACP grids with the heater command,
// aux A/D samples and serial sensors, CNP devices and calibration results.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brannox/status/model/auxstat.h"
#include "brannox/status/model/cnpdevs.h"
#include "brannox/status/model/epstat.h"
#include "common/byteorder.h"

namespace {

void put_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_be32(p, bits);
}

TEST(EnvProcGrid, ColumnRows) {
    std::vector<uint8_t> r(kEnvProcRecord);
    put_be16(&r[60], 0x0203); // version 2.3
    put_be16(&r[58], 2);      // two SDI devices
    put_be16(&r[62], 0x0001 | 0x0004);
    put_be16(&r[64], 2); // two analog inputs
    put_be32(&r[80], uint32_t(-215));
    put_be16(&r[74], 45);
    put_be32(&r[76], 1013250);
    put_be32(&r[84], uint32_t(-7));
    put_be32(&r[88], 12);
    put_be16(&r[72], 124);
    put_be32(&r[36], 500);
    put_be16(&r[20], 0xC0);
    put_float(&r[0], 2048.5f);
    put_float(&r[4], -0.000123f);
    put_be32(&r[12], 12345);
    put_be32(&r[48], 3);
    put_be32(&r[52], 4);
    r[68] = 0x0B; // gain 8, chopping
    r[69] = 0x00;
    put_be32(&r[32], 0x05000000u | 0x00030000u | (2u << 13) | (7u << 10));
    r[66] = 1;
    r[67] = 4;
    r[220] = 2;
    r[221] = 9;
    put_be32(&r[24], 0x0000ABCD);
    put_be32(&r[28], 0x12345678);
    r[100] = 'B';
    std::memcpy(&r[104], "ACMEWX", 6);
    std::memcpy(&r[124], "XYZ", 3);
    std::memcpy(&r[110], "WX100 v2.1", 11);
    std::memcpy(&r[128], "C\0\0\0Vendor", 10);
    r[134] = 0x07; // unprintable inside the model: shown as "?"
    EXPECT_TRUE(env_proc_present(r.data()));
    const std::vector<std::string> v = env_proc_column(r.data());
    ASSERT_EQ(v.size(), size_t(kEnvProcRows + 2));
    const std::vector<std::string> want = {"-21.5 C",
                                           "45%",
                                           "1013250\xB5"
                                           "bar",
                                           "-7",
                                           "12",
                                           "N/A",
                                           "12.4",
                                           "500, CfgFault",
                                           "0",
                                           "0",
                                           "Lock",
                                           "2048.50",
                                           "-0.000123",
                                           "0.00",
                                           "12.3",
                                           "0",
                                           "3,4",
                                           "2, Off, On",
                                           "8/On,1/Off",
                                           "5.3:2.7",
                                           "Base1,Generic1",
                                           "2.3,4,9",
                                           "0000ABCD12345678",
                                           "0000000000000000",
                                           "B,ACMEWX,XYZ,WX100 v2.1",
                                           "C,Ve?dor,,"};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(v[i], want[i]) << "row " << i + 1;
    // No version, or more than 5 SDI devices: no processor.
    put_be16(&r[58], 6);
    EXPECT_FALSE(env_proc_present(r.data()));
    put_be16(&r[58], 0);
    put_be16(&r[60], 0);
    EXPECT_FALSE(env_proc_present(r.data()));
}

TEST(AcpStatus, HeaterTimerTexts) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "Heater Disabled"}, {0x5A5A5A5A, "Heater Enabled"}, {119, "119 seconds"},
        {120, "2.00 minutes"},  {3599, "59.98 minutes"},        {3600, "1.00 hours"},
        {86399, "24.00 hours"}, {86400, "1.00 days"},
    };
    for (auto [t, text] : cases)
        EXPECT_EQ(heater_timer_text(t), text) << t;
}

TEST(AcpStatus, PhasesAboveTheTableShowTheirNumber) {
    EXPECT_EQ(sdi_phase_text(0), "Unknown");
    EXPECT_EQ(sdi_phase_text(11), "No Change");
    EXPECT_EQ(sdi_phase_text(12), "12");
    EXPECT_EQ(sdi_phase_text(200), "200");
}

// An ACP block: header, n SDI entries, data header, m weather records.
std::vector<uint8_t> acp_block(int n_sdi, int entries, int weather, uint16_t weather_len = 26) {
    std::vector<uint8_t> b(kAcpHeader);
    b[0] = 1;
    b[1] = 2;
    put_be16(&b[4], 7);
    put_be16(&b[6], 8);
    put_be32(&b[8], 4242);
    b[20] = 3;
    b[21] = uint8_t(n_sdi);
    b[23] = 0x20 | 0x01 | 0x08;
    for (int i = 0; i < entries; ++i) {
        std::vector<uint8_t> e(kAcpSdiEntry);
        e[0] = uint8_t((i == 1 ? 0x10 : 0x00) | i);
        e[1] = uint8_t(i == 1 ? 13 : 6);
        put_be32(&e[4], i == 1 ? 3600 : 0);
        e[8] = 6;
        std::memcpy(&e[9], "Mast 2", 6);
        b.insert(b.end(), e.begin(), e.end());
    }
    std::vector<uint8_t> d(kAcpDataHeader);
    put_be16(&d[2], 28);
    put_be16(&d[4], 2000);            // 1 V
    put_be16(&d[14], uint16_t(-125)); // -12.5 V
    put_be16(&d[16], 33);
    put_be16(&d[18], 215);
    d[22] = uint8_t(weather);
    d[23] = 40;
    put_be32(&d[24], 101325);
    b.insert(b.end(), d.begin(), d.end());
    for (int i = 0; i < weather; ++i) {
        std::vector<uint8_t> w(weather_len);
        put_be16(&w[2], weather_len);
        put_be16(&w[4], uint16_t(-90));
        put_be16(&w[6], 25);
        if (weather_len >= 26) put_be16(&w[24], 3300);
        b.insert(b.end(), w.begin(), w.end());
    }
    put_be16(&b[2], uint16_t(b.size()));
    return b;
}

TEST(AcpStatus, Grids) {
    const std::vector<uint8_t> blk = acp_block(2, 2, 1);
    const TAcpRecords a = parse_acp_status(blk.data(), blk.size());
    EXPECT_EQ(a.sdi_count, 2);
    EXPECT_TRUE(a.heater_present);
    EXPECT_EQ(a.heater_index, 1);
    EXPECT_EQ(a.weather_count, 1);
    const TGridRows s = acp_status_rows(a);
    ASSERT_EQ(s.size(), size_t(8 + 2 * 5));
    EXPECT_EQ(s[0], std::make_pair(std::string("Firmware Version"), std::string("1.2")));
    EXPECT_EQ(s[2].second, "4242");
    EXPECT_EQ(s[5].second, "7");
    EXPECT_EQ(s[6].second, "8");
    EXPECT_EQ(s[7].second, "Sens Pwr OK,PF-SDI,PF-A5");
    EXPECT_EQ(s[8 + 5 + 1].second, "B");
    EXPECT_EQ(s[8 + 5 + 2].second, "13");
    EXPECT_EQ(s[8 + 5 + 3].second, "1.00 hours");
    EXPECT_EQ(s[8 + 5 + 4].second, "Mast 2");
    const TGridRows d = acp_data_rows(a);
    ASSERT_EQ(d.size(), size_t(10 + 12));
    EXPECT_EQ(d[0].second, "1.0000 V");
    EXPECT_EQ(d[5].second, "-12.5 V");
    EXPECT_EQ(d[6].second, "101325 ubar");
    EXPECT_EQ(d[7].second, "21.5 C");
    EXPECT_EQ(d[8].second, "40 %");
    EXPECT_EQ(d[9].second, "3.3 ma");
    EXPECT_EQ(d[11].second, "-90 deg.");
    EXPECT_EQ(d[12].second, "2.5 m/sec");
    EXPECT_EQ(d[21].second, "3.300 V");
}

TEST(AcpStatus, CountsAndLengthsBoundedByTheBlock) {
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        size_t cut; // bytes received, 0 = all
        int sdi, weather;
        size_t status_rows, data_rows;
    };
    const Case cases[] = {
        // A count of 4 or more carries no SDI entries for this window.
        {"sdi count 4", acp_block(4, 0, 1), 0, 0, 1, 8, 22},
        // Entries announced but not received: no SDI rows, no data.
        {"sdi past the block", acp_block(3, 2, 0), 0, 0, 0, 8, 10},
        // Too few bytes for the data header: the data grid is emptied.
        {"no data header", acp_block(1, 1, 1), kAcpHeader + kAcpSdiEntry + 10, 1, 0, 13, 10},
        // A weather record longer than its slot or shorter than its head ends the parse.
        {"weather too long", acp_block(0, 0, 2, 70), 0, 0, 0, 8, 10},
        {"weather length 2", acp_block(0, 0, 1, 2), 0, 0, 0, 8, 10},
        // A weather record past the bytes received.
        {"weather cut", acp_block(0, 0, 2), kAcpHeader + kAcpDataHeader + 30, 0, 1, 8, 22},
    };
    for (const Case& c : cases) {
        const size_t n = c.cut ? c.cut : c.block.size();
        const TAcpRecords a = parse_acp_status(c.block.data(), n);
        EXPECT_EQ(a.sdi_count, c.sdi) << c.what;
        EXPECT_EQ(a.weather_count, c.weather) << c.what;
        EXPECT_EQ(acp_status_rows(a).size(), c.status_rows) << c.what;
        const TGridRows d = acp_data_rows(a);
        EXPECT_EQ(d.size(), c.data_rows) << c.what;
    }
    // A header alone, or less: the status rows are empty.
    const std::vector<uint8_t> blk = acp_block(0, 0, 0);
    const TAcpRecords none = parse_acp_status(blk.data(), 10);
    for (const auto& row : acp_status_rows(none))
        EXPECT_EQ(row.second, "");
}

TEST(AcpStatus, HeaterCommand) {
    const std::vector<uint8_t> blk = acp_block(2, 2, 0);
    const TAcpRecords a = parse_acp_status(blk.data(), blk.size());
    struct Case {
        THeaterChoice choice;
        const char* text;
        bool days;
        bool ok;
        uint32_t time;
        const char* message;
    };
    const Case cases[] = {
        {THeaterChoice::enable_for, "1", false, true, 60, ""},
        {THeaterChoice::enable_for, "0.5", false, false, 0,
         "Invalid Time Value, must be at least 1 minute"},
        {THeaterChoice::enable_for, "17545", true, false, 0,
         "Invalid Time Value, must be at least 1 minute"},
        {THeaterChoice::enable_for, "17544", true, true, 1515801600, ""},
        {THeaterChoice::enable_for, "x", false, false, 0, "Invalid Time Format"},
        {THeaterChoice::enable_for, "1.5", true, true, 129600, ""},
        {THeaterChoice::enable, "", false, true, 0x5A5A5A5A, ""},
        {THeaterChoice::disable, "x", false, true, 0, ""},
    };
    for (const Case& c : cases) {
        const THeaterCommand h = heater_command(a, c.choice, c.text, c.days);
        EXPECT_EQ(h.ok, c.ok) << c.text;
        EXPECT_EQ(h.message, c.message) << c.text;
        if (!h.ok) continue;
        EXPECT_EQ(h.body[0], 0x10);
        EXPECT_EQ(be16(&h.body[2]), 12);
        EXPECT_EQ(h.body[4], 1); // the entry with the heater
        EXPECT_EQ(be32(&h.body[8]), c.time) << c.text;
    }
}

std::vector<uint8_t> aux_block(uint16_t length, uint16_t board) {
    std::vector<uint8_t> b(40);
    put_be16(&b[0], length);
    put_be16(&b[4], board);
    for (int i = 0; i < 8; ++i)
        put_be32(&b[size_t(8 + 4 * i)], uint32_t(-(i + 1) * 100));
    return b;
}

TEST(AuxAdSamples, LengthsAndBoards) {
    struct Case {
        uint16_t length, board;
        size_t received;
        bool taken;
        std::array<int32_t, 8> samples;
    };
    const std::array<int32_t, 8> old = {1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {24, 32, 40, true, {-100, -200, -300, -400, 0, 0, 0, 0}},
        {40, 32, 40, true, {-100, -200, -300, -400, -500, -600, -700, -800}},
        {12, 32, 40, true, {-100, 0, 0, 0, 0, 0, 0, 0}},
        {8, 32, 40, false, old},  // no sample
        {24, 31, 40, false, old}, // another board
        {44, 32, 40, false, old}, // over 40
        {40, 32, 24, false, old}, // past the bytes received
    };
    for (const Case& c : cases) {
        std::array<int32_t, 8> s = old;
        const std::vector<uint8_t> b = aux_block(c.length, c.board);
        EXPECT_EQ(take_aux_ad_samples(b.data(), c.received, s), c.taken) << c.length;
        EXPECT_EQ(s, c.samples) << c.length;
    }
}

struct SensorEntry {
    uint16_t length = 32, type = 3, port = 0, units = 2, decimals = 2, fields = 0x0F;
    int32_t pressure = 101325, internal = 2150, humidity = 455, external = -1234;
};
std::vector<uint8_t> sensor_block(const std::vector<SensorEntry>& entries) {
    std::vector<uint8_t> b(4);
    for (const SensorEntry& s : entries) {
        std::vector<uint8_t> e(32);
        put_be16(&e[0], s.length);
        put_be16(&e[2], s.type);
        put_be16(&e[4], s.port);
        put_be16(&e[8], s.units);
        put_be16(&e[12], s.decimals);
        put_be16(&e[14], s.fields);
        put_be32(&e[16], uint32_t(s.pressure));
        put_be32(&e[20], uint32_t(s.internal));
        put_be32(&e[24], uint32_t(s.humidity));
        put_be32(&e[28], uint32_t(s.external));
        b.insert(b.end(), e.begin(), e.end());
    }
    put_be16(&b[0], uint16_t(b.size()));
    put_be16(&b[2], uint16_t(entries.size()));
    return b;
}

TEST(SerialSensor, DecodeAndTexts) {
    SensorEntry s1;
    SensorEntry s2;
    s2.port = 1;
    s2.type = 7;
    s2.units = 9; // no unit above 8
    s2.decimals = 0;
    s2.fields = 0x01;
    s2.pressure = 15;
    const std::vector<uint8_t> b = sensor_block({s1, s2});
    TSerialSensorRecords r{};
    EXPECT_EQ(decode_serial_sensor_status(b.data(), b.size(), r), TSerialSensorDecode::shown);
    TSerialSensorView v = serial_sensor_view(r[0]);
    EXPECT_EQ(v.type, "MET3, MET3A");
    EXPECT_EQ(v.pressure, "1013.25 hPa");
    EXPECT_EQ(v.internal_temperature, "21.50 C");
    EXPECT_EQ(v.humidity, "45.5 %");
    EXPECT_EQ(v.external_temperature, "-12.34 C");
    v = serial_sensor_view(r[1]);
    EXPECT_EQ(v.type, "Series 1000, 6000, 9000");
    EXPECT_EQ(v.pressure, "15 ");
    EXPECT_EQ(v.internal_temperature, "");
    EXPECT_EQ(v.humidity, "");
    EXPECT_EQ(v.external_temperature, "");
    // Sensor type 0: all empty.
    EXPECT_EQ(serial_sensor_view(TSerialSensorRecord{}).type, "");
    EXPECT_EQ(serial_sensor_view(TSerialSensorRecord{}).pressure, "");
}

TEST(SerialSensor, StopsOnAPortAboveSerial2OrAMalformedEntry) {
    SensorEntry first;
    first.pressure = 99;
    struct Case {
        const char* what;
        SensorEntry second;
        size_t cut;
        TSerialSensorDecode result;
    };
    SensorEntry port2;
    port2.port = 2;
    SensorEntry zero;
    zero.length = 0;
    SensorEntry past;
    past.length = 60;
    SensorEntry decimals;
    decimals.decimals = 9;
    const Case cases[] = {
        {"port 2", port2, 0, TSerialSensorDecode::port_stopped},
        {"length 0", zero, 0, TSerialSensorDecode::malformed},
        {"past the block", past, 0, TSerialSensorDecode::malformed},
        {"decimals 9", decimals, 0, TSerialSensorDecode::malformed},
        {"cut reply", SensorEntry{}, 40, TSerialSensorDecode::malformed},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = sensor_block({first, c.second});
        TSerialSensorRecords r{};
        EXPECT_EQ(decode_serial_sensor_status(b.data(), c.cut ? c.cut : b.size(), r), c.result)
            << c.what;
        // The entry before it is stored whenever the block arrived whole.
        if (!c.cut) {
            EXPECT_DOUBLE_EQ(r[0].pressure, 0.99) << c.what;
        }
    }
}

TEST(CnpDevices, Rows) {
    std::vector<uint8_t> d(3 * kCnpDeviceEntry + 7); // a partial entry is not listed
    auto put = [&](size_t i, uint16_t port, uint16_t type, uint64_t serial, uint16_t option) {
        uint8_t* e = &d[i * kCnpDeviceEntry];
        put_be16(e, port);
        put_be16(e + 2, type);
        e[4] = 1;
        e[5] = 12;
        put_be16(e + 6, option);
        put_be64(e + 8, serial);
        put_be16(e + 16, 0xBEEF);
        put_be16(e + 18, 33);
    };
    put(0, 5, 101, 0, 1);
    put(1, 6, 14, 0x00000001ABCDEF01ull, 0);
    put(2, 7, 13, 0, 0);
    TCnpDeviceList l = cnp_device_list(d.data(), d.size(), 20, false, {});
    ASSERT_EQ(l.rows.size(), 3u);
    EXPECT_EQ(l.header[7], "");
    EXPECT_EQ(l.rows[0].device_type, "101 (AUTOPOLL)");
    EXPECT_EQ(l.rows[0].serial, "");
    EXPECT_EQ(l.rows[0].option, "$0001");
    EXPECT_EQ(l.rows[0].stat, "$BEEF");
    EXPECT_EQ(l.rows[0].version, "1.12");
    EXPECT_EQ(l.rows[0].last_heard, "33");
    EXPECT_EQ(l.rows[0].program, "");
    EXPECT_EQ(l.rows[1].device_type, "14");
    EXPECT_EQ(l.rows[1].serial, "00000001ABCDEF01");
    EXPECT_EQ(l.rows[2].device_type, "13 (TR2640)");
    // On the Special Functions port: "Click" only for a device whose dialog exists.
    l = cnp_device_list(d.data(), d.size(), 20, true, {});
    EXPECT_EQ(l.header[7], "Program");
    EXPECT_EQ(l.rows[2].program, "N/A");
    l = cnp_device_list(d.data(), d.size(), 20, true, {13});
    EXPECT_EQ(l.rows[2].program, "Click");
    EXPECT_EQ(l.rows[0].program, "N/A");
    // The capacity bounds the count.
    EXPECT_EQ(cnp_device_list(d.data(), d.size(), 2, false, {}).rows.size(), 2u);
    const std::pair<uint16_t, const char*> names[] = {
        {15, "15 (TR2840)"},     {20, "20 (CAMBW)"},   {32, "32 (AUXAD)"},
        {33, "33 (VCAL610)"},    {99, "99 (WHOI-AC)"}, {100, "100 (AUTOPOLL)"},
        {139, "139 (AUTOPOLL)"}, {140, "140"}};
    for (auto [type, text] : names)
        EXPECT_EQ(cnp_device_type_text(type), text);
}

TEST(DigitizerCalibration, OffsetsAndGainErrors) {
    std::vector<uint8_t> res(48), manuf(88);
    const int32_t refs[6] = {0, 1000000, 1000000, -5, 1, 2000000};
    const int32_t gains[6] = {5, 1010000, 990000, 7, 1, 2000000};
    for (size_t c = 0; c < 6; ++c) {
        put_be32(&res[4 * c], uint32_t(int32_t(c) - 3));
        put_be32(&res[24 + 4 * c], uint32_t(gains[c]));
        put_be32(&manuf[32 + 4 * c], uint32_t(refs[c]));
    }
    TDigitizerCalibrationView v = digitizer_calibration_view(res.data(), manuf.data());
    EXPECT_EQ(v.offsets, (std::array<std::string, 6>{"-3", "-2", "-1", "0", "1", "2"}));
    EXPECT_EQ(v.gain_errors, (std::array<std::string, 6>{"Disabled", "1.000", "-1.000", "Disabled",
                                                         "0.000", "0.000"}));
    // Before the manufacturer's area arrives every channel reads "Disabled".
    std::vector<uint8_t> none(88);
    v = digitizer_calibration_view(res.data(), none.data());
    for (const std::string& g : v.gain_errors)
        EXPECT_EQ(g, "Disabled");
}

} // namespace
