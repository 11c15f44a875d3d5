/*
 * Shows one station's live data as labels, tables and two small images. Each method looks the
 * station up by index, reads its TStationRecord and leaves the decoding of status blocks to core
 * functions. show_data_page() decides which groups are visible and clears what was kept for the
 * sensors and the window; refresh_data_page() then renews the texts of the groups on show. The
 * sliding window goes its own way: step_sliding_window() asks the library for the state, and
 * draw_window_step() paints only what changed into the images.
 */
#include "mirva2/app/datatab.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstring>

#include "lib610/libclient.h"
#include "mirva2/app/statuspage.h"
#include "mirva2/app/uiutil.h"
#include "mirva2/core/datapage.h"
#include "mirva2/core/gensup.h"
#include "mirva2/core/mirglob.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The result can be null when there is no such station, so callers test it before use.
TStationRecord* station(int index) {
    return globals().table.at(index);
}

// The flag word lies at byte 26 of the first configuration block. show_data_page() uses bit 0x0004
// for the auxiliary group and 0x0010 for the serial sensors.
uint16_t fixed_flags(const TStationRecord& s) {
    return rd16(s.config_copy[1].data(), 26);
}

QLabel* value_label(const char* name) {
    auto* l = named(new QLabel, name);
    l->setTextFormat(Qt::PlainText);
    l->setMinimumWidth(70);
    return l;
}

void add_row(QGridLayout* lay, int row, const char* caption, QLabel* value) {
    auto* c = new QLabel(caption);
    c->setBuddy(value);
    lay->addWidget(c, row, 0);
    lay->addWidget(value, row, 1);
}

// Each cell gets its item here, because QTableWidget::item() returns null for a cell without one
// and set_cell() writes straight through the result.
QTableWidget* grid(const char* name, int rows, int columns) {
    auto* g = named(new QTableWidget(rows, columns), name);
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            g->setItem(r, c, new QTableWidgetItem);
    return g;
}

// The given widths, widened where a heading would be cut.
void set_widths(QTableWidget* g, const QStringList& headings, const std::vector<int>& widths) {
    // Both lists need an entry for each column. A heading 90 pixels wide needs 106 with its
    // margin, so a given width of 65 grows to 106.
    g->setHorizontalHeaderLabels(headings);
    const QFontMetrics fm(g->horizontalHeader()->font());
    int total = 0;
    for (int c = 0; c < g->columnCount(); ++c) {
        const int text = fm.horizontalAdvance(headings[c]) + 16;
        g->setColumnWidth(c, std::max(widths[size_t(c)], text));
        total += g->columnWidth(c);
    }
    g->setMinimumWidth(total + 2 * g->frameWidth() + 4);
    // The height is fixed to the heading plus all rows, so the table needs no vertical scroll bar.
    int height = g->horizontalHeader()->sizeHint().height() + 2 * g->frameWidth() + 4;
    for (int r = 0; r < g->rowCount(); ++r)
        height += g->rowHeight(r);
    g->setFixedHeight(height);
}

void set_cell(QTableWidget* g, int row, int column, const QString& text) {
    g->item(row, column)->setText(text);
}

const QColor kLime(0, 255, 0), kRed(255, 0, 0);

} // namespace

// The image has the size of the widget, so a rectangle means the same place in both, which
// paintEvent() relies on when it copies just the area to be redrawn.
TImageBox::TImageBox(int width, int height, QWidget* parent)
    : QWidget(parent), image_(width, height, QImage::Format_RGB32) {
    setFixedSize(width, height);
    image_.fill(colour_of(TColour::btn_face));
}

void TImageBox::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.drawImage(e->rect(), image_, e->rect());
}

TDataPage::TDataPage(QWidget* parent) : QWidget(parent) {
    setObjectName("datapage");
    datagrp_log = named(new QGroupBox("Data Port"), "datagrp_log");
    auto* ll = new QGridLayout(datagrp_log);
    const char* const port_captions[7] = {
        "Packets Sent:", "Fill Packets:",    "Packets Resent:", "Sequence Errors:",
        "Buffer Used:",  "Retransmit Time:", "Interface:"};
    const char* const port_names[7] = {"dataval_dsent", "dataval_fill", "dataval_resend",
                                       "dataval_seq",   "dataval_used", "dataval_retran",
                                       "dataval_phy"};
    // The order of the labels must match the texts array in show_data_port_status(), which fills
    // them by position.
    for (size_t i = 0; i < 7; ++i) {
        port[i] = value_label(port_names[i]);
        add_row(ll, int(i), port_captions[i], port[i]);
    }
    datalb_ram = named(new QLabel("Reduced Packet Memory"), "datalb_ram");
    QPalette red = datalb_ram->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    datalb_ram->setPalette(red);
    datalb_ram->hide();
    ll->addWidget(datalb_ram, 7, 0, 1, 2);

    datagrp_1hz = named(new QGroupBox("1Hz Data Samples"), "datagrp_1hz");
    auto* hl = new QGridLayout(datagrp_1hz);
    for (size_t i = 0; i < 6; ++i) {
        const std::string name = "dataval" + std::to_string(i + 1);
        dataval[i] = value_label(name.c_str());
        const std::string caption = "Channel " + std::to_string(i + 1) + ":";
        add_row(hl, int(i), caption.c_str(), dataval[i]);
    }

    datagrp_aux = named(new QGroupBox("Auxiliary A/D Data"), "datagrp_aux");
    auto* al = new QGridLayout(datagrp_aux);
    for (size_t i = 0; i < 8; ++i) {
        const std::string name = "auxval" + std::to_string(i + 1);
        auxval[i] = value_label(name.c_str());
        const std::string caption = "A/D " + std::to_string(i + 1) + ":";
        add_row(al, int(i), caption.c_str(), auxval[i]);
    }

    datagrp_crel = named(new QGroupBox("Crell and Dialer Status"), "datagrp_crel");
    datasg_crell = grid("datasg_crell", 3, 5);
    (new QVBoxLayout(datagrp_crel))->addWidget(datasg_crell);

    datagrp_comm = named(new QGroupBox("Communications Status"), "datagrp_comm");
    auto* cl = new QGridLayout(datagrp_comm);
    lb2_last = value_label("lb2_last");
    lb2_cnt = value_label("lb2_cnt");
    lb2_stat = value_label("lb2_stat");
    lb2_time = value_label("lb2_time");
    add_row(cl, 0, "Last Power-Up:", lb2_last);
    add_row(cl, 1, "Power-Ups:", lb2_cnt);
    add_row(cl, 2, "Current State:", lb2_stat);
    add_row(cl, 3, "Time On/Off:", lb2_time);
    // This group and datagrp_crel stand in for each other: the station's newer_model decides which
    // one is shown.
    datagrp_comm->hide();

    datagrp_ss = named(new QGroupBox("Serial Sensor"), "datagrp_ss");
    datasg_ss = grid("datasg_ss", 5, 3);
    (new QVBoxLayout(datagrp_ss))->addWidget(datasg_ss);

    datagrp_slide = named(new QGroupBox("Sliding Window"), "datagrp_slide");
    auto* sl = new QVBoxLayout(datagrp_slide);
    // The window has 256 cells, each 2 pixels wide, so cells 0 to 255 take pixels 0 to 511.
    datapb_win = named(new TImageBox(513, 16), "datapb_win");
    datapb_in = named(new TImageBox(513, 16), "datapb_in");
    datack_run = named(new QCheckBox("Run"), "datack_run");
    datack_run->setChecked(true);
    sl->addWidget(datapb_win);
    sl->addWidget(datapb_in);
    sl->addWidget(datack_run);

    auto* left = new QVBoxLayout;
    left->addWidget(datagrp_log);
    left->addWidget(datagrp_1hz);
    left->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addWidget(datagrp_aux);
    middle->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(datagrp_crel);
    right->addWidget(datagrp_comm);
    right->addWidget(datagrp_ss);
    right->addWidget(datagrp_slide);
    right->addStretch(1);
    auto* lay = new QHBoxLayout(this);
    lay->addLayout(left);
    lay->addLayout(middle);
    lay->addLayout(right, 1);
    // Comes last because it writes into the two tables made above.
    init_data_page();
}

void TDataPage::init_data_page() {
    set_widths(datasg_crell,
               {"Interface", "Last Power-Up", "Power-Ups", "Current State", "Time On/Off"},
               {60, 120, 65, 250, 70});
    const char* const rows[3] = {"Serial 1", "Serial 2", "Ethernet"};
    for (int r = 0; r < 3; ++r)
        set_cell(datasg_crell, r, 0, rows[r]);
    set_widths(datasg_ss, {"", "Serial 1", "Serial 2"}, {80, 100, 100});
    const char* const names[5] = {"Type", "Pressure", "Int. Temp.", "Humidity", "Ext. Temp."};
    for (int r = 0; r < 5; ++r)
        set_cell(datasg_ss, r, 0, names[r]);
}

void TDataPage::show_data_page(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    set_visible_page(*s, kPageData);
    show_one_hertz_values(index);
    reset_sliding_window(index);
    const uint16_t flags = fixed_flags(*s);
    // Two conditions must hold: the flag bit and the value 32 in the word at byte 20. Flags of
    // 0x0014 with another value there show the serial sensors but not this group.
    const bool aux = (flags & 0x0004) && rd16(s->config_copy[1].data(), 20) == 32;
    datagrp_aux->setVisible(aux);
    // Must run before show_serial_sensors(), so that the sensor view starts from an empty kept
    // state and not from what an earlier showing left.
    clear_serial_sensors(index);
    datagrp_ss->setVisible(flags & 0x0010);
    if (flags & 0x0010) show_serial_sensors(index);
    datagrp_crel->setVisible(!s->newer_model);
    datagrp_comm->setVisible(s->newer_model);
    show_data_port_status(index);
    show_storage_device_status(index);
    show_aux_adc_values(index);
    // Shading may have shown the group; the board decides.
    datagrp_aux->setVisible(aux);
}

void TDataPage::refresh_data_page(int index) {
    show_one_hertz_values(index);
    show_data_port_status(index);
    show_storage_device_status(index);
    // isHidden() tells whether the group itself was hidden by show_data_page(). isVisible() would
    // also be false whenever the page around it is not on screen.
    if (!datagrp_aux->isHidden()) show_aux_adc_values(index);
    if (!datagrp_ss->isHidden()) show_serial_sensors(index);
}

void TDataPage::show_data_port_status(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(datagrp_log, *s);
    // The port number picks the status block: port 2 reads block 10, and its presence is bit 10,
    // mask 0x400. Without that bit the labels are emptied, so no texts of another station stay
    // behind.
    const int type = 8 + s->data_port();
    if (!(s->status_present & (1u << type))) {
        for (QLabel* l : port)
            set_value(l, {});
        datalb_ram->hide();
        return;
    }
    const TDataPortTexts t = data_port_texts(s->status_copy[size_t(type)].data());
    const std::string* texts[7] = {&t.sent, &t.fill,           &t.resent,   &t.sequence_errors,
                                   &t.used, &t.retransmission, &t.interface};
    for (size_t i = 0; i < 7; ++i)
        set_value(port[i], qs(*texts[i]));
    datalb_ram->setVisible(t.reduced_memory);
}

void TDataPage::show_one_hertz_values(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    // The request is cleared before the values are read. One that is set during the reading then
    // stays set and leads to another refresh, where clearing it afterwards would lose it.
    s->data_page_refresh.store(false);
    for (size_t i = 0; i < 6; ++i)
        set_value(dataval[i], QString::number(s->one_hertz[i].load()));
}

void TDataPage::show_storage_device_status(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(s->newer_model ? datagrp_comm : datagrp_crel, *s);
    // Set after the shading, which can show a group by itself, so that only the group for this
    // model stays visible.
    datagrp_crel->setVisible(!s->newer_model);
    datagrp_comm->setVisible(s->newer_model);
    // Bit 16 tells whether the storage block has arrived. If not, the cells and labels of both
    // models are emptied, but column 0 keeps the interface names.
    if (!(s->status_present & (1u << 16))) {
        for (int r = 0; r < 3; ++r)
            for (int c = 1; c <= 4; ++c)
                set_cell(datasg_crell, r, c, {});
        for (QLabel* l : {lb2_last, lb2_cnt, lb2_stat, lb2_time})
            set_value(l, {});
        return;
    }
    int32_t offset;
    // Copied byte by byte because the clock data is a plain buffer that need not be aligned for an
    // int32_t.
    std::memcpy(&offset, s->clock_processing.data(), 4);
    const TStorageView v = storage_device_view(s->status_copy[16].data(), s->newer_model, offset,
                                               globals().message_time_format);
    // A cell without a text in the view keeps what it shows. The view has no column for the
    // interface names, so its column 0 goes to table column 1.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            if (const TKeptText& t = v.grid[size_t(r)][size_t(c)])
                set_cell(datasg_crell, r, c + 1, qs(*t));
    if (s->newer_model) {
        // The last power-up and the count also keep their old text when the view gives none, while
        // state and time are written at each call.
        if (v.last) set_value(lb2_last, qs(*v.last));
        if (v.count) set_value(lb2_cnt, qs(*v.count));
        set_value(lb2_stat, qs(v.state));
        set_value(lb2_time, qs(v.time_on));
    }
}

void TDataPage::show_aux_adc_values(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(datagrp_aux, *s);
    if (!(s->status_present & (1u << 18))) {
        for (QLabel* l : auxval)
            set_value(l, {});
        return;
    }
    uint8_t* block = s->status_copy[18].data();
    const auto values = aux_adc_values(block);
    // Without a result the labels keep their former texts, unlike the case above, where no block
    // is present and they are emptied.
    if (!values) return;
    for (size_t i = 0; i < 8; ++i) {
        // The shown values also replace those in the station's own block: value 0 goes to bytes 8
        // to 11 and value 7 to bytes 36 to 39. Whoever reads this block next gets the converted
        // values.
        std::memcpy(block + 8 + 4 * i, &(*values)[i], 4);
        set_value(auxval[i], QString::number((*values)[i]));
    }
}

void TDataPage::clear_serial_sensors(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(datagrp_ss, *s);
    // Besides the cells, this drops the state that serial_sensor_view() is given at each call.
    // show_serial_sensors() empties only the cells and leaves that state alone.
    s->serial_sensors = {};
    for (int r = 0; r < 5; ++r)
        for (int c = 1; c <= 2; ++c)
            set_cell(datasg_ss, r, c, {});
}

void TDataPage::show_serial_sensors(int index) {
    TStationRecord* s = station(index);
    if (!s) return;
    shade_status_group(datagrp_ss, *s);
    for (int r = 0; r < 5; ++r)
        for (int c = 1; c <= 2; ++c)
            set_cell(datasg_ss, r, c, {});
    if (!(s->status_present & (1u << 19))) return;
    const TSerialSensorGrid g = serial_sensor_view(s->status_copy[19].data(), s->serial_sensors);
    // The view is indexed by sensor port first and row second, the other way round from
    // set_cell().
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 5; ++r)
            set_cell(datasg_ss, r, c + 1, qs(g[size_t(c)][size_t(r)]));
}

// Cell 3 covers pixels 6 and 7. changed() only schedules a repaint, so the widget draws from the
// image after this painter is done.
void TDataPage::paint_cell(int cell, bool lime) {
    QPainter p(&datapb_win->image());
    p.fillRect(2 * cell, 0, 2, 16, lime ? kLime : kRed);
    datapb_win->changed(QRect(2 * cell, 0, 2, 16));
}

// A negative position means there is nothing to erase or to draw. Erasing comes first, so a marker
// that stays in place (from equal to to) is still there at the end.
void TDataPage::move_marker(int from, int to) {
    QPainter p(&datapb_in->image());
    if (from >= 0) {
        p.fillRect(2 * from, 0, 2, 16, colour_of(TColour::btn_face));
        datapb_in->changed(QRect(2 * from, 0, 2, 16));
    }
    if (to >= 0) {
        p.fillRect(2 * to, 0, 2, 16, Qt::black);
        datapb_in->changed(QRect(2 * to, 0, 2, 16));
    }
}

void TDataPage::reset_sliding_window(int index) {
    datapb_win->image().fill(colour_of(TColour::btn_face));
    datapb_in->image().fill(colour_of(TColour::btn_face));
    datapb_win->update();
    datapb_in->update();
    // The :: picks the core's function, which resets the station's window state; without it the
    // name would mean this method. The images are cleared even when there is no station.
    if (TStationRecord* s = station(index)) ::reset_sliding_window(s->sliding_window);
}

void TDataPage::step_sliding_window(int index) {
    TStationRecord* s = station(index);
    // Zeroed before the early returns, so a step that paints nothing reports no cells.
    cells_painted_last_ = 0;
    if (!s) return;
    shade_status_group(datagrp_slide, *s);
    lib610::TStationContext* ctx;
    bool running;
    {
        // The context and the state are read under one lock so that they belong together. The lock
        // is released before the library is called.
        Lock lock(s->station_lock);
        ctx = s->context.load();
        running = s->library_state == uint8_t(lib610::TStationState::running);
    }
    if (!running) {
        // The display starts again, all red, when the station runs again.
        s->sliding_window.repaint_all = true;
        return;
    }
    // With Run unchecked the picture stands still and the window state is left as it is, so the
    // next step works from the last one drawn.
    if (!datack_run->isChecked()) return;
    lib610::TSliderStatus raw{};
    std::optional<TSliderState> status;
    // If the library refuses, status stays empty and the step is still made, leaving the core to
    // decide what is drawn then.
    if (lib610::get_slider_status(ctx, raw) == 0) status = window_status_of(raw);
    draw_window_step(index, status);
}

void TDataPage::draw_window_step(int index, const std::optional<TSliderState>& status) {
    TStationRecord* s = station(index);
    cells_painted_last_ = 0;
    if (!s) return;
    const TWindowStep step = ::step_sliding_window(s->sliding_window, status);
    if (step.all_red) {
        // The red background has to come before the single cells, which are painted over it.
        datapb_win->image().fill(kRed);
        datapb_win->update();
    }
    for (const TCellPaint& c : step.cells)
        paint_cell(c.cell, c.lime);
    // A full repaint counts as 256 whatever step.cells holds, since the fill already touched the
    // whole window.
    cells_painted_last_ = step.all_red ? 256 : int(step.cells.size());
    if (step.erase_marker >= 0 || step.marker >= 0) move_marker(step.erase_marker, step.marker);
}
