// "Turn on Crell" through its dialog against the scripted datalogger page:
// the POST, the 401 with its Digest challenge (realm, qop auth), the answer
// the peer accepts, the 50-s wait (ticks injected) and then the operation
// that found the device silent run again; the code's checks, the saved code
// and the failures.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "tests/tessival/download/dlgfixture.h"
#include "tests/tessival/download/peerproc.h"

using namespace dltest;
using tess::device::PowerOnState;

namespace {

// Fills the power-on dialog when it comes up and presses "Send" (or Cancel).
void answer_dialog(TDialogFixture& fx, const char* serial, const char* code, bool save,
                   bool send = true, std::function<void(Tcrelondlg*)> look = {}) {
    fx.driver.then([=](QWidget* w) {
        auto* d = qobject_cast<Tcrelondlg*>(w);
        ASSERT_TRUE(d);
        if (look) look(d);
        if (serial) d->edt_sn->setText(serial);
        if (code) d->edt_auth->setText(code);
        d->ck_save->setChecked(save);
        (send ? d->bt_send : d->bt_cancel)->click();
    });
}

size_t count(const std::vector<std::string>& t, const std::string& s) {
    return size_t(std::count(t.begin(), t.end(), s));
}

// Ticks until the exchange leaves the sending states, each tick after the
// trail shows the answer it waits for.
bool step_through_answers(TDialogFixture& fx) {
    for (size_t replies = 1; replies <= 2; ++replies) {
        if (!run_until([&] {
                return count(fx.crelon->trail(), "reply") >= replies ||
                       count(fx.crelon->trail(), "error") > 0;
            }))
            return false;
        fx.tick();
        if (fx.crelon->state() != PowerOnState::AuthorizedSent) return true;
    }
    return false;
}

} // namespace

TEST(PowerOnDialog, DigestAnswerThenTheWaitThenTheDownloadAgain) {
    TPeerProcess datalogger({"--serial", "A1B2", "--code", "1234ABCD"});
    ASSERT_NE(datalogger.port(), 0);
    TDialogFixture fx;
    ASSERT_TRUE(fx.crelon);
    // The storage device sleeps: nothing listens on its port yet.
    uint16_t device_port = 0;
    {
        platform::Fd s = platform::tcp_listen({htonl(INADDR_LOOPBACK), 0});
        device_port = platform::local_address(s).port;
    }
    const std::string device_url = "http://127.0.0.1:" + std::to_string(device_port);
    fx.add_station("KD22_4", "127.0.0.1", std::to_string(datalogger.port()), device_url, "A1B2");
    fx.form->g.download_id = "KD22_4";
    fx.open_download();
    ASSERT_EQ(fx.wget->edt_crell->text().toStdString(), device_url);
    fx.wget->edt_seed->setText("BHZ");

    // "No Response from DP" -> Yes -> the power-on with the code typed with
    // leading zeros and in lower case.
    fx.msgs.answer_next(platform::MsgResult::yes);
    std::string shown_serial;
    answer_dialog(fx, nullptr, "00001234abcd", false, true,
                  [&](Tcrelondlg* d) { shown_serial = d->edt_sn->text().toStdString(); });
    const size_t from = fx.wget->status_trail().size();
    fx.wget->bt_down->click();
    ASSERT_GE(fx.wait_status(from, "No Response from DP"), 0);
    ASSERT_TRUE(run_until([&] { return fx.driver.done(); }));
    EXPECT_EQ(shown_serial, "A1B2");
    ASSERT_GE(fx.wait_status(from, "Sending Crell Power On Request"), 0);

    ASSERT_TRUE(step_through_answers(fx));
    EXPECT_EQ(fx.crelon->state(), PowerOnState::Waiting);
    EXPECT_TRUE(fx.peer_saw(datalogger, "SENT 401"));
    EXPECT_TRUE(fx.peer_saw(datalogger, "AUTH ok"));
    ASSERT_TRUE(fx.peer_saw(datalogger, "HEADER Authorization: Digest "));
    const auto auth = datalogger.wait_for("HEADER Authorization: Digest ");
    ASSERT_TRUE(auth);
    for (const char* part : {"username=\"A1B2\"", "realm=\"CPWR\"", "qop=\"auth\"",
                             "uri=\"/CRELPWR.HTM\"", "algorithm=MD5", "nc=00000001"})
        EXPECT_NE(auth->find(part), std::string::npos) << part;
    EXPECT_EQ(datalogger.count("REQUEST POST /CRELPWR.HTM HTTP/1.0"), 2u);
    EXPECT_GE(fx.wait_status(from, "Waiting for Crell Power-Up"), 0);

    // The device comes up during the wait, where it was silent.
    TPeerProcess device({"--port", std::to_string(device_port), "--retrieve", "none"});
    ASSERT_EQ(device.port(), device_port);
    const size_t before_wait = fx.wget->status_trail().size();
    fx.tick(499);
    EXPECT_EQ(fx.crelon->state(), PowerOnState::Waiting);
    EXPECT_EQ(device.count("REQUEST"), 0u);
    // A dot every 2 s.
    EXPECT_EQ(fx.wget->status_trail().back(), "Waiting for Crell Power-Up" + std::string(24, '.'));
    fx.tick();
    EXPECT_EQ(fx.crelon->state(), PowerOnState::Idle);
    // "Download Data" again, now answered by the device.
    ASSERT_GE(fx.wait_status(before_wait, "No Entries in time range specified"), 0);
    EXPECT_TRUE(
        fx.peer_saw(device, "REQUEST GET /retrieve.htm?REQ=DOWN&SEED=BHZ&MAX=50000 HTTP/1.0"));
}

TEST(PowerOnDialog, OutcomesOfTheExchange) {
    struct {
        const char* what;
        std::vector<std::string> peer; // the datalogger's arguments; empty: silent
        const char* code;
        int ticks_after_send; // extra ticks once the trail has settled
        const char* message;  // the box shown, or "" for none
        PowerOnState state;
        const char* status; // the last status text
    } cases[] = {
        // A challenge split into 7-byte writes is still read whole.
        {"split",
         {"--serial", "A1B2", "--code", "1234", "--split", "7"},
         "1234",
         0,
         "",
         PowerOnState::Waiting,
         "Waiting for Crell Power-Up"},
        {"wrong code",
         {"--serial", "A1B2", "--code", "1234"},
         "4321",
         0,
         "V610 Did not acknowledge Crell Power On request",
         PowerOnState::Idle,
         "Sending Crell Power On Request"},
        // Connected, then nothing: 100 ticks are patience, the 101st is not.
        {"silent",
         {},
         "1234",
         101,
         "Timeout Waiting for V610 Response",
         PowerOnState::Idle,
         "Sending Crell Power On Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDialogFixture fx;
        std::unique_ptr<TPeerProcess> peer;
        platform::Fd listener;
        uint16_t port = 0;
        if (!c.peer.empty()) {
            peer = std::make_unique<TPeerProcess>(c.peer);
            port = peer->port();
        } else {
            // Accepted by the kernel, never answered.
            listener = platform::tcp_listen({htonl(INADDR_LOOPBACK), 0});
            port = platform::local_address(listener).port;
        }
        fx.add_station("KD22_4", "127.0.0.1", std::to_string(port), "", "A1B2");
        fx.open_download();
        answer_dialog(fx, nullptr, c.code, false);
        fx.wget->bt_bon->click();
        ASSERT_TRUE(fx.driver.done());
        if (peer) {
            step_through_answers(fx);
        } else {
            ASSERT_TRUE(run_until([&] { return count(fx.crelon->trail(), "sent") == 1; }));
            fx.tick(c.ticks_after_send - 1);
            EXPECT_EQ(fx.crelon->state(), PowerOnState::FirstSent);
            fx.tick();
        }
        EXPECT_EQ(fx.crelon->state(), c.state);
        const auto texts = fx.msgs.texts();
        EXPECT_EQ(texts.empty() ? "" : texts.back(), c.message);
        EXPECT_EQ(fx.wget->status_trail().back(), c.status);
    }
}

TEST(PowerOnDialog, CodeChecksAndTheSavedCode) {
    TPeerProcess datalogger({"--serial", "A1B2", "--code", "1234"});
    TDialogFixture fx;
    const std::string port = std::to_string(datalogger.port());
    fx.add_station("KD22_4", "127.0.0.1", port, "", "A1B2");
    fx.form->g.download_id = "KD22_4";
    fx.open_download();
    tess::TRetrievalStation& st = fx.form->g.device_stations.front();

    struct {
        const char* what;
        const char* code;
        bool save;
        bool secret;
        const char* message;
        bool sent;
        bool saved;             // a saved code is in the entry afterwards
        const char* shown_next; // what the next opening shows in the code field
    } cases[] = {
        {"empty code", "", true, true, "Bad Authorization Code, Cancelled", false, false, ""},
        {"not hexadecimal", "12G4", true, true, "Bad Authorization Code, Cancelled", false, false,
         ""},
        {"saved", "00001234", true, true, "", true, true, "1234"},
        {"unticked empties it", "1234", false, true, "", true, false, ""},
        {"no per-user key", "1234", true, false, "Authorization not saved: no per-user key", true,
         false, ""},
    };
    size_t posts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fx.msgs.clear();
        fx.crelon->stop_power_on();
        fx.crelon->secret = [s = c.secret] { return s ? std::optional(kSecret) : std::nullopt; };
        answer_dialog(fx, nullptr, c.code, c.save);
        fx.wget->bt_bon->click();
        ASSERT_TRUE(fx.driver.done());
        const auto texts = fx.msgs.texts();
        EXPECT_EQ(texts.empty() ? "" : texts.back(), c.message);
        if (c.sent) {
            ++posts;
            EXPECT_TRUE(
                run_until([&] { return datalogger.count("REQUEST POST /CRELPWR.HTM") >= posts; }));
        }
        EXPECT_EQ(datalogger.count("REQUEST POST /CRELPWR.HTM"), posts);
        EXPECT_EQ(!st.auth.empty(), c.saved) << st.auth;
        // The code never stands in the entry as typed.
        EXPECT_EQ(st.auth.find("1234"), std::string::npos);
        fx.crelon->secret = [] { return std::optional(kSecret); };
        std::string shown;
        bool ticked = false, echo_hidden = false;
        answer_dialog(fx, nullptr, nullptr, false, false, [&](Tcrelondlg* d) {
            shown = d->edt_auth->text().toStdString();
            ticked = d->ck_save->isChecked();
            echo_hidden = d->edt_auth->echoMode() == QLineEdit::Password;
        });
        fx.wget->bt_bon->click();
        ASSERT_TRUE(fx.driver.done());
        EXPECT_EQ(shown, c.shown_next);
        EXPECT_EQ(ticked, c.saved);
        EXPECT_TRUE(echo_hidden);
    }
}

TEST(PowerOnDialog, ManualRequestEndsWithTheDeviceOnAndNothingElse) {
    TPeerProcess datalogger({"--serial", "A1B2", "--code", "1234"});
    TDialogFixture fx;
    fx.add_station("KD22_4", "127.0.0.1", std::to_string(datalogger.port()), "", "A1B2");
    fx.form->g.download_id = "KD22_4";
    fx.open_download();
    ASSERT_TRUE(fx.wget->bt_bon->isEnabled());
    answer_dialog(fx, nullptr, "1234", false);
    fx.wget->bt_bon->click();
    ASSERT_TRUE(step_through_answers(fx));
    const size_t from = fx.wget->status_trail().size();
    fx.tick(500);
    EXPECT_EQ(fx.crelon->state(), PowerOnState::Idle);
    EXPECT_EQ(fx.wget->status_trail().back(), "Crell Should Be On");
    // No download and no page request followed.
    for (size_t i = from; i < fx.wget->status_trail().size(); ++i)
        EXPECT_EQ(fx.wget->status_trail()[i].rfind("Requesting", 0), std::string::npos);
    EXPECT_EQ(datalogger.count("REQUEST GET"), 0u);
}
