// The values the program parameters dialog edits: how Brannox itself talks
// to a station's datalogger (PC interface, serial options, command time-out
// bounds, serial-line address, time and date formats, XML file format), with
// the steps of its spin buttons.
#pragma once

#include <string>

struct TBrannoxParams {
    int cmdtimeout = 6;
    int cmdmaxto = 10;
    bool infrared = false;
    int baud = 19200;
    bool iflow = false;
    bool oflow = false;
    bool lookup = false;
    bool tcp = false;
    std::string timeformat = "HH:nn:ss";
    std::string dateformat = "yyyy-mm-dd";
    int fileformat = 1; // 0 optimized, 1 verbose
    std::string slipip = "10.172.53.5";
    std::string statint = "10";
    int myphy = 0;      // COM port number, 0 network
    int serialmode = 0; // 0 direct serial, 1 modem
};

// Reads with the dialog's defaults and clamps; a stored 0 file format reads
// as 1 unless optimized XML is allowed.
TBrannoxParams read_brannox_params(const std::string& station_ini, bool optimized_xml_allowed);
// Writes exactly the dialog's keys; serialmode only for a serial interface.
bool write_brannox_params(const std::string& station_ini, const TBrannoxParams& p);

// The speeds of the serial line, in the order the spin buttons step them.
constexpr int kBaudRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
// The next or previous speed (no wrap); a speed not in the list becomes 19200.
int step_baud_rate(int baud, bool up);

// Spin steps; each keeps at least one second between the two time-out bounds.
void step_cmd_timeout(TBrannoxParams& p, bool up);
void step_max_timeout(TBrannoxParams& p, bool up);
// COM port 1..31.
int step_com_port(int com, bool up);

// "Brannox Configuration for " + name, cut to 33 characters.
std::string brannox_params_caption(const std::string& station_name);
