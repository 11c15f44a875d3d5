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
    const auto unnamed = qtsupport::unnamed_controls_of_all_windows();
    std::string list;
    for (const auto& u : unnamed)
        list += "\n  " + u;
    EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " unnamed controls:" << list;
}
