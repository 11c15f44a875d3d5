// Every control of every Mirva2 window carries an accessible name, so that
// a screen reader, and a test driving the program through the accessibility
// bus, can find it.
#include <gtest/gtest.h>

#include "mirva2/app/addstation.h"
#include "mirva2/app/allocdisk.h"
#include "mirva2/app/corvenn.h"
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
