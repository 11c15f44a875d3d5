// What the station life cycle and the UI timer ask of the main window. The
// Qt window implements it; the core's tests use a recording stand-in, so the
// life cycle runs headless with its messages going through the message-box
// function. Every call is made on the UI thread without a station lock held,
// except where a method says otherwise.
#pragma once

#include <string>

#include "mirva2/core/connpage.h"

class TMainView {
  public:
    virtual ~TMainView() = default;

    // The station whose tab is selected, -1 when none.
    virtual int selected_station() const = 0;
    // Selects the station's tab without running a page's show routine.
    virtual void select_station(int index) = 0;
    // "Mirva2 - Station <network-station> Data Port <n>".
    virtual void set_main_caption(int index) = 0;
    // Shows a page of the station notebook and runs its show routine for the
    // selected station.
    virtual void show_page(int page) = 0;

    // The Connection page: filled from the selected station's record, and
    // the values it holds now (the operator may have changed them).
    virtual void fill_connection_page(int index) = 0;
    virtual TConnectionPageValues connection_page_values() const = 0;
    // The station started (from its page, or by Start All whatever tab is
    // selected): for the shown station Start hidden, Stop shown, the
    // registration group disabled.
    virtual void acquisition_started(int index) { (void)index; }
    // The web and DSS status labels of the Connection page are cleared.
    virtual void clear_port_labels(int index) { (void)index; }

    // The station's state changed: its tab (and its image) follows.
    virtual void station_state_changed(int index) { (void)index; }
    // The visible page's refresh routine (the page-refresh flag was set).
    virtual void refresh_page(int index, int page) {
        (void)index;
        (void)page;
    }
    // Newer messages were filed than the Overview lists.
    virtual void refresh_message_list(int index) { (void)index; }
    // The newest data time arrived (Overview shown).
    virtual void show_data_time(int index) { (void)index; }
    // A ping answer arrived (Connection page shown).
    virtual void show_ping_result(int index) { (void)index; }
    // A command started or ended: "Cancel Cmd" follows.
    virtual void show_command_activity(int index) { (void)index; }
    // A block was copied into the record (`config` false: a status block) for
    // the shown station; the page that shows it redraws.
    virtual void block_arrived(int index, bool config, int type) {
        (void)index;
        (void)config;
        (void)type;
    }
    // One-second values arrived for the page shown (the Data or EnvProc
    // page of the selected station).
    virtual void one_second_news(int index, int page) {
        (void)index;
        (void)page;
    }
    // Every tick: the Data page's sliding window follows the selected station.
    virtual void step_data_window(int index) { (void)index; }
    // The library left a session (state 0, 13 or a reconfiguration): the
    // pages drop what they showed of it.
    virtual void session_cleared(int index) { (void)index; }

    virtual void enable_remove_station(bool enabled) { (void)enabled; }
    virtual void enable_add_station(bool enabled) { (void)enabled; }
    // A station was added while the program runs: its tab is added, selected
    // and shown on the Connection page.
    virtual void station_added(int index) { (void)index; }
    // The station at `index` went; the later tabs moved down by one.
    virtual void station_removed(int index) { (void)index; }
};
