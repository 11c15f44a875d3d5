// The sections of Brannox's XML files, element by element: the configuration
// file's sections over the datalogger's records (each the record's
// big-endian wire image, held in the device block), the clone editor's
// subsets of them, and the auxiliary devices' sections of the device tools.
// Element names are the files' vocabulary and never change.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brannox/config/xmlsup.h"
#include "brannox/core/broxglob.h"

// ---- Configuration file sections (file order as the Configuration Builder writes them).
extern const TXmlTable kXmlGlobalV610;
extern const TXmlTable kXmlGlobalV615;
extern const TXmlTable kXmlInterfaces;          // V610
extern const TXmlTable kXmlComm;                // V615
extern const std::array<TXmlTable, 4> kXmlData; // data1 .. data4
extern const TXmlTable kXmlSensCtrl;
extern const TXmlTable kXmlSlave;
extern const TXmlTable kXmlAdvSer1;
extern const TXmlTable kXmlAdvSer2;
extern const TXmlTable kXmlAdvEther;
extern const TXmlTable kXmlGps; // GPS record bytes 0-9
extern const TXmlTable kXmlPll; // GPS record bytes 10-115
extern const TXmlTable kXmlAutoMass;
extern const TXmlTable kXmlAnnounce; // carries no crc
extern const TXmlTable kXmlCrelCfg;
extern const TXmlTable kXmlEnvProc;

// ---- The clone editor's subsets (same byte positions, no crc).
extern const TXmlTable kXmlCloneGlobal;
extern const TXmlTable kXmlCloneAdvSer1;
extern const TXmlTable kXmlCloneAdvSer2;
extern const TXmlTable kXmlCloneAdvEther;
extern const TXmlTable kXmlCloneInterfaces;
extern const TXmlTable kXmlCloneComm;
extern const TXmlTable kXmlCloneAnnounce;
// The web page section's crc alone.
extern const TXmlTable kXmlWebPageCrc;

// ---- Auxiliary devices' sections.
constexpr size_t kEpUserConfigSize = 88;
constexpr size_t kSmuConfigSize = 28;
constexpr size_t kAuxAdConfigSize = 18;
extern const TXmlTable kXmlEpUserCfg1; // full form
extern const TXmlTable kXmlEpUserCfg2;
extern const TXmlTable kXmlEpUserCfg1Short; // up to and including "crc"
extern const TXmlTable kXmlEpUserCfg2Short;
extern const TXmlTable kXmlSmuCfg;
extern const TXmlTable kXmlAuxAdCfg;

// ---- Binding the configuration sections to the device block.

enum class TConfigSection : uint8_t {
    global,
    interfaces,
    comm,
    data1,
    data2,
    data3,
    data4,
    sensctrl,
    slave,
    advser1,
    advser2,
    advether,
    gps,
    pll,
    automass,
    announce,
    crelcfg,
    envproc,
};

// What the sections carry beside the records: the web page's configuration
// base tag and the dial-out trigger percentages of advanced serial 1, serial
// 2 and ethernet (host order).
struct TConfigFileValues {
    std::string base_tag;
    std::array<uint16_t, 3> trigger_percent{};
};

// The section's table (global: the connected model's).
TXmlTable config_section_table(TConfigSection s, bool newer_model);
// The section's record in the device block: the received or the edited copy.
TXmlBinding config_section_binding(TConfigSection s, TDeviceGlobals& d, TConfigFileValues& v,
                                   bool received);
// The sections of a configuration file in file order: global and interfaces
// (V610) or comm (V615), the data ports, ..., crelcfg when the storage-device
// record belongs (a V615, or firmware above 363), envproc when its record
// has been received.
std::vector<TConfigSection> config_file_sections(bool newer_model, bool crell_config,
                                                 bool env_proc);
// Firmware above 363 or a V615.
bool crell_config_in_file(const TSessionGlobals& s, const TDeviceGlobals& d);
