// The aux A/D dialog driven as a person would on the offscreen platform,
// over the real engine and the simulated datalogger with its board: the
// reply that opens it, a slider moved and "Send", the names the file
// dialogs offer, "Load File" with and without the section, and no editor
// when no board answers.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <fstream>

#include "brannox/devicedlg/qt/devicedlgs.h"
#include "tests/brannox/devicedlg/sim_fixture.h"
#include "tests/qt_support/a11y_walk.h"

namespace {

// Routes reply 173 as the main window does, the editor run at once.
class AuxAdHooks : public TEngineHooks {
  public:
    TDeviceDialogs* dlgs = nullptr;
    int opened = 0;
    bool window_showing(TWindow w) override {
        return w == TWindow::aux_ad_editor_waiting && dlgs && dlgs->aux_ad_pending();
    }
    void edit_aux_ad_config(int length) override {
        if (!dlgs || !dlgs->take_aux_ad_reply(length)) return;
        ++opened;
        dlgs->run_aux_ad_editor();
    }
};

struct Offer {
    std::string title, dir, name;
    bool save;
};

class AuxAdDialog : public SimEditorTest {
  protected:
    AuxAdHooks ahooks;
    std::unique_ptr<TDeviceDialogs> dlgs;
    QWidget parent;
    std::vector<Offer> offers;
    std::string answer_open, answer_save;

    void start_with(std::vector<std::string> persona) {
        custom_hooks = &ahooks;
        start(v610sim::Model::V610, std::move(persona));
        s.station_dir = dir.string();
        dlgs = std::make_unique<TDeviceDialogs>(*e, &parent);
        ahooks.dlgs = dlgs.get();
        dlgs->auxaddlg->choose_file = [this](const std::string& title, const std::string& folder,
                                             const std::string& name, bool save) {
            offers.push_back({title, folder, name, save});
            return save ? answer_save : answer_open;
        };
    }
    void TearDown() override {
        ahooks.dlgs = nullptr;
        dlgs.reset();
        SimEditorTest::TearDown();
    }
    // Runs `step` once the modal editor shows; still open after it, it is
    // cancelled so that a failing test cannot hang.
    void when_shown(std::function<void(Tauxaddlg*)> step) {
        Tauxaddlg* a = dlgs->auxaddlg;
        QTimer::singleShot(0, a, [a, step] {
            step(a);
            if (a->isVisible()) a->reject();
        });
    }
    bool board_received(const std::string& hex) const {
        for (const auto& ev : sim->events())
            if (ev.rfind("cnp message " + hex + " ", 0) == 0) return true;
        return false;
    }
    // An XML configuration file holding nothing but its root.
    std::string bare_file(const std::string& name) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\r\n\r\n"
                               "<V610_Configuration>\r\n</V610_Configuration>\r\n";
        return path;
    }
};

TEST_F(AuxAdDialog, TheReplyOpensItAndSendWritesTheBoard) {
    start_with({"fixed 36 00000007"});
    std::string caption;
    QString label3;
    bool hi_shown = false;
    std::vector<std::string> unnamed;
    when_shown([&](Tauxaddlg* a) {
        caption = a->windowTitle().toStdString();
        hi_shown = a->hi_panel->isVisible();
        unnamed = qtsupport::unnamed_controls(a);
        a->scr_gain[2]->setValue(5);
        label3 = a->lb_gain[2]->text();
        a->OKBtn->click();
    });
    const size_t before = request_count();
    dlgs->request_aux_ad_config();
    settle();
    EXPECT_TRUE(board_received("03FB8C0D9826"));
    EXPECT_EQ(ahooks.opened, 1);
    EXPECT_EQ(caption, "8 Single Ended Channels");
    EXPECT_TRUE(hi_shown);
    EXPECT_TRUE(unnamed.empty()) << unnamed.front();
    EXPECT_EQ(label3, QString::fromUtf8("±1.57"));
    EXPECT_TRUE(board_received("15FB8C0F080508001800280538004800580068007800C07E"));
    EXPECT_EQ(sim->record("auxad"),
              (std::vector<uint8_t>{0x08, 0x05, 0x08, 0x00, 0x18, 0x00, 0x28, 0x05, 0x38, 0x00,
                                    0x48, 0x00, 0x58, 0x00, 0x68, 0x00, 0x78, 0x00}));
    EXPECT_EQ(codes_since(before), (std::vector<int>{41, 41}));
    // The update offered after the send, refused here: nothing written.
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].title, "Update XML Configuration File");
    EXPECT_EQ(offers[0].name, "0007.xml");
    EXPECT_EQ(offers[0].dir, dir.string());
    EXPECT_TRUE(offers[0].save);
}

TEST_F(AuxAdDialog, FourDifferentialSendsChannelsFiveToEightEmptyAndUpdatesTheFile) {
    start_with({"fixed 36 00000007"});
    answer_save = bare_file("0007.xml");
    bool hi_shown = true;
    std::string caption;
    when_shown([&](Tauxaddlg* a) {
        a->Button2->click();
        caption = a->windowTitle().toStdString();
        hi_shown = a->hi_panel->isVisible();
        a->OKBtn->click();
    });
    dlgs->request_aux_ad_config();
    settle();
    EXPECT_EQ(caption, "4 Differential Channels");
    EXPECT_FALSE(hi_shown);
    const auto held = sim->record("auxad");
    for (size_t ch = 4; ch < 8; ++ch) {
        EXPECT_EQ(held[2 + 2 * ch], 0x88) << ch;
        EXPECT_EQ(held[3 + 2 * ch], 0x00) << ch;
    }
    // The file got the section: it loads back as what was sent.
    TAuxAdForm back;
    TAuxAdXmlHeader h;
    ASSERT_TRUE(back.load_file(dlgs->auxaddlg->xml, h, answer_save));
    EXPECT_EQ(vec(back.body), held);
    EXPECT_TRUE(boxes->texts().empty()) << boxes->texts().front();
}

TEST_F(AuxAdDialog, LoadFileReplacesTheBodyAndAFileWithoutTheSectionLeavesIt) {
    // Property tag 1234567: more than five digits.
    start_with({"fixed 36 0012D687"});
    // A file holding the differential preset with channel 2 at gain 4.
    const std::string with = bare_file("with.xml");
    {
        TAuxAdForm writer;
        writer.xml_copy = preset_differential();
        writer.xml_copy[5] = 0x84;
        TAuxAdXmlHeader h;
        ASSERT_TRUE(writer.update_file(*ctx, dlgs->auxaddlg->xml, h, with));
    }
    const std::string without = bare_file("without.xml");
    std::string loaded_caption, kept_caption;
    QString label2;
    bool hi_after_load = true;
    when_shown([&](Tauxaddlg* a) {
        answer_open = with;
        a->Button3->click();
        loaded_caption = a->windowTitle().toStdString();
        hi_after_load = a->hi_panel->isVisible();
        label2 = a->lb_gain[1]->text();
        answer_open = without;
        a->Button3->click();
        kept_caption = a->windowTitle().toStdString();
        a->CancelBtn->click();
    });
    const size_t before = request_count();
    dlgs->request_aux_ad_config();
    settle();
    EXPECT_EQ(loaded_caption, "4 Differential Channels");
    EXPECT_FALSE(hi_after_load);
    EXPECT_EQ(label2, QString::fromUtf8("±3.15"));
    EXPECT_EQ(kept_caption, "4 Differential Channels");
    const TAuxAdBody preset = preset_differential();
    std::vector<uint8_t> want(preset.begin(), preset.end());
    want[5] = 0x84;
    EXPECT_EQ(vec(dlgs->auxaddlg->form.body), want) << "the file without the section left it";
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Section \"auxadcfg\" not found, Cancelled"});
    ASSERT_EQ(offers.size(), 2u);
    for (const Offer& o : offers) {
        EXPECT_EQ(o.title, "Load Aux A/D From XML File");
        EXPECT_EQ(o.name, "99999.xml");
        EXPECT_FALSE(o.save);
    }
    EXPECT_EQ(codes_since(before), std::vector<int>{41}) << "Cancel sends nothing";
    EXPECT_EQ(sim->record("auxad")[0], 8) << "the board kept its configuration";
}

// A gain code past the sliders' range (6) goes back as the board had it
// while its slider is not moved.
TEST_F(AuxAdDialog, AnUnmovedSliderSendsTheGainAsRead) {
    start_with({"auxad 0 0806080618002800"});
    int shown = -1;
    when_shown([&](Tauxaddlg* a) {
        shown = a->scr_gain[0]->value();
        a->scr_gain[2]->setValue(1);
        a->OKBtn->click();
    });
    dlgs->request_aux_ad_config();
    settle();
    EXPECT_EQ(shown, 5);
    const auto held = sim->record("auxad");
    EXPECT_EQ(held[1], 6) << "calpga: the highest gain in use";
    EXPECT_EQ(held[3], 6);
    EXPECT_EQ(held[7], 1);
}

TEST_F(AuxAdDialog, NoBoardLogsTheCnpErrorAndOpensNoEditor) {
    start_with({"cnpdev 0 0000"});
    dlgs->request_aux_ad_config();
    settle();
    EXPECT_TRUE(logged("CNP Error 1"));
    EXPECT_EQ(ahooks.opened, 0);
    EXPECT_FALSE(dlgs->aux_ad_pending());
}

} // namespace
