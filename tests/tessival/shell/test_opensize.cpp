// Every window of the viewer opens at a size that shows all its controls:
// each is shown as the program shows it and every control on every page it
// can choose must have a visible rectangle no smaller than the control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <algorithm>
#include <memory>

#include "configserver/qt/csdlg.h"
#include "configserver/qt/csxferdlg.h"
#include "platform/qt/layoutcheck.h"
#include "tessival/app/blksdlg.h"
#include "tessival/app/camdecdlg.h"
#include "tessival/app/highdlg.h"
#include "tessival/app/logviewdlg.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/qt/asldlg.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/expdlg.h"
#include "tessival/plots/qt/getdiv.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tessival/plots/qt/printprog.h"
#include "tessival/plots/qt/printtitle.h"
#include "tessival/plots/qt/wresponse.h"
#include "tessival/spectra/qt/spectrum.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/shell_fixture.h"

using namespace tess;
using namespace shelltest;

namespace {

// Shows the window, lists what it cannot show, hides it again.
std::vector<std::string> check(QWidget* w) {
    w->show();
    QApplication::processEvents();
    auto out = platform::controls_not_shown(w);
    for (std::string& s : out)
        s = std::string(w->metaObject()->className()) + " (" + std::to_string(w->width()) + "x" +
            std::to_string(w->height()) + "): " + s;
    w->hide();
    return out;
}

} // namespace

TEST(OpeningSize, EveryWindowShowsAllItsControls) {
    TProgramDir dir;
    std::vector<std::string> faults;
    auto add = [&](const std::vector<std::string>& v) {
        faults.insert(faults.end(), v.begin(), v.end());
    };
    {
        // The main window, the library chooser it opens at start-up, and
        // the dialogs it creates hidden.
        Tmainform form({"-WD=" + dir.path()});
        ModalDriver driver;
        std::vector<QWidget*> checked;
        driver.then([&](QWidget* w) {
            checked.push_back(w);
            add(check(w));
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        });
        form.show();
        while (!driver.done())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QApplication::processEvents();
        add(check(&form));
        for (QDialog* d : form.findChildren<QDialog*>())
            if (d->parentWidget() == &form &&
                std::find(checked.begin(), checked.end(), d) == checked.end())
                add(check(d));
    }
    // The windows created on demand.
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.push_back(std::make_unique<Tspectrumdlg>());
    windows.push_back(std::make_unique<Tdayseldlg>());
    windows.push_back(std::make_unique<Thourseldlg>());
    windows.push_back(std::make_unique<Tbhourseldlg>());
    windows.push_back(std::make_unique<Tdetdivdlg>());
    windows.push_back(std::make_unique<Texpdlg>());
    windows.push_back(std::make_unique<Tasldlg>());
    windows.push_back(std::make_unique<Tpprogdlg>());
    windows.push_back(std::make_unique<Tptitledlg>());
    windows.push_back(std::make_unique<Twresponsedlg>());
    // The configuration server's windows, which the device station list opens.
    windows.push_back(std::make_unique<Tcsdlg>());
    windows.push_back(std::make_unique<Tcsxferdlg>());
    for (auto& w : windows)
        add(check(w.get()));
    // The log viewers, in a library (log-file buttons) and over DataSets (tabs).
    for (bool library : {true, false}) {
        TViewerGlobals g;
        g.halvenor_mode = library;
        g.dataset_mode = !library;
        for (TLogKind kind :
             {TLogKind::messages, TLogKind::timing, TLogKind::calibrations, TLogKind::events}) {
            TLogViewer w(kind, g, nullptr, {});
            w.setAttribute(Qt::WA_DeleteOnClose, false);
            add(check(&w));
            if (w.finddlg) add(check(w.finddlg));
        }
        Thighdlg h(g);
        add(check(&h));
        Tblksdlg blks(g, nullptr, {}, {});
        blks.setAttribute(Qt::WA_DeleteOnClose, false);
        add(check(&blks));
        Tcamdecdlg camdec(g, nullptr, {}, {});
        camdec.setAttribute(Qt::WA_DeleteOnClose, false);
        add(check(&camdec));
    }
    std::string all;
    for (const std::string& f : faults)
        all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}
