// The Global Programming dialog over TGlobalProgrammingForm, with the
// Scaling and Engineering Tests dialogs it opens.
#pragma once

#include <QDialog>
#include <array>

#include "brannox/devicedlg/gprogform.h"
#include "brannox/devicedlg/qt/globspecials.h"
#include "brannox/devicedlg/qt/scaling.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;

// One dialog can serve repeated openings: the widgets are built once, and what belongs to a single
// opening sits in form and the private fields.
class Tgprogdlg : public QDialog {
    Q_OBJECT
  public:
    // The switches go straight to form; bt_specialClick() gets their values from there and hands
    // changes back to it.
    Tgprogdlg(TGprogSwitches& switches, QWidget* parent = nullptr);

    // Blocks until the dialog closes, or returns without showing it if the form does not open.
    void edit_global_programming(TDeviceContext& ctx);
    void open_scaling();

    QScrollBar *scr_clkto, *scr_ivco, *scr_servto, *scr_drift, *scr_jfilt, *scr_jthresh,
        *scr_caloff, *scr_coldto, *scr_hf;
    QLabel *lb_clkto, *lb_ivco, *lb_servto, *lb_drift, *lb_jfilt, *lb_jthresh, *lb_caloff,
        *lb_coldto, *lb_hf, *lb_caloff2, *lb_hf2;
    QCheckBox* ck_gback;
    QRadioButton *aux_off, *aux_1, *stat_off, *stat_1;
    QCheckBox *ck_cpwr, *ck_link, *ck_showsn, *ck_fsd;
    QComboBox* cb_wsperm;
    QLabel* lb_wsperm;
    // Index 0 is channel 1.
    std::array<QCheckBox*, 6> ckc{}, ckp{}, ckm{};
    // Per-channel gain controls of the newer model (tags 20+n, 30+n, 40+n, 50+n).
    std::array<QSlider*, 6> scr_g{};
    std::array<QLabel*, 6> lb_chan{}, lb_volt{}, lb_gain{};
    QLabel* lb_warning;
    // The index of the checked button is the value kept in the form.
    std::array<QRadioButton*, 4> mux1{}, mux2{}, filt1{}, filt2{};
    QGroupBox *grp_special, *grp_aux, *grp_stat, *grp_mux1, *grp_mux2, *grp_preamp, *grp_gains,
        *grp_sensors;
    QLineEdit *edt_wport, *edt_utag, *edt_phase;
    QLabel *lb_wport, *lb_phase;
    QComboBox *cb_sa, *cb_sb;
    QPushButton *bt_gain, *bt_special, *OKBtn, *CancelBtn;
    QWidget* panel; // the sliders
    Tscaledlg* scaledlg;
    Tengtestdlg* engtestdlg;
    TGlobalProgrammingForm form;

    void ckc_1Click(int ch);
    void scr_g1Change(int ch, int v);
    void bt_specialClick();

  protected:
    void done(int r) override;
    bool eventFilter(QObject* o, QEvent* e) override;

  private:
    void fill();
    void read_controls();
    void labels();
    void show_gains();
    // Set while the dialog runs and null otherwise; the context belongs to the caller.
    TDeviceContext* ctx_ = nullptr;
    QLabel* utag_label_ = nullptr;
    // Factory mode as of the latest edit_global_programming() call.
    bool factory_ = false;
    // True while the program moves the gain sliders, so that scr_g1Change() ignores them.
    bool loading_ = false;
};
