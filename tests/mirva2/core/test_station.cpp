// The station table: which station-list sections become stations, and what
// the record takes from station.ini.
#include "tests/mirva2/core/mirva2_fixture.h"

#include <set>

#include "mirva2/core/station.h"

// Writes station directories and lists to disk, loads them and checks the resulting table and
// records. load_program_ini walks the station list, and add_station reads one station.ini into a
// record with the blocks for the library, the archive and the servers. The write functions take
// the same record back to the file. All of it goes through globals(), so a second load within a
// test needs a reset first.
TEST(StationList, ExactlyTheValidStationsAreAdded) {
    ProgramDir dir;
    dir.station("ABC_1", "Mirva");
    // The program name is compared without regard to case, so MIRVA and mirva count as Mirva.
    dir.station("ABCDE_3", "MIRVA");
    dir.station("AB_1", "mirva");
    // From here on each station breaks one rule: no data port, a port that is not a number,
    // another program's name, a serial number that is not hexadecimal, and a data port above 4.
    dir.station("ABC", "Mirva");
    dir.station("ABC_X", "Mirva");
    dir.station("DEF_2", "V610");
    dir.station("GHI_4", "Mirva", {}, "12G4");
    dir.station("JKL_5", "Mirva");
    platform::TIniFile ini(dir.file("stations.ini"));
    const char* names[] = {"ABC_1", "ABCDE_3", "AB_1", "ABC", "ABC_X", "DEF_2", "GHI_4", "JKL_5"};
    for (int i = 0; i < 8; ++i)
        ini.write_string("Mirva2_Stations", "name_" + std::to_string(i), names[i]);
    load_program_ini();

    struct Want {
        const char* tab;
        const char* code;
        int data_port;
    };
    // The data port is kept from 0 while the name and the software text count from 1: ABCDE_3 has
    // port 2 and reads Data 3.
    const Want want[] = {{"ABC_1", "ABC", 0}, {"ABCDE_3", "ABCDE", 2}, {"AB_1", "AB", 0}};
    ASSERT_EQ(globals().table.count, 3);
    for (int i = 0; i < 3; ++i) {
        const TStationRecord& s = *globals().table.at(i);
        EXPECT_EQ(s.tab_name, want[i].tab);
        EXPECT_EQ(s.create.station_name, want[i].code);
        EXPECT_EQ(s.data_port(), want[i].data_port);
        EXPECT_EQ(s.create.software_text,
                  "Mirva2 Version: Mirva on Data " + std::to_string(want[i].data_port + 1));
        EXPECT_EQ(s.station_dir, dir.file(want[i].tab) + "/");
        EXPECT_EQ(s.archive.settings.data_dir, dir.file(want[i].tab) + "/DATA/");
        EXPECT_EQ(s.archive.settings.index_dir, dir.file(want[i].tab) + "/IDX/");
    }
}

TEST(StationList, ListEndsAtAGapAndAt32Stations) {
    ProgramDir dir;
    platform::TIniFile ini(dir.file("stations.ini"));
    // 34 stations are two more than the table holds. The last one taken is index 31, named from
    // 100 + 31.
    for (int i = 0; i < 34; ++i) {
        const std::string name = "S" + std::to_string(100 + i) + "_1";
        dir.station(name, "Mirva");
        ini.write_string("Mirva2_Stations", "name_" + std::to_string(i), name);
    }
    load_program_ini();
    EXPECT_EQ(globals().table.count, 32);
    EXPECT_EQ(globals().table.at(31)->tab_name, "S131_1");

    reset_program_globals();
    // The directory has to be set again after the reset, because the load takes no argument and
    // finds the files through globals().
    globals().program_dir = dir.path();
    // The keys are read from name_0 upwards until one is missing. Without name_2 only two stations
    // load, though name_3 and those after it are still in the file.
    ini.delete_key("Mirva2_Stations", "name_2");
    load_program_ini();
    EXPECT_EQ(globals().table.count, 2);
    // Closing rewrites the list without the stations after the gap.
    save_program_ini();
    EXPECT_EQ(ini.read_section_keys("Mirva2_Stations").size(), 2u);
    EXPECT_EQ(ini.read_string("Mirva2_Stations", "name_1", ""), "S101_1");
}

TEST(StationSettings, KeysReachTheRecordAndTheLibraryBlocks) {
    ProgramDir dir;
    // Each string is a section, a key and a value for station.ini. Most values differ from the
    // defaults, so that a key that is not read shows up as a failed check.
    dir.station("XYZ_2", "Mirva",
                {"comlink v610sn 61000001234",
                 "comlink v610eth 10.1.2.3",
                 "comlink v610phy 0",
                 "comlink v610ser1 10.172.53.6",
                 "comlink baseport 6000",
                 "comlink ctrlport 24000",
                 "comlink cmdtimeout 10",
                 "comlink cmdmaxto 5",
                 "comlink flush 2",
                 "comlink filemax 8388608",
                 "comlink webport 65535",
                 "comlink webportall 1",
                 "comlink slipip 10.172.53.5",
                 "comlink myphy 12",
                 "main continuity 1",
                 "main sdump 0",
                 "main auxmsgs 1",
                 "main network XX",
                 "main statint 20",
                 "netserver ports 3",
                 "netserver synctime off",
                 "netserver bufsize 2",
                 "netclients ip_range_1 10.0.0.1-10.0.0.9",
                 "netclients ip_range_2 192.168.1.7",
                 "netclients ip_range_4 1.1.1.1",
                 "connopts dynip 1",
                 "connopts connwait 7",
                 "connopts buflevel 40",
                 "ports netserv 7000",
                 "main timeformat hh-nn",
                 "main dateformat dd.mm.yyyy"});
    // The result is the station's index in the table, 0 for the first.
    ASSERT_EQ(add_station("XYZ_2"), 0);
    const TStationRecord& s = *globals().table.at(0);
    // The serial number is hexadecimal and is split into two 32-bit words with the low one first:
    // 61000001234 gives 0x610 in word 1 and 0x00001234 in word 0.
    EXPECT_EQ(s.create.serial_number[1], 0x610u);
    EXPECT_EQ(s.create.serial_number[0], 0x00001234u);
    // The v610phy key picks which of the addresses is used. Index 0 holds the v610ser1 address and
    // index 3 the v610eth one, and 3 is the choice when the key is missing.
    EXPECT_EQ(s.datalogger_interface, 0);
    EXPECT_EQ(s.interface_addresses[0], "10.172.53.6");
    EXPECT_EQ(s.interface_addresses[3], "10.1.2.3");
    EXPECT_EQ(s.reg.base_port, 6000);
    EXPECT_EQ(s.reg.local_control_port, 24000);
    EXPECT_TRUE(s.reg.local_control_port_fallbacks.empty()); // the operator chose it
    EXPECT_EQ(s.reg.max_timeout, 10);                        // raised to the minimum
    // The flush key counts in units of 600, so 2 becomes 1200.
    EXPECT_EQ(s.archive.settings.flush_interval, 1200u);
    // The file size in bytes becomes a number of records of 4096 bytes: 8388608 / 4096 = 2048.
    EXPECT_EQ(s.archive.settings.records_per_file, 2048u);
    // 65535 in the file is kept as -1, which sets it apart from an ordinary port number.
    EXPECT_EQ(s.web_port_setting, -1);
    EXPECT_EQ(s.web_server_port, 0xFFFF); // web port for all: the system chooses
    // The address is packed with its first part in the highest byte: 10, 172, 53 and 5 are 0A, AC,
    // 35 and 05.
    EXPECT_EQ(s.reg.host_address, 0x0AAC3505u);
    EXPECT_EQ(s.com_port, 12);
    // The name is filled in because continuity is 1; without that key it stays empty.
    EXPECT_EQ(s.create.continuity_name, dir.file("XYZ_2") + "/IDX/XYZ_2.cn");
    // Each message key changes one bit of the default set: sdump 0 takes the status dump out and
    // auxmsgs 1 puts the servers in.
    EXPECT_EQ(s.create.message_options, kOptVerbose | kOptRegistration | kOptServers);
    EXPECT_EQ(s.network_station, "XX-XYZ");
    EXPECT_EQ(s.status_interval, 20);
    EXPECT_EQ(s.netserv_base_port, 7000);
    EXPECT_EQ(s.netserv_count, 3u);
    EXPECT_EQ(s.netserv_ring_size, 2 * kNetServRingUnit);
    for (const TNetServSlot& slot : s.netserv) {
        // Turning synctime off gives a keepalive of 0, where a station without the key has 30.
        EXPECT_EQ(slot.params.keepalive, 0);
        // The library block takes the ring size in units of 512 bytes, while the record keeps it
        // in bytes.
        EXPECT_EQ(slot.params.ring_size, int32_t(2 * kNetServRingUnit / 512));
        ASSERT_EQ(slot.params.range_count, 2); // the missing third key ends the list
        EXPECT_EQ(slot.params.ranges[0].low, 0x0A000001u);
        EXPECT_EQ(slot.params.ranges[0].high, 0x0A000009u);
        // A single address becomes a range whose two ends are equal.
        EXPECT_EQ(slot.params.ranges[1].low, 0xC0A80107u);
        EXPECT_EQ(slot.params.ranges[1].high, 0xC0A80107u);
    }
    EXPECT_EQ(s.reg.poc_mode, 1);
    EXPECT_EQ(s.reg.wait_after_limit, 7);
    EXPECT_EQ(s.reg.buffer_empty_percentage, 40);
    // The formats are stored once for the program, not per station. The timeformat key changes
    // only the message format; the data format takes the date part and keeps hh:nn:ss.
    EXPECT_EQ(globals().message_time_format, "dd.mm.yyyy hh-nn");
    EXPECT_EQ(globals().data_time_format, "dd.mm.yyyy hh:nn:ss");
    // The library's fixed options and the callbacks every station hands in.
    EXPECT_EQ(s.create.timezone_adjust, 1);
    EXPECT_EQ(s.create.one_second_options, 14);
    EXPECT_EQ(s.create.netserv_options, 2);
    EXPECT_EQ(s.create.archive_record_size, 12);
    EXPECT_TRUE(s.create.state_news_callback && s.create.message_callback &&
                s.create.record_callback);
    // The library is given the address of the program's own filter list, so all stations use the
    // same one and it has to outlive them.
    EXPECT_EQ(s.create.fir_list, &globals().fir_filters);
}

TEST(StationSettings, DefaultsOfAnEmptyStationIni) {
    ProgramDir dir;
    dir.station("ABC_4", "Mirva");
    ASSERT_EQ(add_station("ABC_4"), 0);
    const TStationRecord& s = *globals().table.at(0);
    EXPECT_EQ(s.datalogger_interface, 3);
    EXPECT_EQ(s.reg.base_port, 5610);
    EXPECT_EQ(s.reg.min_timeout, 10);
    EXPECT_EQ(s.reg.max_timeout, 30);
    EXPECT_EQ(s.reg.serial_speed, 19200u);
    EXPECT_EQ(s.reg.wait_after_limit, 30);
    EXPECT_EQ(s.archive.settings.flush_interval, 6000u);
    EXPECT_EQ(s.netserv_count, 1u);
    EXPECT_EQ(s.netserv[0].params.keepalive, 30);
    EXPECT_EQ(s.web_port_setting, 80);
    EXPECT_TRUE(s.create.continuity_name.empty());
    // These three options are on without any key, which is why other tests switch the status dump
    // off by name.
    EXPECT_EQ(s.create.message_options, kOptVerbose | kOptRegistration | kOptStatusDump);
    EXPECT_EQ(s.message_ring.size(), 128u);
    // The statistics start with markers for no value yet, so that they are not taken for a
    // measured zero.
    EXPECT_EQ(s.statistics.data_latency, kNotAvailable);
    EXPECT_EQ(s.statistics.gps_age, -1);
    // Without a network key the separator stays and nothing stands before it.
    EXPECT_EQ(s.network_station, "-ABC");
}

// Without a ctrlport key a station registers from a port of its own that a
// restart keeps: derived from its serial number and data port, distinct for
// the four data ports of one datalogger, below the system's ephemeral ports
// and clear of the datalogger's base ports.
TEST(StationSettings, DerivedControlPortIsTheStationsOwn) {
    ProgramDir dir;
    dir.station("ABC_2", "Mirva", {"comlink v610sn 61000001234"});
    ASSERT_EQ(add_station("ABC_2"), 0);
    const lib610::TRegisterParameters& reg = globals().table.at(0)->reg;
    // The file gives the serial number in hexadecimal, and ABC_2 is data port 1 counted from 0.
    EXPECT_EQ(reg.local_control_port, derived_control_port(0x61000001234ull, 1));
    // Another program holding that port moves the station to further ports of
    // its own, each a different one and again for its data port.
    ASSERT_EQ(reg.local_control_port_fallbacks.size(), kDerivedControlPortChoices - 1);
    // The set starts with the first choice, so the size check below also fails if a fallback
    // repeats that port and not only if two fallbacks are equal.
    std::set<uint16_t> choices{reg.local_control_port};
    for (uint16_t p : reg.local_control_port_fallbacks) {
        EXPECT_GE(p, 20000);
        EXPECT_LT(p, 32000);
        // A fallback keeps the remainder by 4 of the first choice. A station on 20001 could move
        // to 20005 but not to 20002, so it stays clear of ports with another remainder.
        EXPECT_EQ(p % 4, reg.local_control_port % 4);
        choices.insert(p);
    }
    EXPECT_EQ(choices.size(), size_t(kDerivedControlPortChoices));
    // Sixteen serial numbers in a row show that the range holds and that the four data ports
    // differ for neighbouring dataloggers too, not just for one chosen number.
    for (uint64_t serial = 0x61000001230ull; serial < 0x61000001240ull; ++serial) {
        std::set<uint16_t> ports;
        for (uint16_t data_port = 0; data_port < 4; ++data_port) {
            const uint16_t p = derived_control_port(serial, data_port);
            EXPECT_GE(p, 20000);
            EXPECT_LT(p, 32000);
            ports.insert(p);
        }
        EXPECT_EQ(ports.size(), 4u) << std::hex << serial;
    }
}

TEST(StationSettings, WrittenBackOneKeyAtATime) {
    ProgramDir dir;
    // Two keys that must survive the writing: one the program does not know and one of its own
    // that these calls do not change.
    dir.station("ABC_1", "Mirva", {"comlink brannoxkey keep", "main timeformat hh:nn"});
    ASSERT_EQ(add_station("ABC_1"), 0);
    TStationRecord& s = *globals().table.at(0);
    s.web_only = true;
    s.com_port = 3;
    s.reg.host_address = 0x0AAC3505;
    s.reg.long_wait = 9;
    // This replaces the whole set of options, so the write has to store the cleared ones as well:
    // commsgs becomes 1 and sdump 0.
    s.create.message_options = kOptCommunications;
    s.netserv_base_port = 7100;
    s.web_server_port = 8100;
    s.status_interval = 50;
    write_connection_settings(s);
    write_station_ports(s);
    // The file is opened anew after both writes, so the checks see what was stored and not what
    // the record holds.
    platform::TIniFile ini(station_ini_of(s));
    EXPECT_EQ(ini.read_string("comlink", "webonly", ""), "1");
    EXPECT_EQ(ini.read_string("comlink", "myphy", ""), "3");
    // The packed address is written as dotted text again, the reverse of how the slipip key is
    // read.
    EXPECT_EQ(ini.read_string("comlink", "slipip", ""), "10.172.53.5");
    // The long_wait field is stored under the key hibertime.
    EXPECT_EQ(ini.read_string("connopts", "hibertime", ""), "9");
    EXPECT_EQ(ini.read_string("main", "commsgs", ""), "1");
    EXPECT_EQ(ini.read_string("main", "sdump", ""), "0");
    EXPECT_EQ(ini.read_string("main", "statint", ""), "50");
    EXPECT_EQ(ini.read_string("ports", "netserv", ""), "7100");
    EXPECT_EQ(ini.read_string("ports", "webserv", ""), "8100");
    // Other programs' keys and Mirva2's own unrelated keys stay.
    EXPECT_EQ(ini.read_string("comlink", "brannoxkey", ""), "keep");
    EXPECT_EQ(ini.read_string("main", "timeformat", ""), "hh:nn");
}
