// What Mirva2's core tests share: a program directory of their own, station
// sections and station.ini files written as the station manager would, and a
// recording main view that stands in for the window.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mirva2/core/connpage.h"
#include "mirva2/core/lifecycle.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/statustab.h"
#include "platform/inifile.h"

namespace fs = std::filesystem;

// A fresh program directory; the per-user secret goes to a directory of its
// own too, so the tests never touch the user's files.
class ProgramDir {
  public:
    ProgramDir() {
        char tmpl[] = "/tmp/mirva2-test-XXXXXX";
        path_ = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
        reset_program_globals();
        globals().program_dir = path_;
        globals().version_text = "Mirva";
    }
    ~ProgramDir() {
        reset_program_globals();
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // A station section of stations.ini and its station.ini lines
    // ("section key value").
    void station(const std::string& name, const std::string& source,
                 const std::vector<std::string>& ini_lines = {},
                 const std::string& serial = "0000061000001234") {
        platform::TIniFile stations(file("stations.ini"));
        stations.write_string(name, "dir", name);
        stations.write_string(name, "source", source);
        fs::create_directories(file(name));
        platform::TIniFile st(file(name) + "/station.ini");
        st.write_string("comlink", "v610sn", serial);
        for (const std::string& line : ini_lines) {
            const size_t a = line.find(' '), b = line.find(' ', a + 1);
            st.write_string(line.substr(0, a), line.substr(a + 1, b - a - 1),
                            b == std::string::npos ? "" : line.substr(b + 1));
        }
    }

  private:
    std::string path_;
};

// The window's stand-in: it keeps the selected station and page, fills the
// Connection page from the record as the window does, and records what the
// core asked of it.
class RecordingView : public TMainView {
  public:
    int selected = -1;
    int page = 0;
    int tick = 0; // set by the test's tick loop
    TConnectionPageValues values;
    std::vector<std::string> trail;
    std::map<int, int> started_at_tick;
    bool remove_enabled = false;

    int selected_station() const override { return selected; }
    void select_station(int index) override {
        selected = index;
        trail.push_back("select " + std::to_string(index));
    }
    void set_main_caption(int index) override {
        trail.push_back("caption " + std::to_string(index));
    }
    void show_page(int p) override {
        page = p;
        trail.push_back("page " + std::to_string(p));
        if (p == kPageConnection) {
            show_connection_page(*this);
        } else if (TStationRecord* s = globals().table.at(selected)) {
            set_visible_page(*s, p);
        }
    }
    void fill_connection_page(int index) override {
        trail.push_back("fill " + std::to_string(index));
        if (TStationRecord* s = globals().table.at(index)) values = connection_values_of(*s);
    }
    TConnectionPageValues connection_page_values() const override { return values; }
    void acquisition_started(int index) override {
        started_at_tick[index] = tick;
        trail.push_back("started " + std::to_string(index));
    }
    void station_state_changed(int index) override {
        TStationRecord* s = globals().table.at(index);
        std::lock_guard<std::recursive_mutex> lock(s->station_lock);
        trail.push_back("state " + std::to_string(index) + " " + std::to_string(s->library_state));
    }
    void show_ping_result(int index) override {
        TStationRecord* s = globals().table.at(index);
        std::lock_guard<std::recursive_mutex> lock(s->station_lock);
        trail.push_back("ping " + ping_result_text(s->ping));
    }
    void enable_remove_station(bool enabled) override { remove_enabled = enabled; }
    void station_removed(int index) override {
        trail.push_back("removed " + std::to_string(index));
        selected = globals().table.count > 0 ? 0 : -1;
    }

    bool saw(const std::string& entry) const {
        for (const std::string& t : trail)
            if (t == entry) return true;
        return false;
    }
};
