// Every control of every Mirva2 window carries an accessible name, so that
// a screen reader, and a test driving the program through the accessibility
// bus, can find it.
#include <gtest/gtest.h>

#include <QTabWidget>
#include <QTableWidget>

#include "mirva2/app/addstation.h"
#include "mirva2/app/allocdisk.h"
#include "mirva2/app/corvenn.h"
#include "mirva2/app/envproctab.h"
#include "mirva2/app/interfacetab.h"
#include "mirva2/app/mirmain.h"
#include "mirva2/app/stationmgr.h"
#include "mirva2/app/stationparams.h"
#include "platform/msgbox.h"
#include "tests/mirva2/core/mirva2_fixture.h"
#include "tests/qt_support/a11y_walk.h"

TEST(Accessibility, EveryControlOfEveryWindowHasAName) {
    ProgramDir dir;
    platform::MessageCapture boxes;
    Tmainform form(false);
    // The dialogs the main window opens when asked.
    Taddstndlg add(&form);
    Tmsgdepthdlg depth(&form);
    Tpocdlg poc(&form);
    Tallocdlg alloc(&form);
    Teditdlg manager(form, &form);
    Thalvdlg parameters(&form);
    Tv610dlg datalogger(&form);
    EXPECT_EQ(qtsupport::unnamed_controls_text(), "");
}

// Each page the notebook offers is found through the bus by its controls'
// names, the environmental processors' and the interface's grids among them.
TEST(Accessibility, EveryOfferedPageOfTheNotebookNamesItsControls) {
    ProgramDir dir;
    platform::MessageCapture boxes;
    Tmainform form(false);
    for (int p = 0; p < form.tab_disp->count(); ++p) {
        if (!form.tab_disp->isTabEnabled(p)) continue;
        const auto unnamed = qtsupport::unnamed_controls(form.tab_disp->widget(p));
        EXPECT_TRUE(unnamed.empty())
            << form.tab_disp->tabText(p).toStdString() << ": " << unnamed.front();
    }
    EXPECT_TRUE(form.tab_disp->isTabEnabled(kPageEnvProc));
    EXPECT_EQ(form.envproc->epgrid->accessibleName(), "epgrid");
    EXPECT_EQ(form.envproc->ep1hz_grid->accessibleName(), "ep1hz_grid");
    EXPECT_TRUE(form.tab_disp->isTabEnabled(kPageInterface));
    EXPECT_EQ(form.iface->intgrd_arp->accessibleName(), "intgrd_arp");
    EXPECT_EQ(form.iface->intgrd_route->accessibleName(), "intgrd_route");
}
