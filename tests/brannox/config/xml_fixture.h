// Shared pieces of the XML file tests: the golden files and the record sets
// their independent writer wrote them from, a scratch directory per test,
// and the device block filled from a record set.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brannox/config/xmlsections.h"
#include "brannox/config/xmlsup.h"
#include "brannox/core/broxglob.h"
#include "common/byteorder.h"
#include "platform/msgbox.h"

namespace xmltest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The writer block of every golden file.
inline const char* const kStamp = "Tue, 15 Dec 2026 00:26:24 GMT";
inline const char* const kStamp2 = "Wed, 16 Dec 2026 01:02:03 GMT";
inline const char* const kVersion = "1.579";
// The values the golden record sets carry beside their records.
inline const char* const kBaseTag = "Base & <Tag> 'q' \"d\"";
inline const std::array<uint16_t, 3> kTriggers = {25, 0, 90};
inline const char* const kTokenSet = "Full token set <1> & 'all'";

inline std::string golden_path(const std::string& name) {
    return std::string(V610_XML_GOLDEN) + "/" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// "name HEX" lines.
inline std::map<std::string, Bytes> read_records(const std::string& file) {
    std::map<std::string, Bytes> r;
    std::istringstream in(read_file(golden_path(file)));
    std::string name, hex;
    while (in >> name >> hex) {
        Bytes b;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        r[name] = b;
    }
    return r;
}

template <size_t N> void put(std::array<uint8_t, N>& dst, const Bytes& src) {
    ASSERT_EQ(src.size(), N);
    std::copy(src.begin(), src.end(), dst.begin());
}

// The received copies of the device block from a record set.
inline void load_device_block(TDeviceGlobals& d, const std::map<std::string, Bytes>& r) {
    put(d.global_programming.received, r.at("global"));
    put(d.physical_interfaces.received, r.at("phys"));
    put(d.communications.received, r.at("comm"));
    for (int i = 0; i < 4; ++i)
        put(d.data_ports[size_t(i)].received, r.at("dp" + std::to_string(i)));
    put(d.sensor_control.received, r.at("sensor"));
    put(d.operating_limits.received, r.at("limits"));
    for (int k : {0, 1, 3})
        put(d.advanced_interfaces[size_t(k)].received, r.at("adv" + std::to_string(k)));
    put(d.gps_parameters.received, r.at("gpsparm"));
    put(d.auto_recenter.received, r.at("recenter"));
    put(d.announcements.received, r.at("announce"));
    put(d.crell_config.received, r.at("crell"));
    put(d.env_proc_config.received, r.at("envproc"));
}

inline TConfigFileValues golden_values() {
    TConfigFileValues v;
    v.base_tag = kBaseTag;
    v.trigger_percent = kTriggers;
    return v;
}

// A header as the golden files have it.
inline void golden_header(TXmlSupport& x, bool newer_model, bool verbose,
                          const char* stamp = kStamp) {
    init_config_xml_header(x, newer_model, kVersion, verbose);
    x.now_text = [stamp] { return std::string(stamp); };
}

// A scratch directory removed with the test; message boxes captured.
class XmlTest : public ::testing::Test {
  protected:
    fs::path dir;
    std::unique_ptr<platform::MessageCapture> boxes;

    void SetUp() override {
        boxes = std::make_unique<platform::MessageCapture>();
        dir = fs::temp_directory_path() /
              ("brannox_xml_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        boxes.reset();
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> texts() const { return boxes->texts(); }
};

} // namespace xmltest
