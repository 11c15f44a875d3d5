// Every control of every Brannox window carries an accessible name, so that
// a screen reader, and a test driving the program through the accessibility
// bus, can find it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brannox/app/broxmain.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/shell_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

TEST(Accessibility, EveryControlOfEveryWindowHasAName) {
    TempProgramDir dir;
    platform::MessageCapture boxes;
    setenv("XDG_CONFIG_HOME", dir.sub("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", dir.sub("cache").c_str(), 1);
    // The main window makes every other window at its start: the registration,
    // station, parameter, status and device-editor dialogs and theirs.
    Tmainform w(parse_command_line({"-WD=" + dir.path()}));
    EXPECT_EQ(qtsupport::unnamed_controls_text(), "");
}

} // namespace
