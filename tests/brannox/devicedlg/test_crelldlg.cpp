// The storage-device editors driven as a person would, offscreen, over the
// real engine and the simulated datalogger: the ethernet editor opened from
// the Interfaces dialog's enabled button, every control named and shown at
// its opening size; a Crell66 chosen on serial 1 with the "Crell" preset,
// and the Interfaces dialog showing and sending the speed it forced.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "brannox/devicedlg/qt/crellnet.h"
#include "brannox/devicedlg/qt/devicedlgs.h"
#include "common/byteorder.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

// Fixture for modal dialogs. A test queues its step with when_shown, makes the blocking edit call,
// copies what the step sees into locals and checks most of them once the dialog has closed.
class StorageDialogs : public SimEditorTest {
  protected:
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;

    // The dialogs were built on the engine and on parent, so they go first. Left to member
    // destruction, parent would go before dlgs, being declared after it.
    void TearDown() override {
        dlgs.reset();
        SimEditorTest::TearDown();
    }
    // The zero timer fires in the next event loop to run, which is the dialog's own, so call this
    // before the call or click that opens dlg. Steps may nest: an inner one waits for the inner
    // dialog's loop.
    void when_shown(QDialog* dlg, std::function<void()> step) {
        QTimer::singleShot(0, dlg, [dlg, step] {
            step();
            if (dlg->isVisible()) dlg->reject();
        });
    }
    // Returns the named widgets that reach outside the dialog or have no area. Each is mapped to
    // dialog coordinates first, since its own position is relative to its direct parent.
    static std::vector<std::string> cut_off(QDialog* dlg) {
        std::vector<std::string> out;
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(dlg) || w->objectName().isEmpty()) continue;
            const QRect r(w->mapTo(dlg, QPoint(0, 0)), w->size());
            if (!dlg->rect().contains(r) || r.width() <= 0 || r.height() <= 0)
                out.push_back(w->objectName().toStdString());
        }
        return out;
    }
};

TEST_F(StorageDialogs, EthernetEditorOpensFromItsButton) {
    start(v610sim::Model::V610, {"adv3 152 0330", "adv3 160 C0A8210E0A01010E"});
    dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
    Tphydlg* p = dlgs->phydlg;
    Tephy2dlg* a = dlgs->ephy2dlg;
    std::vector<std::string> unnamed, cut22, cut66;
    std::string caption, speed, ip;
    bool crell22 = false, net_shown = false;
    const size_t before = request_count();
    when_shown(p, [&] {
        ASSERT_TRUE(p->bt_a3->isEnabled());
        // Not read since the registration: the click reads, nothing opens.
        p->bt_a3->click();
        EXPECT_FALSE(a->isVisible());
        // The reply to the first click arrives here and leaves a deferred request for the editor.
        // The test clears that request and opens the editor with a second click instead.
        settle();
        EXPECT_EQ(d.deferred_dialog, DeferredDialog::advanced_ethernet);
        d.deferred_dialog = DeferredDialog::none;
        when_shown(a, [&] {
            caption = a->windowTitle().toStdString();
            unnamed = qtsupport::unnamed_controls(a);
            crell22 = a->et_bl->isChecked();
            speed = a->lb_speed->text().toStdString();
            ip = a->et_ip->text().toStdString();
            cut22 = cut_off(a);
            // Switching kind reveals the network group, so the layout is measured a second time.
            a->et_pb->click();
            net_shown = a->grp_net->isVisible();
            cut66 = cut_off(a);
            a->CancelBtn->click();
        });
        p->bt_a3->click();
        p->CancelBtn->click();
    });
    dlgs->edit_physical_interfaces();
    settle();
    EXPECT_EQ(caption, "SIMST Crell Configuration on Ethernet");
    // The streamed front() is evaluated only when the check fails, so an empty list is not
    // dereferenced.
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_TRUE(cut22.empty()) << cut22.front();
    EXPECT_TRUE(cut66.empty()) << cut66.front();
    EXPECT_TRUE(crell22);
    EXPECT_EQ(speed, "19.2K");
    EXPECT_EQ(ip, "192.168.33.14");
    EXPECT_TRUE(net_shown);
    // The read, then the option string asked for by Crell66; Cancel sends nothing.
    EXPECT_EQ(codes_since(before), (std::vector<int>{81, 105}));
}

TEST_F(StorageDialogs, Crell66OnSerial1ForcesTheSpeedTheInterfacesDialogSends) {
    start(v610sim::Model::V610, {"phys 32 00050001"});
    dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
    // Reads the serial 1 record in advance with the same code 81 that an unread editor's button
    // sends, so that one click on bt_a1 opens the editor.
    e->queue_keyed_command(81, 0, 180);
    settle();
    d.deferred_dialog = DeferredDialog::none;
    Tphydlg* p = dlgs->phydlg;
    Tsphy2dlg* a = dlgs->sphy2dlg;
    std::vector<std::string> unnamed, cut;
    std::string caption, port, router, speed_after;
    bool break_enabled = true;
    const size_t before = request_count();
    when_shown(p, [&] {
        EXPECT_EQ(p->ifc[0].speed->text().toStdString(), "19.2K");
        when_shown(a, [&] {
            EXPECT_FALSE(a->bt_sbdef->isEnabled());
            a->s1_pb->click();
            caption = a->windowTitle().toStdString();
            break_enabled = a->rb_pbrk->isEnabled();
            unnamed = qtsupport::unnamed_controls(a);
            a->ck_bdef->click();
            ASSERT_TRUE(a->bt_sbdef->isEnabled());
            a->bt_sbdef->click();
            port = a->grp_net->edt_port->text().toStdString();
            router = a->grp_net->lb_router->text().toStdString();
            cut = cut_off(a);
            a->OKBtn->click();
        });
        p->bt_a1->click();
        speed_after = p->ifc[0].speed->text().toStdString();
        p->OKBtn->click();
    });
    dlgs->edit_physical_interfaces();
    settle();
    EXPECT_EQ(caption, "SIMST Crell66 on Serial 1");
    EXPECT_FALSE(break_enabled);
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_TRUE(cut.empty()) << cut.front();
    EXPECT_EQ(port, "2561");
    EXPECT_EQ(router, "192.168.33.14");
    EXPECT_EQ(speed_after, "230.4K");
    EXPECT_EQ(boxes->texts(), std::vector<std::string>{"Baud forced to 230400 on Serial1"});
    // In order: the option string request, the serial 1 record, the interfaces record and the
    // save.
    EXPECT_EQ(codes_since(before), (std::vector<int>{105, 80, 21, 25}));
    const auto adv0 = sim->record("adv0");
    EXPECT_EQ(be16(&adv0[152]), 0x2BB0);
    // The base port fills the upper half: 0x0A01 is 2561. Below it come mask octet 0 and router
    // octet 0x0E, which is 14.
    EXPECT_EQ(be32(&adv0[160]), 0x0A01000Eu);
    const auto phys = sim->record("phys");
    EXPECT_EQ(be16(&phys[32]), 9);
    EXPECT_EQ(be16(&phys[34]), 1);
}

} // namespace
