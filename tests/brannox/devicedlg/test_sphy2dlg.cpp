// The advanced serial dialog driven as a person would, offscreen, over the
// real engine and the simulated datalogger: opened from the Interfaces
// dialog's enabled button, every control shown and named at its opening
// size, a bad field refused with the dialog open, the preset sent.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

// Drives modal dialogs from inside their own event loops: a step queued with when_shown runs once
// the loop turns, clicks controls and copies what it sees into the test's locals, which are
// compared after the opening call returns. A step must be queued before the call or click that
// opens its dialog, since that call comes back only when the dialog closes. Traffic and stored
// records are checked last, after settle, against the simulator.
class AdvancedSerialDialog : public SimEditorTest {
  protected:
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;

    // The dialogs were built on the engine and the parent widget, so they go first. Left to the
    // members' destruction, parent would die before dlgs, being declared after it.
    void TearDown() override {
        dlgs.reset();
        SimEditorTest::TearDown();
    }
    void when_shown(QDialog* dlg, std::function<void()> step) {
        QTimer::singleShot(0, dlg, [dlg, step] {
            step();
            // Closes a dialog the step left open, or its modal loop would never end. This also
            // covers a failed ASSERT, which leaves only the step.
            if (dlg->isVisible()) dlg->reject();
        });
    }
    // The shown controls that the dialog's own area cuts off.
    static std::vector<std::string> cut_off(QDialog* dlg) {
        std::vector<std::string> out;
        int looked_at = 0;
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(dlg) || w->objectName().isEmpty()) continue;
            ++looked_at;
            const QRect r(w->mapTo(dlg, QPoint(0, 0)), w->size());
            if (!dlg->rect().contains(r) || r.width() <= 0 || r.height() <= 0)
                out.push_back(w->objectName().toStdString());
        }
        // Guards against a vacuous pass: with nothing named or shown, the loop would find nothing
        // cut off.
        if (looked_at < 8) out.push_back("only " + std::to_string(looked_at) + " controls shown");
        return out;
    }
};

TEST_F(AdvancedSerialDialog, OpensFromItsButtonShowsEveryControlAndSendsThePreset) {
    // The 0x0040 at offset 26 marks an environmental processor as fitted, so the first click also
    // reads its configuration: 113 goes out ahead of 81.
    start(v610sim::Model::V610, {"fixed 26 0040"});
    dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
    Tphydlg* p = dlgs->phydlg;
    Tsphy2dlg* a = dlgs->sphy2dlg;
    std::vector<std::string> unnamed, cut_telemetry, cut_dial;
    bool stayed_open = false;
    std::string caption_first, caption_dial;
    const size_t before = request_count();
    when_shown(p, [&] {
        ASSERT_TRUE(p->bt_a2->isEnabled());
        EXPECT_TRUE(p->bt_a3->isEnabled());
        // Not read since the registration: the click reads, nothing opens.
        p->bt_a2->click();
        EXPECT_FALSE(a->isVisible());
        settle();
        EXPECT_EQ(d.deferred_dialog, DeferredDialog::advanced_serial2);
        // Read now: the click opens the editor at once.
        when_shown(a, [&] {
            caption_first = a->windowTitle().toStdString();
            unnamed = qtsupport::unnamed_controls(a);
            cut_telemetry = cut_off(a);
            a->s1_di->click();
            caption_dial = a->windowTitle().toStdString();
            cut_dial = cut_off(a);
            EXPECT_TRUE(a->grp_modem->isVisible());
            EXPECT_FALSE(a->bt_pots->isEnabled());
            a->ck_sdef->click();
            a->bt_pots->click();
            EXPECT_EQ(a->s1_altip->text().toStdString(), "10.2.2.100");
            EXPECT_EQ(a->lb_reinitmin->text().toStdString(), "80");
            // The preset left placeholder text in the P.O.C. address, so this first OK is refused
            // and sends nothing.
            a->OKBtn->click();
            stayed_open = a->isVisible();
            a->s1_ip->setText("192.0.2.10");
            a->OKBtn->click();
        });
        p->bt_a2->click();
        // Cancelling the outer dialog keeps its own settings out of the expected traffic.
        p->CancelBtn->click();
    });
    dlgs->edit_physical_interfaces();
    settle();
    EXPECT_EQ(caption_first, "SIMST Telemetry on Serial 2");
    EXPECT_EQ(caption_dial, "SIMST Dial-in/out Configuration on Serial 2");
    // The streamed front() is evaluated only on failure, so it never touches an empty vector.
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_TRUE(cut_telemetry.empty()) << cut_telemetry.front();
    EXPECT_TRUE(cut_dial.empty()) << cut_dial.front();
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Bad P.O.C. IP Address, Cancelled"});
    EXPECT_EQ(codes_since(before), (std::vector<int>{113, 81, 80}));
    const auto adv1 = sim->record("adv1");
    EXPECT_EQ(be32(&adv1[164]), 0x0A020264u);
    EXPECT_EQ(be32(&adv1[160]), 0xC000020Au);
    EXPECT_TRUE(logged("Serial 2 Advanced Interface Set"));
}

TEST_F(AdvancedSerialDialog, SensorAndProcessorKindsShowTheirGroupsAndCancelSendsNothing) {
    start(v610sim::Model::V610, {"adv0 178 3312"});
    dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
    // Reads the record beforehand, so the editor opens at once and the count taken below starts
    // after this request.
    e->queue_keyed_command(81, 0, 180);
    settle();
    Tsphy2dlg* a = dlgs->sphy2dlg;
    std::vector<std::string> cut;
    when_shown(a, [&] {
        EXPECT_EQ(a->windowTitle().toStdString(), "SIMST Sensor on Serial 1");
        EXPECT_TRUE(a->s1_met3->isChecked());
        EXPECT_FALSE(a->grp_units->isVisible());
        EXPECT_EQ(a->lb_sps->text().toStdString(), "0.200Hz");
        EXPECT_EQ(a->lb_lsb->text().toStdString(), "   0.1");
        cut = cut_off(a);
        a->s1_pspres->click();
        EXPECT_TRUE(a->grp_units->isVisible());
        const auto cut_pressure = cut_off(a);
        // Gathers the cut-off controls of all three layouts, as each shows different groups.
        cut.insert(cut.end(), cut_pressure.begin(), cut_pressure.end());
        a->s1_ep->click();
        EXPECT_EQ(a->windowTitle().toStdString(), "SIMST Environment Processor on Serial 1");
        EXPECT_TRUE(a->grp_ep->isVisible());
        EXPECT_FALSE(a->grp_sensor->isVisible());
        const auto cut_ep = cut_off(a);
        cut.insert(cut.end(), cut_ep.begin(), cut_ep.end());
        a->CancelBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_advanced_serial(0);
    settle();
    EXPECT_TRUE(cut.empty()) << cut.front();
    EXPECT_TRUE(codes_since(before).empty());
}

} // namespace
