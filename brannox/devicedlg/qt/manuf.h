// The Manufacturer's Area dialog and the New Unit dialog: thin windows over
// TManufacturerForm (one set of edits per model's layout).
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "brannox/devicedlg/manform.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

class Tinitmandlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tinitmandlg(QWidget* parent = nullptr);
    // Shown until the property tag is a whole number; the fields as left.
    TNewUnitFields run(const TDeviceContext& ctx);

    QLineEdit* edt_ptag;
    QRadioButton *rb_six, *rb_three;
    QCheckBox *ck_gps, *ck_32mb;
    QPushButton* OKBtn;

  protected:
    void done(int r) override;
    void reject() override {}

  private:
    TNewUnitFields read() const;
};

class Tmandlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tmandlg(QWidget* parent = nullptr);

    // The modal editor; in the console template mode New Unit runs first.
    // `station_changed` follows a new station id, `make_station` runs when
    // the template mode has no station directory yet.
    void edit_manufacturer_area(TDeviceContext& ctx, const std::function<void()>& station_changed,
                                const std::function<void()>& make_station);
    void clear_manufacturer_password();

    QLineEdit* edt_pass;
    QGroupBox *grp_v1, *grp_v2, *grp_f1, *grp_f2;
    // Per board: the older model's edits and the newer model's.
    std::array<QLineEdit*, 2> edt_t{}, edt_v{}, edt_s{}, edt_ft{}, edt_fv{}, edt_fs{}, edt_fvco{};
    std::array<QLineEdit*, 6> edt_counts{};
    std::array<QLineEdit*, 12> edt_dacs{};
    std::array<QLabel*, 12> lb_dacs{};
    QLineEdit *edt_cpvco, *edt_clkt, *edt_sys, *edt_off, *edt_pak, *edt_ptag, *edt_hours;
    QLabel *lb_hours, *lb_born, *lb_avolt, *lb_cpvco;
    QScrollBar* scr_avolt;
    QCheckBox *ck_b1, *ck_b2, *ck_net, *ck_v610s, *ck_clear, *ck_born;
    QPushButton *bt_32mb, *bt_calcvco, *bt_defaults, *OKBtn, *CancelBtn;
    TManufacturerForm form;
    Tinitmandlg* initmandlg;

  protected:
    void done(int r) override;

  private:
    void fill();
    void read_controls();
    void show_b_dacs();
    TDeviceContext* ctx_ = nullptr;
    std::function<void()> make_station_;
    bool filling_ = false;
};
