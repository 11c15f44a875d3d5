/*
 * Puts windows around a TSmuSequence, which conducts the exchange with the power unit and holds
 * the values being edited in seq.view. A reply enters through handle_smu_reply(), which only
 * records the step the sequence asks for; run_pending() carries it out later, because both
 * possible steps open modal dialogs. The editor copies the view into the sliders and copies them
 * back only after Send. Starting, taking a reply, sending and cancelling are each followed by
 * sync_wait(), which brings the wait window into line with seq.wait_text.
 */
#include "brannox/opercmd/psdlg.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "brannox/devicedlg/auxadform.h"
#include "common/byteorder.h"
#include "platform/qt/uiutil.h"

using platform::named;
using platform::qs;
using platform::ss;

namespace {
// A byte offset: offered_name() reads the four bytes 36 to 39 as one big-endian number.
constexpr size_t kPropertyTag = 36; // in the fixed values

// The index is the load index of view.on and view.off, so reordering the names would caption the
// wrong sliders.
const char* const kLoadNames[smu::kLoads] = {"Digitizer Power", "LDSB Power",     "Aux. Channel 1",
                                             "Aux. Channel 2",  "Aux. Channel 3", "Aux. Channel 4",
                                             "Aux. Channel 5",  "Aux. Channel 6"};

QSlider* slider(const std::string& name, int lo, int hi) {
    auto* s = named(new QSlider(Qt::Horizontal), name);
    // A QSlider clamps to its range, so a value outside it is shown, and later read back by
    // read_view(), as the nearest limit. With a range of 100 to 220, a 90 becomes 100.
    s->setRange(lo, hi);
    s->setMinimumWidth(160);
    return s;
}

// Returns an empty string when the operator cancels; both callers take that as "do nothing".
std::string qt_choose_file(QWidget* parent, const std::string& title, const std::string& dir,
                           const std::string& name, bool save) {
    QFileDialog dlg(parent, qs(title), qs(dir), "V610 XML Files (*.xml)");
    dlg.setObjectName(save ? "SaveDialog1" : "OpenDialog1");
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The update's file must exist too: update_file() says so when it does not.
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (!save) dlg.setFileMode(QFileDialog::ExistingFile);
    // The chosen file is updated, not replaced, so a question about overwriting it would mislead.
    if (save) dlg.setOption(QFileDialog::DontConfirmOverwrite);
    dlg.setDefaultSuffix("xml");
    dlg.selectFile(qs(name));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return ss(dlg.selectedFiles().front());
}
} // namespace

Tsmuwaitdlg::Tsmuwaitdlg(QWidget* parent) : QDialog(parent) {
    setObjectName("smuwaitdlg");
    setWindowTitle("Please Wait");
    auto* lay = new QVBoxLayout(this);
    lb_wait = named(new QLabel, "lb_wait");
    lb_wait->setMinimumWidth(200);
    lay->addWidget(lb_wait);
}

void Tsmuwaitdlg::show_wait_message(const std::string& text) {
    if (text.empty()) {
        hide();
        return;
    }
    lb_wait->setText(qs(text));
    // show() returns at once, unlike exec(), so the sequence goes on while the message is up.
    show();
}

Tpsdlg::Tpsdlg(Tsmuwaitdlg& wait, QWidget* parent) : QDialog(parent), wait_(wait) {
    setObjectName("psdlg");
    setWindowTitle("SMU Parameters");
    auto* lay = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("On"), 0, 1);
    grid->addWidget(new QLabel("Off"), 0, 3);
    for (size_t k = 0; k < smu::kLoads; ++k) {
        // Object names count from 1 and grid row 0 holds the headings, so both use k + 1: k = 2
        // gives "sb_on3" on row 3, captioned "Aux. Channel 1".
        const std::string n = std::to_string(k + 1);
        const int row = int(k) + 1;
        auto* caption = new QLabel(kLoadNames[k]);
        sb_on[k] = slider("sb_on" + n, 0, 100);
        sb_off[k] = slider("sb_off" + n, 0, 100);
        lb_on[k] = named(new QLabel("Off"), "lb_on" + n);
        lb_off[k] = named(new QLabel("Off"), "lb_off" + n);
        caption->setBuddy(sb_on[k]);
        grid->addWidget(caption, row, 0);
        grid->addWidget(sb_on[k], row, 1);
        grid->addWidget(lb_on[k], row, 2);
        grid->addWidget(sb_off[k], row, 3);
        grid->addWidget(lb_off[k], row, 4);
    }
    lay->addLayout(grid);

    auto* battery = new QGridLayout;
    int row = 0;
    // Adds one captioned row to the battery grid. The value label is stored through the reference
    // into the caller's member, and the caption is returned for the one row that must be able to
    // hide it.
    auto add = [&](const char* text, QSlider* s, QLabel*& label, const char* label_name) {
        auto* caption = new QLabel(text);
        caption->setBuddy(s);
        label = named(new QLabel, label_name);
        label->setMinimumWidth(48);
        battery->addWidget(caption, row, 0);
        battery->addWidget(s, row, 1);
        battery->addWidget(label, row, 2);
        ++row;
        return caption;
    };
    sb_mintemp = slider("sb_mintemp", -40, 0);
    sb_maxtemp = slider("sb_maxtemp", 0, 23);
    sb_amphours = slider("sb_amphours", 30, 300);
    sb_delay = slider("sb_delay", 1, 240);
    sb_mininp = slider("sb_mininp", 100, 220);
    sb_optinp = slider("sb_optinp", 100, 220);
    sb_range = slider("sb_range", 5, 50);
    sb_autoeq = slider("sb_autoeq", 0, 365);
    add("Minimum Temperature", sb_mintemp, lb_mintemp, "lb_mintemp");
    add("Maximum Temperature", sb_maxtemp, lb_maxtemp, "lb_maxtemp");
    add("Battery Amp-Hours", sb_amphours, lb_amphours, "lb_amphours");
    add("Load-Off Delay (Sec)", sb_delay, lb_delay, "lb_delay");
    add("Minimum Input (V)", sb_mininp, lb_mininp, "lb_mininp");
    add("Optimum Input (V)", sb_optinp, lb_optinp, "lb_optinp");
    add("Optimum Range (V)", sb_range, lb_range, "lb_range");
    lb_autoeq_caption = add("Auto EQ (Days)", sb_autoeq, lb_autoeq, "lb_autoeq");
    lay->addLayout(battery);
    // Connect only after every slider and label exists. setRange() can itself change a value, as
    // when 0 moves up to a minimum of 100, and refresh_labels() reads all the controls, including
    // pointers that would still be unset.
    for (QSlider* s :
         {sb_mintemp, sb_maxtemp, sb_amphours, sb_delay, sb_mininp, sb_optinp, sb_range, sb_autoeq})
        connect(s, &QSlider::valueChanged, this, &Tpsdlg::refresh_labels);
    for (size_t k = 0; k < smu::kLoads; ++k) {
        connect(sb_on[k], &QSlider::valueChanged, this, &Tpsdlg::refresh_labels);
        connect(sb_off[k], &QSlider::valueChanged, this, &Tpsdlg::refresh_labels);
    }

    auto* buttons = new QHBoxLayout;
    LoadBtn = named(new QPushButton("Load File"), "LoadBtn");
    DefaultsBtn = named(new QPushButton("Defaults"), "DefaultsBtn");
    OKBtn = named(new QPushButton("Send"), "OKBtn");
    CancelBtn = named(new QPushButton("Cancel"), "CancelBtn");
    OKBtn->setDefault(true);
    buttons->addWidget(LoadBtn);
    buttons->addWidget(DefaultsBtn);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    lay->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(DefaultsBtn, &QPushButton::clicked, this, &Tpsdlg::DefaultsClick);
    connect(LoadBtn, &QPushButton::clicked, this, &Tpsdlg::LoadFileClick);

    choose_file = [this](const std::string& title, const std::string& dir, const std::string& name,
                         bool save) { return qt_choose_file(this, title, dir, name, save); };
}

void Tpsdlg::sync_wait() {
    wait_.show_wait_message(seq.wait_text);
}

void Tpsdlg::start_smu_sequence(TDeviceContext& ctx) {
    seq.start(ctx);
    sync_wait();
}

bool Tpsdlg::handle_smu_reply(TDeviceContext& ctx, int length) {
    // The negative case is removed before the cast, since -1 as a size_t would be huge and would
    // pass as a full buffer. A length beyond the reply buffer is cut to its size, so the span
    // stays inside it.
    const size_t n = std::min(size_t(std::max(length, 0)), ctx.d.cnp_reply.size());
    pending_ = seq.take_reply(ctx, std::span<const uint8_t>(ctx.d.cnp_reply.data(), n));
    sync_wait();
    return pending_ != TSmuStep::none;
}

void Tpsdlg::run_pending(TDeviceContext& ctx) {
    const TSmuStep step = pending_;
    // Cleared before the step runs, because a modal dialog spins its own event loop. A reply
    // handled meanwhile may set a new step, which clearing afterwards would lose.
    pending_ = TSmuStep::none;
    if (step == TSmuStep::open_editor) run_editor(ctx);
    if (step == TSmuStep::offer_xml_update) offer_xml_update(ctx);
}

void Tpsdlg::run_editor(TDeviceContext& ctx) {
    // Set only while the editor is open, so that LoadFileClick() can find the station's folder and
    // file name; reset below so no pointer to the context is kept.
    ctx_ = &ctx;
    xml_header.newer_model = ctx.d.newer_model;
    seq.fill_editor(ctx.s.station_id);
    show_view();
    const int r = exec();
    ctx_ = nullptr;
    // Anything but Send drops the edit: the sliders are not read back, and the sequence is told so
    // that it doesn't stay waiting for the editor.
    if (r != QDialog::Accepted) {
        seq.cancel();
        sync_wait();
        return;
    }
    read_view();
    seq.send(ctx);
    sync_wait();
}

void Tpsdlg::show_view() {
    const TSmuView& v = seq.view;
    setWindowTitle(qs(v.caption));
    auto set = [](QSlider* s, int value) {
        // Blocked so that each setValue() doesn't relabel everything from a half-filled window;
        // the single refresh_labels() at the end covers all of them.
        const QSignalBlocker quiet(s);
        s->setValue(value);
    };
    for (size_t k = 0; k < smu::kLoads; ++k) {
        set(sb_on[k], v.on[k]);
        set(sb_off[k], v.off[k]);
    }
    set(sb_mintemp, v.min_temp);
    set(sb_maxtemp, v.max_temp);
    set(sb_amphours, v.amp_hours);
    set(sb_delay, v.off_delay);
    set(sb_mininp, v.min_input);
    set(sb_optinp, v.opt_input);
    set(sb_range, v.opt_range);
    set(sb_autoeq, v.auto_eq);
    sb_autoeq->setVisible(v.auto_eq_shown);
    lb_autoeq->setVisible(v.auto_eq_shown);
    lb_autoeq_caption->setVisible(v.auto_eq_shown);
    refresh_labels();
}

void Tpsdlg::read_view() {
    TSmuView& v = seq.view;
    for (size_t k = 0; k < smu::kLoads; ++k) {
        v.on[k] = sb_on[k]->value();
        v.off[k] = sb_off[k]->value();
    }
    v.min_temp = sb_mintemp->value();
    v.max_temp = sb_maxtemp->value();
    v.amp_hours = sb_amphours->value();
    v.off_delay = sb_delay->value();
    v.min_input = sb_mininp->value();
    v.opt_input = sb_optinp->value();
    v.opt_range = sb_range->value();
    // A hidden Auto EQ slider still has a position, so 0 is stored in place of a value the
    // operator never saw.
    v.auto_eq = v.auto_eq_shown ? sb_autoeq->value() : 0;
}

void Tpsdlg::refresh_labels() {
    for (size_t k = 0; k < smu::kLoads; ++k) {
        // Both positions go in together because the two texts of a load are worked out as a pair.
        const auto [on, off] = load_labels(sb_on[k]->value(), sb_off[k]->value());
        lb_on[k]->setText(qs(on));
        lb_off[k]->setText(qs(off));
    }
    lb_mintemp->setText(qs(temp_label(sb_mintemp->value())));
    lb_maxtemp->setText(qs(temp_label(sb_maxtemp->value())));
    lb_amphours->setText(QString::number(sb_amphours->value()));
    lb_delay->setText(qs(delay_label(sb_delay->value())));
    lb_mininp->setText(qs(volts_label(sb_mininp->value())));
    lb_optinp->setText(qs(volts_label(sb_optinp->value())));
    lb_range->setText(qs(volts_label(sb_range->value())));
    lb_autoeq->setText(qs(auto_eq_label(sb_autoeq->value())));
}

void Tpsdlg::DefaultsClick() {
    seq.defaults();
    // Without this the sliders would keep their old positions, and read_view() would write those
    // back over the defaults on Send.
    show_view();
}

void Tpsdlg::LoadFileClick() {
    const std::string dir = ctx_ ? ctx_->s.station_dir : std::string();
    const std::string name = ctx_ ? offered_name(*ctx_) : aux_ad_file_name(0);
    const std::string path = choose_file("Load SMU Parameters From File", dir, name, false);
    if (path.empty()) return;
    // If the load fails, the sliders stay as the operator left them.
    if (seq.load_file(xml, xml_header, path)) show_view();
}

std::string Tpsdlg::offered_name(const TDeviceContext& ctx) const {
    // The property tag picks the file name: bytes 00 00 04 D2 at the offset give
    // aux_ad_file_name(1234).
    return aux_ad_file_name(be32(ctx.s.fixed_values.data() + kPropertyTag));
}

void Tpsdlg::offer_xml_update(TDeviceContext& ctx) {
    // Set here as well as in run_editor(), since this step runs on its own and must use the model
    // of the context it was given.
    xml_header.newer_model = ctx.d.newer_model;
    const std::string path =
        choose_file("Update XML Configuration File", ctx.s.station_dir, offered_name(ctx), true);
    if (!path.empty()) seq.update_file(ctx, xml, xml_header, path);
}
