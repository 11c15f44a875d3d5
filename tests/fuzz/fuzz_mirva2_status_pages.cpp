// The status blocks a datalogger sends, as the Clock, Configuration, Misc.
// Status, Interface, Data and EnvProc pages read their host copies: any bytes in the fixed-size
// copies (counts, lengths, units, decimals and codes beyond their fields
// included), and any window state the data port reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mirva2/core/clockpage.h"
#include "mirva2/core/configpage.h"
#include "mirva2/core/datapage.h"
#include "mirva2/core/envprocpage.h"
#include "mirva2/core/interfacepage.h"
#include "mirva2/core/miscpage.h"
#include "mirva2/core/skygeom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The station record's copies are at least this large.
    std::array<uint8_t, 484> block{};
    std::memcpy(block.data(), data, std::min(size, block.size()));
    const uint8_t* b = block.data();
    const int format = size > 0 ? data[0] % 3 : 0;
    (void)gps_texts(b, format, "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss");
    (void)pll_texts(b);
    (void)satellite_rows(b);
    // The sky map's dots from any entries: never more than twelve, and every
    // satellite the map reads gets its dot (any azimuth lands in a quadrant).
    const std::vector<TSkySatellite> sky = sky_satellites(b);
    if (sky.size() > size_t(kMaxSkySatellites)) __builtin_trap();
    for (const TSkySatellite& s : sky)
        if (!sky_spot(s)) __builtin_trap();
    (void)gps_id_texts(b);
    (void)analog_texts(b, format == 1);
    (void)general_texts(b, b, b, int32_t(b[1]) - 128, "yyyy-mm-dd hh:nn:ss");
    (void)smu_texts(b);
    (void)cnp_device_rows(b);
    (void)has_power_unit(b);
    (void)hardware_texts(b, b, format == 2);
    std::array<uint8_t, 52> port{};
    std::memcpy(port.data(), b, port.size());
    TLogicalPortForm form = logical_port_form(port, true, format == 0, uint16_t(b[2] << 8 | b[3]));
    (void)apply_logical_port(form, 1, 1000000, port);
    (void)data_port_texts(b);
    (void)storage_device_view(b, format == 1, int32_t(b[1]) - 128, "yyyy-mm-dd hh:nn:ss");
    (void)aux_adc_values(b);
    std::array<TSerialSensorValue, 2> sensors{};
    (void)serial_sensor_view(b, sensors);
    lib610::TSliderStatus slider{};
    std::memcpy(slider.data(), b, slider.size());
    TSlidingWindow window;
    (void)step_sliding_window(window, window_status_of(slider));
    std::memcpy(slider.data(), b + 36, slider.size());
    (void)step_sliding_window(window, window_status_of(slider));
    (void)envproc_status_rows(b);
    int32_t value;
    std::memcpy(&value, b + 4, 4);
    (void)envproc_channel_name(b[0]);
    (void)format_envproc_value(value, b[0] & 127);
    (void)ethernet_texts(b, b + 76);
    (void)serial_texts(b, b + 36);
    (void)arp_clipboard_text(arp_rows(b));
    (void)route_rows(b, uint16_t(b[2] << 8 | b[3]));
    return 0;
}
