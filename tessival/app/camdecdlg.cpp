/*
 * Steps through the pictures in one run of a camera stream, one at a click or one per timer tick
 * while animating. Records pass from source_ into decoder_, the decoder's notes come back through
 * noted() to the label, and pb_img paints from the decoder's bitmap. Every decode sets whether
 * Next and Animate are enabled, and the timer reads that state to know when to stop.
 * start_camera_view() rewinds source and decoder together, and release() winds the window down
 * once, whether a close or the destructor gets there first.
 */
#include "tessival/app/camdecdlg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "tessival/app/logviewdlg.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/tessglobals.h"
#include "tessival/data/utils.h"

namespace tess {

TCameraBox::TCameraBox(QWidget* parent) : QWidget(parent) {
    setFixedSize(kCameraWidth, kCameraHeight);
}

// The bitmap is a whole frame kCameraWidth wide, not a packed rectangle, so a pixel is found at y
// * kCameraWidth + x in frame coordinates even when the picture starts at x0, y0.
QImage TCameraBox::shown() const {
    QImage img(kCameraWidth, kCameraHeight, QImage::Format_RGB32);
    img.fill(palette().color(QPalette::Button));
    if (decoder_ && decoder_->picture_complete()) {
        const TCameraRect& r = decoder_->rect();
        const auto& bits = decoder_->bitmap();
        for (int y = r.y0; y < r.y0 + r.height; ++y)
            for (int x = r.x0; x < r.x0 + r.width; ++x) {
                const int v = bits[size_t(y) * kCameraWidth + size_t(x)];
                img.setPixel(x, y, qRgb(v, v, v));
            }
    }
    return img;
}

void TCameraBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, shown());
}

Tcamdecdlg::Tcamdecdlg(TViewerGlobals& g, std::shared_ptr<TDataSelection> selection,
                       const TBlocketteRun& run, THooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), g_(g), selection_(std::move(selection)), run_(run),
      hooks_(std::move(hooks)) {
    // run_ was copied with a pointer to the caller's row. It must point at the window's own copy
    // before source_ is built from it, or the source would depend on a row that may go away while
    // the window is open.
    if (run.row) {
        row_ = std::make_unique<TStreamRow>(*run.row);
        run_.row = row_.get();
    }
    setObjectName("Tcamdecdlg");
    setWindowTitle("Camera Decode");
    setAttribute(Qt::WA_DeleteOnClose);
    source_ = std::make_unique<TCameraSource>(g_, run_);
    decoder_ = std::make_unique<TCameraDecoder>(
        [this](std::vector<uint8_t>& record) { return source_->next(record); },
        [this](TCameraNote n) { noted(n); });

    pb_img = named(new TCameraBox(this), "pb_img");
    pb_img->set_picture(decoder_.get());
    lb_time = named(new QLabel(this), "lb_time");
    bt_close = named(new QPushButton("Close", this), "bt_close");
    bt_open = named(new QPushButton("Re-Start", this), "bt_open");
    bt_next = named(new QPushButton("Next Image", this), "bt_next");
    bt_anim = named(new QPushButton("Animate", this), "bt_anim");
    bt_next->setEnabled(false);
    bt_anim->setEnabled(false);
    atimer.setInterval(500);
    connect(&atimer, &QTimer::timeout, this, &Tcamdecdlg::atimerTimer);
    connect(bt_close, &QPushButton::clicked, this, &QWidget::close);
    connect(bt_open, &QPushButton::clicked, this, &Tcamdecdlg::bt_openClick);
    connect(bt_next, &QPushButton::clicked, this, &Tcamdecdlg::bt_nextClick);
    connect(bt_anim, &QPushButton::clicked, this, &Tcamdecdlg::bt_animClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bt_close);
    buttons->addWidget(bt_open);
    buttons->addWidget(bt_next);
    buttons->addWidget(bt_anim);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(pb_img, 0, Qt::AlignHCenter);
    lay->addWidget(lb_time);
    lay->addLayout(buttons);
}

Tcamdecdlg::~Tcamdecdlg() {
    release();
}

void Tcamdecdlg::noted(TCameraNote note) {
    std::string when;
    if (note == TCameraNote::picture_taken) {
        // A time not after 1899-12-31 names no picture time.
        const std::optional<double> t = decoder_->picture_time();
        // Picture times count seconds from 2000-01-01: 36525 days earlier is 1899-12-31, or
        // -3155760000. Using floor keeps a time before 2000 in its own second, so -0.5 becomes -1
        // where a plain cast would give 0.
        constexpr double k18991231 = -36525.0 * 86400.0;
        if (t && *t > k18991231)
            when = format_date_time(g_.date_format + " " + g_.time_format, int64_t(std::floor(*t)));
    }
    const QString text = qs(camera_note_text(note, when));
    lb_time->setText(text);
    // The label's name is its control's; a screen reader reads the note here.
    lb_time->setAccessibleDescription(text);
}

void Tcamdecdlg::start_camera_view() {
    if (g_.halvenor_mode) set_record_size(g_, 9);
    atimer.stop();
    source_->restart();
    decoder_->restart();
    bt_next->setEnabled(false);
    bt_anim->setEnabled(false);
    show();
    raise();
    decode_camera_picture();
}

bool Tcamdecdlg::decode_camera_picture() {
    // False means the run gave no further complete picture; both buttons then go grey and Re-Start
    // is the way back in.
    const bool done = decoder_->decode_camera_picture();
    // The source lets go of its files between pictures and at the end.
    source_->close();
    bt_next->setEnabled(done);
    bt_anim->setEnabled(done);
    pb_img->update();
    return done;
}

void Tcamdecdlg::bt_nextClick() {
    atimer.stop();
    decode_camera_picture();
}

void Tcamdecdlg::bt_animClick() {
    atimer.start();
}

void Tcamdecdlg::atimerTimer() {
    // The second test sees what this decode has just set, so the tick that completes no picture is
    // also the last one.
    if (bt_anim->isEnabled()) decode_camera_picture();
    if (!bt_anim->isEnabled()) atimer.stop();
}

void Tcamdecdlg::bt_openClick() {
    start_camera_view();
}

void Tcamdecdlg::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A window can be shown again after being hidden; placed_ keeps it where the user moved it.
    if (placed_) return;
    placed_ = true;
    place_cascaded(*this, g_, hooks_.monitor);
}

void Tcamdecdlg::closeEvent(QCloseEvent* e) {
    release();
    QWidget::closeEvent(e);
}

// Closing normally reaches this twice, from closeEvent() and then the destructor, so the flag is
// set before anything else. The source is closed before the selection is dropped, and the closed
// hook runs last, when the timer and files are already let go. After detach() the hook is empty
// and is skipped.
void Tcamdecdlg::release() {
    if (released_) return;
    released_ = true;
    atimer.stop();
    source_->close();
    selection_.reset();
    if (hooks_.closed) hooks_.closed(this);
}

} // namespace tess
