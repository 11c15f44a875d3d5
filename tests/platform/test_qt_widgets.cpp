// The windows' shared helpers: how a control is named for the tests and the
// accessibility bus, the single-byte texts between files and windows, and
// the up/down spin button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/layoutcheck.h"
#include "platform/qt/spinbutton.h"
#include "platform/qt/uiutil.h"

namespace {

struct NamingCase {
    const char* what;
    std::unique_ptr<QWidget> (*make)();
    bool text_names_it;
    const char* accessible; // the accessible name it must get
};

// A control found by its caption keeps its accessible name empty; any other
// is found by its member's name.
const NamingCase kNaming[] = {
    {"edit", [] { return std::unique_ptr<QWidget>(new QLineEdit); }, false, "ctl"},
    {"label of a value", [] { return std::unique_ptr<QWidget>(new QLabel); }, false, "ctl"},
    {"untitled group", [] { return std::unique_ptr<QWidget>(new QGroupBox); }, false, "ctl"},
    {"push button", [] { return std::unique_ptr<QWidget>(new QPushButton("Start")); }, false, ""},
    {"check box", [] { return std::unique_ptr<QWidget>(new QCheckBox("No Erase")); }, false, ""},
    {"group its title names", [] { return std::unique_ptr<QWidget>(new QGroupBox("Serial")); },
     true, ""},
    {"button its caption names", [] { return std::unique_ptr<QWidget>(new QPushButton("Close")); },
     true, ""},
    // An arrow has no caption to be found by.
    {"arrow button", [] { return std::unique_ptr<QWidget>(new QToolButton); }, false, "ctl"},
    {"check box without a caption", [] { return std::unique_ptr<QWidget>(new QCheckBox); }, false,
     "ctl"},
};

} // namespace

TEST(QtNaming, ControlsAreFoundByCaptionOrByMemberName) {
    for (const NamingCase& c : kNaming) {
        SCOPED_TRACE(c.what);
        // The three spellings of a member's name name it alike.
        std::unique_ptr<QWidget> a = c.make(), b = c.make(), d = c.make();
        platform::named(a.get(), "ctl", c.text_names_it);
        platform::named(b.get(), std::string("ctl"), c.text_names_it);
        platform::named(d.get(), QString("ctl"), c.text_names_it);
        for (QWidget* w : {a.get(), b.get(), d.get()}) {
            EXPECT_EQ(w->objectName(), "ctl");
            EXPECT_EQ(w->accessibleName(), c.accessible);
        }
    }
}

TEST(QtText, FilesAndWireAreSingleByteTexts) {
    const struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"", ""},
        {"ABC_1", "ABC_1"},
        {"25 \xB0"
         "C",
         QString("25 ") + QChar(0xB0) + "C"},
        {"M\xFC"
         "nchen",
         QString("M") + QChar(0xFC) + "nchen"},
        {std::string("a\0b", 3), QString("a") + QChar(0) + "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::qs(c.bytes), c.shown);
        EXPECT_EQ(platform::ss(c.shown), c.bytes);
    }
}

TEST(QtSpinButton, EachArrowSignalsItsStepAndIsNamedForTheBus) {
    TSpinButton spin("scr_baud");
    std::vector<std::string> steps;
    QObject::connect(&spin, &TSpinButton::up, [&] { steps.push_back("up"); });
    QObject::connect(&spin, &TSpinButton::down, [&] { steps.push_back("down"); });
    EXPECT_EQ(spin.objectName(), "scr_baud");
    EXPECT_EQ(spin.up_button->accessibleName(), "scr_baud up");
    EXPECT_EQ(spin.down_button->accessibleName(), "scr_baud down");
    EXPECT_EQ(spin.up_button->arrowType(), Qt::UpArrow);
    EXPECT_EQ(spin.down_button->arrowType(), Qt::DownArrow);
    EXPECT_EQ(spin.up_button->parentWidget(), &spin);
    spin.up_button->click();
    spin.up_button->click();
    spin.down_button->click();
    EXPECT_EQ(steps, (std::vector<std::string>{"up", "up", "down"}));
}

// A window whose layout cannot give a group its room at the window's size
// lists the group's buttons; the same window made big enough lists nothing;
// a control on another tab page is looked at on its page, and a control
// hidden on purpose is not listed.
TEST(LayoutCheck, ListsControlsTheWindowCannotShow) {
    struct Case {
        const char* what;
        QSize size;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"too small", QSize(300, 120), {"rb_a on page \"second\"", "rb_b on page \"second\""}},
        {"big enough", QSize(300, 400), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget w;
        w.setMinimumSize(100, 100); // below what the layout asks, as a window may set
        auto* top = new QVBoxLayout(&w);
        auto* tabs = new QTabWidget;
        top->addWidget(tabs);
        auto* first = new QWidget;
        auto* fl = new QVBoxLayout(first);
        fl->addWidget(platform::named(new QLineEdit, "edt_first"));
        auto* hidden = platform::named(new QPushButton("Hidden"), "bt_hidden");
        fl->addWidget(hidden);
        hidden->hide();
        auto* second = new QWidget;
        auto* sl = new QVBoxLayout(second);
        for (int k = 0; k < 6; ++k)
            sl->addWidget(new QCheckBox("option " + QString::number(k)));
        auto* group = new QGroupBox("Units");
        auto* gl = new QHBoxLayout(group);
        gl->addWidget(platform::named(new QRadioButton("A"), "rb_a"));
        gl->addWidget(platform::named(new QRadioButton("B"), "rb_b"));
        sl->addWidget(group);
        tabs->addTab(first, "first");
        tabs->addTab(second, "second");
        w.resize(c.size);
        w.show();
        std::vector<std::string> names;
        for (const std::string& s : platform::controls_not_shown(&w))
            names.push_back(s.substr(0, s.find(':')));
        // Only the group's buttons are squeezed to nothing: the check boxes
        // above them keep their room first.
        std::vector<std::string> buttons;
        for (const std::string& n : names)
            if (n.rfind("rb_", 0) == 0) buttons.push_back(n);
        EXPECT_EQ(buttons, c.listed);
        if (c.listed.empty()) {
            EXPECT_TRUE(names.empty());
        }
        for (const std::string& n : names)
            EXPECT_EQ(n.find("bt_hidden"), std::string::npos);
        EXPECT_EQ(tabs->currentIndex(), 0); // the page chosen before
    }
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
