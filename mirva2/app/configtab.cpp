/*
 * Builds the configuration page and moves data between one station's record and its controls.
 * Showing a page or receiving a new data port record turns the record into a form, which show_form
 * spreads over the controls. Applying goes the other way: form_from_controls reads the controls
 * back into a form and apply_config_page gets it with the current time. The buttons act on
 * station_, which is set whenever a station is shown, so a fill has to come before they can do
 * anything. Scroll bars, their captions and their value labels share one index, which also serves
 * as the tag for scroll_range and scroll_label.
 */
#include "mirva2/app/configtab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "lib610/libclient.h"
#include "mirva2/app/statuspage.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/configpage.h"
#include "mirva2/core/mirglob.h"
#include "platform/clock.h"
#include "platform/msgbox.h"

namespace {

// The lookup can yield null for an index without a record, so the public methods that take an
// index test the result before they touch any control.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

// The order is shared with kInfoCaptions and with show_config_page, which fills entries 0 to 6
// from status cells and entries 7 to 14 from plain texts. Moving a name means moving its caption
// and its value too.
const char* const kInfoNames[15] = {"infolb_serial", "infolb_amb",  "infolb_seis1", "infolb_seis2",
                                    "infolb_vap1",   "infolb_vap2", "infolb_ptag",  "infolb_sys",
                                    "infolb_sp",     "infolb_calt", "infolb_calv",  "infolb_auxt",
                                    "infolb_auxv",   "infolb_clk",  "infolb_pldv"};
const char* const kInfoCaptions[15] = {"V610 Serial Number:",
                                       "AMB Serial Number:",
                                       "Sensor A Serial Number:",
                                       "Sensor B Serial Number:",
                                       "VAPCHP1 Serial Number:",
                                       "VAPCHP2 Serial Number:",
                                       "NRV Property Tag:",
                                       "System Software Version:",
                                       "Slave Processor Version:",
                                       "Calibrator Type:",
                                       "Calibrator Version:",
                                       "Auxiliary Board Type:",
                                       "Auxiliary Board Version:",
                                       "Clock Type:",
                                       "PLD Version:"};
// An entry's position is the tag used for its bar throughout the page, so kScrMtu must index the
// MTU entry here and in kScrollCaptions.
const char* const kScrollNames[9] = {"cfgscr_rsmin", "cfgscr_rsmax", "cfgscr_gpto",
                                     "cfgscr_gpsz",  "cfgscr_win",   "cfgscr_mtu",
                                     "cfgscr_ato",   "cfgscr_acnt",  "cfgscr_full"};
const char* const kScrollCaptions[9] = {"Minimum Timeout", "Maximum Timeout", "Group Timeout",
                                        "Group Size",      "Window Size",     "MTU",
                                        "ACK Timeout",     "ACK Grouping",    "Full Alert"};

// The label takes the cell's text and the colour of its state.
void show_cell(const TStatusCell& cell, QLabel* label) {
    // States 0, 1 and 2 pick black, gray and red. Anything above 2 falls back to black instead of
    // reading past the array, so state 3 uses entry 0.
    static const char* const colours[3] = {"color: black;", "color: gray;", "color: red;"};
    set_value(label, qs(cell.text));
    label->setStyleSheet(colours[cell.state > 2 ? 0 : cell.state]);
}

// A grid whose columns are at least the given widths and wide enough for
// their headings' whole text.
QTableWidget* module_grid(const char* name, const char* heading) {
    // The grid starts with one row and two columns. init_module_grids sets the real row count once
    // it has counted the modules.
    auto* g = named(new QTableWidget(1, 2), name);
    g->setHorizontalHeaderLabels({heading, "Version"});
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    const int widths[2] = {90, 57};
    const QFontMetrics fm(g->horizontalHeader()->font());
    for (int c = 0; c < 2; ++c) {
        // The heading's measured width gets 16 pixels of margin. A heading of 80 pixels needs 96
        // and widens the first column beyond 90, while one of 50 needs 66 and leaves it at 90.
        const int text = fm.horizontalAdvance(g->horizontalHeaderItem(c)->text()) + 16;
        g->setColumnWidth(c, std::max(widths[c], text));
    }
    // The minimum covers both columns, the frame on either side and 20 spare pixels. Columns of 96
    // and 57 with a 1 pixel frame give 96 + 57 + 2 + 20 = 175.
    g->setMinimumWidth(g->columnWidth(0) + g->columnWidth(1) + 2 * g->frameWidth() + 20);
    return g;
}

// The row must already exist in the grid's row count, which is why init_module_grids calls
// setRowCount before it fills anything.
void set_row(QTableWidget* g, int row, const QString& name, const QString& version) {
    set_cell_text(g, row, 0, name);
    set_cell_text(g, row, 1, version);
}

} // namespace

// Creates the controls, lays them out and connects them last. No station is chosen yet, so
// station_ stays at -1 and the fields have no record values until a fill.
TConfigPage::TConfigPage(QWidget* parent) : QWidget(parent) {
    setObjectName("cfgpage");
    // The doubled ampersand shows as a single one, since Qt takes a lone ampersand in a title as a
    // shortcut marker.
    cfggrp_hard = named(new QGroupBox("Hardware && Software"), "cfggrp_hard");
    auto* hard = new QGridLayout(cfggrp_hard);
    for (int i = 0; i < 15; ++i) {
        info[size_t(i)] = named(new QLabel, kInfoNames[i]);
        info[size_t(i)]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Plain text keeps Qt from reading a value that happens to contain markup as rich text.
        info[size_t(i)]->setTextFormat(Qt::PlainText);
        auto* caption = new QLabel(kInfoCaptions[i]);
        caption->setBuddy(info[size_t(i)]);
        hard->addWidget(caption, i, 0);
        hard->addWidget(info[size_t(i)], i, 1);
    }

    cfggrp_port = named(new QGroupBox("Data Port Configuration"), "cfggrp_port");
    auto check = [](const char* text, const char* name) {
        return named(new QCheckBox(text), name);
    };
    cfgcb_flood = check("Link Flooding", "cfgcb_flood");
    cfgcb_keep = check("Keep Oldest Data", "cfgcb_keep");
    cfgcb_stopout = check("Stop Data Output", "cfgcb_stopout");
    cfgcb_stopgen = check("Stop Data Generation", "cfgcb_stopgen");
    cfgcb_piggy = check("Piggyback Status", "cfgcb_piggy");
    cfgcb_fault = check("Flush Fault Alert", "cfgcb_fault");
    cfgcb_hotswap = check("Hotswap Enable", "cfgcb_hotswap");
    cfgcb_eeprom = check("Save to EEPROM", "cfgcb_eeprom");
    cfgcb_flush = check("Flush Data older than:", "cfgcb_flush");
    cfgcb_base96 = check("Send Base-96", "cfgcb_base96");
    cfgcb_gps = check("GPS Power", "cfgcb_gps");
    cfgcb_phase = check("Digitizer Phase", "cfgcb_phase");
    cfgcb_smu = check("SMU Charging Phase", "cfgcb_smu");
    cfgcb_cal = check("Calibration", "cfgcb_cal");
    cfgcb_change = check("Config. Change", "cfgcb_change");
    cfged_flush = named(new QLineEdit, "cfged_flush");
    cfged_bps = named(new QLineEdit, "cfged_bps");
    cfglb_share = named(new QLabel, "cfglb_share");
    cfgbt_apply = named(new QPushButton("Apply"), "cfgbt_apply");
    cfgbt_revert = named(new QPushButton("Revert"), "cfgbt_revert");

    auto* port = new QGridLayout(cfggrp_port);
    int row = 0;
    // Nine boxes go in rows of three in this order, so index 7, the EEPROM box, lands in row 2,
    // column 1. The flush box and the five blocking boxes are placed separately below.
    const std::array<QCheckBox*, 9> options = {cfgcb_flood,   cfgcb_keep,   cfgcb_stopout,
                                               cfgcb_stopgen, cfgcb_piggy,  cfgcb_fault,
                                               cfgcb_hotswap, cfgcb_eeprom, cfgcb_base96};
    for (size_t i = 0; i < options.size(); ++i)
        port->addWidget(options[i], int(i / 3), int(i % 3));
    // The options took rows 0 to 2. From here row advances with each block: flush at 3, blocking
    // at 4, the nine bars at 5 to 13, the share line at 14 and the buttons at 15.
    row = 3;
    auto* flush_row = new QHBoxLayout;
    flush_row->addWidget(cfgcb_flush);
    flush_row->addWidget(cfged_flush);
    flush_row->addWidget(new QLabel("Minutes"));
    port->addLayout(flush_row, row++, 0, 1, 3);
    auto* blocking = new QGroupBox("Blocking");
    auto* bl = new QHBoxLayout(blocking);
    for (QCheckBox* c : {cfgcb_gps, cfgcb_phase, cfgcb_smu, cfgcb_cal, cfgcb_change})
        bl->addWidget(c);
    port->addWidget(blocking, row++, 0, 1, 3);
    for (int t = 0; t < 9; ++t) {
        auto* bar = named(new QScrollBar(Qt::Horizontal), kScrollNames[t]);
        bar->setMinimumWidth(160);
        // Bars start with the range for Base-96 off. Only the MTU minimum is changed later, by
        // show_form and set_base96_mtu_limit.
        const TScrollRange r = scroll_range(t, false);
        bar->setRange(r.minimum, r.maximum);
        scroll[size_t(t)] = bar;
        scroll_value[size_t(t)] =
            named(new QLabel, (std::string(kScrollNames[t]) + "_value").c_str());
        auto* caption = new QLabel(kScrollCaptions[t]);
        // This caption alone is kept, because show_config_page hides it together with the MTU bar
        // and value.
        if (t == kScrMtu) cfglb_mtu_caption = caption;
        port->addWidget(caption, row, 0);
        port->addWidget(bar, row, 1);
        port->addWidget(scroll_value[size_t(t)], row++, 2);
        // Connected after setRange and after the value label is stored, so a value change during
        // setup cannot reach show_scroll_value while its label pointer is still null.
        connect(bar, &QScrollBar::valueChanged, this, [this, t] { show_scroll_value(t); });
    }
    auto* share_row = new QHBoxLayout;
    share_row->addWidget(new QLabel("This Port:"));
    share_row->addWidget(cfglb_share);
    share_row->addWidget(new QLabel("%"));
    share_row->addStretch(1);
    share_row->addWidget(new QLabel("Ethernet Max. Bps"));
    share_row->addWidget(cfged_bps);
    port->addLayout(share_row, row++, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cfgbt_apply);
    buttons->addWidget(cfgbt_revert);
    port->addLayout(buttons, row++, 0, 1, 3);

    cfggrd_pmod = module_grid("cfggrd_pmod", "Mirva2 Module");
    cfggrd_mod = module_grid("cfggrd_mod", "Lib610 Module");

    auto* left = new QVBoxLayout;
    left->addWidget(cfggrp_hard);
    left->addStretch(1);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(left);
    lay->addWidget(cfggrp_port);
    lay->addWidget(cfggrd_pmod);
    lay->addWidget(cfggrd_mod);

    // The toggled signal also fires when code changes the box, which is why show_form blocks
    // signals while it sets it.
    connect(cfgcb_base96, &QCheckBox::toggled, this, [this] { set_base96_mtu_limit(); });
    // Both buttons share one method: tag 0 applies the controls and tag 1 puts the record's values
    // back. station_ is read at the click, not when the connection is made.
    connect(cfgbt_apply, &QPushButton::clicked, this, [this] { apply_logical_port(station_, 0); });
    connect(cfgbt_revert, &QPushButton::clicked, this, [this] { apply_logical_port(station_, 1); });
}

// A call with full false refreshes only the state display and the hardware group's shading. With
// full true the hardware texts, the MTU visibility and the whole data port group are redone, which
// replaces edits not yet applied.
void TConfigPage::show_config_page(int index, bool full) {
    TStationRecord* s = station(index);
    if (!s) return;
    station_ = index;
    show_config_page_state(*s, full);
    // Shading is done before the early return so that partial refreshes keep it current. The
    // result is also needed by hardware_texts below.
    const bool grey = shade_status_group(cfggrp_hard, *s) == TGroupShade::grey;
    if (!full) return;
    const THardwareTexts t =
        hardware_texts(s->config_copy[1].data(), s->status_copy[0].data(), grey);
    // These follow the first seven entries of kInfoNames and carry a state, so show_cell gives
    // them a colour. The remaining eight are text only.
    const TStatusCell* cells[7] = {&t.serial, &t.amb,  &t.seis1, &t.seis2,
                                   &t.vap1,   &t.vap2, &t.ptag};
    for (size_t i = 0; i < 7; ++i)
        show_cell(*cells[i], info[i]);
    const std::string* texts[8] = {&t.sys,  &t.sp,   &t.calt, &t.calv,
                                   &t.auxt, &t.auxv, &t.clk,  &t.pldv};
    // The offset skips the seven cells: i = 0 fills info[7], the system software version, and i =
    // 7 fills info[14], the PLD version.
    for (size_t i = 0; i < 8; ++i)
        set_value(info[7 + i], qs(*texts[i]));
    // Newer models get no MTU setting, so bar, value and caption disappear together. The bar still
    // holds a position, which form_from_controls reads as usual.
    const bool mtu = !s->newer_model;
    scroll[kScrMtu]->setVisible(mtu);
    scroll_value[kScrMtu]->setVisible(mtu);
    cfglb_mtu_caption->setVisible(mtu);
    fill_logical_port_group(index);
}

// Puts a form into the controls, with limits set before positions. It serves both the first
// display and a revert, so it has to overwrite whatever the user left in the fields.
void TConfigPage::show_form(const TLogicalPortForm& f) {
    cfgbt_apply->setVisible(f.apply_visible);
    const std::pair<QCheckBox*, bool> boxes[] = {
        {cfgcb_flood, f.link_flooding},   {cfgcb_keep, f.keep_oldest},
        {cfgcb_stopout, f.stop_output},   {cfgcb_stopgen, f.stop_generation},
        {cfgcb_piggy, f.piggyback},       {cfgcb_fault, f.flush_fault},
        {cfgcb_hotswap, f.hotswap},       {cfgcb_eeprom, f.save_eeprom},
        {cfgcb_flush, f.flush_older},     {cfgcb_gps, f.gps_power},
        {cfgcb_phase, f.digitizer_phase}, {cfgcb_smu, f.smu_charging},
        {cfgcb_cal, f.calibration},       {cfgcb_change, f.config_change}};
    // None of the boxes in this list has a handler on this page, so they can be set in any order
    // without blocking signals.
    for (const auto& [box, on] : boxes)
        box->setChecked(on);
    cfgcb_eeprom->setEnabled(true);
    cfged_flush->setText(qs(f.flush_minutes));
    cfged_bps->setText(qs(f.max_bps));
    cfgcb_base96->setVisible(f.base96_visible);
    {
        // Without the blocker, a change here would run set_base96_mtu_limit while the bar still
        // holds the previous form's position. The limit is set explicitly just below instead.
        const QSignalBlocker block(cfgcb_base96);
        cfgcb_base96->setChecked(f.base96);
    }
    // The new minimum must be in place before the position is set, because a scroll bar clamps
    // setValue to its current range.
    scroll[kScrMtu]->setMinimum(scroll_range(kScrMtu, f.base96).minimum);
    set_value(cfglb_share, QString::number(f.share_percent));
    for (int t = 0; t < 9; ++t) {
        scroll[size_t(t)]->setValue(f.position[size_t(t)]);
        // A bar emits valueChanged only when its value differs. If it already stands at the form's
        // position, for example after the labels were blanked, this call is what brings the text
        // back.
        show_scroll_value(t);
    }
}

// Refills only the data port group, discarding unapplied edits. It also makes index the station
// that Apply and Revert act on.
void TConfigPage::fill_logical_port_group(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    station_ = index;
    shade_status_group(cfggrp_port, *s);
    // Bit 2 of config_present, the mask value 4, marks the data port record as received. A value
    // of 3 leaves the group blank and a value of 4 or 7 fills it.
    if (!(s->config_present & (1u << 2))) {
        // No record yet: blank fields.
        for (QLineEdit* e : {cfged_flush, cfged_bps})
            e->clear();
        for (QLabel* l : scroll_value)
            set_value(l, {});
        set_value(cfglb_share, {});
        // With no record there is nothing to base a change on, so Apply stays hidden until
        // show_form sets its visibility from a form.
        cfgbt_apply->setVisible(false);
        return;
    }
    show_form(config_page_form(*s));
}

void TConfigPage::logical_port_arrived(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // The revert comes before the fill, since fill_logical_port_group builds its form from the
    // record. Enabling Apply ends the lock that a successful send put on it.
    revert_logical_port(*s);
    cfgbt_apply->setEnabled(true);
    fill_logical_port_group(index);
}

// The record's own form is the starting point, so fields without an editable control, such as
// share_percent and the visibility flags, keep their values. The station must exist, which
// apply_logical_port checks first, and the controls must be showing that station.
TLogicalPortForm TConfigPage::form_from_controls(int index) const {
    TLogicalPortForm f = config_page_form(*station(index));
    f.link_flooding = cfgcb_flood->isChecked();
    f.keep_oldest = cfgcb_keep->isChecked();
    f.stop_output = cfgcb_stopout->isChecked();
    f.stop_generation = cfgcb_stopgen->isChecked();
    f.piggyback = cfgcb_piggy->isChecked();
    f.flush_fault = cfgcb_fault->isChecked();
    f.hotswap = cfgcb_hotswap->isChecked();
    f.save_eeprom = cfgcb_eeprom->isChecked();
    f.flush_older = cfgcb_flush->isChecked();
    f.base96 = cfgcb_base96->isChecked();
    f.gps_power = cfgcb_gps->isChecked();
    f.digitizer_phase = cfgcb_phase->isChecked();
    f.smu_charging = cfgcb_smu->isChecked();
    f.calibration = cfgcb_cal->isChecked();
    f.config_change = cfgcb_change->isChecked();
    for (size_t t = 0; t < 9; ++t)
        f.position[t] = scroll[t]->value();
    f.flush_minutes = ss(cfged_flush->text());
    f.max_bps = ss(cfged_bps->text());
    return f;
}

// Tag 1 reverts the record and redraws the group. Other tags send the controls' contents, and an
// unknown station is ignored.
void TConfigPage::apply_logical_port(int index, int tag) {
    TStationRecord* s = station(index);
    if (!s) return;
    if (tag == 1) {
        revert_logical_port(*s);
        fill_logical_port_group(index);
        return;
    }
    // The clock's fraction is dropped to get whole seconds since 2000, so 100.9 becomes 100.
    const auto now = uint32_t(std::floor(platform::clock().seconds_since_2000()));
    const TApplyOutcome outcome = apply_config_page(*s, form_from_controls(index), now);
    // On any other outcome the user is told why, and both the edits and the Apply button are left
    // as they are so that the values can be corrected and applied again.
    if (outcome != TApplyOutcome::sent) {
        platform::message_box(apply_outcome_text(outcome), platform::MsgKind::error);
        return;
    }
    // Apply stays disabled after a send until logical_port_arrived brings a new record, so one
    // change is not sent twice.
    cfgbt_apply->setEnabled(false);
}

// The text is derived from the bar's present value, so the bar has to be moved before this is
// called.
void TConfigPage::show_scroll_value(int tag) {
    set_value(scroll_value[size_t(tag)], qs(scroll_label(tag, scroll[size_t(tag)]->value())));
}

void TConfigPage::set_base96_mtu_limit() {
    // The scroll bar raises a position below its new minimum itself.
    scroll[kScrMtu]->setMinimum(scroll_range(kScrMtu, cfgcb_base96->isChecked()).minimum);
    show_scroll_value(kScrMtu);
}

// The first grid lists the program and its own modules, the second those of the library. Rows are
// counted first because the tables carry no length.
void TConfigPage::init_module_grids() {
    int modules = 0;
    // An entry with an empty name ends the table and is not counted itself.
    while (kModuleVersions[modules].name[0])
        ++modules;
    // Row 0 belongs to the program, so module i goes to row 1 + i and three modules need four
    // rows.
    cfggrd_pmod->setRowCount(1 + modules);
    // Only the part before the first space is shown; a text such as "1.5 beta" would give "1.5".
    set_row(cfggrd_pmod, 0, "Mirva 2", qs(get_version_text()).section(' ', 0, 0));
    for (int i = 0; i < modules; ++i)
        set_row(cfggrd_pmod, 1 + i, kModuleVersions[i].name,
                QString::number(kModuleVersions[i].version));
    const lib610::TModuleEntry* lib = lib610::get_module_table();
    int n = 0;
    // The library's table may be null, and it may end with either a null or an empty name. All
    // three give a clean stop, with n at 0 for a null table.
    while (lib && lib[n].name && lib[n].name[0])
        ++n;
    // At least one row is kept, so an empty library table appears as a grid with a blank row.
    cfggrd_mod->setRowCount(std::max(n, 1));
    for (int i = 0; i < n; ++i)
        set_row(cfggrd_mod, i, lib[i].name, QString::number(lib[i].version));
}
