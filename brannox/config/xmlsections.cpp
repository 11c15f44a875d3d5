/*
 * Builds compile-time tables that tie the element names of an XML configuration file to offsets,
 * bit ranges and scales inside fixed binary records, then pairs those tables with live data. For
 * one section, config_section_table supplies the layout and config_section_binding the bytes it
 * applies to, so both must be asked for the same section. config_file_sections gives the order in
 * which the sections run through a file. The tables are constant; the only mutable storage
 * involved belongs to the caller, and a binding points into it. The clone tables are reduced views
 * of the same records and repeat their offsets.
 */
#include "brannox/config/xmlsections.h"

namespace {

using K = TXmlFieldType;
// These aliases keep one table row to one line. BWB and WB are distinct kinds and not
// interchangeable: WB is used only in the pga group of the epusercfg tables and in auxadcfg, while
// the other 16-bit flag words use BWB.
constexpr K BW = K::xtBeWord;
constexpr K BSI = K::xtBeSmallInt;
constexpr K BLW = K::xtBeLongWord;
constexpr K BLI = K::xtBeLongInt;
constexpr K IP = K::xtIpAddress;
constexpr K BWB = K::xtBeWordBits;
constexpr K WB = K::xtWordBits;
constexpr K BLB = K::xtBeLongBits;
constexpr K BS = K::xtBeSingle;
constexpr K STR = K::xtString;
constexpr K PW = K::xtPassword;
constexpr K BAUD = K::xtBaudIndex;
constexpr K BYTE = K::xtByte;
constexpr K SINT = K::xtShortInt;

// A section is opened here and closed by end() with the same name; the rows between them form its
// contents.
constexpr TXmlField sec(std::string_view n) {
    return xml_section(n);
}
constexpr TXmlField end(std::string_view n) {
    return xml_section_end(n);
}
// The offset counts bytes from the start of the record. For strings, len is one less than the room
// set aside: modem_init at 4 with len 39 is followed by phone at 44, which is 4 + 39 + 1.
constexpr TXmlField f(std::string_view n, K k, uint16_t at, uint8_t len = 0) {
    return xml_field(n, k, at, len);
}
// Both bit limits are inclusive, and several rows may share one offset. In word 8 of the global
// record, gainmap1 takes bits 0 to 1 and gainmap2 bits 2 to 3, so neighbouring ranges must not
// overlap.
constexpr TXmlField bits(std::string_view n, K k, uint16_t at, int lo, int hi) {
    return xml_bits(n, k, at, lo, hi);
}
constexpr TXmlField bit(std::string_view n, K k, uint16_t at, int b) {
    return xml_bit(n, k, at, b);
}
// Only the throttle rows pass inverse as true; every other scaled row leaves it at false.
constexpr TXmlField scaled(std::string_view n, K k, uint16_t at, float scale, uint8_t dec,
                           bool inverse = false) {
    return xml_scaled(n, k, at, scale, dec, inverse);
}
// Rows inside a group give the offsets of its first element, and each further element lies stride
// bytes on. A group with inl set holds a single row with an empty name, because its elements have
// no named parts. The base is 0 for iplist and chanmask and 1 for the other groups.
constexpr TXmlField group(std::string_view n, uint16_t count, int16_t stride, bool inl,
                          uint8_t base) {
    return xml_group(n, count, stride, inl, base);
}
constexpr TXmlField gend(std::string_view n) {
    return xml_group_end(n);
}
// The checksum row takes no offset, so unlike a field it names no place in the record. Its
// position among the rows still matters, since rows may follow it before the section ends.
constexpr TXmlField crc() {
    return xml_crc();
}
// The base tag is not part of the binary record. It uses the text area, so any binding used with a
// table holding this row needs its text pointer set, as config_section_binding does for the global
// section.
constexpr TXmlField basetag() {
    return xml_value("basetag", STR, TXmlArea::text, 250);
}
// Like the base tag, this value lives outside the record. It uses the word area, which
// config_section_binding points at one entry of trigger_percent for the advanced interface
// sections.
constexpr TXmlField trigger() {
    return xml_value("trigger", K::xtWord, TXmlArea::word);
}
// Passwords go through this helper rather than plain f() so that the row also gets the xml_secret
// treatment. A new password row should do the same.
constexpr TXmlField pw(std::string_view n, uint16_t at, uint8_t len) {
    return xml_secret(f(n, PW, at, len));
}

// ---------------------------------------------------------------- global

constexpr TXmlField kGlobalV610[] = {
    sec("global"),
    basetag(),
    f("clock_to", BW, 0),
    f("initial_vco", BW, 2),
    f("gps_backup", BW, 4),
    bits("aux_rate", BWB, 6, 0, 1),
    bits("stat_rate", BWB, 6, 8, 9),
    bit("open_crelpwr", BWB, 6, 2),
    bit("open_crellink", BWB, 6, 3),
    bit("show_sn", BWB, 6, 4),
    bit("fsdetect", BWB, 6, 12),
    bits("gainmap1", BWB, 8, 0, 1),
    bits("gainmap2", BWB, 8, 2, 3),
    bits("gainmap3", BWB, 8, 4, 5),
    bits("gainmap4", BWB, 8, 6, 7),
    bits("gainmap5", BWB, 8, 8, 9),
    bits("gainmap6", BWB, 8, 10, 11),
    bits("filtmap1", BWB, 10, 0, 1),
    bits("filtmap2", BWB, 10, 2, 3),
    bit("input1", BWB, 12, 0),
    bit("input2", BWB, 12, 1),
    bit("input3", BWB, 12, 2),
    bit("input4", BWB, 12, 3),
    bit("input5", BWB, 12, 4),
    bit("input6", BWB, 12, 5),
    bits("mux1", BWB, 12, 8, 9),
    bits("mux2", BWB, 12, 10, 11),
    f("dp_to", BW, 16),
    f("drift_tol", BW, 18),
    f("jump_filt", BW, 20),
    f("jump_thresh", BW, 22),
    f("cal_offset", BSI, 24),
    f("sensor_map", BW, 26),
    scaled("samp_phase", BW, 28, 0.64f, 0),
    f("gps_cold", BW, 30),
    group("scaling", 6, 16, false, 1),
    scaled("Hz1", BSI, 36, 1024, 7),
    scaled("Hz10", BSI, 38, 1024, 7),
    scaled("Hz20", BSI, 40, 1024, 7),
    scaled("Hz40", BSI, 42, 1024, 7),
    scaled("Hz50", BSI, 44, 1024, 7),
    scaled("Hz100", BSI, 46, 1024, 7),
    scaled("Hz200", BSI, 48, 1024, 7),
    gend("scaling"),
    group("offsets", 6, 2, true, 1),
    scaled("", BSI, 132, 0.01f, 0),
    gend("offsets"),
    group("gains", 6, 2, true, 1),
    scaled("", BSI, 144, 1024, 7),
    gend("gains"),
    crc(),
    f("web_port", BW, 14),
    f("user_tag", BLW, 32),
    end("global"),
};
// The array takes its size from its rows, so this count stops the build when a row is added or
// lost by accident; change both together. The groups also have to tile the record: scaling starts
// at 36 and runs 6 x 16 bytes to 132, where offsets begins, and 6 x 2 more bytes lead to gains at
// 144.
static_assert(std::size(kGlobalV610) == 54);

// This layout describes the same record as kGlobalV610 but reads some words differently. Word 12
// holds input flags and mux selections there and pga ranges here, so using the table of the other
// model would misread valid data. The pga ranges jump from bits 4-5 to 8-9 because highfreq
// occupies 6-7. HighFreq at 50 fills the last two bytes of each 16-byte scaling element, and the
// two sensor words start at 156, directly after the six gains.
constexpr TXmlField kGlobalV615[] = {
    sec("global"),
    basetag(),
    f("clock_to", BW, 0),
    f("initial_vco", BW, 2),
    f("gps_backup", BW, 4),
    bits("wsperm", BWB, 6, 5, 6),
    bit("envproc", BWB, 6, 10),
    bits("gainmap1", BWB, 8, 0, 1),
    bits("gainmap2", BWB, 8, 2, 3),
    bits("gainmap3", BWB, 8, 4, 5),
    bits("gainmap4", BWB, 8, 6, 7),
    bits("gainmap5", BWB, 8, 8, 9),
    bits("gainmap6", BWB, 8, 10, 11),
    bits("filtmap1", BWB, 10, 0, 1),
    bits("filtmap2", BWB, 10, 2, 3),
    bits("highfreq", BWB, 12, 6, 7),
    bits("pga1", BWB, 12, 0, 1),
    bits("pga2", BWB, 12, 2, 3),
    bits("pga3", BWB, 12, 4, 5),
    bits("pga4", BWB, 12, 8, 9),
    bits("pga5", BWB, 12, 10, 11),
    bits("pga6", BWB, 12, 12, 13),
    f("dp_to", BW, 16),
    f("drift_tol", BW, 18),
    f("jump_filt", BW, 20),
    f("jump_thresh", BW, 22),
    f("sensor_map", BW, 26),
    scaled("samp_phase", BW, 28, 1, 0),
    f("gps_cold", BW, 30),
    group("scaling", 6, 16, false, 1),
    scaled("Hz1", BSI, 36, 1024, 7),
    scaled("Hz10", BSI, 38, 1024, 7),
    scaled("Hz20", BSI, 40, 1024, 7),
    scaled("Hz40", BSI, 42, 1024, 7),
    scaled("Hz50", BSI, 44, 1024, 7),
    scaled("Hz100", BSI, 46, 1024, 7),
    scaled("Hz200", BSI, 48, 1024, 7),
    scaled("HighFreq", BSI, 50, 1024, 7),
    gend("scaling"),
    group("offsets", 6, 2, true, 1),
    scaled("", BSI, 132, 0.01f, 0),
    gend("offsets"),
    group("gains", 6, 2, true, 1),
    scaled("", BSI, 144, 1024, 7),
    gend("gains"),
    f("SensorIDA", BW, 156),
    f("SensorIDB", BW, 158),
    crc(),
    f("web_port", BW, 14),
    f("user_tag", BLW, 32),
    end("global"),
};
static_assert(std::size(kGlobalV615) == 51);

// ---------------------------------------------------------------- interfaces, comm

constexpr TXmlField kInterfaces[] = {
    sec("interfaces"),
    f("ser1_baud", BAUD, 32),
    bit("ser1_enable", BWB, 34, 0),
    bit("ser1_hard", BWB, 34, 2),
    bit("ser1_break", BWB, 34, 3),
    bit("ser1_rping", BWB, 34, 4),
    bit("ser1_rtcp", BWB, 34, 5),
    bit("ser1_route", BWB, 34, 6),
    bit("ser1_rqping", BWB, 34, 7),
    bits("ser1_bootp", BWB, 34, 8, 9),
    bit("ser1_unlock", BWB, 34, 10),
    f("ser2_baud", BAUD, 36),
    bit("ser2_enable", BWB, 38, 0),
    bit("ser2_hard", BWB, 38, 2),
    bit("ser2_break", BWB, 38, 3),
    bit("ser2_rping", BWB, 38, 4),
    bit("ser2_rtcp", BWB, 38, 5),
    bit("ser2_route", BWB, 38, 6),
    bit("ser2_rqping", BWB, 38, 7),
    bits("ser2_bootp", BWB, 38, 8, 9),
    bit("ser2_unlock", BWB, 38, 10),
    bit("ser3_enable", BWB, 42, 0),
    bit("ser3_route", BWB, 42, 6),
    bit("eth_enable", BWB, 46, 0),
    bit("eth_always", BWB, 46, 1),
    bit("eth_rping", BWB, 46, 4),
    bit("eth_rtcp", BWB, 46, 5),
    bit("eth_route", BWB, 46, 6),
    bit("eth_rqping", BWB, 46, 7),
    bits("eth_bootp", BWB, 46, 8, 9),
    bit("eth_unlock", BWB, 46, 10),
    scaled("ser1_throt", BW, 48, 1024000, 0, true),
    scaled("ser2_throt", BW, 50, 1024000, 0, true),
    crc(),
    f("ser1_ip", IP, 8),
    f("ser2_ip", IP, 12),
    f("eth_ip", IP, 20),
    f("base_port", BW, 30),
    end("interfaces"),
};
// The flag words at 34, 38, 42 and 46 use one bit plan: enable is bit 0 and route bit 6 in all
// four, and both serial ports and Ethernet share rping 4, rtcp 5, rqping 7, bootp 8-9 and unlock
// 10. Keep a new flag at the same bit across ports where it applies to several.
static_assert(std::size(kInterfaces) == 39);

// Rows follow the order of the XML elements, not of the bytes, which is why offset 128 comes
// before 28. The groups fill exact gaps: timeouts covers 32 to 47, triggers 48 to 55, and iplist
// 64 to 127, ending where the flag long at 128 begins. In the long at 28 the hour rows use the bit
// equal to their hour, so hour_23 is bit 23; the control and trigger bits sit above them, with bit
// 27 undescribed.
constexpr TXmlField kComm[] = {
    sec("comm"),
    f("version", BW, 8),
    bits("addr_sel", BLB, 128, 0, 1),
    bits("mask_sel", BLB, 128, 2, 3),
    bits("gate_sel", BLB, 128, 4, 5),
    bit("eth_rqping", BLB, 128, 7),
    bit("eth_unlock", BLB, 128, 10),
    bit("eth_block_icmp", BLB, 128, 12),
    bit("eth_mtu", BLB, 128, 13),
    bit("hour_00", BLB, 28, 0),
    bit("hour_01", BLB, 28, 1),
    bit("hour_02", BLB, 28, 2),
    bit("hour_03", BLB, 28, 3),
    bit("hour_04", BLB, 28, 4),
    bit("hour_05", BLB, 28, 5),
    bit("hour_06", BLB, 28, 6),
    bit("hour_07", BLB, 28, 7),
    bit("hour_08", BLB, 28, 8),
    bit("hour_09", BLB, 28, 9),
    bit("hour_10", BLB, 28, 10),
    bit("hour_11", BLB, 28, 11),
    bit("hour_12", BLB, 28, 12),
    bit("hour_13", BLB, 28, 13),
    bit("hour_14", BLB, 28, 14),
    bit("hour_15", BLB, 28, 15),
    bit("hour_16", BLB, 28, 16),
    bit("hour_17", BLB, 28, 17),
    bit("hour_18", BLB, 28, 18),
    bit("hour_19", BLB, 28, 19),
    bit("hour_20", BLB, 28, 20),
    bit("hour_21", BLB, 28, 21),
    bit("hour_22", BLB, 28, 22),
    bit("hour_23", BLB, 28, 23),
    bit("continuous", BLB, 28, 24),
    bit("at_max_off", BLB, 28, 25),
    bit("inhibit", BLB, 28, 26),
    bit("trigger_1", BLB, 28, 28),
    bit("trigger_2", BLB, 28, 29),
    bit("trigger_3", BLB, 28, 30),
    bit("trigger_4", BLB, 28, 31),
    group("timeouts", 4, 4, false, 1),
    f("idle", BW, 32),
    f("busy", BW, 34),
    gend("timeouts"),
    group("triggers", 4, 2, true, 1),
    f("", BW, 48),
    gend("triggers"),
    f("min_off", BW, 56),
    f("max_off", BW, 60),
    f("min_on", BW, 132),
    f("crell_min", BW, 62),
    f("comm_hold", BW, 136),
    bit("listenab_0", BWB, 58, 0),
    bit("listenab_1", BWB, 58, 1),
    bit("listenab_2", BWB, 58, 2),
    bit("listenab_3", BWB, 58, 3),
    bit("listenab_4", BWB, 58, 4),
    bit("listenab_5", BWB, 58, 5),
    bit("listenab_6", BWB, 58, 6),
    bit("listenab_7", BWB, 58, 7),
    bit("white", BWB, 58, 15),
    group("iplist", 8, 8, false, 0),
    f("low", IP, 64),
    f("high", IP, 68),
    gend("iplist"),
    crc(),
    f("eth_ip", IP, 16),
    f("eth_mask", IP, 20),
    f("eth_gate", IP, 24),
    f("base_port", BW, 14),
    f("crell_base", BW, 134),
    f("mtu", BW, 12),
    end("comm"),
};
static_assert(std::size(kComm) == 73);

// ---------------------------------------------------------------- data ports

constexpr std::array<TXmlField, 35> make_data(std::string_view name) {
    // The array length in the return type is fixed by hand. Too many rows fail to compile, but too
    // few would compile and leave default rows after the end row, so adjust the 35 with every
    // change. freq_map repeats a flag word six times at a stride of 2, from 20 to 31, and ack_cnt
    // follows at 32.
    return {{
        sec(name),
        f("lport", BW, 0),
        bit("flooding", BWB, 2, 0),
        bit("freeze_out", BWB, 2, 2),
        bit("freeze_in", BWB, 2, 3),
        bit("keepold", BWB, 2, 4),
        bit("piggyback", BWB, 2, 8),
        bit("flushwarn", BWB, 2, 9),
        bit("hotswap", BWB, 2, 10),
        bit("base96", BWB, 2, 14),
        scaled("perc", BW, 4, 2.56f, 0),
        f("mtu", BW, 6),
        f("grp_cnt", BW, 8),
        scaled("rsnd_max", BW, 10, 10, 1),
        scaled("grp_to", BW, 12, 10, 1),
        scaled("rsnd_min", BW, 14, 10, 1),
        f("window", BW, 16),
        group("freq_map", 6, 2, false, 1),
        bit("Hz1", BWB, 20, 0),
        bit("Hz10", BWB, 20, 1),
        bit("Hz20", BWB, 20, 2),
        bit("Hz40", BWB, 20, 3),
        bit("Hz50", BWB, 20, 4),
        bit("Hz100", BWB, 20, 5),
        bit("Hz200", BWB, 20, 6),
        bit("HighFreq", BWB, 20, 7),
        gend("freq_map"),
        f("ack_cnt", BW, 32),
        scaled("ack_to", BW, 34, 10, 1),
        scaled("eth_throt", BW, 40, 1024000, 0, true),
        scaled("full_alert", BW, 42, 2.56f, 0),
        f("auto_filter", BW, 44),
        f("man_filter", BW, 46),
        crc(),
        end(name),
    }};
}
// The four ports share one layout and differ only in the section name, so a change in make_data
// reaches all of them.
constexpr auto kData1 = make_data("data1");
constexpr auto kData2 = make_data("data2");
constexpr auto kData3 = make_data("data3");
constexpr auto kData4 = make_data("data4");

// ---------------------------------------------------------------- sensctrl, slave

constexpr TXmlField kSensCtrl[] = {
    sec("sensctrl"),
    group("mapping", 8, 4, false, 1),
    bits("function", BLB, 0, 0, 7),
    bit("high", BLB, 0, 8),
    gend("mapping"),
    crc(),
    end("sensctrl"),
};
// Each of the eight mapping elements is a long, so the group spans bytes 0 to 31. Of each long
// only bits 0 to 8 are described: function in the low eight and high in bit 8.
static_assert(std::size(kSensCtrl) == 7);

// Nine two-byte values lie back to back from offset 0 to 17. min_temp and max_temp use the small
// integer kind instead of the word kind, so they can go below zero.
constexpr TXmlField kSlave[] = {
    sec("slave"),
    f("max_main", BW, 0),
    f("min_off", BW, 2),
    scaled("min_ps", BW, 4, 6.666667f, 2),
    f("max_ant", BW, 6),
    f("min_temp", BSI, 8),
    f("max_temp", BSI, 10),
    f("temp_hyst", BW, 12),
    scaled("volt_hyst", BW, 14, 6.666667f, 2),
    f("def_vco", BW, 16),
    crc(),
    end("slave"),
};
static_assert(std::size(kSlave) == 12);

// ---------------------------------------------------------------- advanced interfaces

constexpr std::array<TXmlField, 39> make_advser(std::string_view name) {
    // The strings are listed out of byte order but pack closely: phone at 44 with len 39 ends
    // where user_isp starts at 84, and user_isp with len 19 ends where user_610 starts at 104.
    // Raising a len would run into the next string. The 39 in the return type must match the
    // number of rows, since a shortfall would leave default rows after the end row.
    return {{
        sec(name),
        f("phynum", BW, 0),
        f("lognum", BW, 2),
        f("modem_init", STR, 4, 39),
        f("user_610", STR, 104, 9),
        pw("pass_610", 136, 9),
        trigger(),
        bit("ppp", BWB, 152, 0),
        bit("dial", BWB, 152, 1),
        bits("dial_ctrl", BWB, 152, 2, 3),
        bits("crell_ctrl", BWB, 152, 4, 5),
        bit("at_end", BWB, 152, 6),
        bit("at_trigger", BWB, 152, 7),
        bit("at_interval", BWB, 152, 8),
        bit("crell_cmds", BWB, 152, 9),
        bit("DTR", BWB, 152, 10),
        bit("NAPT", BWB, 152, 11),
        bit("transparent", BWB, 152, 12),
        bit("crell66", BWB, 152, 13),
        bit("simplex", BWB, 152, 15),
        f("retry_int", BW, 154),
        f("interval", BW, 156),
        scaled("webbps", BW, 158, 0.1f, 0),
        f("retries", BW, 170),
        f("reg_to", BW, 172),
        f("routed_to", BW, 176),
        bits("ss_type", BWB, 178, 12, 15),
        bits("ss_rate", BWB, 178, 0, 2),
        bits("ss_fracdig", BWB, 178, 4, 6),
        bit("ss_temp", BWB, 178, 7),
        bits("ss_units", BWB, 178, 8, 11),
        crc(),
        f("phone", STR, 44, 39),
        f("user_isp", STR, 84, 19),
        pw("pass_isp", 116, 19),
        f("poc_ip", IP, 160),
        f("log2_ip", IP, 164),
        f("poc_port", BW, 168),
        end(name),
    }};
}
constexpr auto kAdvSer1 = make_advser("advser1");
constexpr auto kAdvSer2 = make_advser("advser2");

// The Ethernet record shares the serial layout, so common rows must keep the same offsets as in
// make_advser. It drops ppp, dial, dial_ctrl, DTR, routed_to and the five ss_ rows and adds
// serial_baud at 174, which takes the 39 rows to 30.
constexpr TXmlField kAdvEther[] = {
    sec("advether"),
    f("phynum", BW, 0),
    f("lognum", BW, 2),
    f("modem_init", STR, 4, 39),
    f("user_610", STR, 104, 9),
    pw("pass_610", 136, 9),
    trigger(),
    bits("crell_ctrl", BWB, 152, 4, 5),
    bit("at_end", BWB, 152, 6),
    bit("at_trigger", BWB, 152, 7),
    bit("at_interval", BWB, 152, 8),
    bit("crell_cmds", BWB, 152, 9),
    bit("NAPT", BWB, 152, 11),
    bit("transparent", BWB, 152, 12),
    bit("crell66", BWB, 152, 13),
    bit("simplex", BWB, 152, 15),
    f("retry_int", BW, 154),
    f("interval", BW, 156),
    scaled("webbps", BW, 158, 0.1f, 0),
    f("retries", BW, 170),
    f("reg_to", BW, 172),
    f("serial_baud", BAUD, 174),
    crc(),
    f("phone", STR, 44, 39),
    f("user_isp", STR, 84, 19),
    pw("pass_isp", 116, 19),
    f("poc_ip", IP, 160),
    f("log2_ip", IP, 164),
    f("poc_port", BW, 168),
    end("advether"),
};
static_assert(std::size(kAdvEther) == 30);

// ---------------------------------------------------------------- GPS record

constexpr TXmlField kGps[] = {
    sec("gps"),
    bits("mode", BWB, 0, 0, 2),
    bit("export", BWB, 0, 3),
    bit("RS422", BWB, 0, 4),
    bit("Serial_DGPS", BWB, 0, 5),
    bit("Net_DGPS", BWB, 0, 6),
    f("power_mode", BW, 2),
    f("off_time", BW, 4),
    f("resync", BW, 6),
    f("max_on", BW, 8),
    crc(),
    end("gps"),
};
// This section covers only the first ten bytes of its record. The pll section describes the bytes
// from 10 onward of the same record, so the two must not claim the same offsets.
static_assert(std::size(kGps) == 12);

// Offsets start at 10 because this section shares the gps_parameters record with the gps section.
// The floating-point rows lie four bytes apart from 20 to 51, and their last argument is 2, 3 or
// 5, so it is not a byte size for this kind.
constexpr TXmlField kPll[] = {
    sec("pll"),
    f("lock_usec", BW, 10),
    f("interval", BW, 16),
    bit("enab_pll", BWB, 18, 0),
    bit("lock_2D", BWB, 18, 1),
    bit("vco_temp", BWB, 18, 2),
    f("pfrac", BS, 20, 2),
    f("vco_slope", BS, 24, 5),
    f("vco_icpt", BS, 28, 5),
    f("max_ikm_rms", BS, 32, 3),
    f("ikm_weight", BS, 36, 3),
    f("km_weight", BS, 40, 3),
    f("best_weight", BS, 44, 3),
    f("km_delta", BS, 48, 3),
    crc(),
    end("pll"),
};
static_assert(std::size(kPll) == 16);

// ---------------------------------------------------------------- automass, announce

constexpr TXmlField kAutoMass[] = {
    sec("automass"),         group("group", 2, 16, false, 1),
    f("tol_A", BW, 0),       f("tol_B", BW, 2),
    f("tol_C", BW, 4),       f("max_try", BW, 6),
    f("norm_int", BW, 8),    f("squelch_int", BW, 10),
    f("sensor_map", BW, 12), scaled("duration", BW, 14, 100, 2),
    gend("group"),           crc(),
    end("automass"),
};
// Two elements of 16 bytes each cover offsets 0 to 31; the second tol_A is therefore at 16. The
// rows from tol_A to duration use all 16 bytes of an element, so a new value would need a larger
// stride.
static_assert(std::size(kAutoMass) == 13);

// The six announcement entries, shared by the section and the clone editor's subset.
constexpr TXmlField kAnnounceEntries[] = {
    group("dp", 6, 16, false, 1), f("dp_ip", IP, 8),
    f("router_ip", IP, 12),       f("timeout", BW, 16),
    f("resume", BW, 18),          f("dp_port", BW, 22),
    bit("log1", BWB, 20, 0),      bit("log2", BWB, 20, 1),
    bit("log3", BWB, 20, 2),      bit("log4", BWB, 20, 3),
    bit("ser1", BWB, 20, 4),      bit("ser2", BWB, 20, 5),
    bit("eth", BWB, 20, 7),       bit("ignore", BWB, 20, 8),
    bit("random", BWB, 20, 9),    gend("dp"),
};

// Concatenates three row arrays in argument order. The sizes come from the array types, so the
// result has exactly A + B + C rows and n ends at that number, with none left at its default.
template <size_t A, size_t B, size_t C>
constexpr std::array<TXmlField, A + B + C> join(const TXmlField (&a)[A], const TXmlField (&b)[B],
                                                const TXmlField (&c)[C]) {
    std::array<TXmlField, A + B + C> t{};
    size_t n = 0;
    for (const auto& e : a)
        t[n++] = e;
    for (const auto& e : b)
        t[n++] = e;
    for (const auto& e : c)
        t[n++] = e;
    return t;
}

// The head stays apart from the repeated entries so that the clone table can use a shorter one.
// Its two words at 4 and 6 end just before the first entry at offset 8.
constexpr TXmlField kAnnounceHead[] = {
    sec("announce"),
    f("dps_active", BW, 4),
    bit("eth_unlock", BWB, 6, 11),
    bit("ser1_unlock", BWB, 6, 8),
    bit("ser2_unlock", BWB, 6, 9),
};
// The clone editor gets the active count and the entries, but not the three unlock bits of the
// full head.
constexpr TXmlField kCloneAnnounceHead[] = {sec("announce"), f("dps_active", BW, 4)};
constexpr TXmlField kAnnounceEnd[] = {end("announce")};
// The total is 5 head rows, 16 entry rows and 1 end row, hence 22. The six entries start at 8 and
// are 16 bytes apart, so the second dp_ip is at 24 and the last entry ends before 104. Unlike the
// other full section tables, this one has no checksum row.
constexpr auto kAnnounce = join(kAnnounceHead, kAnnounceEntries, kAnnounceEnd);
static_assert(kAnnounce.size() == 22);
constexpr auto kCloneAnnounce = join(kCloneAnnounceHead, kAnnounceEntries, kAnnounceEnd);

// ---------------------------------------------------------------- crelcfg, envproc

constexpr TXmlField kCrelCfg[] = {
    sec("crelcfg"),       f("phyport", BW, 6),         f("crelltype", BW, 8),
    f("version", BW, 10), f("freeform", STR, 12, 231), crc(),
    end("crelcfg"),
};
// freeform starts at 12 with len 231, so with the one extra byte that strings occupy it reaches up
// to offset 244.
static_assert(std::size(kCrelCfg) == 7);

// The two heater flags are bit 0 of two separate longs, at 8 and 12. The channel masks are 128
// words from 20 to 275, and with base 0 they count from zero, unlike the groups in most other
// sections.
constexpr TXmlField kEnvProc[] = {
    sec("envproc"),
    f("res1", BLW, 0),
    f("res2", BLW, 4),
    bit("wxt1heat", BLB, 8, 0),
    bit("wxt2heat", BLB, 12, 0),
    f("chancnt", BW, 16),
    f("spare", BW, 18),
    group("chanmask", 128, 2, true, 0),
    f("", BW, 20),
    gend("chanmask"),
    crc(),
    end("envproc"),
};
static_assert(std::size(kEnvProc) == 12);

// ---------------------------------------------------------------- clone editor subsets

constexpr TXmlField kCloneGlobal[] = {
    sec("global"), basetag(), f("web_port", BW, 14), f("user_tag", BLW, 32), end("global"),
};

// These rows repeat offsets from make_advser because both tables act on the same records. Move a
// field in one and it must move in the other, or the clone editor would address different bytes.
// The 10 in the return type has to follow the number of rows.
constexpr std::array<TXmlField, 10> make_clone_advser(std::string_view name) {
    return {{
        sec(name),
        bit("dial", BWB, 152, 1),
        bits("crell_ctrl", BWB, 152, 4, 5),
        f("phone", STR, 44, 39),
        f("user_isp", STR, 84, 19),
        pw("pass_isp", 116, 19),
        f("poc_ip", IP, 160),
        f("log2_ip", IP, 164),
        f("poc_port", BW, 168),
        end(name),
    }};
}
constexpr auto kCloneAdvSer1 = make_clone_advser("advser1");
constexpr auto kCloneAdvSer2 = make_clone_advser("advser2");

// Leaves out the dial, phone and provider login rows that the serial clone tables have, and keeps
// only the control bits and the addressing.
constexpr TXmlField kCloneAdvEther[] = {
    sec("advether"),        bits("crell_ctrl", BWB, 152, 4, 5),
    f("poc_ip", IP, 160),   f("log2_ip", IP, 164),
    f("poc_port", BW, 168), end("advether"),
};

// Only the enable bit of each flag word is listed, so the remaining flags in words 34, 38 and 46
// have no row here.
constexpr TXmlField kCloneInterfaces[] = {
    sec("interfaces"),
    bit("ser1_enable", BWB, 34, 0),
    bit("ser2_enable", BWB, 38, 0),
    bit("eth_enable", BWB, 46, 0),
    f("ser1_ip", IP, 8),
    f("ser2_ip", IP, 12),
    f("eth_ip", IP, 20),
    f("base_port", BW, 30),
    end("interfaces"),
};

// The three selector ranges share the long at 128 with flags that only kComm lists.
constexpr TXmlField kCloneComm[] = {
    sec("comm"),
    bits("addr_sel", BLB, 128, 0, 1),
    bits("mask_sel", BLB, 128, 2, 3),
    bits("gate_sel", BLB, 128, 4, 5),
    f("eth_ip", IP, 16),
    f("eth_mask", IP, 20),
    f("eth_gate", IP, 24),
    f("base_port", BW, 14),
    end("comm"),
};

// Holds a checksum row alone, with no section rows around it.
constexpr TXmlField kWebPageCrc[] = {crc()};

// ---------------------------------------------------------------- auxiliary devices

constexpr std::array<TXmlField, 28> make_epuser(std::string_view name) {
    // The order matters beyond the XML: make_epuser_short copies the first 18 rows, so checksum
    // must stay at index 17 and the longer form's extra rows must come after it. The pga elements
    // are one byte apart although WB is a word kind, so neighbouring elements share bytes; the
    // last begins at 54, and two bytes from there still end before pres_off at 56. adc_gain covers
    // 64 to 75 and adc_off 76 to 87.
    return {{
        sec(name),
        f("jump_filt", BW, 16),
        f("jump_thresh", BW, 18),
        f("lock_usec", BW, 12),
        f("interval", BW, 14),
        f("pfrac", BS, 20, 2),
        f("vco_slope", BS, 24, 5),
        f("vco_icpt", BS, 28, 5),
        f("max_ikm_rms", BS, 32, 3),
        f("ikm_weight", BS, 36, 3),
        f("km_weight", BS, 40, 3),
        f("best_weight", BS, 44, 3),
        f("km_delta", BS, 48, 3),
        group("pga", 3, 1, false, 1),
        bits("gain", WB, 52, 0, 2),
        bit("chop", WB, 52, 3),
        gend("pga"),
        crc(),
        f("def_vco", BLI, 8),
        f("pres_off", BLI, 56),
        f("pres_gain", BS, 60, 5),
        group("adc_gain", 3, 4, true, 1),
        scaled("", BLI, 64, 262144, 5),
        gend("adc_gain"),
        group("adc_off", 3, 4, true, 1),
        f("", BLI, 76),
        gend("adc_off"),
        end(name),
    }};
}

// The short form: the full one up to and including "crc", then the end.
constexpr std::array<TXmlField, 19> make_epuser_short(std::string_view name) {
    // Copies rows 0 to 17 and places the end row at 18, filling all 19. Deriving the short form
    // from the full one keeps their common offsets identical.
    const auto full = make_epuser(name);
    std::array<TXmlField, 19> t{};
    for (size_t i = 0; i < 18; ++i)
        t[i] = full[i];
    t[18] = end(name);
    return t;
}

constexpr auto kEpUser1 = make_epuser("epusercfg1");
constexpr auto kEpUser2 = make_epuser("epusercfg2");
constexpr auto kEpUser1Short = make_epuser_short("epusercfg1");
constexpr auto kEpUser2Short = make_epuser_short("epusercfg2");
// Guards the fixed 18 in make_epuser_short: a row added or removed before the checksum shifts it
// off index 17 and stops the build. Both devices use the same function, so checking one is enough.
static_assert(kEpUser1Short[17].kind == K::xtSectionCrc);

// The eight pon and poff pairs fill bytes 0 to 15, just ahead of the threshold at 16. The settings
// from 20 to 25 are single bytes, and the temperatures use the short integer kind so they can be
// negative.
constexpr TXmlField kSmuCfg[] = {
    sec("smucfg"),           group("ponoffs", 8, 2, false, 1),
    f("pon", BYTE, 0),       f("poff", BYTE, 1),
    gend("ponoffs"),         f("threshold", BLW, 16),
    f("mintemp", SINT, 20),  f("maxtemp", SINT, 21),
    f("mininp", BYTE, 22),   f("optinp", BYTE, 23),
    f("optrange", BYTE, 24), f("offdelay", BYTE, 25),
    f("autoeq", BW, 26),     crc(),
    end("smucfg"),
};
static_assert(std::size(kSmuCfg) == 15);

// Each channel is one word, so the eight channels run from offset 2 to 17. Bits 11 to 14 of a
// channel word have no row.
constexpr TXmlField kAuxAdCfg[] = {
    sec("auxadcfg"),
    f("chancount", BYTE, 0),
    f("calpga", BYTE, 1),
    group("auxchans", 8, 2, false, 1),
    bits("neg", WB, 2, 0, 3),
    bits("pos", WB, 2, 4, 7),
    bits("gain", WB, 2, 8, 10),
    bit("signed", WB, 2, 15),
    gend("auxchans"),
    crc(),
    end("auxadcfg"),
};
static_assert(std::size(kAuxAdCfg) == 11);

// The binding keeps a pointer to the caller's bytes, so the record has to outlive it. The two null
// pointers are for values outside the record; a section whose table has a text or word row must
// fill in the matching one afterwards.
template <size_t N> TXmlBinding bind(std::array<uint8_t, N>& r) {
    return {r.data(), N, nullptr, nullptr};
}

// Returns a reference into the record pair, not a copy, so changes made through the resulting
// binding land in the chosen copy.
template <size_t N> std::array<uint8_t, N>& pick(TRecordCopies<N>& c, bool received) {
    return received ? c.received : c.edited;
}

} // namespace

// The arrays above are private to this source file, and these names are how other code reaches
// them. The arrays have static storage, so the tables stay usable for the whole run.
const TXmlTable kXmlGlobalV610 = kGlobalV610;
const TXmlTable kXmlGlobalV615 = kGlobalV615;
const TXmlTable kXmlInterfaces = kInterfaces;
const TXmlTable kXmlComm = kComm;
const std::array<TXmlTable, 4> kXmlData = {kData1, kData2, kData3, kData4};
const TXmlTable kXmlSensCtrl = kSensCtrl;
const TXmlTable kXmlSlave = kSlave;
const TXmlTable kXmlAdvSer1 = kAdvSer1;
const TXmlTable kXmlAdvSer2 = kAdvSer2;
const TXmlTable kXmlAdvEther = kAdvEther;
const TXmlTable kXmlGps = kGps;
const TXmlTable kXmlPll = kPll;
const TXmlTable kXmlAutoMass = kAutoMass;
const TXmlTable kXmlAnnounce = kAnnounce;
const TXmlTable kXmlCrelCfg = kCrelCfg;
const TXmlTable kXmlEnvProc = kEnvProc;

const TXmlTable kXmlCloneGlobal = kCloneGlobal;
const TXmlTable kXmlCloneAdvSer1 = kCloneAdvSer1;
const TXmlTable kXmlCloneAdvSer2 = kCloneAdvSer2;
const TXmlTable kXmlCloneAdvEther = kCloneAdvEther;
const TXmlTable kXmlCloneInterfaces = kCloneInterfaces;
const TXmlTable kXmlCloneComm = kCloneComm;
const TXmlTable kXmlCloneAnnounce = kCloneAnnounce;
const TXmlTable kXmlWebPageCrc = kWebPageCrc;

const TXmlTable kXmlEpUserCfg1 = kEpUser1;
const TXmlTable kXmlEpUserCfg2 = kEpUser2;
const TXmlTable kXmlEpUserCfg1Short = kEpUser1Short;
const TXmlTable kXmlEpUserCfg2Short = kEpUser2Short;
const TXmlTable kXmlSmuCfg = kSmuCfg;
const TXmlTable kXmlAuxAdCfg = kAuxAdCfg;

// newer_model affects only the global section; all others have one layout for both models. A value
// outside the listed sections gives an empty table. There is no default label, so compilers that
// warn about unhandled enumerators can point to a newly added section.
TXmlTable config_section_table(TConfigSection s, bool newer_model) {
    switch (s) {
    case TConfigSection::global:
        return newer_model ? kXmlGlobalV615 : kXmlGlobalV610;
    case TConfigSection::interfaces:
        return kXmlInterfaces;
    case TConfigSection::comm:
        return kXmlComm;
    case TConfigSection::data1:
    case TConfigSection::data2:
    case TConfigSection::data3:
    case TConfigSection::data4:
        // The index depends on data1 to data4 being consecutive enumerators: data3 gives 2, the
        // third table.
        return kXmlData[size_t(s) - size_t(TConfigSection::data1)];
    case TConfigSection::sensctrl:
        return kXmlSensCtrl;
    case TConfigSection::slave:
        return kXmlSlave;
    case TConfigSection::advser1:
        return kXmlAdvSer1;
    case TConfigSection::advser2:
        return kXmlAdvSer2;
    case TConfigSection::advether:
        return kXmlAdvEther;
    case TConfigSection::gps:
        return kXmlGps;
    case TConfigSection::pll:
        return kXmlPll;
    case TConfigSection::automass:
        return kXmlAutoMass;
    case TConfigSection::announce:
        return kXmlAnnounce;
    case TConfigSection::crelcfg:
        return kXmlCrelCfg;
    case TConfigSection::envproc:
        return kXmlEnvProc;
    }
    return {};
}

// received selects the received copy of a record, otherwise the edited one. It does not affect the
// base tag or trigger percentages, which come from v in both cases. The result points into d and
// v, so both must outlive it. An unlisted section yields an empty binding.
TXmlBinding config_section_binding(TConfigSection s, TDeviceGlobals& d, TConfigFileValues& v,
                                   bool received) {
    switch (s) {
    case TConfigSection::global: {
        // Both global layouts use this one record. The text pointer is needed because their
        // basetag row takes its value from outside it.
        TXmlBinding b = bind(pick(d.global_programming, received));
        b.text = &v.base_tag;
        return b;
    }
    case TConfigSection::interfaces:
        return bind(pick(d.physical_interfaces, received));
    case TConfigSection::comm:
        return bind(pick(d.communications, received));
    case TConfigSection::data1:
    case TConfigSection::data2:
    case TConfigSection::data3:
    case TConfigSection::data4:
        return bind(pick(d.data_ports[size_t(s) - size_t(TConfigSection::data1)], received));
    case TConfigSection::sensctrl:
        return bind(pick(d.sensor_control, received));
    case TConfigSection::slave:
        return bind(pick(d.operating_limits, received));
    case TConfigSection::advser1:
    case TConfigSection::advser2:
    case TConfigSection::advether: {
        // Advanced interface records 0, 1 and 3.
        const size_t n = size_t(s) - size_t(TConfigSection::advser1);
        // n is 0, 1 or 2 for advser1, advser2 and advether, which must stay consecutive
        // enumerators. The record index differs from n only for Ethernet, where 2 becomes 3, while
        // trigger_percent is indexed by n itself: advether uses record 3 but percentage 2.
        TXmlBinding b = bind(pick(d.advanced_interfaces[n == 2 ? 3 : n], received));
        b.word = &v.trigger_percent[n];
        return b;
    }
    // Both sections share one record, so changes made through either binding touch the same bytes
    // array.
    case TConfigSection::gps:
    case TConfigSection::pll:
        return bind(pick(d.gps_parameters, received));
    case TConfigSection::automass:
        return bind(pick(d.auto_recenter, received));
    case TConfigSection::announce:
        return bind(pick(d.announcements, received));
    case TConfigSection::crelcfg:
        return bind(pick(d.crell_config, received));
    case TConfigSection::envproc:
        return bind(pick(d.env_proc_config, received));
    }
    return {};
}

// The order of the result is the order of the sections, so the insertions below must keep their
// sequence. The older model gets 15 sections and the newer one 12, before the optional crelcfg and
// envproc, which come last.
std::vector<TConfigSection> config_file_sections(bool newer_model, bool crell_config,
                                                 bool env_proc) {
    using S = TConfigSection;
    std::vector<S> v = {S::global,   newer_model ? S::comm : S::interfaces,
                        S::data1,    S::data2,
                        S::data3,    S::data4,
                        S::sensctrl, S::slave};
    // The newer model has comm in place of interfaces and no advanced interface sections.
    if (!newer_model) v.insert(v.end(), {S::advser1, S::advser2, S::advether});
    v.insert(v.end(), {S::gps, S::pll, S::automass, S::announce});
    if (crell_config) v.push_back(S::crelcfg);
    if (env_proc) v.push_back(S::envproc);
    return v;
}

bool crell_config_in_file(const TSessionGlobals& s, const TDeviceGlobals& d) {
    // The newer model qualifies whatever its software version, and the version is then not looked
    // up. On the older model the limit is exclusive: 363 gives false and 364 gives true.
    return d.newer_model || system_software_version(s) > 363;
}
