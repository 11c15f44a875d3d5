// The Communications dialog driven as a person would on the offscreen
// platform, over the real engine and the simulated V615: the option string
// reaching the open dialog, the address radios moving together, a
// percentage going out as its level, what each firmware hides, the opening
// size and the controls' names.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

class DialogHooks : public TEngineHooks {
  public:
    TDeviceDialogs* dlgs = nullptr;
    bool window_showing(TWindow w) override {
        return w == TWindow::communications && dlgs && dlgs->commdlg->isVisible();
    }
    void show_crell_options_comm() override {
        if (dlgs) dlgs->show_crell_options_comm();
    }
};

class CommDialog : public SimEditorTest {
  protected:
    DialogHooks dhooks;
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;

    void start_v615(std::vector<std::string> persona = {}) {
        custom_hooks = &dhooks;
        start(v610sim::Model::V615, std::move(persona));
        dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
        dhooks.dlgs = dlgs.get();
    }
    void TearDown() override {
        dhooks.dlgs = nullptr;
        dlgs.reset();
        SimEditorTest::TearDown();
    }
    // Runs `step` once the modal dialog shows and its option string has
    // arrived; a dialog still open after it is cancelled so that a failing
    // test cannot hang.
    void when_read(std::function<void(Tcommdialog*)> step) {
        Tcommdialog* dlg = dlgs->commdlg;
        QTimer::singleShot(0, dlg, [this, dlg, step] {
            if (run_until([&] { return dlg->edt_bc->isEnabled(); }, 30))
                step(dlg);
            else
                ADD_FAILURE() << "the option string did not reach the dialog";
            if (dlg->isVisible()) dlg->reject();
        });
    }
    // Every shown control of the current page lies inside the dialog with
    // at least the room it asks for.
    static std::vector<std::string> clipped(Tcommdialog* dlg) {
        QApplication::processEvents(); // the window takes its new size
        std::vector<std::string> out;
        const QRect inside = dlg->rect();
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (!w->isVisible() || w->objectName().isEmpty()) continue;
            const QRect r(w->mapTo(dlg, QPoint(0, 0)), w->size());
            const QSize need = w->minimumSizeHint();
            if (!inside.contains(r) || r.width() < need.width() || r.height() < need.height())
                out.push_back(w->objectName().toStdString());
        }
        return out;
    }
};

// As a person would: DHCP pressed in one group selects it in all
// three, 50 % on data port 4 goes out as 128, OK sends the option string
// and then the record; below 39321 the MTU, ICMP box, IP list and inhibit
// box do not show.
TEST_F(CommDialog, DhcpPercentageAndOkBelow39321) {
    start_v615();
    s.expert_mode = true;
    bool all_dhcp = false;
    when_read([&](Tcommdialog* dlg) {
        EXPECT_EQ(dlg->windowTitle().toStdString(), "SIMST Communications");
        EXPECT_TRUE(dlg->eth_mtu->isHidden());
        EXPECT_TRUE(dlg->edt_mtu->isHidden());
        EXPECT_TRUE(dlg->eth_block->isHidden());
        EXPECT_TRUE(dlg->grp_list->isHidden());
        EXPECT_TRUE(dlg->ck_rules[comm::kInhibit]->isHidden());
        EXPECT_TRUE(dlg->edt_base->isHidden()); // no hardware flag 0x0001
        dlg->rb_addr[comm::kNetmask][comm::kDhcp]->click();
        all_dhcp = dlg->rb_addr[0][2]->isChecked() && dlg->rb_addr[1][2]->isChecked() &&
                   dlg->rb_addr[2][2]->isChecked();
        dlg->edt_perc[3]->setText("50");
        dlg->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_communications();
    EXPECT_TRUE(all_dhcp);
    settle();
    EXPECT_EQ(codes_since(before), (std::vector<int>{105, 105, 57}));
    const auto comm = sim->record("comm");
    EXPECT_EQ(be32(&comm[comm::kOptions]) & 0x3F, 0x2Au);
    EXPECT_EQ(be16(&comm[comm::trigger_offset(3)]), 128);
    EXPECT_EQ(be16(&sim->record("crell")[0]), 5);
    EXPECT_TRUE(logged("Communications Set in V610"));
    EXPECT_TRUE(boxes->texts().empty());
}

// From 39321 those controls show; the persona's continuously powered record
// hides the rules until "Power Cycled" is chosen, and the dialog then grows
// to show them. The opening size shows every control of both pages, and
// every control has a name.
TEST_F(CommDialog, OpeningSizeShowsEveryControlAndEachHasAName) {
    start_v615(
        {"fixed 26 0101", "fixed 28 9999", "comm 12 05DC", "comm 14 15EA", "comm 28 01000000"});
    s.expert_mode = true;
    when_read([&](Tcommdialog* dlg) {
        EXPECT_FALSE(dlg->eth_mtu->isHidden());
        EXPECT_FALSE(dlg->eth_block->isHidden());
        EXPECT_FALSE(dlg->grp_list->isHidden());
        EXPECT_FALSE(dlg->edt_base->isHidden());
        EXPECT_TRUE(dlg->et_none->isChecked());
        EXPECT_TRUE(dlg->grp_timeouts->isHidden());
        EXPECT_TRUE(dlg->ck_rules[0]->isHidden());
        EXPECT_EQ(clipped(dlg), std::vector<std::string>{});
        dlg->et_pwrcyc->click();
        EXPECT_FALSE(dlg->grp_timeouts->isHidden());
        EXPECT_FALSE(dlg->ck_rules[0]->isHidden());
        EXPECT_FALSE(dlg->ck_rules[comm::kInhibit]->isHidden());
        EXPECT_FALSE(dlg->edt_hold->isHidden());
        EXPECT_EQ(clipped(dlg), std::vector<std::string>{});
        dlg->pages->setCurrentIndex(1);
        EXPECT_TRUE(dlg->edt_low[7]->isVisible());
        EXPECT_EQ(clipped(dlg), std::vector<std::string>{});
        EXPECT_EQ(qtsupport::unnamed_controls(dlg), std::vector<std::string>{});
        dlg->CancelBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_communications();
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{105});
    // Left by Cancel, the next opening asks for the option string again.
    EXPECT_FALSE(d.storage_config_read);
}

} // namespace
