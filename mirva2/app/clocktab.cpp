/*
 * Builds the clock page and fills its groups from a station record found by index. show_clock_page
 * refreshes the whole page, while the fill methods each refresh one group and can be called alone.
 * Each group tests a presence bit in the record before showing the matching block, and blanks its
 * values when the bit is clear. The formatting is done by the core functions; this code places
 * their texts by position, so the label and text arrays must keep the same order. station_
 * remembers the station last shown, which the coordinate buttons need when clicked.
 */
#include "mirva2/app/clocktab.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include "mirva2/app/statuspage.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/clockpage.h"
#include "mirva2/core/mirglob.h"

namespace {

// The result can be null, so callers test it before touching the record.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

QLabel* value_label(const char* name) {
    auto* l = named(new QLabel, name);
    // Plain text stops Qt from guessing at rich text, so characters such as "<" in a value appear
    // as they are.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Caption and value rows of a group.
void add_rows(QGroupBox* group, std::initializer_list<std::pair<QLabel*, QLabel*>> rows) {
    auto* lay = new QGridLayout(group);
    int r = 0;
    for (const auto& [caption, value] : rows) {
        caption->setBuddy(value);
        lay->addWidget(caption, r, 0);
        // The row advances only after both cells are placed, so caption and value share it: eleven
        // pairs take rows 0 to 10.
        lay->addWidget(value, r++, 1);
    }
}

} // namespace

void paint_sky_map(QPainter& p, const TSkyMapLook& look) {
    p.save();
    p.setClipRect(0, 0, TSkyMapBox::kSide, TSkyMapBox::kSide);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(look.stale ? QColor(128, 128, 128) : QColor(Qt::black));
    // A QRect built from two points includes both corners, so this disc's rectangle is 176 pixels
    // wide and leaves a small margin inside the 180-pixel box.
    p.drawEllipse(QRect(QPoint(0, 0), QPoint(175, 175)));
    p.setBrush(Qt::white);
    // x and y are the centre of a spot. With x 50 and radius 3 the corners lie at 47 and 53, a
    // rectangle 7 pixels wide. Spots near the rim are cut by the clip set above.
    for (const TSkySpot& d : look.spots)
        p.drawEllipse(
            QRect(QPoint(d.x - d.radius, d.y - d.radius), QPoint(d.x + d.radius, d.y + d.radius)));
    p.restore();
}

TSkyMapBox::TSkyMapBox(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSide, kSide);
}

void TSkyMapBox::set_look(TSkyMapLook look) {
    if (look == look_) return;
    look_ = std::move(look);
    update();
}

void TSkyMapBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint_sky_map(p, look_);
}

TClockPage::TClockPage(QWidget* parent) : QWidget(parent) {
    setObjectName("clockpage");
    clockgrp_id = named(new QGroupBox("GPS Identification"), "clockgrp_id");
    auto* id = new QVBoxLayout(clockgrp_id);
    for (size_t i = 0; i < 9; ++i) {
        // Object names count from 1 while the array counts from 0: clocklb[0] is named
        // "clocklb_1".
        clocklb[i] = value_label(("clocklb_" + std::to_string(i + 1)).c_str());
        id->addWidget(clocklb[i]);
    }

    clockgrp_gps = named(new QGroupBox("GPS"), "clockgrp_gps");
    gpslb_time = value_label("gpslb_time");
    gpslb_date = value_label("gpslb_date");
    gpslb_fix = value_label("gpslb_fix");
    gpslb_height = value_label("gpslb_height");
    gpslb_lat = value_label("gpslb_lat");
    gpslb_lon = value_label("gpslb_lon");
    // This caption is kept as a member, unlike the others, because fill_gps_group changes its
    // text.
    gpslb_power_caption = new QLabel("Run Time:");
    gpslb_power = value_label("gpslb_power");
    gpslb_used = value_label("gpslb_used");
    gpslb_inview = value_label("gpslb_inview");
    gpslb_checksum = value_label("gpslb_checksum");
    gpslb_mark = value_label("gpslb_mark");
    add_rows(clockgrp_gps, {{new QLabel("GPS Time:"), gpslb_time},
                            {new QLabel("GPS Date:"), gpslb_date},
                            {new QLabel("Fix Type:"), gpslb_fix},
                            {new QLabel("Height:"), gpslb_height},
                            {new QLabel("Latitude:"), gpslb_lat},
                            {new QLabel("Longitude:"), gpslb_lon},
                            {gpslb_power_caption, gpslb_power},
                            {new QLabel("Sat. Used:"), gpslb_used},
                            {new QLabel("In View:"), gpslb_inview},
                            {new QLabel("Checksum:"), gpslb_checksum},
                            {new QLabel("Last Mark:"), gpslb_mark}});
    auto* formats = new QHBoxLayout;
    const char* const captions[3] = {"Raw", "Decimal", "Deg. Min. Sec."};
    const char* const names[3] = {"clockrb_raw", "clockrb_decimal", "clockrb_dms"};
    for (int t = 0; t < 3; ++t) {
        clockrb_format[size_t(t)] = named(new QRadioButton(captions[t]), names[t]);
        formats->addWidget(clockrb_format[size_t(t)]);
        // The tag t is copied into the handler, but station_ is read at the click, so the choice
        // goes to the station then on show. The signal is clicked, which setChecked doesn't emit,
        // so ticking a button from code never writes to a record.
        connect(clockrb_format[size_t(t)], &QRadioButton::clicked, this,
                [this, t] { set_coordinate_format(station_, t); });
    }
    // The cast relies on add_rows having given the group a QGridLayout. Row 11 is the first free
    // one after the eleven pairs, so another pair above means moving this row down.
    static_cast<QGridLayout*>(clockgrp_gps->layout())->addLayout(formats, 11, 0, 1, 2);

    clockgrp_pll = named(new QGroupBox("PLL"), "clockgrp_pll");
    plllb_state = value_label("plllb_state");
    plllb_initial = value_label("plllb_initial");
    plllb_error = value_label("plllb_error");
    plllb_rms = value_label("plllb_rms");
    plllb_best = value_label("plllb_best");
    plllb_since = value_label("plllb_since");
    plllb_control = value_label("plllb_control");
    add_rows(clockgrp_pll, {{new QLabel("State:"), plllb_state},
                            {new QLabel("Initial VCO:"), plllb_initial},
                            {new QLabel("Time Error:"), plllb_error},
                            {new QLabel("RMS VCO:"), plllb_rms},
                            {new QLabel("Best VCO:"), plllb_best},
                            {new QLabel("Since Track or Lock:"), plllb_since},
                            {new QLabel("VCO Control:"), plllb_control}});

    clockgrp_sat = named(new QGroupBox("GPS Satellites"), "clockgrp_sat");
    clockgrd_sat = named(new QTableWidget(2, 4), "clockgrd_sat");
    clockgrd_sat->verticalHeader()->hide();
    clockgrd_sat->setEditTriggers(QAbstractItemView::NoEditTriggers);
    clockgrd_sat->setSelectionMode(QAbstractItemView::NoSelection);
    clockgrd_sat->setRowCount(1);
    clockpb_sky = named(new TSkyMapBox, "clockpb_sky");
    auto* sat = new QHBoxLayout(clockgrp_sat);
    sat->addWidget(clockgrd_sat);
    sat->addWidget(clockpb_sky, 0, Qt::AlignTop);

    auto* left = new QVBoxLayout;
    left->addWidget(clockgrp_gps);
    left->addWidget(clockgrp_pll);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(clockgrp_id);
    right->addWidget(clockgrp_sat, 1);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(left);
    lay->addLayout(right);
    init_satellite_grid();
}

void TClockPage::init_satellite_grid() {
    // The labels come first because setting them creates the header items whose text is measured
    // below.
    clockgrd_sat->setHorizontalHeaderLabels({"Number", "Elevation", "Azimuth", "SNR"});
    // Every heading whole.
    const QFontMetrics fm(clockgrd_sat->horizontalHeader()->font());
    int total = 0;
    for (int c = 0; c < 4; ++c) {
        const int w = fm.horizontalAdvance(clockgrd_sat->horizontalHeaderItem(c)->text()) + 16;
        // Text width plus 16 pixels, but at least 36: a heading of 50 pixels gives 66, one of 15
        // gives 36. The sum then reads the width back from the table, which counts what the header
        // really applied.
        clockgrd_sat->setColumnWidth(c, std::max(36, w));
        total += clockgrd_sat->columnWidth(c);
    }
    clockgrd_sat->setMinimumWidth(total + 2 * clockgrd_sat->frameWidth() + 20);
}

void TClockPage::show_clock_page(int index) {
    TStationRecord* s = station(index);
    // An index without a record leaves the page and station_ as they were.
    if (!s) return;
    station_ = index;
    // Runs before the groups are shaded and filled, since they read the same record.
    show_clock_page_state(*s);
    shade_status_group(clockgrp_id, *s);
    // Bit 3 of config_present goes with config_copy[3]. The texts are made either way, but shown
    // only when the bit is set, so stale or empty contents don't appear.
    const bool present = s->config_present & (1u << 3);
    const auto texts = gps_id_texts(s->config_copy[3].data());
    for (size_t i = 0; i < 9; ++i)
        set_value(clocklb[i], present ? qs(texts[i]) : QString());
    fill_gps_group(index);
    fill_satellite_grid(index);
    fill_pll_group(index);
}

void TClockPage::fill_gps_group(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // Set here too, because this method can be called without show_clock_page and the format
    // buttons act on station_.
    station_ = index;
    shade_status_group(clockgrp_gps, *s);
    // A stored format of 3 or more is shown as 0, which also keeps the array index below in range.
    // The record itself isn't corrected.
    const int format = s->coordinate_format < 3 ? s->coordinate_format : 0;
    {
        // Keeps this button silent while it is ticked to match the record; the block ends with the
        // braces.
        const QSignalBlocker block(clockrb_format[size_t(format)]);
        clockrb_format[size_t(format)]->setChecked(true);
    }
    // The order must match the texts array below, as the two are paired by index.
    QLabel* const values[11] = {gpslb_time,   gpslb_date,     gpslb_fix,   gpslb_height,
                                gpslb_lat,    gpslb_lon,      gpslb_power, gpslb_used,
                                gpslb_inview, gpslb_checksum, gpslb_mark};
    if (!(s->status_present & (1u << 1))) {
        for (QLabel* l : values)
            set_value(l, {});
        // The caption goes back to its starting text, since an earlier fill may have replaced it
        // with the one from gps_texts.
        gpslb_power_caption->setText("Run Time:");
        return;
    }
    const TProgramGlobals& g = globals();
    // The last argument joins the date and time formats with a space, giving one format for a
    // combined date and time.
    const TGpsTexts t = gps_texts(s->status_copy[1].data(), format, g.date_format,
                                  g.date_format + " " + g.time_format);
    const std::string* texts[11] = {&t.time,     &t.date,      &t.fix,      &t.height,
                                    &t.latitude, &t.longitude, &t.power,    &t.used,
                                    &t.in_view,  &t.checksum,  &t.last_mark};
    for (size_t i = 0; i < 11; ++i)
        set_value(values[i], qs(*texts[i]));
    gpslb_power_caption->setText(qs(t.power_caption));
}

void TClockPage::fill_satellite_grid(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(clockgrp_sat, *s);
    std::vector<std::array<std::string, 4>> rows;
    if (s->status_present & (1u << 6)) rows = satellite_rows(s->status_copy[6].data());
    // A clear presence bit and a block without satellites end alike: one blank row, so the grid
    // never shrinks to its headings or keeps old satellites.
    if (rows.empty()) {
        set_grid_rows(clockgrd_sat, 1);
        for (int c = 0; c < 4; ++c)
            set_cell_text(clockgrd_sat, 0, c, {});
    } else {
        set_grid_rows(clockgrd_sat, int(rows.size()));
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < 4; ++c)
                set_cell_text(clockgrd_sat, int(r), int(c), qs(rows[r][c]));
    }
    // Done in both cases, so the map follows the record even when the grid is blank.
    clockpb_sky->set_look(sky_map_look(*s));
}

void TClockPage::fill_pll_group(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(clockgrp_pll, *s);
    QLabel* const values[7] = {plllb_state, plllb_initial, plllb_error,  plllb_rms,
                               plllb_best,  plllb_since,   plllb_control};
    // Bit 5 goes with status_copy[5]. When it is clear the seven values are blanked and the block
    // isn't read.
    if (!(s->status_present & (1u << 5))) {
        for (QLabel* l : values)
            set_value(l, {});
        return;
    }
    const TPllTexts t = pll_texts(s->status_copy[5].data());
    const std::string* texts[7] = {&t.state,    &t.initial_vco, &t.time_error, &t.rms_vco,
                                   &t.best_vco, &t.since,       &t.vco_control};
    for (size_t i = 0; i < 7; ++i)
        set_value(values[i], qs(*texts[i]));
}

void TClockPage::set_coordinate_format(int index, int tag) {
    TStationRecord* s = station(index);
    // The tag is compared with the stored value, not the one shown: a record holding 7 displays as
    // format 0, yet clicking that button still stores 0.
    if (!s || s->coordinate_format == tag) return;
    s->coordinate_format = uint16_t(tag);
    // Only the GPS group depends on the format, so the rest of the page isn't refilled. The record
    // must be updated first, as the fill reads the format from it.
    fill_gps_group(index);
}
