// The registration dialog's set-up and the request it hands to the engine.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "brannox/app/serverdlg.h"
#include "brannox/core/engine.h"
#include "brannox/core/registration.h"
#include "platform/msgbox.h"
#include "tests/brannox/ui/shell_fixture.h"

namespace {

// Gives each test an engine with a loaded network station and a dialog that is not yet prepared,
// so a test can still change st or dv before it calls prepare. Members are destroyed in reverse
// order: the dialog goes first, then the engine, and only then the globals and hooks the engine
// was built with.
struct ServerDlg : ::testing::Test {
    TempProgramDir d;
    TSessionGlobals s;
    TDeviceGlobals dv;
    TEngineHooks hooks;
    std::unique_ptr<TEngine> e;
    TStationSettings st;
    Tserverdlg dlg;

    void SetUp() override {
        // Points the per-user configuration directory into the temporary one before the engine
        // exists, so a test run does not depend on the user's own settings.
        setenv("XDG_CONFIG_HOME", d.sub("config").c_str(), 1);
        init_globals(s, dv);
        e = std::make_unique<TEngine>(s, dv, hooks);
        st.comlink.v610sn = 0x0000061000001234ull;
        st.comlink.v610eth = "127.0.0.2";
        st.comlink.v610ser1 = "0.0.0.0";
        st.comlink.v610ser2 = "10.1.1.2";
        st.comlink.baseport = 5610;
        e->load_station(st, "ABC", d.path(), d.path() + "/");
    }
};

TEST_F(ServerDlg, SetUpFromTheStation) {
    dlg.prepare(*e, st);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "ABC Registration");
    EXPECT_EQ(dlg.rb_eth->text().toStdString(), "Ethernet   127.0.0.2:5610");
    EXPECT_EQ(dlg.rb_ser2->text().toStdString(), "Serial 2    10.1.1.2:5610");
    EXPECT_TRUE(dlg.rb_eth->isEnabled());
    EXPECT_FALSE(dlg.rb_ser1->isEnabled()); // 0.0.0.0 is no address
    EXPECT_TRUE(dlg.rb_eth->isChecked());
    // st holds no custom addresses here, so there is nothing for this button to select.
    EXPECT_FALSE(dlg.rb_cust->isEnabled());
    EXPECT_TRUE(dlg.rb_cfg->isChecked());
    EXPECT_TRUE(dlg.rb_win->isChecked());
    EXPECT_TRUE(dlg.edt_auth->text().isEmpty());
    EXPECT_FALSE(dlg.ck_save->isChecked());
    EXPECT_EQ(dlg.edt_auth->echoMode(), QLineEdit::Password);
}

TEST_F(ServerDlg, BroadcastOnlyOnTheConfigurationPortOverUdp) {
    dlg.prepare(*e, st);
    EXPECT_TRUE(dlg.ck_bcast->isEnabled());
    dlg.ck_bcast->setChecked(true);
    EXPECT_TRUE(dlg.request().broadcast);
    // click() emits clicked() as a user's press does, while setChecked() does not, so handlers
    // tied to the press run as well.
    dlg.rb_spec->click();
    EXPECT_FALSE(dlg.ck_bcast->isEnabled());
    // The box is cleared as well as disabled; a tick left behind could still reach the request.
    EXPECT_FALSE(dlg.ck_bcast->isChecked());
    EXPECT_EQ(dlg.request().port_selector, 1);
    dlg.rb_cfg->click();
    EXPECT_TRUE(dlg.ck_bcast->isEnabled());
    // The configuration port is selected again at this point, so the TCP tunnel alone is enough to
    // disable broadcast.
    dlg.ck_tcp->click();
    EXPECT_FALSE(dlg.ck_bcast->isEnabled());
    EXPECT_EQ(dlg.request().transport, TRegisterRequest::Transport::tcp_tunnel);
}

TEST_F(ServerDlg, SavedCodeAndCustomAddress) {
    const TCode8 code{0, 0, 0, 0, 0, 0, 0x12, 0x34};
    // The code has to be on disk before prepare, which fills the edit field and ticks the save box
    // from it.
    ASSERT_TRUE(save_auth_code(d.path(), "Config", s.serial_number, code));
    st.custom_addresses = {"host.example:6000", "10.0.0.9:7000"};
    // The index counts from 0, so 1 selects the second address, the one on port 7000.
    dv.custom_index = 1;
    dlg.prepare(*e, st);
    // The text is parsed back to a number, so the test does not depend on how the field formats
    // the code. The bytes are stored most significant first: 0x12, 0x34 at the end give 0x1234.
    EXPECT_EQ(parse_auth_code_text(dlg.edt_auth->text().toStdString()),
              std::optional<uint64_t>(0x1234));
    EXPECT_TRUE(dlg.ck_save->isChecked());
    EXPECT_TRUE(dlg.rb_cust->isChecked());
    TRegisterRequest r = dlg.request();
    EXPECT_EQ(r.interface, TRegisterRequest::Interface::custom);
    EXPECT_EQ(r.custom_text, "10.0.0.9:7000");
    EXPECT_EQ(r.custom_index, 1);
    // The direct serial line is offered for a serial interface, so the interface is chosen before
    // rb_dir is clicked.
    dlg.rb_ser2->click();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "ABC Registration to 10.1.1.2");
    EXPECT_EQ(dlg.request().interface, TRegisterRequest::Interface::serial2);
    dlg.rb_dir->click();
    EXPECT_EQ(dlg.request().transport, TRegisterRequest::Transport::direct_serial);
    EXPECT_EQ(dlg.request().com_port, 1);
}

TEST_F(ServerDlg, BadCodeKeepsTheDialogOpen) {
    platform::MessageCapture cap;
    dlg.prepare(*e, st);
    // G is not a hexadecimal digit, so the text cannot be read as a code.
    dlg.edt_auth->setText("12G4");
    dlg.OKBtnClick();
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"Bad Authorization Code, Cancelled"});
    // accept() would set the result to 1; the 0 shows that the dialog was not accepted.
    EXPECT_EQ(dlg.result(), 0);
}

} // namespace

namespace {

// Modem dial-out is not built: a station stored with it falls back to the
// direct serial line with a line in the message list, the dialogs do not
// offer it, and a modem request is refused with a line.
TEST_F(ServerDlg, ModemIsNotOfferedAndAStoredModemFallsBack) {
    st.comlink.myphy = 3;
    st.comlink.serialmode = 1;
    // SetUp has already loaded the station without a modem, so it is loaded again for the changed
    // settings to take effect.
    e->load_station(st, "ABC", d.path(), d.path() + "/");
    EXPECT_FALSE(dv.modem);
    EXPECT_TRUE(e->log.contains("Modem dial-out is not available, COM3 is used as a direct "
                                "serial line"));
    dlg.prepare(*e, st);
    EXPECT_TRUE(dlg.rb_dir->isChecked());
    dlg.rb_ser2->click();
    // The dialog is never shown, so isVisible() would be false for every widget. isVisibleTo()
    // asks whether the button would appear if the dialog were shown.
    EXPECT_FALSE(dlg.rb_modem->isVisibleTo(&dlg));
    EXPECT_FALSE(dlg.rb_modem->isEnabled());
    EXPECT_EQ(dlg.request().transport, TRegisterRequest::Transport::direct_serial);
    TRegisterRequest r = dlg.request();
    // The dialog cannot produce a modem request, so one is made by hand to show that the engine
    // refuses it on its own.
    r.transport = TRegisterRequest::Transport::modem;
    r.code_text = "1234";
    EXPECT_EQ(e->confirm_registration(r), RegisterOutcome::failed);
    EXPECT_TRUE(e->log.contains("Modem dial-out is not available, Registration Cancelled"));
    EXPECT_NE(dv.session_state, SessionState::dialing);
}

} // namespace

namespace {

// The serial options (RTS, CTS, infrared, speed) show only while a serial
// line is the chosen connection, from the set-up on and as the choice changes.
struct SerialOptionsStep {
    // One of "serial", "network" or "tunnel", which the test turns into a click; empty text checks
    // the state as it is, without a click.
    const char* action;
    bool shown;
};

struct SerialOptionsCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and must be unique in the table.
    const char* name;
    int stored_com; // the station's COM port; 0 = network
    std::vector<SerialOptionsStep> steps;
};

const SerialOptionsCase kSerialOptions[] = {
    {"network_station", 0, {{"", false}, {"serial", true}, {"network", false}}},
    {"serial_station", 2, {{"", true}, {"network", false}, {"serial", true}}},
    {"tunnel_stays_network", 0, {{"tunnel", false}, {"serial", true}, {"network", false}}},
};

// ServerDlg already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SerialOptions : public ServerDlg, public ::testing::WithParamInterface<SerialOptionsCase> {};

TEST_P(SerialOptions, ShownForASerialLineOnly) {
    const SerialOptionsCase& c = GetParam();
    st.comlink.myphy = c.stored_com;
    e->load_station(st, "ABC", d.path(), d.path() + "/");
    dlg.prepare(*e, st);
    dlg.rb_ser2->click(); // a serial interface offers "Direct Serial"
    // The steps build on each other: each starts from the state the one before has left, so their
    // order in the table matters.
    for (const SerialOptionsStep& step : c.steps) {
        const std::string a = step.action;
        if (a == "serial") dlg.rb_dir->click();
        if (a == "network") dlg.rb_win->click();
        if (a == "tunnel") dlg.ck_tcp->click();
        EXPECT_EQ(dlg.gb_serial->isVisibleTo(&dlg), step.shown) << "after '" << a << "'";
        EXPECT_EQ(dlg.ck_rts->isVisibleTo(&dlg), step.shown) << "after '" << a << "'";
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, SerialOptions, ::testing::ValuesIn(kSerialOptions),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
