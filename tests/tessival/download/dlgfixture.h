// Tessival opened on a library, with its download, power-on and template
// dialogs found by name; modal windows pressed by a ModalDriver, message
// boxes recorded and answered.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "platform/msgbox.h"
#include "platform/sockets.h"
#include "tessival/app/cookiedlg.h"
#include "tessival/app/crelondlg.h"
#include "tessival/app/ovtstat.h"
#include "tessival/app/tessmain.h"
#include "tessival/app/wgetdlg.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"

namespace dltest {

using shelltest::TProgramDir;

inline const platform::TMachineSecret kSecret{7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2};

struct TDialogFixture {
    TProgramDir dir;
    platform::MessageCapture msgs{platform::MsgResult::no};
    ModalDriver driver;
    std::unique_ptr<Tmainform> form;
    Twgetdlg* wget = nullptr;
    Tovtstatdlg* xfer = nullptr; // the transfer window the download runs in
    Tcrelondlg* crelon = nullptr;
    Tcookiedlg* cookie = nullptr;

    TDialogFixture() {
        dir.write("stations.ini", "[MYLIB]\r\ndesc=My data\r\ndir=MYLIB\r\nsource=dialup\r\n");
        shelltest::fs::create_directories(dir.sub("MYLIB/DATASETS"));
        form = std::make_unique<Tmainform>(std::vector<std::string>{"-WD=" + dir.path()});
        form->open_document = [](const std::string&) {};
        driver.then([](QWidget* w) { child<QPushButton>(w, "bt_open")->click(); });
        form->FormShow();
        form->g.pump_slice.set_interval_ms(0);
        wget = form->findChild<Twgetdlg*>("wgetdlg");
        xfer = form->ovtstatdlg;
        crelon = form->findChild<Tcrelondlg*>("crelondlg");
        cookie = form->findChild<Tcookiedlg*>("cookiedlg");
        // The list timer's ticks come from the test alone.
        form->tmr_lists.stop();
        if (crelon) crelon->secret = [] { return std::optional(kSecret); };
    }
    ~TDialogFixture() {
        if (wget) wget->close();
    }
    // The download dialog as the menu opens it.
    void open_download() { form->menu_item("mn_getms")->trigger(); }
    // A station entry of the library's device list.
    void add_station(const std::string& name, const std::string& ip, const std::string& port,
                     const std::string& crell, const std::string& serial = "",
                     const std::string& auth = "") {
        tess::TRetrievalStation s;
        s.name = name;
        s.ip = ip;
        s.port = port;
        s.crell = crell;
        s.serial = serial;
        s.auth = auth;
        form->g.device_stations.push_back(s);
    }
    // Waits until the download dialog's status trail, from entry `from` on,
    // holds `text`; its index, or -1.
    int wait_status(size_t from, const std::string& text) {
        int at = -1;
        run_until([&] {
            const auto& t = wget->status_trail();
            for (size_t i = from; i < t.size(); ++i)
                if (t[i] == text) return at = int(i), true;
            return false;
        });
        return at;
    }
    // Waits, with the event loop running, until the peer's trail holds a
    // line starting with `prefix`.
    template <class Peer> static bool peer_saw(Peer& p, const std::string& prefix) {
        return run_until([&] { return p.count(prefix) > 0; });
    }
    // One 100 ms tick of the main window's list timer.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i)
            form->tmr_listsTimer();
    }
};

} // namespace dltest
