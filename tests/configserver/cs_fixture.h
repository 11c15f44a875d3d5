// Shared pieces of the configuration-server tests: a program directory and a
// per-user secret of the test's own, the fixture's stations as the parser must
// see them, and a transfer whose status texts are recorded.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "configserver/csxfer.h"
#include "tools/csrvsim/csrvsim.h"

namespace fs = std::filesystem;

// A program directory and $XDG_CONFIG_HOME (the secret's home) of its own.
struct TempHome {
    fs::path root;
    std::string old_config;
    bool had_config = false;
    TempHome() {
        char tmpl[] = "/tmp/cstest.XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "prog");
        if (const char* c = std::getenv("XDG_CONFIG_HOME")) {
            had_config = true;
            old_config = c;
        }
        use_secret("a");
    }
    ~TempHome() {
        if (had_config)
            ::setenv("XDG_CONFIG_HOME", old_config.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    // Switches to the secret of another user ("a", "b", ...): a fixed one,
    // so that what a value deciphers to under the wrong secret is the same
    // in every run.
    void use_secret(const std::string& who) {
        const fs::path cfg = root / ("config-" + who);
        fs::create_directories(cfg / "v610");
        std::string key(16, '\0');
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = char(who[0] * 7 + int(i) * 13);
        std::ofstream(cfg / "v610" / "machine.key", std::ios::binary) << key;
        fs::permissions(cfg / "v610" / "machine.key",
                        fs::perms::owner_read | fs::perms::owner_write);
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    }
    std::string dir() const { return (root / "prog").string(); }
    std::string ini() const { return (root / "prog" / "cfgservs.ini").string(); }
    std::string read(const std::string& name) const {
        std::ifstream f(root / "prog" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
};

inline std::vector<csrvsim::Station> fixture_stations() {
    return csrvsim::load_fixture(std::string(CS_FIXTURE_DIR) + "/stations.txt");
}

inline uint16_t port_of(const std::string& text) {
    if (text.empty() || text.size() > 5) return 0;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + unsigned(c - '0');
    }
    return v > 65535 ? 0 : uint16_t(v);
}

inline std::string upper_text(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// What the parser must make of a fixture station (the server's own view of
// it, written out independently of the parser).
inline csxfer::TStationNode expected_node(const csrvsim::Station& s) {
    csxfer::TStationNode n;
    n.station.tag_id = s.tag;
    n.station.serial_number = upper_text(s.serial);
    n.station.description = s.description;
    if (!s.description.empty()) n.station_attributes.push_back({"DESCRIPTION", s.description});
    for (const auto& [k, v] : s.attrs)
        n.station_attributes.push_back({k, v});
    for (const auto& [k, v] : s.dl_attrs)
        n.datalogger_attributes.push_back({k, v});
    for (int i = 0; i < 3; ++i) {
        if (s.ifaces[i].base_port.empty()) continue;
        n.station.interfaces[i].ip_address = s.ifaces[i].ip;
        n.station.interfaces[i].base_port = port_of(s.ifaces[i].base_port);
        n.station.interfaces[i].web_port = port_of(s.ifaces[i].web_port);
    }
    for (int d = 0; d < 4; ++d) {
        if (s.dps[d].id.empty()) continue;
        auto& dp = n.station.data_ports[d];
        dp.present = 1;
        dp.station_id = s.dps[d].id.substr(0, 11);
        dp.address.ip_address = s.dps[d].ip;
        dp.address.web_port = port_of(s.dps[d].web_port);
        for (const auto& [k, v] : s.dps[d].attrs)
            n.data_port_attributes[d].push_back({k, v});
    }
    return n;
}

// A transfer whose status texts and ends are recorded.
struct RecordedTransfer {
    csxfer::TTransfer t;
    std::vector<std::string> trail;
    int lists = 0, details = 0, freed = 0;
    explicit RecordedTransfer(platform::Clock& c = platform::clock()) : t(c) {
        t.events.status = [this](const std::string& s) { trail.push_back(s); };
        t.events.list_done = [this] { ++lists; };
        t.events.details_done = [this](csxfer::TStationNode&) { ++details; };
        t.events.list_freed = [this] { ++freed; };
    }
    // Steps until the server closed or the transfer failed; a server that
    // never closes is handled by the tests that expect it.
    void run() {
        for (int i = 0; i < 20000 && t.busy(); ++i)
            t.step(50);
    }
    std::string last() const { return trail.empty() ? std::string() : trail.back(); }
};
