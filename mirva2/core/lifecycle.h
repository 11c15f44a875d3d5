// A station's life cycle: Start (authorization code, record pools, library
// context, NetServ servers, web server, registration), the step into running
// when the library reaches state 9, Stop, and the teardown after the station
// thread has ended; Start All, Stop All, Ping and the removal of a station.
// Everything here runs on the UI thread; the window is reached through
// TMainView and failures through the message-box function.
//
// The archive writer (archive/files.h) keeps each station's data and index
// files; the life cycle makes its pools at Start, counts the files, hands it
// the library's archive records and flushes and frees it at the teardown. The
// web server is a module of its own, reached through the hook table below;
// while it is not linked in the table stays empty and no station runs one.
#pragma once

#include <string>

#include "mirva2/core/station.h"

class TMainView;

// The web server's entry points (UI thread). The web server module fills
// the table once at program start; its start hook builds the server's
// station view from the record (the archive, the network-station name, the
// serial number, the zero-hertz threshold, the continuity flag and a report
// that adds library messages to the station's context) and sets the
// archive's data map under the station lock; its stop hook saves the data
// map, clears the archive's data map under the station lock, stops the
// thread and frees the context. The advertisement hook reads the session's
// host address, [comlink] webservip and webservport and the fixed values'
// flags from the record and hands the text to the library's
// set_web_advertisement.
struct TWebHooks {
    // Starts the station's server on `port` (0xFFFF: the system chooses);
    // nil when it cannot.
    mirva2::TWebContext* (*start_web_server)(TStationRecord&, uint16_t port) = nullptr;
    // Saves the data map, stops the server thread and frees the context.
    void (*stop_web_server)(TStationRecord&, mirva2::TWebContext*&) = nullptr;
    void (*advertise_web_server)(TStationRecord&) = nullptr;
    void (*run_web_timer)(TStationRecord&) = nullptr;
    void (*step_data_map_build)(TStationRecord&) = nullptr;
    void (*reset_data_map)(TStationRecord&) = nullptr;
    std::string (*web_status_text)(const TStationRecord&) = nullptr;
};

TWebHooks& web_hooks();

// The option values and callbacks of the create parameters that every
// station hands to the library.
void set_fixed_create_options(TStationRecord& station);

// Start for the station the window shows: the Connection page is read into
// the record first, and the Overview page is shown once it started. False
// when a field was bad or a step failed (its message was shown).
bool start_acquisition(TMainView& view);
// Start from the station's record alone: its settings and the code kept in
// auth.ini, read as its Connection page would show them, become the create
// and register parameters. The window is only told that it started. False
// when the station has a context, the kept code is bad or a step failed.
bool start_station(int index, TMainView& view);
// Stop: de-registration (state 0), or state 1 at once for a web-only station.
// Without `quiet` the Overview page is shown afterwards.
void stop_acquisition(int index, bool quiet, TMainView& view);
// The library reached state 9: the session's names and ports are taken, the
// servers follow advertised ports, and state 10 is asked for.
void start_running(int index, TMainView& view);
// The station thread has ended (state 1): the station becomes idle.
void teardown_station(int index, TMainView& view);

void start_station_netserv(TStationRecord& station, bool restart);
void stop_station_netserv(TStationRecord& station, bool release);
void start_station_web(TStationRecord& station, bool restart);
void stop_station_web(TStationRecord& station);

// The record callback: a finished 512-byte record marked for the network
// goes to every NetServ server of the station (station thread).
void forward_record_to_netserv(TStationRecord& station, const lib610::TRecordDescriptor& record);

// VNP Ping for the station the window shows.
void ping_station(TMainView& view);

// The Connection page for the selected station.
void show_connection_page(TMainView& view);
// Start All: stations without a context start from their records 5 UI ticks
// apart, in table order; no tab is selected and no page shown for them.
void start_all(TMainView& view);
// Stop All: every station with a context that has not ended yet.
void stop_all(TMainView& view);
// One UI tick of Start All's stagger; true when it started the next station
// (the tick then ends).
bool step_start_all(TMainView& view);

// Asks "Remove Station <tab name>?" and removes the shown station on Yes.
void remove_station(TMainView& view);
// The station's settings read again after a dialog changed them.
void reload_station_settings(const std::string& tab_name, bool recount, TMainView& view);
void reload_station_identity(const std::string& tab_name, TMainView& view);

// Closing: refused (with its message, the station selected and its
// Connection page shown) while a station has a library context.
bool close_query(TMainView& view);
