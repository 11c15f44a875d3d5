/*
 * Lets the user edit the reciprocal of a trace's gain and converts it back on acceptance. The text
 * of edt_gain is the working value: each step button reads it through value(), applies a function
 * and writes it back through show_value(). start() must run before the dialog is shown, since it
 * also stores the gain that result_gain() falls back on.
 */
#include "tessival/plots/qt/getdiv.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tessival/plots/qt/uiutil.h"

namespace tess {

Tdetdivdlg::Tdetdivdlg(QWidget* parent) : QDialog(parent) {
    setObjectName("detdivdlg");
    setWindowTitle("Gain");
    edt_gain = named(new QLineEdit(this), "edt_gain");
    auto* grid = new QGridLayout(this);
    grid->addWidget(edt_gain, 0, 0, 1, 4);
    // Builds one row of two step buttons. The pointer parameters are references to the members, so
    // the calls below also initialise those members.
    auto pair = [&](QToolButton*& up, QToolButton*& down, const char* up_name,
                    const char* down_name, const char* up_text, const char* down_text, int row,
                    std::function<double(double)> up_fn, std::function<double(double)> down_fn) {
        up = named(new QToolButton(this), up_name);
        down = named(new QToolButton(this), down_name);
        up->setText(up_text);
        down->setText(down_text);
        grid->addWidget(up, row, 0);
        grid->addWidget(down, row, 1);
        // The function is captured by value because the click comes long after this lambda's
        // parameters are gone.
        connect(up, &QToolButton::clicked, this, [this, up_fn] { show_value(up_fn(value())); });
        connect(down, &QToolButton::clicked, this,
                [this, down_fn] { show_value(down_fn(value())); });
    };
    pair(
        sb_10_up, sb_10_down, "sb_10_up", "sb_10_down", "x 10", "% 10", 1,
        [](double x) { return x * 10; }, [](double x) { return x / 10; });
    pair(
        sb_3_up, sb_3_down, "sb_3_up", "sb_3_down", "x 3", "% 3", 2, [](double x) { return x * 3; },
        [](double x) { return x / 3; });
    pair(
        sb_2_up, sb_2_down, "sb_2_up", "sb_2_down", "x 2", "% 2", 3, [](double x) { return x * 2; },
        [](double x) { return x / 2; });
    pair(
        sb_0p1_up, sb_0p1_down, "sb_0p1_up", "sb_0p1_down", "+0.1", "-0.1", 4,
        [](double x) { return x + 0.1; }, [](double x) { return x - 0.1; });
    pair(
        sb_0p01_up, sb_0p01_down, "sb_0p01_up", "sb_0p01_down", "+0.01", "-0.01", 5,
        [](double x) { return x + 0.01; }, [](double x) { return x - 0.01; });
    pair(
        sb_0p001_up, sb_0p001_down, "sb_0p001_up", "sb_0p001_down", "+0.001", "-0.001", 6,
        [](double x) { return x + 0.001; }, [](double x) { return x - 0.001; });
    auto button = [&](QPushButton*& b, const char* name, const char* text, int row, int col,
                      std::function<double(double)> fn) {
        b = named(new QPushButton(text, this), name);
        grid->addWidget(b, row, col);
        connect(b, &QPushButton::clicked, this, [this, fn] { show_value(fn(value())); });
    };
    button(bt_10, "bt_10", "10", 1, 2, [](double) { return 10.0; });
    button(bt_3, "bt_3", "3", 2, 2, [](double) { return 3.0; });
    button(bt_1, "bt_1", "1", 3, 2, [](double) { return 1.0; });
    // Zero has no reciprocal and is left as it is.
    button(bt_recip, "bt_recip", "1/x", 4, 2, [](double x) { return x != 0 ? 1 / x : x; });
    button(bt_invert, "bt_invert", "+/-", 5, 2, [](double x) { return -x; });
    bt_apply = named(new QPushButton("Apply", this), "bt_apply");
    bt_cancel = named(new QPushButton("Cancel", this), "bt_cancel");
    bt_apply->setDefault(true);
    grid->addWidget(bt_apply, 7, 0, 1, 2);
    grid->addWidget(bt_cancel, 7, 2, 1, 2);
    connect(bt_apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(bt_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void Tdetdivdlg::start(const std::string& trace_name, double gain) {
    gain_ = gain;
    setWindowTitle(qs(trace_name + " filter"));
    // A gain of 0.25 is shown as 4.00000; a gain of 0 is shown as 0 to avoid the division.
    show_value(gain != 0 ? 1 / gain : 0);
}

double Tdetdivdlg::value() const {
    bool ok = false;
    const double x = edt_gain->text().trimmed().toDouble(&ok);
    // Text that is not a number counts as 0, so x 10 on it shows 0.00000 and +0.1 shows 0.10000.
    return ok ? x : 0;
}

void Tdetdivdlg::show_value(double x) {
    char b[64];
    // Five decimals are kept, and the next step starts from the rounded text: 1 followed by % 3
    // continues from 0.33333.
    std::snprintf(b, sizeof b, "%7.5f", x);
    edt_gain->setText(QString::fromLatin1(b));
}

double Tdetdivdlg::result_gain() const {
    bool ok = false;
    const double x = edt_gain->text().trimmed().toDouble(&ok);
    // An entry of 4 gives 0.25. Zero, tiny, infinite or unreadable entries return the starting
    // gain, which keeps the division from producing an unusable result.
    return ok && std::isfinite(x) && std::fabs(x) > 1e-7 ? 1 / x : gain_;
}

double change_gain(QWidget* parent, const std::string& trace_name, double gain) {
    Tdetdivdlg dlg(parent);
    dlg.start(trace_name, gain);
    // Any way of closing other than acceptance returns the caller's gain unchanged, without
    // reading the edit.
    return dlg.exec() == QDialog::Accepted ? dlg.result_gain() : gain;
}

} // namespace tess
