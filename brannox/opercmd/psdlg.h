// The power unit's "SMU Parameters" editor (modal, over TSmuSequence) and
// the "Please Wait" window that shows the sequence's step.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "brannox/config/xmlsup.h"
#include "brannox/opercmd/model/smuseq.h"

class QLabel;
class QPushButton;
class QSlider;

class Tsmuwaitdlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tsmuwaitdlg(QWidget* parent = nullptr);
    // A text shows the window with it; "" hides it.
    void show_wait_message(const std::string& text);
    QLabel* lb_wait;
};

class Tpsdlg : public QDialog {
    Q_OBJECT
  public:
    Tpsdlg(Tsmuwaitdlg& wait, QWidget* parent = nullptr);

    void start_smu_sequence(TDeviceContext& ctx);
    // A reply routed to the sequence; true when the window has a step to
    // run from the event loop (run_pending()).
    bool handle_smu_reply(TDeviceContext& ctx, int length);
    void run_pending(TDeviceContext& ctx);

    // The modal editor over the blocks read; "Send" writes them.
    void run_editor(TDeviceContext& ctx);
    // The sliders from the sequence's view, and back.
    void show_view();
    void read_view();
    void refresh_labels();
    void DefaultsClick();
    void LoadFileClick();

    // The file dialogs: title, starting folder, offered name, whether it
    // saves; the chosen path or "" (tests answer them).
    std::function<std::string(const std::string&, const std::string&, const std::string&, bool)>
        choose_file;

    std::array<QSlider*, smu::kLoads> sb_on{}, sb_off{};
    std::array<QLabel*, smu::kLoads> lb_on{}, lb_off{};
    QSlider *sb_mintemp, *sb_maxtemp, *sb_amphours, *sb_delay, *sb_mininp, *sb_optinp, *sb_range,
        *sb_autoeq;
    QLabel *lb_mintemp, *lb_maxtemp, *lb_amphours, *lb_delay, *lb_mininp, *lb_optinp, *lb_range,
        *lb_autoeq, *lb_autoeq_caption;
    QPushButton *OKBtn, *CancelBtn, *LoadBtn, *DefaultsBtn;
    TSmuSequence seq;
    TAuxAdXmlHeader xml_header;
    TXmlSupport xml;

  private:
    void sync_wait();
    void offer_xml_update(TDeviceContext& ctx);
    std::string offered_name(const TDeviceContext& ctx) const;
    Tsmuwaitdlg& wait_;
    TSmuStep pending_ = TSmuStep::none;
    const TDeviceContext* ctx_ = nullptr;
};
