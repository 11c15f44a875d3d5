// The "Hardware and Software" window: versions and serial numbers from the
// fixed values, with web lookup pages for the serial numbers and the
// property tag.
#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

#include "brannox/core/settings.h"
#include "brannox/status/statfamily.h"

struct TLookupLabel;

// A label a click can open a lookup page from.
class TLookupLabelWidget : public QLabel {
    Q_OBJECT
  public:
    explicit TLookupLabelWidget(const char* name);
    void show_look(const TLookupLabel& l);
    bool clickable() const { return clickable_; }
    std::function<void()> on_click;

  protected:
    void mousePressEvent(QMouseEvent* e) override;

  private:
    bool clickable_ = false;
};

class Tinfodlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tinfodlg(TStatusEnv& env, QWidget* parent = nullptr);

    // Fills the window from the fixed values (every showing).
    void FormShow();

    // show_serial_number / show_lookup_number: the label's text, look and clickability.
    void show_serial_number(const uint8_t* stored, TLookupLabelWidget* label);
    void show_lookup_number(uint32_t stored, TLookupLabelWidget* label);
    // Opens the lookup root of `root_index` followed by the label's text when
    // the label is clickable.
    void open_lookup_page(TLookupLabelWidget* label, int root_index);

    void lb_serialClick() { open_lookup_page(lb_serial, 0); }
    void lb_ambClick() { open_lookup_page(lb_amb, 1); }
    void lb_seis1Click() { open_lookup_page(lb_seis1, 2); }
    void lb_seis2Click() { open_lookup_page(lb_seis2, 2); }
    void lb_vap1Click() { open_lookup_page(lb_vap1, 3); }
    void lb_vap2Click() { open_lookup_page(lb_vap2, 3); }
    void lb_ptagClick() { open_lookup_page(lb_ptag, 4); }

    // The five lookup roots (stations.ini [webroots]).
    TWebRoots web_roots;
    // Opens a URL in the browser (replaceable: tests record instead).
    std::function<void(const std::string& url)> open_url;

    TLookupLabelWidget* lb_serial;
    QLabel* lbt_amb;
    TLookupLabelWidget* lb_amb;
    TLookupLabelWidget* lb_seis1;
    TLookupLabelWidget* lb_seis2;
    TLookupLabelWidget* lb_vap1;
    TLookupLabelWidget* lb_vap2;
    TLookupLabelWidget* lb_ptag;
    QLabel* lb_sysver;
    QLabel* lb_sp2;
    QLabel* lb_spver;
    QLabel* lbt_pld;
    QLabel* lb_pld;
    QLabel* lb_caltype;
    QLabel* lb_calver;
    QLabel* lb_auxtype;
    QLabel* lb_auxver;
    QLabel* lb_clock;
    QPushButton* OKBtn;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    TStatusEnv& env_;
};
