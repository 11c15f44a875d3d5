/*
 * Builds the overview page and keeps it in step with the selected station's record. Values reach
 * the widgets along two paths: refresh_overview_status reads the raw status blocks for the clock
 * and buffer gauges, and refresh_overview_statistics shows the accumulated summary. The
 * calibration and phase marks are painted instead, from looks worked out at paint time and
 * remembered, so that a refresh asks for a repaint only when a look has changed. Bytes of the
 * status and config copies are taken out under station_lock, and formatting and widget calls
 * follow after it is released. init_overview_page must run before statistics can appear in the
 * grid, because it creates the cells.
 */
#include "mirva2/app/overview.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "lib610/libmsgs.h"
#include "mirva2/app/coolgauge.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/mainview.h"
#include "mirva2/core/mirglob.h"
#include "platform/clock.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Callers test the result for null before they use the record.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

// Copying lets the value sit at any offset in a block, aligned or not. The bytes are taken in the
// machine's own order, so 34 12 reads as 0x1234 on a little-endian one.
uint16_t u16_at(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Widgets are given a value only when it differs from the one they show: a
// label cleared or a style sheet set again, though unchanged, lays the page
// out anew and repaints it whole, on every tick of a running station.
void show_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void show_gauge(QProgressBar* bar, const QString& back, const QString& chunk, int percent,
                bool text) {
    // The whole sheet is rebuilt and compared as text, so the wording here must stay the same from
    // call to call for the comparison to spare a new layout.
    const QString sheet = "QProgressBar { background: " + back +
                          "; border: 1px solid gray; }"
                          "QProgressBar::chunk { background: " +
                          chunk + "; }";
    if (bar->styleSheet() != sheet) bar->setStyleSheet(sheet);
    // QProgressBar ignores a value outside its range and would keep the old one. Clamped, 130
    // shows as 100 and -5 as 0.
    bar->setValue(std::clamp(percent, 0, 100));
    bar->setTextVisible(text);
}

// A plain gauge shows one colour and its text, or nothing.
void set_plain_gauge(QProgressBar* bar, TColour colour, int percent, bool text) {
    // Back and bar get the same colour, so the length of the bar can't be seen. At 40 and at 90
    // percent the gauge differs only in its text.
    const QString c = colour_of(colour).name();
    show_gauge(bar, c, c, percent, text);
}

void show_palette(QWidget* w, const QPalette& p) {
    if (w->palette() != p) w->setPalette(p);
}

void set_cool_gauge(TCoolGauge* g, TColour colour, const std::string& text) {
    // With all three colours equal the gauge is one flat field, and its message lies in the colour
    // and the text.
    g->SetBackColor(colour_of(colour));
    g->SetForeColor1(colour_of(colour));
    g->SetForeColor2(colour_of(colour));
    g->SetText(qs(text));
}

TCoolGauge* cool_gauge(const char* name, int min, int max, bool solid) {
    auto* g = named(new TCoolGauge, name);
    g->SetMaxValue(max);
    g->SetMinValue(min);
    g->SetStyle(solid ? tCoolGaugeStyle::sSolid : tCoolGaugeStyle::sDithered);
    g->SetForeColor1(QColor(255, 0, 0));
    g->setFixedSize(60, 18);
    return g;
}

} // namespace

TOverviewPage::TOverviewPage(TMainView& view, QMenu* msg_menu, QWidget* parent)
    : QWidget(parent), view_(view) {
    // ---- Operational Status.
    auto* status = new QGroupBox("Operational Status");
    ovpb_1 = named(new TPaintBox, "ovpb_1");
    ovpb_1->setFixedSize(13, 13);
    // The handler is given no station. It asks the view for the selected one when it paints, so a
    // repaint follows a change of tab.
    ovpb_1->on_paint = [this](QWidget& w) { paint_cal_status(w); };
    ovpb_phase = named(new TPaintBox, "ovpb_phase");
    ovpb_phase->setFixedSize(37, 17);
    ovpb_phase->on_paint = [this](QWidget& w) { paint_phase(w); };
    ovlb_offset = named(new QLabel, "ovlb_offset");
    ovmtr_clock = named(new QProgressBar, "ovmtr_clock");
    ovmtr_buf = named(new QProgressBar, "ovmtr_buf");
    for (QProgressBar* b : {ovmtr_clock, ovmtr_buf}) {
        // The range makes a gauge's value a percentage, which show_gauge relies on when it clamps.
        b->setRange(0, 100);
        b->setFixedWidth(120);
        set_plain_gauge(b, TColour::btn_face, 0, false);
    }
    auto label = [](const char* name) { return named(new QLabel, name); };
    statlb_time = label("statlb_time");
    statlb_latency = label("statlb_latency");
    statlb_tc = named(new QLabel("Time Connected:"), "statlb_tc");
    statlb_timecon = label("statlb_timecon");
    statlb_dgaps = label("statlb_dgaps");
    statlb_statlat = label("statlb_statlat");
    lb_boottime = label("lb_boottime");
    // Without this the label would not paint its palette's Window colour, and the yellow of a
    // fresh boot time would not be seen.
    lb_boottime->setAutoFillBackground(true);
    lb_tag = label("lb_tag");
    lb_ser = label("lb_ser");
    ovlb_state = label("ovlb_state");
    ovlb_fix = label("ovlb_fix");
    ovlb_age = label("ovlb_age");
    ovlb_pll = label("ovlb_pll");
    statlb_ram = named(new QLabel("Reduced Packet Memory"), "statlb_ram");
    statlb_calerr = label("statlb_calerr");
    // Both warnings start hidden. refresh_overview_statistics shows them while the station runs
    // and their condition holds.
    for (QLabel* l : {statlb_ram, statlb_calerr}) {
        l->setStyleSheet("color: red;");
        l->hide();
    }
    lb_boom1 = cool_gauge("lb_boom1", -140, 140, true);
    lb_boom2 = cool_gauge("lb_boom2", -140, 140, true);
    lb_boom3 = cool_gauge("lb_boom3", -140, 140, true);
    lb_boom4 = cool_gauge("lb_boom4", -140, 140, true);
    lb_boom5 = cool_gauge("lb_boom5", -140, 140, true);
    lb_boom6 = cool_gauge("lb_boom6", -140, 140, true);
    ovgauge_temp = cool_gauge("ovgauge_temp", -40, 80, false);
    ovgauge_volt = cool_gauge("ovgauge_volt", 0, 20, true);
    ovgauge_cur = cool_gauge("ovgauge_cur", 0, 255, true);

    auto* sl = new QGridLayout(status);
    // The box keeps the size its contents ask for, so a value changing in
    // place goes no further than the box: the layouts above it, and the tab
    // widget that repaints whole at each new layout, are asked again only
    // when the box's size changes.
    sl->setSizeConstraint(QLayout::SetFixedSize);
    // The next free grid row, shared by the row helper and by the lines that add widgets by hand.
    int r = 0;
    auto row = [&](const char* caption, QWidget* a, QWidget* b = nullptr) {
        sl->addWidget(new QLabel(caption), r, 0);
        sl->addWidget(a, r, 1);
        if (b) sl->addWidget(b, r, 2);
        ++r;
    };
    auto* cal = new QWidget;
    auto* cl = new QHBoxLayout(cal);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->addWidget(ovpb_1);
    cl->addWidget(ovpb_phase);
    cl->addWidget(ovlb_offset, 1);
    row("CAL / Phase:", cal);
    row("Clock Quality:", ovmtr_clock);
    row("Packet Buffer:", ovmtr_buf, statlb_ram);
    row("Latest Data:", statlb_time);
    row("Data Latency:", statlb_latency);
    row("Status Latency:", statlb_statlat);
    // Added by hand because this caption changes between connected and disconnected, and the row
    // helper keeps no pointer to the captions it makes.
    sl->addWidget(statlb_tc, r, 0);
    sl->addWidget(statlb_timecon, r++, 1);
    row("Data Gaps:", statlb_dgaps);
    row("Boot Time:", lb_boottime);
    row("Tag:", lb_tag, lb_ser);
    row("GPS:", ovlb_state, ovlb_fix);
    row("GPS Age:", ovlb_age);
    row("PLL:", ovlb_pll);
    auto* booms = new QWidget;
    auto* bl = new QGridLayout(booms);
    bl->setContentsMargins(0, 0, 0, 0);
    // The order counts: gauges 0 to 2 form the upper line and 3 to 5 the lower, so gauge 4 lands
    // in row 1, column 1. The statistics use the same split by three for the connected flags.
    mass_gauges_ = {lb_boom1, lb_boom2, lb_boom3, lb_boom4, lb_boom5, lb_boom6};
    for (int i = 0; i < 6; ++i)
        bl->addWidget(mass_gauges_[size_t(i)], i / 3, i % 3);
    row("Mass Positions:", booms);
    auto* env = new QWidget;
    auto* el = new QHBoxLayout(env);
    el->setContentsMargins(0, 0, 0, 0);
    el->addWidget(ovgauge_temp);
    el->addWidget(ovgauge_volt);
    el->addWidget(ovgauge_cur);
    row("Temp / Volt / mA:", env);
    sl->addWidget(statlb_calerr, r++, 0, 1, 3);

    // ---- Updates, statistics, messages.
    auto* updates = new QGroupBox("Updates");
    auto* ul = new QHBoxLayout(updates);
    auto* group = new QButtonGroup(this);
    // This table and the one of member pointers run in parallel, so a new interval needs an entry
    // at the same place in both, and a case in show_overview_page.
    const std::pair<const char*, int> buttons[] = {{"statbt_2", 2},   {"statbt_5", 5},
                                                   {"statbt_10", 10}, {"statbt_20", 20},
                                                   {"statbt_50", 50}, {"statbt_100", 100}};
    QRadioButton** members[] = {&statbt_2,  &statbt_5,  &statbt_10,
                                &statbt_20, &statbt_50, &statbt_100};
    for (int i = 0; i < 6; ++i) {
        *members[i] =
            named(new QRadioButton(QString::number(buttons[i].second) + " s"), buttons[i].first);
        group->addButton(*members[i], buttons[i].second); // the button's tag: its seconds
        ul->addWidget(*members[i]);
    }
    // idClicked comes from a click and not from setChecked, so showing a station's interval
    // doesn't write it back to the record.
    connect(group, &QButtonGroup::idClicked, this,
            [this](int seconds) { set_status_interval(seconds); });

    auto* stats = new QGroupBox("Accumulated Statistics");
    ovgrd_acc = named(new QTableWidget(4, 14), "ovgrd_acc");
    ovgrd_acc->horizontalHeader()->hide();
    ovgrd_acc->verticalHeader()->hide();
    ovgrd_acc->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ovgrd_acc->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ovgrd_acc->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Four rows of 22 pixels and 4 for the frame make 92. The scroll bars are off, so this height
    // must agree with the row height set in init_overview_page.
    ovgrd_acc->setFixedHeight(4 * 22 + 4);
    auto* tl = new QVBoxLayout(stats);
    tl->addWidget(ovgrd_acc);

    stat_msgs = named(new QListWidget, "stat_msgs");
    stat_msgs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    stat_msgs->setContextMenuPolicy(Qt::CustomContextMenu);
    stat_msgs->setFont(QFont("Monospace", 8));
    connect(stat_msgs, &QListWidget::customContextMenuRequested, this,
            [this, msg_menu](const QPoint& at) {
                if (msg_menu) msg_menu->popup(stat_msgs->mapToGlobal(at));
            });

    auto* top = new QHBoxLayout;
    top->addWidget(status);
    auto* right = new QVBoxLayout;
    right->addWidget(updates);
    right->addStretch(1);
    top->addLayout(right, 1);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(stats);
    lay->addWidget(stat_msgs, 1);
}

// A station without a context counts as not running. The state is read under the lock, which is
// recursive, so a caller that already holds it on the same thread doesn't block.
bool TOverviewPage::running(int index) const {
    TStationRecord* s = station(index);
    if (!s || !s->has_context()) return false;
    Lock lock(s->station_lock);
    return lib610::TStationState(s->library_state) == lib610::TStationState::running;
}

// The constructor doesn't call this, and refresh_overview_statistics passes over cells that don't
// exist. An empty summary supplies the headings in row 0 and the names in column 0, and the other
// cells start blank.
void TOverviewPage::init_overview_page() {
    const TStatisticsSummary empty;
    const auto grid = statistics_grid(empty);
    const int widths[14] = {42, 42, 46, 48, 48, 58, 58, 48, 46, 44, 46, 50, 46, 52};
    // Every heading whole, in whatever font the grid gets.
    const QFontMetrics fm(ovgrd_acc->font());
    for (int c = 0; c < 14; ++c) {
        const int heading = fm.horizontalAdvance(qs(grid[0][size_t(c)])) + 16;
        // The first column is given 42 + 14 = 56 pixels. A heading whose text measures 50 asks for
        // 66 and gets it.
        ovgrd_acc->setColumnWidth(c, std::max(widths[c] + 14, heading));
        for (int row = 0; row < 4; ++row)
            ovgrd_acc->setItem(
                row, c,
                new QTableWidgetItem(qs(row == 0 || c == 0 ? grid[size_t(row)][size_t(c)] : "")));
    }
    for (int row = 0; row < 4; ++row)
        ovgrd_acc->setRowHeight(row, 22);
    // The 4 pixels are for the frame, as in the fixed height. The grid is made exactly as wide as
    // its columns because it can't be scrolled.
    int width = 4;
    for (int c = 0; c < 14; ++c)
        width += ovgrd_acc->columnWidth(c);
    ovgrd_acc->setFixedWidth(width);
}

void TOverviewPage::show_overview_page(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    set_visible_page(*s, kPageOverview);
    refresh_message_list(index);
    // The 10 s button stands for an interval of 10 and for any value without a button of its own.
    QRadioButton* b = statbt_10;
    switch (s->status_interval) {
    case 2:
        b = statbt_2;
        break;
    case 5:
        b = statbt_5;
        break;
    case 20:
        b = statbt_20;
        break;
    case 50:
        b = statbt_50;
        break;
    case 100:
        b = statbt_100;
        break;
    default:
        break;
    }
    b->setChecked(true);
    // For a stopped station the status step empties labels such as the latencies and the tag, and
    // the statistics step then writes them from the summary. The order decides what remains on the
    // page.
    refresh_overview_status(index);
    refresh_overview_statistics(index);
}

void TOverviewPage::refresh_message_list(int index) {
    TStationRecord* s = station(index);
    // The list is emptied before the station is tested, so an index without a station leaves no
    // lines of another one behind.
    stat_msgs->clear();
    if (!s) return;
    for (const std::string& line : build_message_list(*s))
        stat_msgs->addItem(qs(line));
    // Keeps the newest line in view. An empty list has no last item to scroll to.
    if (stat_msgs->count() > 0)
        stat_msgs->scrollToItem(stat_msgs->item(stat_msgs->count() - 1),
                                QAbstractItemView::PositionAtBottom);
}

void TOverviewPage::show_data_time(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    uint32_t t;
    int32_t us;
    {
        // Both parts are taken under one lock, so the seconds and the microseconds belong to the
        // same data time.
        Lock lock(s->station_lock);
        t = s->newest_data_time;
        us = s->newest_data_microseconds;
    }
    show_text(statlb_time, qs(format_data_time(t, us)));
}

void TOverviewPage::refresh_overview_status(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    const bool run = running(index);
    refresh_marks(index);
    uint32_t present;
    {
        Lock lock(s->station_lock);
        // One copy of the bits serves both tests below, so they judge the same state.
        present = s->status_present;
    }
    if (run && (present & 1)) {
        show_clock_quality(index);
    } else {
        show_text(ovlb_offset, {});
        show_text(statlb_time, {});
        set_plain_gauge(ovmtr_clock, TColour::btn_face, 0, false);
    }
    // The data port's status lies 8 places up: port 2 has bit 10 here and status_copy[10] in
    // show_buffer_gauge.
    if (run && (present & (1u << (8 + s->data_port()))))
        show_buffer_gauge(index);
    else
        set_plain_gauge(ovmtr_buf, TColour::btn_face, 0, false);
    // Clears only what the branches above don't cover. The offset, the data time and the two bars
    // have been blanked by then.
    if (!run) clear_overview();
}

void TOverviewPage::show_clock_quality(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    uint16_t flags, minutes;
    uint32_t us, drift;
    {
        // The microseconds and the drift go into phase_mark together, so they are read under one
        // lock.
        Lock lock(s->station_lock);
        flags = u16_at(s->status_copy[0].data() + 2);
        minutes = u16_at(s->status_copy[0].data() + 4);
        us = u32_at(s->status_copy[0].data() + 12);
        drift = u16_at(s->config_copy[0].data() + 18);
    }
    // 0xB5 is the micro sign, given by its code so that it doesn't depend on the encoding of the
    // source.
    const QString offset = QString::number(phase_mark(us, drift).offset_us) + QChar(0xB5) + "s";
    const QString colour = (flags & 0x10) ? "color: #800000;" : "color: black;";
    show_text(ovlb_offset, offset);
    if (ovlb_offset->styleSheet() != colour) ovlb_offset->setStyleSheet(colour);
    const int percent = compute_clock_quality(s->clock_processing, flags, minutes);
    // At 0 the gauge is left as it last was, while the offset beside it has already been updated.
    if (highest_after_loss(s->clock_processing) == 0) return;
    set_plain_gauge(ovmtr_clock, clock_gauge_colour(s->clock_processing, percent), percent, true);
}

void TOverviewPage::show_buffer_gauge(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    uint32_t used, port, size;
    {
        Lock lock(s->station_lock);
        const uint8_t* dps = s->status_copy[size_t(8 + s->data_port())].data();
        used = u32_at(dps + 16);
        // The mask keeps port within 0 to 3, so the size is read from byte 100, 104, 108 or 112 of
        // config copy 1.
        port = u16_at(dps + 26) & 3;
        size = u32_at(s->config_copy[1].data() + 100 + 4 * port);
    }
    const int percent = buffer_percent(used, size);
    // A negative result means there is no percentage to show, and the gauge keeps its last look.
    if (percent < 0) return;
    // Lime back, red bar.
    show_gauge(ovmtr_buf, "#00ff00", "#ff0000", percent, true);
}

void TOverviewPage::clear_mass_gauges() {
    for (TCoolGauge* g : mass_gauges_)
        set_cool_gauge(g, TColour::btn_face, "");
}

void TOverviewPage::clear_environment_gauges() {
    for (TCoolGauge* g : {ovgauge_temp, ovgauge_volt, ovgauge_cur})
        set_cool_gauge(g, TColour::btn_face, "");
}

void TOverviewPage::clear_overview() {
    clear_mass_gauges();
    for (QLabel* l : {statlb_latency, statlb_statlat, statlb_timecon, statlb_dgaps, lb_tag, lb_ser})
        show_text(l, {});
    clear_environment_gauges();
    show_text(lb_boottime, "No Data");
    // Setting the page's own palette also removes the yellow of a fresh boot time.
    show_palette(lb_boottime, palette());
}

void TOverviewPage::hide_calibration_error() {
    statlb_calerr->hide();
}

void TOverviewPage::refresh_overview_statistics(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    const TStatisticsSummary& st = s->statistics;
    const bool run = running(index);
    const auto grid = statistics_grid(st);
    // Row 0 holds the headings, which stay as init_overview_page wrote them.
    for (int row = 1; row < 4; ++row)
        for (int c = 0; c < 14; ++c)
            if (QTableWidgetItem* item = ovgrd_acc->item(row, c)) {
                const QString text = qs(grid[size_t(row)][size_t(c)]);
                if (item->text() != text) item->setText(text);
            }
    show_text(statlb_tc, st.connection_time < 0 ? "Time Disconn.:" : "Time Connected:");
    // The sign only chooses the caption: -90 reads "Time Disconn.:" with a duration of 90.
    // Widening before std::abs keeps the lowest 32-bit value from overflowing.
    show_text(statlb_timecon, qs(format_duration(std::abs(int64_t(st.connection_time)))));
    // An unknown data latency shows question marks, while an unknown status latency further down
    // is left blank.
    show_text(statlb_latency, st.data_latency == kNotAvailable
                                  ? QString("???")
                                  : qs(format_duration(st.data_latency)));
    show_text(statlb_dgaps, qs(format_count(st.total_gaps)));
    uint32_t present;
    uint16_t dps_flags;
    {
        Lock lock(s->station_lock);
        present = s->status_present;
        // Read along with the bits, but it counts only if the port's present bit is set, which is
        // tested where the memory warning is shown.
        dps_flags = u16_at(s->status_copy[size_t(8 + s->data_port())].data() + 30);
    }
    if (run) {
        const std::string calerr = calibration_error_text(st.calibration_errors);
        show_text(statlb_calerr, qs(calerr));
        // An empty text means no calibration error, so the label is hidden and takes no place in
        // the layout.
        statlb_calerr->setVisible(!calerr.empty());
        statlb_ram->setVisible((present & (1u << (8 + s->data_port()))) && (dps_flags & 0x8000));
    } else {
        statlb_calerr->hide();
        statlb_ram->hide();
    }
    show_text(statlb_statlat, st.status_latency == kNotAvailable
                                  ? QString()
                                  : qs(format_duration(st.status_latency)));
    // The voltage decides for all three gauges. At 5.0 or below, current and temperature are
    // blanked as well.
    if (run && st.voltage > 5.0f) {
        const TGaugeLook v = voltage_gauge(st.voltage), a = current_gauge(st.current),
                         t = temperature_gauge(st.temperature);
        set_cool_gauge(ovgauge_volt, v.colour, v.text);
        set_cool_gauge(ovgauge_cur, a.colour, a.text);
        set_cool_gauge(ovgauge_temp, t.colour, t.text);
    } else {
        clear_environment_gauges();
    }
    // boot_time_text sets this flag besides returning the text, and it alone decides the yellow
    // background.
    bool fresh = false;
    const std::string boot = boot_time_text(st, platform::clock().seconds_since_2000(), fresh);
    show_text(lb_boottime, qs(boot));
    // Starts from the page's palette on each pass, so the yellow goes away once the boot is no
    // longer fresh.
    QPalette p = palette();
    if (fresh) p.setColor(QPalette::Window, colour_of(TColour::yellow));
    show_palette(lb_boottime, p);
    show_text(lb_tag, st.property_tag ? QString::number(st.property_tag) : QString());
    // The serial number is passed as its upper and lower 32 bits: 0x0000000100000002 goes in as 1
    // and 2. A value of 0 leaves the label blank, as it does for the tag.
    show_text(lb_ser, st.system_serial ? qs(serial_to_hex(uint32_t(st.system_serial >> 32),
                                                          uint32_t(st.system_serial)))
                                       : QString());
    // An age of -1 stands for no GPS information, and it blanks the PLL state along with the three
    // GPS labels.
    if (st.gps_age == -1) {
        for (QLabel* l : {ovlb_state, ovlb_fix, ovlb_age, ovlb_pll})
            show_text(l, {});
    } else {
        show_text(ovlb_state, qs(lib610::gps_power_text(st.gps_power)));
        show_text(ovlb_fix, qs(lib610::gps_fix_text(st.gps_fix)));
        show_text(ovlb_age, qs(format_duration(st.gps_age)));
        show_text(ovlb_pll, qs(lib610::pll_state_text(st.pll_state)));
    }
    if (run) {
        std::array<bool, 2> connected{};
        const auto looks = mass_gauges(st.mass_positions, connected);
        for (size_t i = 0; i < 6; ++i) {
            set_cool_gauge(mass_gauges_[i], looks[i].colour, looks[i].text);
            // Gauges 0 to 2 follow connected[0] and gauges 3 to 5 follow connected[1].
            if (connected[i / 3]) mass_gauges_[i]->setVisible(true);
        }
    } else {
        clear_mass_gauges();
    }
    // The name is taken over once and cut to nine characters, so "ABCDEFGHIJK" becomes
    // "ABCDEFGHI". Once name_taken is set, later names in the statistics don't change it. The
    // caption is redrawn after the record holds the new name.
    if (!s->name_taken && !st.station_name.empty()) {
        s->network_station = st.station_name.substr(0, 9);
        s->name_taken = true;
        view_.set_main_caption(index);
    }
}

// An empty result means that nothing is drawn. refresh_marks and paint_cal_status both use this
// method, so the test for a change and the drawing follow the same rule.
std::optional<TColour> TOverviewPage::cal_look(int index) const {
    TStationRecord* s = station(index);
    if (!s) return std::nullopt;
    uint16_t cal;
    {
        Lock lock(s->station_lock);
        cal = u16_at(s->status_copy[0].data() + 34);
    }
    return cal_status_colour(running(index), cal);
}

std::optional<TPhaseLook> TOverviewPage::phase_look(int index) const {
    TStationRecord* s = station(index);
    if (!s) return std::nullopt;
    // A station that isn't running still has a look, painted as a plain face-coloured field. Only
    // a missing station gives an empty result, which paints nothing.
    if (!running(index)) return TPhaseLook{};
    uint32_t us, drift;
    {
        Lock lock(s->station_lock);
        us = u32_at(s->status_copy[0].data() + 12);
        drift = u16_at(s->config_copy[0].data() + 18);
    }
    const TPhaseMark m = phase_mark(us, drift);
    return TPhaseLook{true, m.position, m.fill};
}

void TOverviewPage::refresh_marks(int index) {
    // Compares with the look last painted, not the one last asked for. update() only schedules a
    // paint, so a mark stays due until the paint has really happened.
    if (cal_look(index) != cal_drawn_) ovpb_1->update();
    if (phase_look(index) != phase_drawn_) ovpb_phase->update();
}

void TOverviewPage::paint_cal_status(QWidget& box) {
    // Stored before the early return, so that an empty look is remembered too and isn't asked for
    // again on every refresh.
    cal_drawn_ = cal_look(view_.selected_station());
    if (!cal_drawn_) return;
    QPainter p(&box);
    p.fillRect(0, 0, 12, 12, colour_of(*cal_drawn_));
}

void TOverviewPage::paint_phase(QWidget& box) {
    // Painting only draws: the offset beside the mark is set with the clock
    // quality when the status arrives, since changing a widget here would ask
    // for the next paint.
    phase_drawn_ = phase_look(view_.selected_station());
    if (!phase_drawn_) return;
    const TPhaseLook& m = *phase_drawn_;
    QPainter p(&box);
    if (!m.running) {
        p.fillRect(0, 0, 36, 16, colour_of(TColour::btn_face));
        return;
    }
    const QColor fill = colour_of(m.fill);
    p.setPen(QPen(fill, 2));
    p.fillRect(0, 0, 36, 16, fill);
    p.drawRect(0, 0, 36, 16);
    // The position line is white on red and black on any other fill, so that it stands out.
    p.setPen(QPen(m.fill == TColour::red ? Qt::white : Qt::black, 2));
    p.drawLine(m.position, 0, m.position, 15);
}

void TOverviewPage::copy_messages_to_clipboard() {
    QString text;
    for (int i = 0; i < stat_msgs->count(); ++i) {
        QListWidgetItem* item = stat_msgs->item(i);
        if (!item->isSelected()) continue;
        // Each line, the last included, ends in CR LF.
        text += item->text() + "\r\n";
        // Copied lines lose their selection, so a second copy without a new selection puts an
        // empty text on the clipboard.
        item->setSelected(false);
    }
    QApplication::clipboard()->setText(text);
}

void TOverviewPage::select_all_messages() {
    stat_msgs->selectAll();
}

void TOverviewPage::set_status_interval(int seconds) {
    // A click with no station selected changes nothing. The leading :: is needed because the
    // member of the same name would otherwise hide the core's function. The button ids run from 2
    // to 100, so the cast loses nothing.
    if (TStationRecord* s = station(view_.selected_station()))
        ::set_status_interval(*s, uint16_t(seconds));
}
