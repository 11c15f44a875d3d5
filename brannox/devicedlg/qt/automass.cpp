/*
 * Shows two sensor groups of scroll bars, each with a live text label, over a form that holds the
 * values. Opening the form comes first, then fill() copies its values to the controls, then the
 * modal loop runs. From then on each slider move writes straight into form.v, so there is no
 * read-back step before form.ok(). loading_ separates the filling from the user's moves.
 */
#include "brannox/devicedlg/qt/automass.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "brannox/devicedlg/qt/dlgutil.h"

using devdlg::named;
using devdlg::qs;

Tamassdlg::Tamassdlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Automatic Mass Recenter");
    auto* lay = new QVBoxLayout(this);
    auto* groups = new QHBoxLayout;
    static const char* const kCaptions[amass::kSliders] = {"Tolerance",
                                                           "Tolerance",
                                                           "Tolerance",
                                                           "Maximum Tries",
                                                           "In-Range Reset (minutes)",
                                                           "Squelch Interval (minutes)",
                                                           "Duration (seconds)"};
    for (size_t g = 0; g < 2; ++g) {
        auto* box = new QGroupBox(g == 0 ? "Sensor 1" : "Sensor 2");
        auto* grid = new QGridLayout(box);
        for (int k = 0; k < amass::kSliders; ++k) {
            const std::string sensor = std::to_string(g + 1);
            std::string name;
            std::string caption = kCaptions[k];
            // Tolerance rows are numbered through both sensors, three to each: g = 1 and k = 2
            // give 1 * 3 + 2 + 1 = 6, hence "scr_t6" and "Tolerance Channel 6".
            if (k <= amass::tol_c) {
                const std::string ch = std::to_string(int(g) * 3 + k + 1);
                name = "scr_t" + ch;
                caption += " Channel " + ch;
            } else {
                static const char* const kNames[] = {"tries", "norm", "squelch", "dur"};
                // The other rows carry the sensor number instead, so sensor 2 at k = amass::tries
                // becomes "scr_2tries". kNames has to follow the order of the slider constants
                // from amass::tries on.
                name = "scr_" + sensor + kNames[k - amass::tries];
            }
            auto* s = named(new QScrollBar(Qt::Horizontal), name);
            s->setAccessibleName(qs(caption + " " + sensor));
            s->setRange(amass::kMin[k], amass::kMax[k]);
            s->setMinimumWidth(160);
            // Dropping the four characters of "scr_" pairs the names: "scr_2tries" gets the label
            // "lb_2tries".
            auto* l = named(new QLabel, "lb_" + name.substr(4));
            grid->addWidget(new QLabel(qs(caption)), k, 0);
            grid->addWidget(s, k, 1);
            grid->addWidget(l, k, 2);
            scr[g][size_t(k)] = s;
            lb[g][size_t(k)] = l;
            // Only a moved slider changes its field: one left alone keeps the
            // received value, also outside the slider's range.
            connect(s, &QScrollBar::valueChanged, this, [this, g, k](int v) {
                // setValue() clamps to the slider's range and signals the result; without this
                // test fill() would replace an out-of-range received value with the clamped one.
                if (loading_) return;
                form.v[g][size_t(k)] = v;
                lb[g][size_t(k)]->setText(qs(amass::slider_label(k, v)));
            });
        }
        groups->addWidget(box);
    }
    lay->addLayout(groups);
    devdlg::add_ok_cancel(this, lay, OKBtn, CancelBtn);
    OKBtn->setText("Apply");
}

void Tamassdlg::FormShow() {
    setWindowTitle(qs(form.caption));
    CancelBtn->setVisible(form.cancel_visible);
}

void Tamassdlg::fill() {
    loading_ = true;
    for (size_t g = 0; g < 2; ++g)
        for (int k = 0; k < amass::kSliders; ++k) {
            const int v = form.v[g][size_t(k)];
            scr[g][size_t(k)]->setValue(v);
            // Written here because the slider's handler returns early during loading. The text
            // comes from the unclamped value, so it can show a number the slider cannot reach.
            lb[g][size_t(k)]->setText(qs(amass::slider_label(k, v)));
        }
    loading_ = false;
}

void Tamassdlg::edit_auto_recenter(TDeviceContext& ctx) {
    form.open(ctx);
    fill();
    FormShow();
    // Moves made before a Cancel are already in form.v; what is skipped is form.ok().
    if (exec() != QDialog::Accepted) return;
    form.ok(ctx);
}
