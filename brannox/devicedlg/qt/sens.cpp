/*
 * Edits eight sensor control lines, four for each of two sensors, as a function choice and a 5V or
 * 0V level. edit_sensor_control() loads the form, copies it to the widgets with fill() and, after
 * Apply, brings it back with read_controls() before form.ok(). The preset buttons make the same
 * round trip while the dialog is open. Widgets and form.lines share one index, 0 to 7, while
 * object names and the presets count lines from 1.
 */
#include "brannox/devicedlg/qt/sens.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;

Tsensdlg::Tsensdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Sensor Control Configuration");
    auto* lay = new QVBoxLayout(this);
    auto* sensors = new QHBoxLayout;
    static const char* const kLineCaptions[sens::kLines] = {"GENEN 1-A", "GENEN 2-A", "GENEN 3-A",
                                                            "CALEN-A",   "GENEN 1-B", "GENEN 2-B",
                                                            "GENEN 3-B", "CALEN-B"};
    for (int g = 0; g < 2; ++g) {
        auto* group = new QGroupBox(g == 0 ? "Sensor A" : "Sensor B");
        auto* gl = new QVBoxLayout(group);
        for (int i = 0; i < 4; ++i) {
            // Sensor B's third line, g = 1 and i = 2, gets n = 6: caption "GENEN 3-B" and object
            // name "cmb_7".
            const int n = 4 * g + i;
            const std::string k = std::to_string(n + 1);
            // Each line needs its own box: radio buttons are exclusive among those with the same
            // parent, so in a shared box only one of all the lines could be checked.
            auto* line = new QGroupBox(kLineCaptions[n]);
            auto* ll = new QHBoxLayout(line);
            cmb[size_t(n)] = named(new QComboBox, "cmb_" + k);
            cmb[size_t(n)]->setAccessibleName(kLineCaptions[n]);
            ckh[size_t(n)] = named(new QRadioButton("5V"), "ckh_" + k);
            ckl[size_t(n)] = named(new QRadioButton("0V"), "ckl_" + k);
            ll->addWidget(cmb[size_t(n)], 1);
            ll->addWidget(ckh[size_t(n)]);
            ll->addWidget(ckl[size_t(n)]);
            gl->addWidget(line);
        }
        auto* presets = new QHBoxLayout;
        // The number, counted from 1, of the sensor's first line, as the form's presets expect it.
        const int first = g == 0 ? 1 : 5;
        auto button = [&](const char* caption, const char* name,
                          void (TSensorControlForm::*p)(int)) {
            auto* b = named(new QPushButton(caption), name);
            presets->addWidget(b);
            // p and first are captured by value, because the slot runs long after this pass of the
            // loop has ended.
            connect(b, &QPushButton::clicked, this, [this, p, first] { preset(p, first); });
            return b;
        };
        // Kept apart from button() because preset_gur() takes a second argument and does not fit
        // that pointer type; the steps match those of preset().
        auto gur = [&](const char* caption, const char* name, bool high) {
            auto* b = named(new QPushButton(caption), name);
            presets->addWidget(b);
            connect(b, &QPushButton::clicked, this, [this, first, high] {
                read_controls();
                form.preset_gur(first, high);
                fill();
            });
            return b;
        };
        QPushButton* sts2 =
            button("STS-2", g == 0 ? "bt_STSA" : "bt_STSB", &TSensorControlForm::preset_sts2);
        QPushButton* ghi = gur("Gur-Hi", g == 0 ? "bt_GhA" : "bt_GhB", true);
        QPushButton* glo = gur("Gur-Lo", g == 0 ? "bt_GLA" : "bt_GLB", false);
        QPushButton* none =
            button("None", g == 0 ? "bt_OffA" : "bt_OffB", &TSensorControlForm::preset_none);
        QPushButton* sts5 =
            button("STS-5", g == 0 ? "bt_sts5a" : "bt_sts5b", &TSensorControlForm::preset_sts5);
        // Two groups carry the same captions: the accessible names tell them apart.
        const char* sensor = g == 0 ? " A" : " B";
        for (QPushButton* b : {sts2, ghi, glo, none, sts5})
            b->setAccessibleName(b->text() + sensor);
        if (g == 0) {
            bt_STSA = sts2, bt_GhA = ghi, bt_GLA = glo, bt_OffA = none, bt_sts5a = sts5;
        } else {
            bt_STSB = sts2, bt_GhB = ghi, bt_GLB = glo, bt_OffB = none, bt_sts5b = sts5;
        }
        gl->addLayout(presets);
        sensors->addWidget(group);
    }
    lay->addLayout(sensors);
    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
    OKBtn->setText("Apply");
}

void Tsensdlg::FormShow() {
    setWindowTitle(qs(form.caption));
    CancelBtn->setVisible(form.cancel_visible);
}

// Rebuilds each combo from form.items(), so choices not yet read into the form are lost; callers
// that must keep them run read_controls() first.
void Tsensdlg::fill() {
    for (int n = 0; n < sens::kLines; ++n) {
        QComboBox* c = cmb[size_t(n)];
        c->clear();
        for (const std::string& item : form.items(n))
            c->addItem(qs(item));
        const int f = form.lines[size_t(n)].function;
        // A function number outside the list selects the extra item at index kFunctions. With
        // kFunctions + 3, that item is shown and read_controls() leaves the number untouched.
        c->setCurrentIndex(f < sens::kFunctions ? f : sens::kFunctions);
        const bool high = form.lines[size_t(n)].high;
        // One of the pair is set to true, and that is what clears the other: Qt ignores
        // setChecked(false) on the checked button of an exclusive set.
        ckh[size_t(n)]->setChecked(high);
        ckl[size_t(n)]->setChecked(!high);
    }
}

void Tsensdlg::read_controls() {
    for (int n = 0; n < sens::kLines; ++n) {
        const int i = cmb[size_t(n)]->currentIndex();
        // The extra item stands for the number the line came with.
        if (i >= 0 && i < sens::kFunctions) form.lines[size_t(n)].function = i;
        form.lines[size_t(n)].high = ckh[size_t(n)]->isChecked();
    }
}

void Tsensdlg::preset(void (TSensorControlForm::*p)(int), int first) {
    // Takes in edits on the other lines first; otherwise fill() would put back their old values.
    read_controls();
    (form.*p)(first);
    fill();
}

void Tsensdlg::edit_sensor_control(TDeviceContext& ctx) {
    form.open(ctx);
    fill();
    FormShow();
    // Returns before the controls are read, so form.ok() runs only after Apply.
    if (exec() != QDialog::Accepted) return;
    read_controls();
    form.ok(ctx);
}
