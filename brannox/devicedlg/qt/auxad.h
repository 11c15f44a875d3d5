// The aux A/D board's configuration dialog: a thin window over TAuxAdForm.
// Eight gain sliders (channels 1-4 on lo_panel, 5-8 on hi_panel), the two
// presets, "Load File", and "Send" in place of OK.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "brannox/config/xmlsup.h"
#include "brannox/devicedlg/auxadform.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

class Tauxaddlg : public QDialog {
    Q_OBJECT
  public:
    explicit Tauxaddlg(QWidget* parent = nullptr);

    // The read from the CNP Devices window's "Click" on the board.
    bool request_aux_ad_config(TDeviceContext& ctx);
    // Reply 173 while the read is pending: true when it carries a
    // configuration, which the dialog then shows.
    bool take_aux_ad_reply(TDeviceContext& ctx, int length);
    // The modal editor over what take_aux_ad_reply() kept; "Send" writes the
    // board and offers the XML update.
    void run_aux_ad_editor(TDeviceContext& ctx);
    void show_aux_ad_config();

    void scr_gain1Change(size_t channel);
    void Button1Click(); // "8 Single Ended"
    void Button2Click(); // "4 Differential"
    void Button3Click(); // "Load File"

    // The file dialogs: title, starting folder, offered name, whether it
    // saves; the chosen path or "" (tests answer them).
    std::function<std::string(const std::string&, const std::string&, const std::string&, bool)>
        choose_file;

    std::array<QSlider*, auxad::kChannels> scr_gain{};
    std::array<QLabel*, auxad::kChannels> lb_gain{};
    QGroupBox *lo_panel, *hi_panel;
    QPushButton *Button1, *Button2, *Button3;
    QPushButton *OKBtn, *CancelBtn;
    TAuxAdForm form;
    TAuxAdXmlHeader xml_header;
    TXmlSupport xml;

  private:
    std::string offered_name() const;
    std::string station_dir() const;
    void offer_xml_update(TDeviceContext& ctx);
    TDeviceContext* ctx_ = nullptr;
};
