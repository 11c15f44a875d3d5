/*
 * Builds the status page as four groups and fills them from the station record's copies of its
 * status and config blocks. show_misc_page is the way in: it marks the page as the visible one,
 * fills the analog and general groups, and goes on to the device grid and the power unit only when
 * the model is not a newer one. Each fill method looks the record up again by its index, so it can
 * also be called by itself. Bit n of status_present or config_present tells whether copy n holds
 * data, and a group whose block is absent is shown empty.
 */
#include "mirva2/app/misctab.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "lib610/libclient.h"
#include "mirva2/app/statuspage.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/mirglob.h"
#include "mirva2/core/miscpage.h"

namespace {

// Callers test the result for null before they touch the record.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

// A group of caption and value rows; returns the captions.
template <size_t N>
std::array<QLabel*, N> add_rows(QGroupBox* group, std::array<QLabel*, N>& values,
                                const std::array<const char*, N>& captions,
                                const std::array<const char*, N>& names) {
    // The group must not have a layout yet, since the grid made here is installed on it. Row i of
    // the grid holds caption i and value i, so the order of the arrays is the order on screen.
    std::array<QLabel*, N> caption_labels{};
    auto* lay = new QGridLayout(group);
    for (size_t i = 0; i < N; ++i) {
        values[i] = named(new QLabel, names[i]);
        // Plain text keeps Qt from reading a value that holds markup characters as rich text.
        values[i]->setTextFormat(Qt::PlainText);
        caption_labels[i] = new QLabel(captions[i]);
        caption_labels[i]->setBuddy(values[i]);
        lay->addWidget(caption_labels[i], int(i), 0);
        lay->addWidget(values[i], int(i), 1);
    }
    return caption_labels;
}

void clear_all(const auto& labels) {
    for (QLabel* l : labels)
        set_value(l, {});
}

} // namespace

TMiscPage::TMiscPage(QWidget* parent) : QWidget(parent) {
    setObjectName("miscpage");
    mstgrp_analog = named(new QGroupBox("Analog"), "mstgrp_analog");
    const auto analog_captions = add_rows<11>(
        mstgrp_analog, analog,
        {"Analog Positive Supply:", "Input Voltage:", "System Temperature:", "Main Current:",
         "Main Power:", "Antenna Current:", "Sensor A Temperature:", "Sensor B Temperature:",
         "Calibrator Timeouts:", "Sensor A Current:", "Sensor B Current:"},
        {"mstlb_aps", "mstlb_inv", "mstlb_temp", "mstlb_mc", "mstlb_mp", "mstlb_ac", "mstlb_s1t",
         "mstlb_s2t", "mstlb_spt", "mstlb_s1c", "mstlb_s2c"});
    // Row 8 changes its caption with the model, and rows 9 and 10 are hidden on older ones, so
    // show_misc_page needs these labels by name. The value labels are the same objects as
    // analog[9] and analog[10], not copies.
    mstlbt_spt = analog_captions[8];
    mstlbt_s1c = analog_captions[9];
    mstlb_s1c = analog[9];
    mstlbt_s2c = analog_captions[10];
    mstlb_s2c = analog[10];

    mstgrp_general = named(new QGroupBox("General"), "mstgrp_general");
    auto* gl = new QGridLayout(mstgrp_general);
    const char* const general_captions[8] = {
        "Total Hours:",           "Power On Time:",        "Time of Last Boot:",
        "Total Number of Boots:", "Time of Last Re-Sync:", "Total Number of Re-Syncs:",
        "Status Inputs:",         "AMB Voltage Control:"};
    const char* const general_names[15] = {
        "mstlb_hours",   "mstlb_poweron", "mstlb_boot",  "mstlb_boots", "mstlb_resync",
        "mstlb_resyncs", "mstlb_inputs",  "mstlb_amb",   "mstlb_acok",  "mstlb_in1",
        "mstlb_in2",     "mstlb_fault",   "mstlb_pwron", "mstlb_anon",  "mstlb_trig"};
    // The first eight labels stand beside a caption. The other seven carry their whole text
    // themselves and span both columns, so label 8 fills row 8 and label 14 fills row 14.
    for (size_t i = 0; i < 15; ++i) {
        general[i] = named(new QLabel, general_names[i]);
        general[i]->setTextFormat(Qt::PlainText);
        if (i < 8) {
            auto* caption = new QLabel(general_captions[i]);
            caption->setBuddy(general[i]);
            gl->addWidget(caption, int(i), 0);
            gl->addWidget(general[i], int(i), 1);
        } else {
            gl->addWidget(general[i], int(i), 0, 1, 2);
        }
    }

    mstgrp_cnp = named(new QGroupBox("CNP Devices"), "mstgrp_cnp");
    mstgrd_cnp = named(new QTableWidget(1, 7), "mstgrd_cnp");
    mstgrd_cnp->verticalHeader()->hide();
    mstgrd_cnp->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mstgrd_cnp->setSelectionMode(QAbstractItemView::NoSelection);
    (new QVBoxLayout(mstgrp_cnp))->addWidget(mstgrd_cnp);
    // Needs the table with its seven columns in place, because it measures the header items.
    init_cnp_device_grid();

    mstgrp_smu = named(new QGroupBox("SMU Status"), "mstgrp_smu");
    // add_rows wants arrays of one length, and smu has twelve labels for eleven captions. The rows
    // are therefore built in a local array and copied over.
    std::array<QLabel*, 11> smu_rows{};
    add_rows<11>(mstgrp_smu, smu_rows,
                 {"Charging Phase:", "Battery Temperature:", "Battery Capacity:",
                  "Depth of Discharge:", "Battery Voltage:", "Input Voltage:", "Battery Current:",
                  "Battery Power:", "Absorption Setpoint:", "Float Setpoint:", "Loads Off:"},
                 {"smulb_phase", "smulb_btemp", "smulb_cap", "smulb_dod", "smulb_bv", "smulb_iv",
                  "smulb_bc", "smulb_bp", "smulb_abs", "smulb_float", "smulb_off1"});
    for (size_t i = 0; i < 11; ++i)
        smu[i] = smu_rows[i];
    // The twelfth label goes in row 11 under the "Loads Off:" value and has no caption of its own.
    // The cast holds because add_rows gave this group a QGridLayout.
    smu[11] = named(new QLabel, "smulb_off2");
    static_cast<QGridLayout*>(mstgrp_smu->layout())->addWidget(smu[11], 11, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(mstgrp_analog);
    left->addWidget(mstgrp_general);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(mstgrp_cnp, 1);
    right->addWidget(mstgrp_smu);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(left);
    lay->addLayout(right, 1);
}

void TMiscPage::init_cnp_device_grid() {
    mstgrd_cnp->setHorizontalHeaderLabels(
        {"Port", "Device Type", "Version", "Serial Number", "Option", "Static", "Last Heard"});
    // A width of 0, as for "Version", means that the column keeps the width it already has.
    const int widths[7] = {40, 96, 0, 128, 40, 40, 66};
    // Every heading whole, the given widths at least.
    const QFontMetrics fm(mstgrd_cnp->horizontalHeader()->font());
    int total = 0;
    for (int c = 0; c < 7; ++c) {
        // The 16 extra pixels leave room around the heading. A heading 50 pixels wide asks for 66,
        // which wins over a given width of 40 but not over 96.
        const int text = fm.horizontalAdvance(mstgrd_cnp->horizontalHeaderItem(c)->text()) + 16;
        const int given = widths[c] ? widths[c] : mstgrd_cnp->columnWidth(c);
        mstgrd_cnp->setColumnWidth(c, std::max(given, text));
        total += mstgrd_cnp->columnWidth(c);
    }
    // Room for all the columns, the frame on both sides and 20 pixels to spare, so the page's
    // layout can't squeeze the grid below its headings.
    mstgrd_cnp->setMinimumWidth(total + 2 * mstgrd_cnp->frameWidth() + 20);
}

void TMiscPage::show_misc_page(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // Records which page the station shows before any group is filled.
    set_visible_page(*s, kPageMiscStatus);
    fill_misc_analog_group(index);
    fill_general_group(index);
    const bool newer = s->newer_model;
    mstlbt_spt->setText(newer ? "Backup Voltage:" : "Calibrator Timeouts:");
    for (QLabel* l : {mstlbt_s1c, mstlb_s1c, mstlbt_s2c, mstlb_s2c})
        l->setVisible(newer);
    // Newer models show neither the device grid nor the power unit, so config block 5 isn't asked
    // for either.
    if (newer) {
        mstgrp_cnp->hide();
        mstgrp_smu->hide();
        return;
    }
    mstgrp_cnp->show();
    update_smu_visibility(index);
    // The context is loaded once and tested. Without one the groups below work from the copy
    // already held.
    if (lib610::TStationContext* ctx = s->context.load()) {
        std::array<uint8_t, 484> block{};
        // Only a result of 0 replaces the copy and sets bit 5. After any other result the earlier
        // copy and its bit stay as they were.
        if (lib610::get_config_block(ctx, 5, block.data()) == 0) {
            std::memcpy(s->config_copy[5].data(), block.data(), kConfigSizes[5]);
            s->config_present |= 1u << 5;
        }
    }
    fill_cnp_device_grid(index);
    fill_smu_group(index);
}

void TMiscPage::fill_misc_analog_group(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // Shading comes before the test for data, so an empty group is shaded too.
    shade_status_group(mstgrp_analog, *s);
    if (!(s->status_present & (1u << 3))) return clear_all(analog);
    const TAnalogTexts t = analog_texts(s->status_copy[3].data(), s->newer_model);
    // The order must match the captions given to add_rows in the constructor. Entry 8 is the value
    // whose caption depends on the model.
    const std::string* texts[11] = {&t.supply,
                                    &t.input,
                                    &t.temperature,
                                    &t.main_current,
                                    &t.main_power,
                                    &t.antenna,
                                    &t.sensor_a_temperature,
                                    &t.sensor_b_temperature,
                                    &t.special,
                                    &t.sensor_a_current,
                                    &t.sensor_b_current};
    for (size_t i = 0; i < 11; ++i)
        set_value(analog[i], qs(*texts[i]));
}

void TMiscPage::fill_general_group(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(mstgrp_general, *s);
    if (!(s->status_present & 1u)) return clear_all(general);
    int32_t offset;
    // The offset is the first four bytes of clock_processing. Copying them avoids reading an
    // int32_t through a pointer of another type.
    std::memcpy(&offset, s->clock_processing.data(), 4);
    const TProgramGlobals& g = globals();
    const TGeneralTexts t =
        general_texts(s->status_copy[0].data(), s->config_copy[1].data(), s->config_copy[0].data(),
                      offset, g.date_format + " " + g.time_format);
    const std::string* texts[8] = {&t.total_hours, &t.power_on, &t.last_boot,     &t.boots,
                                   &t.last_resync, &t.resyncs,  &t.status_inputs, &t.amb_control};
    for (size_t i = 0; i < 8; ++i)
        set_value(general[i], qs(*texts[i]));
    // Greys the "Status Inputs:" value or restores it. This is the only label of the group whose
    // enabled state changes.
    general[6]->setEnabled(t.status_inputs_enabled);
    // The seven inputs follow the eight captioned values, so input 0 goes to general[8] and input
    // 6 to general[14].
    for (size_t i = 0; i < 7; ++i)
        set_value(general[8 + i], qs(t.inputs[i]));
}

void TMiscPage::fill_cnp_device_grid(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(mstgrp_cnp, *s);
    if (!(s->config_present & (1u << 5))) {
        // One blank row stays under the headings when there is no device block.
        set_grid_rows(mstgrd_cnp, 1);
        for (int c = 0; c < 7; ++c)
            set_cell_text(mstgrd_cnp, 0, c, {});
        return;
    }
    const auto rows = cnp_device_rows(s->config_copy[5].data());
    if (rows.empty()) return;
    set_grid_rows(mstgrd_cnp, int(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < 7; ++c)
            set_cell_text(mstgrd_cnp, int(r), int(c), qs(rows[r][c]));
}

void TMiscPage::update_smu_visibility(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // The bit is tested first, so has_power_unit never looks at a copy that holds no block.
    mstgrp_smu->setVisible((s->config_present & (1u << 5)) &&
                           has_power_unit(s->config_copy[5].data()));
}

void TMiscPage::fill_smu_group(int index) {
    TStationRecord* s = station(index);
    // isHidden tells whether the group itself was hidden, not whether the page is on screen.
    // update_smu_visibility must therefore run first, as it does in show_misc_page.
    if (!s || mstgrp_smu->isHidden()) return;
    shade_status_group(mstgrp_smu, *s);
    if (!(s->status_present & (1u << 2))) return clear_all(smu);
    const TSmuTexts t = smu_texts(s->status_copy[2].data());
    // Entries 10 and 11 are the two "Loads Off:" lines, the second being the label without a
    // caption.
    const std::string* texts[12] = {&t.phase,           &t.battery_temperature, &t.capacity,
                                    &t.discharge,       &t.battery_voltage,     &t.input_voltage,
                                    &t.battery_current, &t.battery_power,       &t.absorption,
                                    &t.float_point,     &t.loads_off1,          &t.loads_off2};
    for (size_t i = 0; i < 12; ++i)
        set_value(smu[i], qs(*texts[i]));
}
