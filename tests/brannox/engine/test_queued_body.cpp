// Set commands send the record as it was when they were queued: an edit made
// while one waits in the ring (or between its resends) goes with the next
// command, and the acknowledgement makes the sent record the received copy.
#include <span>

#include "common/v610cmds.h"
#include "tests/brannox/engine/engine_fixture.h"

namespace {

using Bytes = std::span<uint8_t>;
using Access = Bytes (*)(TSessionGlobals&, TDeviceGlobals&);

// Runs the same checks over every set command in a table, to show which version of a record goes
// out when it is edited around queueing. Each row pairs a command with accessors that return views
// into the live globals, so a test can overwrite the record and compare the request body with an
// earlier fill value. The path is the same throughout: fill, queue, step until the engine waits
// for a reply, then time out or acknowledge. Two further tests hand over a finished image instead
// of letting the engine take the record.
struct QueuedBodyCase {
    const char* name;
    TCommandCode code;
    uint8_t subcode; // extended only
    // The key must be the index that the row's accessors use, such as 2 for data_ports[2], or the
    // test would fill one record and send another.
    uint16_t key;    // keyed writes only
    Access record;   // what the dialog fills before queueing
    // With nullptr the check of the received copy after the acknowledgement is skipped.
    Access received; // the received copy the acknowledgement sets, if any
};

// For records sent in their full length; the view points at the array itself, so writing through
// it changes the global.
template <size_t N> Bytes all(std::array<uint8_t, N>& r) {
    return Bytes(r.data(), N);
}
// For records of which only the leading n bytes are sent. The count is not checked against N, so a
// row must not ask for more than the array holds.
template <size_t N> Bytes first(std::array<uint8_t, N>& r, size_t n) {
    return Bytes(r.data(), n);
}

constexpr uint8_t kSet = uint8_t(TExtendedCode::set_announcements);
constexpr uint8_t kCrell = uint8_t(TExtendedCode::set_crell_config);

// The lambdas capture nothing, which lets them convert to plain function pointers, and they run on
// each call, so they see the globals as they are then. The byte counts are the body lengths the
// requests are compared with. A new row is picked up by all the parameterized tests, but a command
// that needs a key must also be added to try_queue.
const QueuedBodyCase kCases[] = {
    {"authorization_codes", TCommandCode::set_authorization_codes, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.authorization_codes, 56); }, nullptr},
    {"physical_interfaces", TCommandCode::set_physical_interfaces, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.physical_interfaces.edited, 56); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.physical_interfaces.received, 56); }},
    {"logical_port", TCommandCode::set_logical_port, 0, 2,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.data_ports[2].edited); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.data_ports[2].received); }},
    {"control", TCommandCode::control, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) {
         // The flags are viewed as two raw bytes. The tests fill both with the same value, so the
         // machine's byte order does not affect the comparison.
         return Bytes(reinterpret_cast<uint8_t*>(&d.control_flags), 2);
     },
     nullptr},
    {"global_programming", TCommandCode::set_global_programming, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.global_programming.edited, 160); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.global_programming.received, 160); }},
    {"manufacturer_area", TCommandCode::set_manufacturer_area, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.manufacturer_area.edited, 88); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.manufacturer_area.received, 88); }},
    {"status_outputs", TCommandCode::set_status_outputs, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.status_outputs); }, nullptr},
    {"vco", TCommandCode::set_vco, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.vco); }, nullptr},
    {"pulse", TCommandCode::pulse_sensor_lines, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.pulse, d.pulse_length); }, nullptr},
    {"calibration_start", TCommandCode::start_calibration, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.calibration_start); }, nullptr},
    {"rtc", TCommandCode::set_rtc, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.rtc); }, nullptr},
    {"opto_outputs", TCommandCode::set_opto_outputs, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.opto_outputs); }, nullptr},
    {"operating_limits", TCommandCode::set_operating_limits, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.operating_limits.edited, 20); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.operating_limits.received, 20); }},
    {"sensor_control", TCommandCode::set_sensor_control, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.sensor_control.edited, 32); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.sensor_control.received, 32); }},
    {"user_message", TCommandCode::send_user_message, 0, 0,
     [](TSessionGlobals& s, TDeviceGlobals&) { return first(s.user_message, 84); }, nullptr},
    {"device_options", TCommandCode::set_device_options, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.device_options); }, nullptr},
    {"communications", TCommandCode::set_communications, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.communications.edited, 500); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.communications.received, 500); }},
    {"advanced_interface", TCommandCode::set_advanced_interface, 0, 3,
     [](TSessionGlobals&, TDeviceGlobals& d) {
         return first(d.advanced_interfaces[3].edited, 180);
     },
     [](TSessionGlobals&, TDeviceGlobals& d) {
         return first(d.advanced_interfaces[3].received, 180);
     }},
    {"gps_parameters", TCommandCode::set_gps_parameters, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.gps_parameters.edited, 116); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.gps_parameters.received, 116); }},
    {"schedules", TCommandCode::set_schedules, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.schedules); }, nullptr},
    {"auto_recenter", TCommandCode::set_auto_recenter, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.auto_recenter.edited, 32); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.auto_recenter.received, 32); }},
    {"crell_dialout_control", TCommandCode::crell_dialout_control, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.crell_dialout_control); }, nullptr},
    {"installer", TCommandCode::installer, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return all(d.installer); }, nullptr},
    {"announcements", TCommandCode::extended, kSet, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.announcements.edited, 104); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.announcements.received, 104); }},
    {"crell_config", TCommandCode::extended, kCrell, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.crell_config.edited, 244); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.crell_config.received, 244); }},
    {"env_proc_config", TCommandCode::set_env_proc_config, 0, 0,
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.env_proc_config.edited, 276); },
     [](TSessionGlobals&, TDeviceGlobals& d) { return first(d.env_proc_config.received, 276); }},
};

// Tests look for this line both present and absent. It has to stay identical to the engine's
// wording, because an absence check proves nothing once the two differ.
std::string refusal_of(TCommandCode code) {
    return "ERROR: Command " + std::to_string(code_byte(code)) +
           " Not Queued, the previous one is still waiting for the datalogger";
}

class QueuedBody : public EngineTest, public ::testing::WithParamInterface<QueuedBodyCase> {
  protected:
    // The bytes the request must carry for a record that held `fill`:
    // sub-coded writes start with their sub-code and a zero word.
    std::vector<uint8_t> expected_body(uint8_t fill, size_t n) const {
        std::vector<uint8_t> v(n, fill);
        const QueuedBodyCase& c = GetParam();
        // The head replaces the first four bytes of the record and does not lengthen it: 104 bytes
        // of announcements give 4 of head and 100 of fill. Records of extended commands therefore
        // need at least four bytes.
        if (c.code == TCommandCode::extended) {
            v[0] = 0;
            v[1] = c.subcode;
            v[2] = v[3] = 0;
        }
        return v;
    }
    // Chooses the engine call that fits the command: sub-code, key or plain. The result is false
    // when the engine refuses, which some tests expect, so nothing is asserted here.
    bool try_queue() {
        const QueuedBodyCase& c = GetParam();
        const uint8_t code = code_byte(c.code);
        if (c.code == TCommandCode::extended) return e->queue_subcommand(c.subcode, 0);
        if (c.code == TCommandCode::set_logical_port ||
            c.code == TCommandCode::set_advanced_interface)
            return e->queue_keyed_command(code, c.key, 0);
        return e->queue_command(code, 0);
    }
    // A failed ASSERT leaves only this function, not the test that called it; the test goes on
    // with the failure recorded.
    void queue() { ASSERT_TRUE(try_queue()); }
    int pending_of_this_command() const {
        int n = 0;
        // Entries are matched by command code alone, so extended commands count together whatever
        // their sub-code.
        for (int i = 0; i < e->ring.pending(); ++i)
            n += e->ring.at(i).command == code_byte(GetParam().code);
        return n;
    }
    std::string refusal() const { return refusal_of(GetParam().code); }
    void fill(uint8_t v) {
        // The accessor is called anew each time, so this writes to the live record that the engine
        // reads when queueing, not to a copy.
        Bytes r = GetParam().record(s, d);
        std::fill(r.begin(), r.end(), v);
    }
};

TEST_P(QueuedBody, EditsAfterQueueingDoNotChangeWhatIsSent) {
    const QueuedBodyCase& c = GetParam();
    // The length has to be set before the record is sized, because the pulse accessor takes its
    // byte count from this field; here n becomes 10.
    d.pulse_length = 10; // the pulse dialog sends part of its record
    const size_t n = c.record(s, d).size();
    fill(0x5A);
    queue();
    fill(0xA5); // the dialog edits again while the command waits
    // Two steps take the queued command to the point where it is sent and the engine waits for the
    // reply.
    step();
    step();
    ASSERT_EQ(s.engine_state, EngineState::waiting);
    EXPECT_EQ(request()[4], code_byte(c.code));
    EXPECT_EQ(request_body(), expected_body(0x5A, n));

    // A resend after a time-out carries the same body.
    fill(0x3C);
    // Running the reply time out by hand makes the next step resend. The record holds 0x3C by now,
    // so a body rebuilt from it would show.
    s.reply_timeout = 0;
    step();
    ASSERT_EQ(s.engine_state, EngineState::waiting);
    EXPECT_EQ(request_body(), expected_body(0x5A, n));

    reply(code_byte(TReplyCode::acknowledge), {});
    EXPECT_TRUE(e->ring.empty());
    if (c.received) {
        Bytes r = c.received(s, d);
        // The live record is still 0x3C, so finding 0x5A here shows that the received copy comes
        // from the body sent. For extended commands that copy includes the sub-code head.
        EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), expected_body(0x5A, n))
            << "the acknowledged copy is the one sent";
    }
}

// Queued again while the first one still waits behind another command: one
// command goes, with the newer edits.
TEST_P(QueuedBody, QueuedAgainBeforeSendingSendsTheNewerBody) {
    const QueuedBodyCase& c = GetParam();
    d.pulse_length = 10;
    const size_t n = c.record(s, d).size();
    // This request occupies the engine, so the command under test stays unsent in the ring while
    // it is queued twice.
    send(code_byte(TCommandCode::request_thread_names), 12);
    fill(0x5A);
    queue();
    fill(0xA5);
    // Success here means replacement, not a second entry, which is why the count must stay at 1
    // and no refusal may be logged.
    EXPECT_TRUE(try_queue()) << "the pending command takes the newer body";
    EXPECT_EQ(pending_of_this_command(), 1);
    EXPECT_FALSE(logged(refusal()));

    // Answering the first request frees the engine, and the next step sends the waiting command.
    reply(code_byte(TReplyCode::thread_names), std::vector<uint8_t>(12, 0));
    step();
    ASSERT_EQ(s.engine_state, EngineState::waiting);
    ASSERT_EQ(request()[4], code_byte(c.code));
    EXPECT_EQ(request_body(), expected_body(0xA5, n));
    reply(code_byte(TReplyCode::acknowledge), {});
    // A leftover entry would send the same record a second time after the acknowledgement.
    EXPECT_TRUE(e->ring.empty()) << "no second command follows";
}

// Queued again once the first one went out: the datalogger may already have
// the older body, so the newer one is refused, and the log says so unless
// nothing would have changed.
TEST_P(QueuedBody, QueuedAgainAfterSendingIsRefusedAloud) {
    const QueuedBodyCase& c = GetParam();
    d.pulse_length = 10;
    const size_t n = c.record(s, d).size();
    fill(0x5A);
    queue();
    step();
    step();
    ASSERT_EQ(s.engine_state, EngineState::waiting);

    // This has to come before the changed record is tried, since the refusal line would stay in
    // the log and spoil the absence check.
    EXPECT_FALSE(try_queue()) << "the same body again";
    EXPECT_FALSE(logged(refusal())) << "an unchanged record loses nothing";

    fill(0xA5);
    EXPECT_FALSE(try_queue());
    EXPECT_TRUE(logged(refusal()));
    // The refused attempt must leave the first entry in place, as it is still needed for the
    // resend.
    EXPECT_EQ(pending_of_this_command(), 1);
    s.reply_timeout = 0;
    step();
    EXPECT_EQ(request_body(), expected_body(0x5A, n)) << "the resend keeps the sent body";
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(SetCommands, QueuedBody, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A dialog's own image goes as handed over, however the record changes.
TEST_F(EngineTest, BodyHandedOverAtQueueingIsSent) {
    // The record holds 1 and later 2 while the image holds 7, so a wrong body would show which
    // moment it was taken from.
    d.physical_interfaces.edited.fill(1);
    const std::vector<uint8_t> image(56, 7);
    ASSERT_TRUE(
        queue_command_with_body(*e, code_byte(TCommandCode::set_physical_interfaces), 0, image, 0));
    d.physical_interfaces.edited.fill(2);
    step();
    step();
    EXPECT_EQ(request_body(), image);
}

// A dialog queueing its image again: before the first goes out the newer
// image replaces it; after, it is refused for the dialog to report, without
// a second line from the engine.
TEST_F(EngineTest, BodyHandedOverAgainReplacesAnUnsentOne) {
    const uint8_t code = code_byte(TCommandCode::set_physical_interfaces);
    // The values 7, 8 and 9 mark the three attempts: 7 is replaced while unsent, 8 goes out and 9
    // is refused.
    ASSERT_TRUE(queue_command_with_body(*e, code, 0, std::vector<uint8_t>(56, 7), 0));
    EXPECT_TRUE(queue_command_with_body(*e, code, 0, std::vector<uint8_t>(56, 8), 0));
    EXPECT_EQ(pending_codes(), std::vector<int>{code});
    step();
    step();
    EXPECT_EQ(request_body(), std::vector<uint8_t>(56, 8));
    EXPECT_FALSE(queue_command_with_body(*e, code, 0, std::vector<uint8_t>(56, 9), 0));
    // Unlike a changed record queued through queue_command, a refused image leaves no line in the
    // log; the false result is the caller's only notice.
    EXPECT_FALSE(logged(refusal_of(TCommandCode::set_physical_interfaces)));
}

} // namespace
