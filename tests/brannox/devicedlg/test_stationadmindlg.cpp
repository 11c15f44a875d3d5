// The station's dialogs driven as a person would on the offscreen platform,
// over the real engine and the simulated datalogger: the codes dialog, the
// factory record with its model-dependent controls, the scheduling window.
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"

namespace {

// Runs the dialogs with the engine's hooks pointed at them, so that a schedules reply reaches the
// scheduling window. Each test queues its clicks with when_shown and then opens the dialog, whose
// modal loop runs them.
class StationAdminDialogs : public SimEditorTest {
  protected:
    // Routes the schedules reply to the window, as the main window does.
    class Hooks : public TEngineHooks {
      public:
        // Null until start_with has built the dialogs and again during TearDown; both hooks check
        // it, so a reply at either time is dropped.
        TDeviceDialogs* dlgs = nullptr;
        void show_schedules() override {
            if (dlgs) dlgs->show_schedules();
        }
        bool window_showing(TWindow w) override {
            return w == TWindow::schedules && dlgs && dlgs->schedules_showing();
        }
    } routing;
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;

    void start_with(v610sim::Model model, std::vector<std::string> persona = {}) {
        custom_hooks = &routing;
        start(model, std::move(persona));
        s.working_dir = dir.string();
        // The dialogs take a reference to the engine, which exists only after start. The hook
        // pointer is set last, once there is something to point to.
        dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
        routing.dlgs = dlgs.get();
    }
    void TearDown() override {
        // The order matters: the hook pointer is cleared before the dialogs are destroyed, and the
        // dialogs go before the base class takes down the engine they refer to.
        routing.dlgs = nullptr;
        dlgs.reset();
        SimEditorTest::TearDown();
    }
    // Must be called before the dialog opens: the zero timer waits until the dialog's own event
    // loop runs. If the step leaves the dialog open it is rejected, since a modal loop nobody
    // closes would hang the test. With dlg as context, the timer dies with the dialog.
    void when_shown(QDialog* dlg, std::function<void()> step) {
        QTimer::singleShot(0, dlg, [dlg, step] {
            step();
            if (dlg->isVisible()) dlg->reject();
        });
    }
};

TEST_F(StationAdminDialogs, AuthorizationCodesRefuseABadCodeThenSend) {
    start_with(v610sim::Model::V615);
    Tauthdlg* a = dlgs->authdlg;
    bool stayed_open = false;
    when_shown(a, [&] {
        EXPECT_EQ(a->windowTitle().toStdString(), "SIMST Authorization Codes");
        EXPECT_FALSE(a->saves[3]->isChecked());
        EXPECT_TRUE(a->CancelBtn->isVisible());
        for (size_t i = 0; i < 6; ++i)
            a->edits[i]->setText(QString::number(i + 1));
        // Only this one of the six is bad: a 0x prefix is refused even though the digits are
        // hexadecimal. The dialog has to stay open so that the field can be corrected.
        a->edits[2]->setText("0x12");
        a->OKBtn->click();
        stayed_open = a->isVisible();
        a->edits[2]->setText("123456789ABC");
        a->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->authorization_codes_item();
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes->texts().at(0), "Bad Authorization Code, Cancelled");
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{19});
    // The third code sits after 8 leading bytes and two codes of 8 bytes each, so at byte 24.
    EXPECT_EQ(be64(sim->record("auth").data() + 24), 0x123456789ABCull);
    // 0x37 is 110111 in binary: six save boxes with bit 3 clear, matching saves[3] found
    // unchecked.
    EXPECT_EQ(dlgs->authdlg->form.save_mask, 0x37);
}

TEST_F(StationAdminDialogs, ManufacturersAreaShowsTheNewerModelsControls) {
    // A locked PLL and an initial VCO of 2048 offer "Calculate VCO".
    start_with(v610sim::Model::V615, {"global 2 0800"});
    s.general_status[3] = 0xC0;
    store_be_float(s.pll_status.data() + 12, 3.25f);
    Tmandlg* m = dlgs->mandlg;
    // Each flag starts at the opposite of what is expected, so a step that never ran fails the
    // checks below.
    bool b_dacs_one = false, b_dacs_two = true, stayed_open = false;
    when_shown(m, [&] {
        EXPECT_EQ(m->windowTitle().toStdString(), "SIMST Manufacturer's Area");
        EXPECT_TRUE(m->grp_f1->isVisibleTo(m));
        EXPECT_FALSE(m->grp_v1->isVisibleTo(m));
        EXPECT_TRUE(m->bt_calcvco->isVisibleTo(m));
        EXPECT_EQ(m->bt_32mb->text().toStdString(), "Set 64MB Packet");
        EXPECT_EQ(m->edt_pass->echoMode(), QLineEdit::Password);
        // The first board's type decides whether its second DAC field is offered: type 1 shows it
        // and type 2 hides it, at once as the text changes.
        m->edt_ft[0]->setText("1");
        b_dacs_one = m->edt_dacs[1]->isVisibleTo(m);
        m->edt_ft[0]->setText("2");
        b_dacs_two = m->edt_dacs[1]->isVisibleTo(m);
        m->bt_calcvco->click();
        // A version needs a major and a minor part. 13 without the dot is refused and keeps the
        // dialog open; 1.3 is stored as the two bytes 1 and 3 at 18 and 19.
        m->edt_fv[0]->setText("13");
        m->OKBtn->click();
        stayed_open = m->isVisible();
        m->edt_fv[0]->setText("1.3");
        m->edt_ptag->setText("4711");
        m->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_manufacturer_area();
    EXPECT_TRUE(b_dacs_one);
    EXPECT_FALSE(b_dacs_two);
    EXPECT_TRUE(stayed_open);
    EXPECT_EQ(boxes->texts().at(0), "Bad VAPCHP1 Version, Cancelled");
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{29});
    const auto rec = sim->record("manuf");
    EXPECT_EQ(rec[18], 1);
    EXPECT_EQ(rec[19], 3);
    EXPECT_EQ(be32(rec.data() + 72), 4711u);
    EXPECT_EQ(int16_t(be16(rec.data() + 82)), 8);
}

// The console template mode: New Unit comes first (no Cancel, the property
// tag checked), then the factory record with Cancel hidden, "Clear Counters"
// and "Reset" checked and a password of at least 20 characters.
TEST_F(StationAdminDialogs, TheTemplateModeOpensNewUnitFirst) {
    start_with(v610sim::Model::V610);
    d.template_mode = true;
    s.station_dir = "/somewhere";
    int changed = 0;
    dlgs->station_changed = [&] { ++changed; };
    Tmandlg* m = dlgs->mandlg;
    Tinitmandlg* n = m->initmandlg;
    // These start at the opposite of the expected values, so a dialog that never appears cannot
    // pass.
    bool new_unit_stayed = false, man_stayed = false, cancel_shown = true, checked = false;
    std::string tag_shown;
    when_shown(n, [&] {
        n->edt_ptag->setText("7x");
        n->OKBtn->click();
        new_unit_stayed = n->isVisible();
        n->edt_ptag->setText("7");
        // Queued before New Unit is accepted, because the factory record opens within the same
        // edit_manufacturer_area call and its modal loop must find this step waiting. The
        // references stay valid since that call returns only after both dialogs have closed.
        QTimer::singleShot(0, m, [&] {
            cancel_shown = m->CancelBtn->isVisibleTo(m);
            checked = m->ck_clear->isChecked() && m->ck_born->isChecked();
            tag_shown = m->edt_ptag->text().toStdString();
            m->edt_s[0]->setText("31");
            m->edt_s[1]->setText("32");
            m->edt_pass->setText(QString(19, 'x'));
            m->OKBtn->click();
            man_stayed = m->isVisible();
            m->edt_pass->setText(QString(20, 'x'));
            m->OKBtn->click();
            // A factory record left open would block edit_manufacturer_area for good, so it is
            // closed here whatever happened above.
            if (m->isVisible()) m->reject();
        });
        n->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->edit_manufacturer_area();
    EXPECT_TRUE(new_unit_stayed);
    EXPECT_TRUE(man_stayed);
    EXPECT_FALSE(cancel_shown);
    EXPECT_TRUE(checked);
    EXPECT_EQ(tag_shown, "7");
    // One message from each dialog, in the order they were opened. Neither refused click sends
    // anything, hence the single 29 below.
    EXPECT_EQ(boxes->texts(), (std::vector<std::string>{"Bad Property Tag, Cancelled",
                                                        "Password Not Set, Cancelled"}));
    EXPECT_EQ(s.station_id, "0007");
    EXPECT_EQ(s.station_dir, "");
    EXPECT_EQ(changed, 1);
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{29});
    EXPECT_EQ(be32(sim->record("manuf").data() + 72), 7u);
}

TEST_F(StationAdminDialogs, SchedulingAddsAWindowAndApplies) {
    // The bytes at 2 and 3 give a count of 1. The window at byte 4 runs from 30E87580 to 30E877D8,
    // a difference of 0x258, which is the 600 seconds shown in the table.
    start_with(v610sim::Model::V610, {"sched 0 00020001", "sched 4 30E8758030E877D8"});
    Trecwindlg* r = dlgs->recwindlg;
    // This window is not modal. The call only asks for the schedules, and the window appears when
    // the reply comes back through the hook, so settle has to run before the visibility check.
    dlgs->scheduling_item();
    settle();
    ASSERT_TRUE(r->isVisible());
    EXPECT_EQ(r->windowTitle().toStdString(), "SIMST Scheduling");
    EXPECT_EQ(r->curwin->rowCount(), 1);
    EXPECT_EQ(r->curwin->item(0, 3)->text().toStdString(), "600");
    EXPECT_TRUE(r->ck_ap->isChecked());
    // The stop picker a minute after the start picker: Add takes it.
    EXPECT_EQ(r->start_time->time().secsTo(r->stop_time->time()), 60);
    r->bt_add->click();
    EXPECT_EQ(r->curwin->rowCount(), 2);
    // Row 0 is the 600-second window read from the datalogger. Once it is deleted, the 60-second
    // one just added moves into its place.
    r->curwin->selectRow(0);
    r->bt_dsel->click();
    ASSERT_EQ(r->curwin->rowCount(), 1);
    EXPECT_EQ(r->curwin->item(0, 3)->text().toStdString(), "60");
    const size_t before = request_count();
    r->OKBtn->click();
    EXPECT_FALSE(r->isVisible());
    settle();
    EXPECT_EQ(codes_since(before), std::vector<int>{84});
    const auto rec = sim->record("sched");
    EXPECT_EQ(be16(rec.data() + 2), 1);
    // Compares only the length, stop less start, so the result depends on neither the pickers'
    // current time nor any time-zone offset.
    EXPECT_EQ(be32(rec.data() + 8) - be32(rec.data() + 4), 60u);
}

} // namespace
