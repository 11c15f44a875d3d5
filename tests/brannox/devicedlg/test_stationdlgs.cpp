// The sensor control, recentering, operating limits and GPS/PLL dialogs
// driven as a person would, offscreen, over the real engine and the
// simulated datalogger: every control named, the presets and buttons, what
// the datalogger stores after Apply, and what a slider left alone sends.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "common/byteorder.h"
#include "common/v610cmds.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

// Opens one dialog per test against a datalogger whose records are preset by persona lines of
// record name, byte offset and hex bytes. Results are gathered in locals while the dialog is up
// and compared, with the stored record, after it closes.
class StationDialogs : public SimEditorTest {
  protected:
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;

    void TearDown() override {
        // The dialogs hold a reference to the engine, so they are destroyed before the base class
        // tears it down.
        dlgs.reset();
        SimEditorTest::TearDown();
    }
    void open(v610sim::Model model, std::vector<std::string> persona) {
        start(model, std::move(persona));
        dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
    }
    void when_shown(QDialog* dlg, std::function<void()> step) {
        // Runs the step inside the dialog's own event loop, then closes a dialog the step left
        // open so that the modal call can return.
        QTimer::singleShot(0, dlg, [dlg, step] {
            step();
            if (dlg->isVisible()) dlg->reject();
        });
    }
};

TEST_F(StationDialogs, SensorControlGurLoAndAnUnknownFunction) {
    // Functions are 4 bytes each, so byte 28 is index 7. 0x2A is 42, a number without a name, and
    // the list has to show it as Function 42.
    open(v610sim::Model::V610, {"sensor 28 0000002A"});
    Tsensdlg* dlg = dlgs->sensdlg;
    std::vector<std::string> unnamed;
    std::string caption, unknown;
    when_shown(dlg, [&] {
        caption = dlg->windowTitle().toStdString();
        unnamed = qtsupport::unnamed_controls(dlg);
        unknown = dlg->cmb[7]->currentText().toStdString();
        EXPECT_EQ(dlg->cmb[7]->count(), 18);
        dlg->bt_GLA->click();
        EXPECT_EQ(dlg->cmb[1]->currentText().toStdString(), "Sensor A Lock");
        EXPECT_TRUE(dlg->ckl[1]->isChecked());
        EXPECT_EQ(dlg->cmb[4]->currentText().toStdString(), "Idle");
        dlg->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_sensor_control();
    settle();
    EXPECT_EQ(caption, "SIMST Sensor Control Configuration");
    // front() on an empty vector would be undefined, but the message after the macro is evaluated
    // only when the check fails, and then there is at least one name.
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_EQ(unknown, "Function 42");
    // One OK sends two commands, in this order, because the preset changes both the sensor
    // functions and a field of the global record.
    EXPECT_EQ(codes_since(before), (std::vector<int>{46, 26}));
    const auto r = sim->record("sensor");
    EXPECT_EQ(be32(&r[0]), 2u);
    EXPECT_EQ(be32(&r[12]), 1u);
    // The function without a name goes back with the number it was read with; neither the preset
    // nor the list may replace it.
    EXPECT_EQ(be32(&r[28]), 0x2Au);
    EXPECT_EQ(be16(&sim->record("global")[26]), 0x008F);
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{sens::kChangedWarning});
}

// A slider left alone sends what was read, also outside its range; a moved
// one its position.
TEST_F(StationDialogs, RecenterSlidersLeftAloneKeepTheirValues) {
    open(v610sim::Model::V610, {"recenter 0 00C8", "recenter 6 0000", "recenter 22 0000"});
    // The record has to be in the engine before the dialog opens, because the sliders are set from
    // what was last received.
    e->queue_command(code_byte(TCommandCode::request_auto_recenter), 32);
    settle();
    Tamassdlg* dlg = dlgs->amassdlg;
    std::vector<std::string> unnamed;
    std::string tol1, tol4;
    when_shown(dlg, [&] {
        unnamed = qtsupport::unnamed_controls(dlg);
        tol1 = dlg->lb[0][amass::tol_a]->text().toStdString();
        tol4 = dlg->lb[1][amass::tol_a]->text().toStdString();
        // The slider counts hundredths: 250 is shown as 2.50 and stored as the integer 250. The
        // second group starts at byte 16 of the record, so this field is at byte 30.
        dlg->scr[1][amass::duration]->setValue(250);
        EXPECT_EQ(dlg->lb[1][amass::duration]->text().toStdString(), "2.50");
        dlg->OKBtn->click();
    });
    dlgs->edit_auto_recenter();
    settle();
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_EQ(tol1, "200");
    EXPECT_EQ(tol4, "Off");
    const auto r = sim->record("recenter");
    EXPECT_EQ(be16(&r[0]), 200);
    EXPECT_EQ(be16(&r[6]), 0);
    EXPECT_EQ(be16(&r[16 + 14]), 250);
}

TEST_F(StationDialogs, LimitsReadOnlyAndTheHiddenSwitch) {
    // The first word, 0x00FA, is the 250 shown as 250ma. The fifth, 0xFFE4 at byte 8, is -28 as a
    // signed 16-bit number.
    open(v610sim::Model::V610, {"limits 0 00FA025800460022FFE400370005000D"});
    Tslavedlg* dlg = dlgs->slavedlg;
    bool panel_enabled = true;
    std::string caption;
    when_shown(dlg, [&] {
        caption = dlg->windowTitle().toStdString();
        // Joined with "or", so either one being enabled fails the test. OK may still be clicked in
        // this mode, but it must send nothing.
        panel_enabled = dlg->panel->isEnabled() || dlg->bt_defaults->isEnabled();
        dlg->OKBtn->click();
    });
    size_t before = request_count();
    dlgs->edit_operating_limits();
    settle();
    EXPECT_EQ(caption, "SIMST Operational Limits - Read Only");
    EXPECT_FALSE(panel_enabled);
    EXPECT_TRUE(codes_since(before).empty());

    // Expert mode makes the same dialog editable, so the second opening can change the limits and
    // send them.
    s.expert_mode = true;
    std::vector<std::string> unnamed;
    std::string off;
    when_shown(dlg, [&] {
        unnamed = qtsupport::unnamed_controls(dlg);
        EXPECT_EQ(dlg->lb_maxm->text().toStdString(), "250ma");
        EXPECT_EQ(dlg->lb_minv->text().toStdString(), "10.50V");
        dlg->bt_enab->click();
        off = dlg->lb_maxm->text().toStdString();
        EXPECT_FALSE(dlg->scr_maxm->isVisible());
        // Loading the defaults must not switch the limit back on: it stays Off, with its slider
        // hidden, and is stored as 0.
        dlg->bt_defaults->click();
        EXPECT_EQ(dlg->lb_maxm->text().toStdString(), "Off");
        EXPECT_EQ(dlg->lb_mint->text().toStdString(), "-28C");
        dlg->OKBtn->click();
    });
    before = request_count();
    dlgs->edit_operating_limits();
    settle();
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_EQ(off, "Off");
    EXPECT_EQ(codes_since(before), std::vector<int>{44});
    const auto r = sim->record("limits");
    EXPECT_EQ(be16(&r[0]), 0);
    // The cast matters: without it 0xFFE4 would compare as 65508 and not as -28.
    EXPECT_EQ(int16_t(be16(&r[8])), -28);
}

// External GPS with RS-422; a bad PLL edit, hidden outside expert mode,
// keeps the dialog open.
TEST_F(StationDialogs, GpsExternalRs422AndAHiddenBadEdit) {
    // An interval of 1234 s: wider than the edit's three digits of old.
    open(v610sim::Model::V610, {"gpsparm 0 0000000100B4000000780005", "gpsparm 16 04D20003"});
    e->queue_command(code_byte(TCommandCode::request_gps_parameters), 116);
    settle();
    Tgpscfgdlg* dlg = dlgs->gpscfgdlg;
    std::vector<std::string> unnamed;
    bool stayed_open = false, pll_shown = true;
    std::string caption;
    when_shown(dlg, [&] {
        caption = dlg->windowTitle().toStdString();
        unnamed = qtsupport::unnamed_controls(dlg);
        pll_shown = dlg->grp_pll->isVisible();
        EXPECT_EQ(dlg->lb_max->text().toStdString(), "2.00hr");
        EXPECT_EQ(dlg->lb_us->text(), QString::fromUtf8("\u00B5s"));
        // Choosing external GPS selects RS-232 by itself, disables rb_ienone and hides the DGPS
        // group. RS-422 therefore has to be clicked after it.
        dlg->rb_ext->click();
        EXPECT_TRUE(dlg->rb_rs232->isChecked());
        EXPECT_FALSE(dlg->rb_ienone->isEnabled());
        EXPECT_FALSE(dlg->grp_dgps->isVisible());
        dlg->rb_rs422->click();
        // The PLL group is hidden here, yet its fields are still checked on OK. The dialog stays
        // open with a message until the text is a number again.
        dlg->edt_real[4]->setText("x");
        dlg->OKBtn->click();
        stayed_open = dlg->isVisible();
        dlg->edt_real[4]->setText("0.5");
        dlg->OKBtn->click();
    });
    // Taken after the parameters were read, so the list holds only what the dialog sends: one 82,
    // although OK was clicked twice.
    const size_t before = request_count();
    dlgs->edit_gps_parameters();
    settle();
    EXPECT_EQ(caption, "SIMST GPS Configuration partially Read Only");
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_FALSE(pll_shown);
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"IKM Weight not Valid, Cancelled"});
    EXPECT_EQ(codes_since(before), std::vector<int>{82});
    const auto r = sim->record("gpsparm");
    EXPECT_EQ(be16(&r[0]), 0x0019);
    EXPECT_EQ(be16(&r[2]), 1);
    EXPECT_EQ(be16(&r[16]), 1234);
    // 0x3F000000 is 0.5 as a big-endian IEEE single, the text typed into the hidden field.
    EXPECT_EQ(be32(&r[36]), 0x3F000000u);
}

} // namespace
