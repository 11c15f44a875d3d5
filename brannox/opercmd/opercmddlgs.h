// The operator command dialogs: one long-lived modal window per command over
// its form model (brannox/opercmd/model), and the entry points the main menu
// and the reply dispatcher call.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "brannox/devicedlg/devicedlg.h"
#include "brannox/opercmd/model/calstart.h"
#include "brannox/opercmd/model/opercmds.h"

// Naming the classes is enough here because the dialogs hold these widgets only by pointer; code
// that touches a control must include its Qt header.
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QButtonGroup;
class QTimeEdit;

// An "Apply" / "Cancel" dialog; exec() answers whether Apply closed it.
class TOperDialog : public QDialog {
  public:
    explicit TOperDialog(QWidget* parent, const char* name, const char* apply = "Apply");
    bool run(const std::string& caption);

  protected:
    // Both stay null until assigned, so code that runs before the buttons are built must not use
    // them.
    QPushButton* apply_button = nullptr;
    QPushButton* cancel_button = nullptr;
    // Writing "class" inside the parameter list also declares QBoxLayout in the enclosing
    // namespace, which is why it is absent from the list above.
    void finish_layout(class QBoxLayout* lay);
};

class Toperdlg : public TOperDialog {
  public:
    explicit Toperdlg(QWidget* parent);
    // Held by value, so it lives as long as the window and keeps its contents from one opening to
    // the next until something overwrites them.
    opercmd::TSystemControl form;
    // None of these pointers has an initializer, so they must be assigned before fill() or read()
    // may touch them. The same holds for the uninitialized control pointers in the other dialogs.
    QCheckBox *ck_save, *ck_reboot, *ck_resync, *ck_on, *ck_off, *ck_cold, *ck_ep1, *ck_ep2;
    QGroupBox* gb_ep;
    void fill();
    void read();
};

class Tvcodlg : public TOperDialog {
  public:
    explicit Tvcodlg(QWidget* parent);
    opercmd::TVcoControl form;
    QRadioButton *rb_auto, *rb_manual;
    QSlider* sl_vco;
    QLabel* lb_vco;
    // Borrowed and read-only: the dialog can't change the session through it, and it is null until
    // set.
    const TSessionGlobals* s = nullptr;
    void fill();
    void update_label();
};

class Tmassdlg : public TOperDialog {
  public:
    explicit Tmassdlg(QWidget* parent);
    opercmd::TPulseControl form;
    QListWidget* lb_func;
    QSlider *sl_dur, *sl_pa, *sl_pb;
    QLabel *lb_dur, *lb_pa, *lb_pb;
    QGroupBox *gb_dur, *gb_dep, *gb_pa, *gb_pb;
    QRadioButton *rb_deploy, *rb_remove;
    void fill();
    void read();
    void update_view();
};

class Tstatsdlg : public TOperDialog {
  public:
    explicit Tstatsdlg(QWidget* parent);
    opercmd::TStatusOutputs form;
    QCheckBox* bits[8];
};

class Toutsdlg : public TOperDialog {
  public:
    explicit Toutsdlg(QWidget* parent);
    opercmd::TOptoOutputs form;
    QCheckBox *ck_o1, *ck_o2;
};

class Tuserdlg : public TOperDialog {
  public:
    explicit Tuserdlg(QWidget* parent);
    QLineEdit* edt_msg;
};

class Tcnpoptdlg : public TOperDialog {
  public:
    explicit Tcnpoptdlg(QWidget* parent);
    opercmd::TDeviceOptions form;
    QLineEdit *edt_port, *edt_option;
    int fixed_option = -1; // the fixed button that closed it, -1 none
};

class Tcpwrdlg : public TOperDialog {
  public:
    explicit Tcpwrdlg(QWidget* parent);
    opercmd::TCrellPower form;
    // Qt makes radio buttons exclusive within one parent widget. This set and the rb_vacuum set
    // are separate choices, so each needs its own parent or button group; otherwise picking from
    // one would clear the other.
    QRadioButton *rb_s1, *rb_s2, *rb_eth;
    QCheckBox *ck_manual, *ck_clear;
    QRadioButton *rb_vacuum, *rb_keep, *rb_off, *rb_none;
    QLineEdit *edt_timeout, *edt_lockout, *edt_conn;
    QGroupBox* gb_vac;
    const TSessionGlobals* s = nullptr;
    void fill();
    void read();
};

class Tdialctrldlg : public TOperDialog {
  public:
    explicit Tdialctrldlg(QWidget* parent);
    opercmd::TDialOut form;
    // Two independent choices again, port and action, so the two sets must not share one exclusive
    // group.
    QRadioButton *rb_s1, *rb_s2, *rb_dial, *rb_hang, *rb_clear, *rb_none;
};

class Tvcaldlg : public TOperDialog {
  public:
    explicit Tvcaldlg(QWidget* parent);
    calstart::TCalibrationForm form;
    QGroupBox* gb_wave;
    QRadioButton* rb_wave[6]; // in the order of calstart::Waveform
    QSlider *sl_dur, *sl_set, *sl_trail, *sl_amp, *sl_freq;
    QLabel *lb_dur, *lb_set, *lb_trail, *lb_amp, *lb_freq, *cap_dur, *cap_freq;
    QGroupBox *gb_af, *gb_cal;
    QCheckBox *ck_cal[6], *ck_mon[6], *ck_cap;
    // A QTimeEdit edits a time of day only, so the date of the start has to come from elsewhere.
    QTimeEdit* tp_start;
    void fill();
    void read();
    void show_start();
    void update_view();
    // Qt emits a slider's valueChanged for setValue() from code as well, so a handler needs this
    // flag to tell a fill from an operator's change.
    bool filling = false; // controls being set from the form
};

class TEngine;

class TOperCommandDialogs {
  public:
    // The engine is kept by reference and must outlive this object. The time zone offset comes as
    // a function, so it can be asked for when needed and need not be fixed at construction.
    TOperCommandDialogs(TEngine& engine, QWidget* parent, std::function<int32_t()> tz_offset);
    ~TOperCommandDialogs();

    void edit_system_control(bool reboot_preset = false);
    void edit_vco_control();
    void pulse_sensor_control();
    void edit_status_outputs();
    void edit_opto_outputs();
    void user_message();
    void edit_device_options();
    void edit_crell_power();
    void edit_dial_out_control();
    // "DialOut Control": opens at once or after the records it needs arrive.
    void dial_out_menu();
    void start_calibration();
    void round_calibration_start(bool force);
    bool calibration_showing() const;

    Toperdlg* operdlg;
    Tvcodlg* vcodlg;
    Tmassdlg* massdlg;
    Tstatsdlg* statsdlg;
    Toutsdlg* outsdlg;
    Tuserdlg* userdlg;
    Tcnpoptdlg* cnpoptdlg;
    Tcpwrdlg* cpwrdlg;
    Tdialctrldlg* dialctrldlg;
    Tvcaldlg* vcaldlg;

  private:
    class TAlertNotifier;
    TEngine& engine_;
    // Members are built in the order declared and destroyed in reverse. Keep sink_ and notify_
    // ahead of ctx_, so that anything in ctx_ that refers to them finds them alive.
    TEngineSink sink_;
    std::unique_ptr<TNotifier> notify_;
    TDeviceContext ctx_;
    std::function<int32_t()> tz_offset_;
};
