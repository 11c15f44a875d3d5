/*
 * Runs the gain editor for an eight-channel board: a reply is handed to the form, the sliders show
 * what the form holds, and an accepted close sends it. Slider moves, presets and a loaded file all
 * change the form first, after which the window is repainted from it. Once a send succeeds the
 * user is offered an update of an XML file. ctx_ is set while the editor or that file prompt runs,
 * because the folder and the offered file name come from it.
 */
#include "brannox/devicedlg/qt/auxad.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"
#include "common/byteorder.h"

using devdlg::named;
using devdlg::qs;
using devdlg::ss;

namespace {
// Byte offset of a four-byte big-endian number, so fixed_values must reach at least to byte 39.
constexpr size_t kPropertyTag = 36; // in the fixed values

std::string qt_choose_file(QWidget* parent, const std::string& title, const std::string& dir,
                           const std::string& name, bool save) {
    QFileDialog dlg(parent, qs(title), qs(dir), "V610 XML Files (*.xml)");
    dlg.setObjectName(save ? "SaveDialog1" : "OpenDialog1");
    dlg.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The update goes into a file that exists: no overwrite question.
    if (save) dlg.setOption(QFileDialog::DontConfirmOverwrite);
    // Added to a name typed without an extension: "site" comes back as "site.xml".
    dlg.setDefaultSuffix("xml");
    dlg.selectFile(qs(name));
    // A cancelled dialog returns the empty string, which callers take as "no file".
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return ss(dlg.selectedFiles().front());
}
} // namespace

Tauxaddlg::Tauxaddlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Aux A/D Configuration");
    auto* lay = new QVBoxLayout(this);
    // Builds one group of four channels starting at the zero-based index first. In the second
    // group ch = 6 gives "scr_gain7" in row 6 - 4 = 2, while the arrays keep the full channel
    // index.
    auto panel = [&](const char* title, const char* name, size_t first) {
        auto* g = named(new QGroupBox(title), name);
        auto* grid = new QGridLayout(g);
        for (size_t ch = first; ch < first + 4; ++ch) {
            const std::string n = std::to_string(ch + 1);
            auto* caption = new QLabel(qs("Channel " + n));
            scr_gain[ch] = named(new QSlider(Qt::Horizontal), ("scr_gain" + n).c_str());
            scr_gain[ch]->setRange(0, auxad::kMaxGain);
            scr_gain[ch]->setPageStep(1);
            lb_gain[ch] = named(new QLabel(qs(gain_text(0))), ("lb_gain" + n).c_str());
            lb_gain[ch]->setMinimumWidth(
                lb_gain[ch]->fontMetrics().horizontalAdvance(qs(gain_text(0) + " ")));
            caption->setBuddy(scr_gain[ch]);
            const int row = int(ch - first);
            grid->addWidget(caption, row, 0);
            grid->addWidget(scr_gain[ch], row, 1);
            grid->addWidget(lb_gain[ch], row, 2);
            // ch is captured by value, since the loop variable is gone by the time a slider moves.
            connect(scr_gain[ch], &QSlider::valueChanged, this,
                    [this, ch] { scr_gain1Change(ch); });
        }
        lay->addWidget(g);
        return g;
    };
    lo_panel = panel("Channels 1-4", "lo_panel", 0);
    hi_panel = panel("Channels 5-8", "hi_panel", 4);

    auto* presets = new QHBoxLayout;
    Button1 = named(new QPushButton("8 Single Ended"), "Button1");
    Button2 = named(new QPushButton("4 Differential"), "Button2");
    Button3 = named(new QPushButton("Load File"), "Button3");
    for (QPushButton* b : {Button1, Button2, Button3})
        presets->addWidget(b);
    lay->addLayout(presets);
    connect(Button1, &QPushButton::clicked, this, &Tauxaddlg::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tauxaddlg::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &Tauxaddlg::Button3Click);

    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
    OKBtn->setText("Send");

    // Replaceable from outside, but never to be left empty: Button3Click() and offer_xml_update()
    // call it without a test.
    choose_file = [this](const std::string& title, const std::string& dir, const std::string& name,
                         bool save) { return qt_choose_file(this, title, dir, name, save); };
}

bool Tauxaddlg::request_aux_ad_config(TDeviceContext& ctx) {
    return form.request(ctx);
}

bool Tauxaddlg::take_aux_ad_reply(TDeviceContext& ctx, int length) {
    // The negative case is cut off before the cast, because size_t(-1) would be huge and select
    // the whole buffer. A length of -1 gives 0 bytes, and one beyond the buffer gives the buffer's
    // size.
    const size_t n = std::min(size_t(std::max(length, 0)), ctx.d.cnp_reply.size());
    if (!form.take_reply(ctx, std::span<const uint8_t>(ctx.d.cnp_reply.data(), n))) return false;
    show_aux_ad_config();
    return true;
}

void Tauxaddlg::run_aux_ad_editor(TDeviceContext& ctx) {
    ctx_ = &ctx;
    // Set before the dialog runs, since both loading and updating a file are given this header.
    xml_header.newer_model = ctx.d.newer_model;
    show_aux_ad_config();
    const int r = exec();
    ctx_ = nullptr;
    if (r != QDialog::Accepted) return;
    // The file is offered only when send() reports success, so a failed send leads to no prompt.
    if (form.send(ctx)) offer_xml_update(ctx);
}

void Tauxaddlg::show_aux_ad_config() {
    // Has to come before the reads below, which take the labels, the second panel's visibility and
    // the caption from the form.
    form.show();
    for (size_t ch = 0; ch < auxad::kChannels; ++ch) {
        // Filling the sliders is no user's move: the gains stay as read.
        const QSignalBlocker quiet(scr_gain[ch]);
        scr_gain[ch]->setValue(form.gain[ch]);
        // With the slider's signals blocked scr_gain1Change() does not run, so the label is set by
        // hand.
        lb_gain[ch]->setText(qs(form.gain_label[ch]));
    }
    hi_panel->setVisible(form.hi_panel);
    setWindowTitle(qs(form.caption));
}

void Tauxaddlg::scr_gain1Change(size_t channel) {
    form.set_gain(channel, scr_gain[channel]->value());
    lb_gain[channel]->setText(qs(form.gain_label[channel]));
}

void Tauxaddlg::Button1Click() {
    form.preset(false);
    show_aux_ad_config();
}

void Tauxaddlg::Button2Click() {
    form.preset(true);
    show_aux_ad_config();
}

void Tauxaddlg::Button3Click() {
    const std::string path =
        choose_file("Load Aux A/D From XML File", station_dir(), offered_name(), false);
    if (path.empty()) return;
    // A loaded file changes the form and the window but sends nothing; the board is written only
    // through "Send". When load_file() returns false the controls are not repainted.
    if (form.load_file(xml, xml_header, path)) show_aux_ad_config();
}

std::string Tauxaddlg::offered_name() const {
    if (!ctx_) return aux_ad_file_name(0);
    // The number is read high byte first: bytes 00 00 01 2C give 300, which goes to
    // aux_ad_file_name(). Without a context 0 is used.
    return aux_ad_file_name(be32(ctx_->s.fixed_values.data() + kPropertyTag));
}

std::string Tauxaddlg::station_dir() const {
    return ctx_ ? ctx_->s.station_dir : std::string();
}

void Tauxaddlg::offer_xml_update(TDeviceContext& ctx) {
    // run_aux_ad_editor() has already cleared ctx_, yet station_dir() and offered_name() need it
    // for the prompt, so it is set again for just that call.
    ctx_ = &ctx;
    const std::string path =
        choose_file("Update XML Configuration File", station_dir(), offered_name(), true);
    ctx_ = nullptr;
    if (!path.empty()) form.update_file(ctx, xml, xml_header, path);
}
