// Brannox's status blocks as the datalogger sends them: status replies
// stepped block by block, each block copied into its record the way the
// reply dispatcher does and turned into its window's texts (general status,
// fault code, PLL, front end, data ports, interfaces, user message, GPS,
// satellites and sky map, SMU, misc. analog, threads, ARP), the fixed values
// into the Hardware and Software texts, and the re-request limit over the
// masks asked and received. The storage-device, auxiliary and processor
// blocks go through their decoders and the Crell Control refresh; every
// reply body is also read as a CNP device list and as calibration results.
// Input: a flags byte (bit 0 newer model, bit 1 special port, bit 2 expert
// mode, bit 3 ACP, bit 4 three more chunks, bits 5-6 the Crell Control's
// interface plus one), the fixed values, the global
// programming, the date and time format and the station identifier as
// chunks, with flag bit 4 the thread names, GPS identification and routing
// table replies as chunks, then replies: a 32-bit mask asked for and a chunk
// with the reply body.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "brannox/status/model/auxstat.h"
#include "brannox/status/model/cnpdevs.h"
#include "brannox/status/model/crelltext.h"
#include "brannox/status/model/epstat.h"
#include "brannox/status/model/genstat.h"
#include "brannox/status/model/gps.h"
#include "brannox/status/model/hardsoft.h"
#include "brannox/status/model/link4stat.h"
#include "brannox/status/model/msgrecv.h"
#include "brannox/status/model/phystat.h"
#include "brannox/status/model/pll.h"
#include "brannox/status/model/pwr.h"
#include "brannox/status/model/statpoll.h"
#include "brannox/status/model/threads.h"
#include "brannox/status/model/ucrelcmd.h"
#include "tests/fuzz/fuzz_bytes.h"

namespace {

std::string format_text(const std::vector<uint8_t>& f) {
    return std::string(f.begin(), f.end());
}

template <size_t N> void fill(std::array<uint8_t, N>& rec, const uint8_t* p, size_t length) {
    if (length) std::memcpy(rec.data(), p, std::min(length, N));
}

struct Records {
    std::array<uint8_t, kFixedValuesLength> fixed{};
    std::array<uint8_t, 160> global{};
    std::array<uint8_t, kGeneralStatusLength> general{};
    std::array<uint8_t, 28> pll{};
    std::array<uint8_t, 124> front_end{};
    std::array<std::array<uint8_t, kLogicalPortStatusLength>, 4> ports{};
    std::array<uint8_t, 76> interface_{};
    std::array<uint8_t, 16> dynamic_ip{};
    std::array<uint8_t, kUserMessageLength> message{};
    std::array<uint8_t, kGpsStatusLength> gps{};
    std::array<uint8_t, kSatelliteHead + kSatelliteEntry * kMaxSatellites> satellites{};
    std::array<uint8_t, kPowerSupplyStatusLength> power{};
    std::array<uint8_t, kMiscAnalogStatusLength> analog{};
    std::array<uint8_t, kThreadHead + kThreadEntry * kMaxThreadEntries> threads{};
    std::array<uint8_t, kArpHead + kArpEntry * kMaxArpEntries> arp{};
    std::array<uint8_t, kCrellDialerLength> crell{};
    std::array<uint8_t, kAuxAdStatusLength> aux{};
    std::array<uint8_t, kEnvProcStatusLength> env_proc{};
    std::array<int32_t, 8> aux_samples{};
    TSerialSensorRecords sensors{};
    TCrellControl crell_control;
};

// A self-describing block as the dispatcher copies it: the head and at most
// `max_entries` entries, never past the block's bytes.
template <size_t N>
void fill_entries(std::array<uint8_t, N>& rec, const uint8_t* p, size_t length, size_t head,
                  size_t entry, size_t max_entries) {
    const size_t count = length >= 2 ? std::min<size_t>(size_t(p[0]) << 8 | p[1], max_entries) : 0;
    fill(rec, p, std::min(head + count * entry, length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzBytes in(data, size);
    const uint8_t flags = in.u8();
    Records r;
    const std::vector<uint8_t> fixed = in.chunk(), global = in.chunk();
    fill(r.fixed, fixed.data(), fixed.size());
    fill(r.global, global.data(), global.size());
    std::vector<uint8_t> format = in.chunk(), station = in.chunk();
    TGeneralStatusContext c;
    c.newer_model = flags & 1;
    c.special_port = flags & 2;
    c.expert_mode = flags & 4;
    c.date_time_format.assign(format.begin(), format.end());
    const std::string station_id(station.begin(), station.end());
    // Thread names, GPS identification, routing table.
    std::array<uint8_t, kThreadNameLength * kMaxThreadEntries> names{};
    size_t name_count = 0;
    if (flags & 0x10) {
        const std::vector<uint8_t> n = in.chunk(), id = in.chunk(), routes = in.chunk();
        fill(names, n.data(), n.size());
        name_count = std::min(n.size() / kThreadNameLength, kMaxThreadEntries);
        std::array<uint8_t, kGpsIdLength> gps_id{};
        fill(gps_id, id.data(), id.size());
        FUZZ_CHECK(gps_id_texts(gps_id.data()).size() == kGpsIdTexts);
        std::array<uint8_t, kRouteEntry * kMaxRouteEntries> table{};
        fill(table, routes.data(), routes.size());
        const size_t count = std::min(routes.size() / kRouteEntry, kMaxRouteEntries);
        const std::vector<TGridRow> rows = routing_rows(table.data(), count, 5610);
        FUZZ_CHECK(rows.size() == count);
        grid_csv({"IP Address", "Interface", "Port", "Last Heard"}, rows);
    }

    TStatusRetries retries;
    for (int reply = 0; reply < 16 && !in.empty(); ++reply) {
        const uint32_t asked = uint32_t(in.u16()) << 16 | in.u16();
        const std::vector<uint8_t> body = in.chunk();
        const TStatusReplyLayout l = step_status_reply(body.data(), body.size());
        uint32_t received = 0;
        int last_bit = -1;
        size_t end = l.user_message ? 4 + kUserMessageLength : 4;
        if (l.user_message) {
            FUZZ_CHECK(body.size() >= 4 + kUserMessageLength);
            fill(r.message, body.data() + 4, kUserMessageLength);
            const TUserMessageView m = user_message_view(r.message.data());
            FUZZ_CHECK(m.text.size() <= 79);
            FUZZ_CHECK(m.log_line == "Msg From " + m.sender + ":" + m.text);
        }
        for (const TStatusBlockSpan& b : l.blocks) {
            // Whole blocks, in bit order, one after the other.
            FUZZ_CHECK(b.bit > last_bit && b.bit < kStatusBlocks);
            FUZZ_CHECK(b.offset == end && b.offset + b.length <= body.size());
            last_bit = b.bit;
            end = b.offset + b.length;
            received |= status_bit(b.bit);
            const uint8_t* p = body.data() + b.offset;
            switch (b.bit) {
            case STATUS_GENERAL: {
                fill(r.general, p, b.length);
                const TGeneralStatusView v =
                    general_status_view(r.general.data(), r.fixed.data(), r.global.data(), c);
                FUZZ_CHECK(v.status_inputs.empty() || v.status_inputs.size() == 8);
                const TFaultCodeView f = fault_code_view(r.general[6]);
                FUZZ_CHECK(!f.main_code.empty());
                datalogger_time_text(r.general.data(), int32_t(r.general[7]) * 3600,
                                     c.date_time_format);
                digitizer_error_text(r.general[44]);
                break;
            }
            case STATUS_PLL:
                fill(r.pll, p, b.length);
                pll_view(r.pll.data());
                break;
            case STATUS_GPS:
                fill(r.gps, p, b.length);
                for (TGpsFormat f : {TGpsFormat::decimal, TGpsFormat::dms}) {
                    const TGpsView v =
                        gps_view(r.gps.data(), f, format_text(format), c.date_time_format);
                    // A coordinate that does not parse takes the other with it.
                    FUZZ_CHECK((v.latitude == "Unknown") == (v.longitude == "Unknown"));
                }
                break;
            case STATUS_SATELLITES: {
                fill_entries(r.satellites, p, b.length, kSatelliteHead, kSatelliteEntry,
                             kMaxSatellites);
                const TSatelliteView v = satellite_view(r.satellites.data());
                FUZZ_CHECK(v.rows.size() <= kMaxSatellites && v.dots.size() <= v.rows.size());
                for (const TSatelliteDot& d : v.dots)
                    FUZZ_CHECK(d.r >= 2);
                break;
            }
            case STATUS_POWER_SUPPLY:
                fill(r.power, p, b.length);
                FUZZ_CHECK(!power_supply_view(r.power.data()).loads_off1.empty());
                break;
            case STATUS_MISC_ANALOG:
                fill(r.analog, p, b.length);
                for (bool newer : {false, true})
                    for (const TBoomBar& bar : misc_analog_view(r.analog.data(), newer).booms)
                        FUZZ_CHECK(bar.x >= 0 && bar.x <= 62);
                break;
            case STATUS_THREADS:
                fill_entries(r.threads, p, b.length, kThreadHead, kThreadEntry, kMaxThreadEntries);
                FUZZ_CHECK(thread_view(r.threads.data(), names.data(), name_count).rows.size() <=
                           name_count);
                break;
            case STATUS_ARP:
                fill_entries(r.arp, p, b.length, kArpHead, kArpEntry, kMaxArpEntries);
                FUZZ_CHECK(arp_rows(r.arp.data()).size() <= kMaxArpEntries);
                break;
            case STATUS_FRONT_END: {
                fill(r.front_end, p, b.length);
                const TFrontEndView v = front_end_view(p, b.length);
                FUZZ_CHECK(v.a.sensor_bitmap.size() == 4);
                break;
            }
            case 8:
            case 9:
            case 10:
            case 11: {
                const int port = b.bit - 8;
                fill(r.ports[size_t(port)], p, b.length);
                data_port_column(r.ports[size_t(port)].data(),
                                 data_port_packet_memory(r.fixed.data(), port));
                break;
            }
            case 12:
            case 13:
            case 14:
            case STATUS_ETHERNET:
                fill(r.interface_, p, b.length);
                interface_view(r.interface_.data(), r.dynamic_ip.data(), station_id);
                break;
            case STATUS_DYNAMIC_IP:
                fill(r.dynamic_ip, p, b.length);
                interface_view(r.interface_.data(), r.dynamic_ip.data(), station_id);
                break;
            case STATUS_CRELL_DIALER: {
                fill(r.crell, p, b.length);
                for (int n : kCrellInterfaces)
                    crell_entry_texts(r.crell.data(), n, 0, c.date_time_format);
                TCrellControlInput ci;
                ci.block = r.crell.data();
                ci.crell_ctrl = {r.global[0] & 3, r.global[1] & 3, r.global[2] & 3};
                ci.status_interval = 1 + r.global[3] % 10;
                ci.date_time_format = c.date_time_format;
                const TCrellControlView v = r.crell_control.refresh(ci, int(flags >> 5) % 4 - 1);
                FUZZ_CHECK(v.checked >= -1 && v.checked < 3);
                comm_status_view(r.crell.data(), 0, c.date_time_format);
                break;
            }
            case STATUS_AUX_AD:
                fill(r.aux, p, b.length);
                take_aux_ad_samples(p, b.length, r.aux_samples);
                break;
            case STATUS_SERIAL_SENSOR:
                // Handed over in place: only the block's own bytes are read.
                decode_serial_sensor_status(p, b.length, r.sensors);
                for (const TSerialSensorRecord& s : r.sensors)
                    serial_sensor_view(s);
                break;
            case STATUS_ENV_PROC:
                fill(r.env_proc, p, b.length);
                for (size_t k = 0; k < 2; ++k) {
                    const uint8_t* rec = r.env_proc.data() + k * kEnvProcRecord;
                    if (env_proc_present(rec))
                        FUZZ_CHECK(env_proc_column(rec).size() <= size_t(kEnvProcRows + 5));
                }
                break;
            case STATUS_ACP: {
                const TAcpRecords a = parse_acp_status(p, b.length);
                FUZZ_CHECK(a.sdi_count <= kAcpMaxSdi && a.weather_count <= kAcpMaxWeather);
                FUZZ_CHECK(acp_status_rows(a).size() <= size_t(8 + 5 * kAcpMaxSdi));
                FUZZ_CHECK(acp_data_rows(a).size() <= size_t(10 + 12 * kAcpMaxWeather));
                heater_command(a, THeaterChoice::enable_for, station_id, flags & 1);
                break;
            }
            default:
                break;
            }
        }
        const TCnpDeviceList devices =
            cnp_device_list(body.data(), body.size(), 20, flags & 2, {13, 32});
        FUZZ_CHECK(devices.rows.size() <= 20 &&
                   devices.rows.size() * kCnpDeviceEntry <= body.size());
        if (body.size() >= 48) digitizer_calibration_view(body.data(), r.fixed.data());
        FUZZ_CHECK((received & ~l.present) == 0);
        uint32_t dropped = 0;
        const uint32_t again = retries.after_reply(asked, received, dropped);
        // Only blocks asked for and missing are asked for again, and never
        // one given up in the same reply.
        FUZZ_CHECK((again & ~asked) == 0 && (again & received) == 0 && (again & dropped) == 0);
        for (int bit = 0; bit < kStatusBlocks; ++bit)
            if (dropped & status_bit(bit)) FUZZ_CHECK(!block_given_up_text(bit).empty());
    }

    const uint16_t feature = fixed_feature_flags(r.fixed.data());
    const THardSoftView v =
        hardsoft_view(r.fixed.data(), r.general.data(), fixed_newer_model(feature) || (flags & 1),
                      fixed_acp_present(feature) || (flags & 8), station_id);
    for (const TLookupLabel* l : {&v.system_serial, &v.amb_serial, &v.sensor_a, &v.sensor_b,
                                  &v.vapchp1, &v.vapchp2, &v.property_tag}) {
        const std::string url = lookup_url("https://example.invalid/?q=", *l);
        FUZZ_CHECK(url.empty() == !l->clickable);
    }
    return 0;
}
