// Every control of the configuration server's windows carries an accessible
// name, so that a screen reader, and a test driving the programs through the
// accessibility bus, can find it.
#include <gtest/gtest.h>

#include "configserver/qt/csdlg.h"
#include "configserver/qt/csxferdlg.h"
#include "platform/msgbox.h"
#include "tests/configserver/cs_fixture.h"
#include "tests/qt_support/a11y_walk.h"

TEST(Accessibility, EveryControlOfEveryWindowHasAName) {
    TempHome h;
    platform::MessageCapture msgs;
    Tcsxferdlg transfer;
    Tcsdlg select;
    EXPECT_EQ(qtsupport::unnamed_controls_text(), "");
}
