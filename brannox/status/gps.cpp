/*
 * Fills three GPS windows from status data held in the shared environment. The model functions
 * gps_view, satellite_view and gps_id_texts turn that data into finished texts and dots, and the
 * code here places them in labels, a table and a painted sky map. The first two windows fill
 * themselves once when built and again when their refresh method runs, while the identification
 * window is filled through every_showing. The display format passes both ways between the stored
 * settings and the radio buttons, and first_showing_pending_ decides which direction applies.
 */
#include "brannox/status/gps.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "brannox/app/uiutil.h"
#include "brannox/core/utils.h"
#include "brannox/status/model/gps.h"
#include "brannox/status/statpaint.h"

Tgpsdlg::Tgpsdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tgpsdlg", "GPS Status", parent) {
    auto* lay = new QVBoxLayout(this);
    auto* g = new QGridLayout;
    int row = 0;
    lb_time = value_row(g, row++, "GPS Time:", "lb_time");
    lb_date = value_row(g, row++, "GPS Date:", "lb_date");
    lb_fix = value_row(g, row++, "Fix Type:", "lb_fix");
    lb_height = value_row(g, row++, "Height:", "lb_height");
    lb_lat = value_row(g, row++, "Latitude:", "lb_lat");
    lb_lon = value_row(g, row++, "Longitude:", "lb_lon");
    // The address of lbt_min hands back the caption label, because each refresh replaces its text
    // with the view's minutes_caption.
    lb_min = value_row(g, row++, "Run Time:", "lb_min", &lbt_min);
    lb_used = value_row(g, row++, "Sat. Used:", "lb_used");
    lb_view = value_row(g, row++, "In View:", "lb_view");
    lb_check = value_row(g, row++, "Checksum:", "lb_check");
    lb_mark = value_row(g, row++, "Last Mark:", "lb_mark");
    lay->addLayout(g);
    auto* format = new QGroupBox("Format");
    auto* fl = new QHBoxLayout(format);
    rb_raw = named(new QRadioButton("Raw"), "rb_raw");
    rb_dec = named(new QRadioButton("Decimal"), "rb_dec");
    rb_dms = named(new QRadioButton("Deg. Min. Sec."), "rb_dms");
    for (QRadioButton* b : {rb_raw, rb_dec, rb_dms}) {
        fl->addWidget(b);
        // The clicked signal comes from user action and not from setChecked, so prepare can select
        // a button without starting a refresh.
        connect(b, &QRadioButton::clicked, this, &Tgpsdlg::refresh_gps_status);
    }
    lay->addWidget(format);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    // The order matters: prepare selects the button for the stored format, and the refresh then
    // reads the buttons to choose how to present the record.
    prepare();
    refresh_gps_status();
}

void Tgpsdlg::prepare() {
    // Once the window has been shown, the user's choice of button must stand, so the stored format
    // is no longer applied. With no places object no button is checked here, and the refresh
    // treats that as raw.
    if (!first_showing_pending_ || !env_.places) return;
    // Until the first showing the buttons follow the stored format.
    switch (gps_format_from(env_.places->gps_format)) {
    case TGpsFormat::decimal:
        rb_dec->setChecked(true);
        break;
    case TGpsFormat::dms:
        rb_dms->setChecked(true);
        break;
    case TGpsFormat::raw:
        rb_raw->setChecked(true);
        break;
    }
}

void Tgpsdlg::refresh_gps_status() {
    const TGpsFormat format = rb_dec->isChecked()   ? TGpsFormat::decimal
                              : rb_dms->isChecked() ? TGpsFormat::dms
                                                    : TGpsFormat::raw;
    // Storing starts only after the first showing, so a refresh made while the window is being
    // built does not write the buttons' state over the saved format.
    if (!first_showing_pending_ && env_.places) env_.places->gps_format = int(format);
    const TGpsView v =
        gps_view(env_.s.gps_status.data(), format, quote_date_format(env_.s.dateformat),
                 quote_date_format(env_.s.dateformat + " " + env_.s.timeformat));
    time_text_ = v.time;
    show_value(lb_time, v.time);
    show_value(lb_date, v.date);
    show_value(lb_fix, v.fix);
    show_value(lb_height, v.height);
    show_value(lb_lat, v.latitude);
    show_value(lb_lon, v.longitude);
    lbt_min->setText(qs(v.minutes_caption));
    show_value(lb_min, v.minutes);
    show_value(lb_used, v.used);
    show_value(lb_view, v.in_view);
    show_value(lb_check, v.checksum);
    show_value(lb_mark, v.last_mark);
    // While minimized the caption acts as a clock, so it has to follow each refresh and not just
    // the change of window state.
    if (isMinimized()) setWindowTitle(qs(time_text_));
}

void Tgpsdlg::changeEvent(QEvent* e) {
    // Minimized, the caption is the receiver's time.
    if (e->type() == QEvent::WindowStateChange && !first_showing_pending_)
        setWindowTitle(isMinimized() ? qs(time_text_) : first_caption());
    TStatusWindow::changeEvent(e);
}

Tgpssatdlg::Tgpssatdlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tgpssatdlg", "GPS Satellites", parent) {
    auto* lay = new QHBoxLayout(this);
    sg_sats = named(new QTableWidget(1, 4), "sg_sats");
    sg_sats->setHorizontalHeaderLabels({"Number", "Elevation", "Azimuth", "SNR"});
    sg_sats->verticalHeader()->hide();
    sg_sats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // All four columns in view beside the map.
    for (int c = 0; c < 4; ++c)
        sg_sats->setColumnWidth(c, 64);
    sg_sats->setMinimumSize(4 * 64 + 4, 180);
    lay->addWidget(sg_sats);
    auto* right = new QVBoxLayout;
    satmap =
        new TStatusPaintBox("satmap", QSize(180, 180), [this](QPainter& p) { satmapPaint(p); });
    right->addWidget(satmap);
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    right->addWidget(OKBtn, 0, Qt::AlignRight);
    lay->addLayout(right);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
    refresh_satellite_status();
}

void Tgpssatdlg::refresh_satellite_status() {
    const TSatelliteView v = satellite_view(env_.s.satellite_status.data());
    // At least one row stays in the table even when no satellite is listed. clearContents then
    // removes the old cell items but leaves the headers, so a shorter list leaves no stale cells.
    sg_sats->setRowCount(std::max<int>(int(v.rows.size()), 1));
    sg_sats->clearContents();
    for (size_t r = 0; r < v.rows.size(); ++r) {
        const TSatelliteRow& s = v.rows[r];
        int c = 0;
        for (const std::string* t : {&s.number, &s.elevation, &s.azimuth, &s.snr})
            sg_sats->setItem(int(r), c++, new QTableWidgetItem(qs(*t)));
    }
    sg_sats->setColumnWidth(3, v.no_entries ? 36 : 64);
    satmap->update();
}

void Tgpssatdlg::satmapPaint(QPainter& p) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::black);
    p.drawEllipse(QRect(QPoint(0, 0), QPoint(175, 175)));
    p.setBrush(Qt::white);
    // Both QPoint corners belong to the rectangle, so a dot at 88, 88 with radius 3 spans 85 to 91
    // and stays centred on its point. The block is decoded again here, which lets a repaint work
    // without a stored view.
    for (const TSatelliteDot& d : satellite_view(env_.s.satellite_status.data()).dots)
        p.drawEllipse(QRect(QPoint(d.x - d.r, d.y - d.r), QPoint(d.x + d.r, d.y + d.r)));
}

Tgpsiddlg::Tgpsiddlg(TStatusEnv& env, QWidget* parent)
    : TStatusWindow(env, "Tgpsiddlg", "GPS Identification", parent) {
    auto* lay = new QVBoxLayout(this);
    for (int i = 0; i < 9; ++i) {
        lb[i] = named(new QLabel, ("lb_" + std::to_string(i + 1)).c_str());
        // The receiver's texts are shown as they stand, never as markup.
        lb[i]->setTextFormat(Qt::PlainText);
        lay->addWidget(lb[i]);
    }
    OKBtn = named(new QPushButton("OK"), "OKBtn");
    lay->addWidget(OKBtn, 0, Qt::AlignRight);
    connect(OKBtn, &QPushButton::clicked, this, &QWidget::hide);
}

void Tgpsiddlg::every_showing() {
    setWindowTitle(qs(env_.s.station_id + " GPS Identification"));
    // The loop below indexes nine texts, so gps_id_texts must return at least nine.
    const std::vector<std::string> t = gps_id_texts(env_.s.gps_id.data());
    for (int i = 0; i < 9; ++i)
        show_value(lb[i], t[size_t(i)]);
}
