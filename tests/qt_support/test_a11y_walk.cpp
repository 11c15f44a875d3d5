// The accessibility walk finds what a person with a screen reader could not:
// controls without a name, arrows that share their group's title, and not
// the parts Qt builds and names through their owner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/qt/uiutil.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

class Twalkdlg : public QDialog {
  public:
    Twalkdlg() {
        setObjectName("walkdlg");
        auto* lay = new QVBoxLayout(this);
        lay->addWidget(platform::named(new QLineEdit, "edt_named"));
        lay->addWidget(new QLineEdit); // unnamed
        lay->addWidget(platform::named(new QPushButton("OK"), "bt_ok"));
        auto* arrow = new QToolButton; // unnamed
        arrow->setObjectName("bt_arrow");
        arrow->setArrowType(Qt::UpArrow);
        lay->addWidget(arrow);
        auto* box = new QCheckBox; // unnamed
        box->setObjectName("ck_bare");
        lay->addWidget(box);
        auto* group = new QGroupBox("Serial 1");
        auto* gl = new QVBoxLayout(group);
        auto* up = new QToolButton; // only the group's title
        up->setObjectName("spn_up");
        gl->addWidget(up);
        gl->addWidget(platform::named(new QToolButton, "spn_down"));
        gl->addWidget(new QCheckBox("RTS/CTS Flow"));
        lay->addWidget(group);
        // The combo's list, the spin box's edit and the list's scroll bars
        // are Qt's own parts.
        auto* combo = platform::named(new QComboBox, "cb_baud");
        combo->addItems({"9600", "19200"});
        combo->setEditable(true);
        lay->addWidget(combo);
        lay->addWidget(platform::named(new QSpinBox, "spn_count"));
        auto* list = platform::named(new QListWidget, "lst_msgs");
        for (int i = 0; i < 50; ++i)
            list->addItem("");
        lay->addWidget(list);
        auto* tabs = new QTabBar;
        tabs->addTab("Data 1");
        lay->addWidget(tabs);
    }
};

TEST(AccessibilityWalk, ListsTheControlsWithoutAName) {
    Twalkdlg dlg;
    const std::vector<std::string> want = {
        // A window is told by its class (here Qt's, as this one has no
        // meta-object of its own), a control by its member name.
        "QDialog > QLineEdit in walkdlg (text)",
        "QDialog > bt_arrow (button)",
        "QDialog > ck_bare (check box)",
        "QDialog > spn_up (button)",
    };
    EXPECT_EQ(qtsupport::unnamed_controls(&dlg), want);
    std::string text;
    for (const auto& w : want)
        text += w + "\n";
    EXPECT_EQ(qtsupport::unnamed_controls_text(), text);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
