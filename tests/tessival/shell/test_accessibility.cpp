// Every control of every Tessival window carries an accessible name, so that
// a screen reader, and a test driving the program through the accessibility
// bus, can find it.
#include <gtest/gtest.h>

#include "platform/msgbox.h"
#include "tessival/app/blksdlg.h"
#include "tessival/app/camdecdlg.h"
#include "tessival/app/logviewdlg.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/tessmain.h"
#include "tessival/plots/qt/asldlg.h"
#include "tessival/plots/qt/expdlg.h"
#include "tessival/plots/qt/getdiv.h"
#include "tessival/plots/qt/plot.h"
#include "tessival/plots/qt/printprog.h"
#include "tessival/plots/qt/printtitle.h"
#include "tessival/plots/qt/wresponse.h"
#include "tessival/spectra/qt/spectrum.h"
#include "tests/qt_support/a11y_walk.h"
#include "tests/tessival/shell/shell_fixture.h"

using namespace tess;

namespace {

TEST(Accessibility, EveryControlOfEveryWindowHasAName) {
    shelltest::TProgramDir dir;
    platform::MessageCapture boxes;
    // The main window makes its dialogs at its start, the plots their day
    // and hour dialogs; the plot's own dialogs and the spectrum window open
    // on demand and are made here.
    Tmainform form({"-WD=" + dir.path()});
    auto plots = attach_plots(form);
    Tdetdivdlg detdiv(&form);
    Texpdlg exp(&form);
    Tasldlg asl(&form);
    Tpprogdlg pprog(&form);
    Tptitledlg ptitle(&form);
    Twresponsedlg wresponse(&form);
    Tspectrumdlg spectrum(&form);
    Tplotdlg plot(*plots, std::make_shared<TDataSelection>(), 1, {}, &form);
    Tmsgsdlg msgs(TLogKind::messages, form.g, nullptr, {}, &form);
    Ttimsdlg tims(TLogKind::timing, form.g, nullptr, {}, &form);
    Tcalsdlg cals(TLogKind::calibrations, form.g, nullptr, {}, &form);
    Tevtsdlg evts(TLogKind::events, form.g, nullptr, {}, &form);
    Tblksdlg blks(form.g, nullptr, {}, {}, &form);
    Tcamdecdlg camdec(form.g, nullptr, {}, {}, &form);
    EXPECT_EQ(qtsupport::unnamed_controls_text(), "");
}

} // namespace
