// Every control of the flasher's window carries an accessible name, so that
// a screen reader, and a test driving the program through the accessibility
// bus, can find it.
#include <gtest/gtest.h>

#include "flash610/qt/flshmain.h"
#include "tests/flash610/flash_fixture.h"
#include "tests/qt_support/a11y_walk.h"

TEST(Accessibility, EveryControlOfTheWindowHasAName) {
    TempDir dir;
    Tmainform f(dir.path);
    EXPECT_EQ(qtsupport::unnamed_controls_text(), "");
}
