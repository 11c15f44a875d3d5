// The request builder and the reply dispatcher: error replies, status
// replies, data-port records and the bounds on everything a reply carries.
#include "tests/brannox/engine/engine_fixture.h"

#include "brannox/core/registration.h"
#include "common/addrtext.h"
#include "common/v610cmds.h"

namespace {

using DispatchTest = EngineTest;

// One row of the error table: the code in the error reply, the command that is outstanding when it
// arrives, and what the reply must cause. The command matters because the text can depend on it:
// code 0 gives one message for command 28 and another for command 66.
struct ErrorCase {
    uint16_t code;
    uint8_t command;
    const char* text; // "" = nothing logged
    // True if the error takes the command off the ring; false if it stays there to be sent again.
    bool completes;
    bool box;
};

// Uses the engine fixture with a table row as parameter, so each row starts with a fresh engine,
// log and message-box capture, and a failure is reported for its own row.
class ErrorTable : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

// Runs one row: puts the command in flight, answers it with error reply 162 carrying the code as a
// 16-bit word, then compares log, ring and message boxes with the row. The session is set to
// registering because some codes act on the session state, as the tests below show.
TEST_P(ErrorTable, LogsAndCompletesAsTheTableSays) {
    const ErrorCase& c = GetParam();
    d.session_state = SessionState::registering;
    send(c.command, 0);
    // Counted after the send and before the reply, so that anything logged by sending does not
    // hide a line added by an unknown code.
    const size_t lines = e->log.line_count();
    reply(162, word(c.code));
    if (*c.text) {
        EXPECT_TRUE(logged(c.text)) << c.code;
    } else {
        EXPECT_EQ(e->log.line_count(), lines) << c.code;
    }
    EXPECT_EQ(e->ring.empty(), c.completes) << c.code;
    EXPECT_EQ(!boxes->texts().empty(), c.box) << c.code;
}

// Codes 1, 2 and 3 are the rows that raise a message box. Code 8 is the one row that leaves the
// command on the ring, as the datalogger is only busy. Codes 14 and 0x7FFF stand for values past
// the known texts: they log nothing, but must still complete the command, or the queue would stand
// still behind it.
const ErrorCase kErrors[] = {
    {0, 28, "ERROR: No Permission", true, false},
    {0, 66, "ERROR: Remote Flash Erase disabled in V610", true, false},
    {1, 17, "ERROR: Port in Use", true, true},
    {2, 28, "ERROR: Server Not Registered", true, true},
    {3, 17, "ERROR: Invalid Authorization Code", true, true},
    {4, 28, "ERROR: Parameter Error", true, false},
    {5, 28, "ERROR: Structure Not Valid", true, false},
    {6, 28, "ERROR: Command only valid on Control Port", true, false},
    {7, 28, "ERROR: Command only valid on Special Port", true, false},
    {8, 64, "WARNING: Memory Operation already in progress", false, false},
    {9, 35, "ERROR: Calibration in Progress", true, false},
    {10, 28, "ERROR: Data not yet available", true, false},
    {11, 28, "ERROR: Command only valid on Console or IRDA", true, false},
    {12, 66, "ERROR: Memory Erase or Write Error", true, false},
    {13, 46, "ERROR: Sensor Control Operation in Progress", true, false},
    {14, 28, "", true, false},
    {0x7FFF, 28, "", true, false},
};

INSTANTIATE_TEST_SUITE_P(All, ErrorTable, ::testing::ValuesIn(kErrors));

// Error 1 ends the session differently by the state it finds: an operating session goes to
// free_tokens first, while one that is still registering goes straight to not_registered. Both
// paths must set the end reason, clear the password and reset the interface.
TEST_F(DispatchTest, PortInUseEndsTheSessionByItsState) {
    for (SessionState before : {SessionState::operating, SessionState::registering}) {
        d.session_state = before;
        // Without this the second pass could succeed on hook calls recorded by the first.
        hooks.calls.clear();
        send(28, 188);
        reply(162, word(1));
        EXPECT_EQ(d.session_end_reason, EndReason::port_in_use);
        EXPECT_EQ(d.session_state, before == SessionState::operating
                                       ? SessionState::free_tokens
                                       : SessionState::not_registered);
        EXPECT_TRUE(hooks.was_called("clear_manufacturer_password"));
        EXPECT_TRUE(hooks.was_called("reset_unregistered_ui"));
    }
}

// Expert mode suppresses the box that code 3 raises in the table above. A wrong code does not end
// the attempt either: the state stays registering and the session stays unregistered, so the
// attempt is still open after the error.
TEST_F(DispatchTest, ExpertModeShowsNoBoxAndWrongCodeKeepsRegistering) {
    s.expert_mode = true;
    d.session_state = SessionState::registering;
    send(17, 0);
    reply(162, word(3));
    EXPECT_TRUE(boxes->texts().empty());
    EXPECT_EQ(d.session_state, SessionState::registering);
    EXPECT_FALSE(s.registered);
}

// The same error 12 is routed by what was being written. After flash erase command 66 it reaches
// the flash error hook with the command number; after a write with command 64 whose memory type is
// 1 it must not, so the call count stays at 1.
TEST_F(DispatchTest, FlashErrorsGoToTheFirmwareWindow) {
    send(66, 0);
    reply(162, word(12));
    EXPECT_TRUE(hooks.was_called("show_flash_error(66)"));
    d.memory_write.memory_type = 1; // a token write: not the firmware's
    d.memory_write.length = 8;
    send(64, 0);
    reply(162, word(12));
    EXPECT_EQ(hooks.call_count("show_flash_error"), 1);
}

// Error 5 has a special meaning while tokens are being read: the structure is missing for this
// data port. The engine then logs its own hint and returns to operating instead of staying in
// token_read.
TEST_F(DispatchTest, MissingTokenStructureDuringTokenRead) {
    d.session_state = SessionState::token_read;
    s.data_port_index = 1;
    put_be16(s.memory_request.data() + 6, 2);
    send(65, 0);
    // A second command waits behind the failing read. The ring must be empty at the end, so this
    // one has to go as well, not only the command that was answered.
    e->queue_command(27, 160);
    reply(162, word(5));
    EXPECT_TRUE(logged("   Tokens for this data port must be written to V610"));
    EXPECT_EQ(d.session_state, SessionState::operating);
    EXPECT_TRUE(e->ring.empty());
}

// Command 16 is answered by reply 161, so 160 does not match it. The packet is still counted in
// total_packets, but the command stays pending and the engine goes on waiting for the right reply.
TEST_F(DispatchTest, UnexpectedResponseCodeIsIgnored) {
    send(16, 8);
    reply(160, {});
    EXPECT_EQ(e->ring.pending(), 1);
    EXPECT_EQ(s.engine_state, EngineState::waiting);
    EXPECT_EQ(s.total_packets, 1u);
}

// The length is the sum of the blocks named by the mask, without the four mask bytes: 0x9 has bits
// 0 and 3, so 52 + 32 = 84. Mask 235 is 255 without bits 2 and 4 and gives 492, while 255 itself
// gives 0, as does an empty mask.
TEST_F(DispatchTest, StatusLengthTable) {
    EXPECT_EQ(status_reply_length(255), 0);
    EXPECT_EQ(status_reply_length(235), 492);
    EXPECT_EQ(status_reply_length(0x9), 84);
    EXPECT_EQ(status_reply_length(0), 0);
}

// Builds the body of a status reply: the 32-bit mask, high byte first, then the blocks one after
// another. The caller must list the blocks in the order of their bits. Nothing checks the mask
// against the blocks, which lets the tests below claim blocks that are absent or too short.
std::vector<uint8_t> status_body(uint32_t mask, const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> b(4);
    put_be32(b.data(), mask);
    for (const auto& x : blocks)
        b.insert(b.end(), x.begin(), x.end());
    return b;
}

// Follows the request mask through two replies. The first brings blocks 0 and 3, so 0x2B loses
// 0x09 and 0x22 is left; command 31 is queued again for just those two. Only when the second reply
// brings blocks 1 and 5 is the status complete and the session operating.
TEST_F(DispatchTest, PartialStatusRequeuesOnlyTheMissingBlocks) {
    s.status_request_mask = 0x2B; // bits 0, 1, 3, 5
    send(31, status_reply_length(s.status_request_mask));
    EXPECT_EQ(be32(request_body().data()), 0x2Bu);
    std::vector<uint8_t> general(52), misc(32, 0x33);
    put_be32(general.data() + 8, 100);
    reply(169, status_body(0x09, {general, misc}));
    EXPECT_EQ(s.status_request_mask, 0x22u);
    EXPECT_EQ(pending_codes(), std::vector<int>{31});
    // The ring keeps the wanted data length plus 40: blocks 1 and 5 are 84 and 28 bytes, so 152 in
    // all.
    EXPECT_EQ(e->ring.at(0).expected, 84 + 28 + 40);
    EXPECT_EQ(s.misc_analog_status[0], 0x33);
    EXPECT_FALSE(s.status_complete);
    // Two steps take a queued command from the ring to the point where the request is out and a
    // reply is awaited. A reply given earlier would find no command waiting for it.
    step();
    step();
    EXPECT_EQ(be32(request_body().data()), 0x22u);
    reply(169, status_body(0x22, {std::vector<uint8_t>(84), std::vector<uint8_t>(28)}));
    EXPECT_TRUE(s.status_complete);
    EXPECT_EQ(d.session_state, SessionState::operating);
    EXPECT_TRUE(hooks.was_called("reopen_status_windows"));
    EXPECT_TRUE(e->menus["mn_gen"].visible);
}

// The top two bits of the mask are flags, not status blocks. Bit 31 announces an 84-byte user
// message: four address bytes, a length byte and the text. Bit 30 reports a data-port change,
// which the engine answers by queueing command 24.
TEST_F(DispatchTest, StatusFlagsUserMessageAndDataPortChange) {
    s.status_request_mask = 0x1;
    send(31, 52);
    std::vector<uint8_t> msg(84);
    msg[0] = 10, msg[1] = 1, msg[2] = 2, msg[3] = 3;
    msg[4] = 5;
    std::copy_n("hello", 5, msg.begin() + 5);
    std::vector<uint8_t> body = status_body(0xC0000000u, {msg});
    s.window_caption_prefix = "ST - Config -";
    reply(169, body);
    EXPECT_TRUE(logged("Msg From 10.1.2.3:hello"));
    EXPECT_TRUE(logged("Data Port Change"));
    // The pop-up is hidden before it takes the new text.
    const auto hide = std::find(hooks.calls.begin(), hooks.calls.end(), "hide_user_message");
    const auto show = std::find(hooks.calls.begin(), hooks.calls.end(),
                                "show_user_message(ST - Config - User Message|hello)");
    // This has to be asserted before the comparison. A missing call gives end(), which lies behind
    // every recorded call, so the order check would hold even if the message had never been shown.
    ASSERT_NE(show, hooks.calls.end());
    EXPECT_LT(hide, show);
    ASSERT_FALSE(e->ring.empty());
    EXPECT_EQ(e->ring.at(0).command, 24);
    // Key 0xFFFF asks for all data ports at once, hence the expected length of four 52-byte
    // records, 208, plus the usual 40.
    EXPECT_EQ(e->ring.at(0).key, 0xFFFF);
    EXPECT_EQ(e->ring.at(0).expected, 208 + 40);
}

// Blocks 4 and 6 carry their own count and length words, which the engine must check against both
// the record and the bytes that really came. The thread block is taken by its length of 60 despite
// its count of 200; the satellite block claims 100 bytes of which 8 are there, so its bit stays
// set.
TEST_F(DispatchTest, SelfDescribingBlocksAreBounded) {
    s.status_request_mask = 0x10 | 0x40;
    send(31, 0);
    // Threads: count 200 claims far more than the record holds; block length 60.
    std::vector<uint8_t> threads(60, 0xAB);
    put_be16(threads.data(), 200);
    put_be16(threads.data() + 2, 60);
    // Satellites: a length beyond the reply: not taken, asked for again.
    std::vector<uint8_t> sats(8, 0);
    put_be16(sats.data(), 12);
    put_be16(sats.data() + 2, 100);
    reply(169, status_body(0x50, {threads, sats}));
    EXPECT_EQ(d.thread_status[59], 0xAB);
    EXPECT_EQ(d.thread_status[60], 0); // the rest zero-filled
    EXPECT_EQ(s.status_request_mask, 0x40u);
    EXPECT_EQ(pending_codes(), std::vector<int>{31});
}

// Covers both forms of command 24 and then a reply with four 52-byte records. Each record is
// stored under the port number in its first word. The tab is loaded once although four records
// come in, and the status refresh names the current port index, 2.
TEST_F(DispatchTest, DataPortRecordsForAllPorts) {
    s.data_port_index = 2;
    send(24, 208);
    EXPECT_EQ(request_body(), word(0)); // key 0 from queue_command
    // Drops the unanswered first request and returns the engine to idle; otherwise the second one
    // would wait behind it and never become the current request.
    e->ring = TCommandRing{};
    s.engine_state = EngineState::idle;
    e->queue_keyed_command(24, 0xFFFF, 208);
    step();
    step();
    EXPECT_EQ(request_body(), word(0xFFFF));
    std::vector<uint8_t> body;
    for (uint16_t port : {0, 1, 2, 3}) {
        std::vector<uint8_t> r(52, uint8_t(port));
        put_be16(r.data(), port);
        put_be16(r.data() + 2, 0x8001);
        body.insert(body.end(), r.begin(), r.end());
    }
    reply(165, body);
    for (int p = 1; p <= 4; ++p)
        EXPECT_TRUE(logged("Data Port " + std::to_string(p) + " Programming Received"));
    EXPECT_EQ(be16(d.data_ports[3].received.data() + 2), 0x0001); // bit 15 cleared
    EXPECT_EQ(hooks.call_count("load_data_port_tab"), 1);
    EXPECT_TRUE(hooks.was_called("refresh_data_port_status(2)"));
    EXPECT_TRUE(e->ring.empty());
}

// The port number in a record is used as an index, so it must be checked before storing. Port 7 is
// logged one higher, as 8, but none of the stored records may change: byte 10 would read 0x55 if
// one had been written.
TEST_F(DispatchTest, DataPortNumberAboveThreeIsLoggedNotStored) {
    send(24, 52);
    std::vector<uint8_t> r(52 + 20, 0x55); // one record and a cut one
    put_be16(r.data(), 7);
    reply(165, r);
    EXPECT_TRUE(logged("Data Port 8 Programming Received"));
    for (const auto& p : d.data_ports)
        EXPECT_EQ(p.received[10], 0);
    EXPECT_EQ(e->log.count("Data Port 22 Programming Received"), 0);
}

// The entry count in the reply is only a claim, so the loop over entries must also stop at the end
// of the data. The request expects 340 bytes, room for the four leading bytes and four 84-byte
// entries; the reply has one entry and logs exactly one message. A 116 is pending afterwards.
TEST_F(DispatchTest, UserMessageQueueCountIsBoundedByTheReply) {
    send(116, 340);
    std::vector<uint8_t> body(4 + 84);
    put_be16(body.data(), 1);
    put_be16(body.data() + 2, 50); // claims 50 entries, holds one
    body[4] = 127, body[5] = 0, body[6] = 0, body[7] = 2;
    body[8] = 2;
    body[9] = 'h', body[10] = 'i';
    reply(211, body);
    EXPECT_EQ(e->log.count("Msg From 127.0.0.2:hi"), 1);
    EXPECT_EQ(d.user_message_queue_word, 1);
    EXPECT_EQ(pending_codes(), std::vector<int>{116});
}

// Sends more bytes than the 88-byte record holds; byte 87 is the last one kept. In the route reply
// every byte is 1, so any 16-bit count read from it is 0x0101, or 257, and must be held down to 40
// routes.
TEST_F(DispatchTest, LongRepliesAreCutToTheRecord) {
    send(30, 88);
    std::vector<uint8_t> big(300, 0x11);
    put_be32(big.data() + 72, 610123);
    reply(168, big);
    EXPECT_TRUE(logged("Manufacturer's Data Received, Property Tag=610123"));
    EXPECT_EQ(d.manufacturer_area.received[87], 0x11);
    send(37, 576);
    reply(170, std::vector<uint8_t>(564, 1));
    EXPECT_EQ(s.route_count, 40);
}

TEST_F(DispatchTest, ShortRepliesZeroTheRestOfTheRecord) {
    // Filled with 0xFF first, so that a zero at byte 5 proves the rest of the record was cleared
    // and not merely left as it was.
    d.operating_limits.received.fill(0xFF);
    send(45, 20);
    reply(174, std::vector<uint8_t>(5, 1));
    EXPECT_EQ(d.operating_limits.received[4], 1);
    EXPECT_EQ(d.operating_limits.received[5], 0);
}

// An edited data-port record becomes the received one only when reply 160 acknowledges the write,
// so the received image always mirrors what the datalogger confirmed. The config_unsaved flag
// works earlier: it is checked before any reply to command 44, so it is set on sending.
TEST_F(DispatchTest, WritesCopyTheEditedRecordOnAcknowledge) {
    d.data_ports[1].edited.fill(0x42);
    put_be16(d.data_ports[1].edited.data() + 2, 0x8000);
    e->queue_keyed_command(23, 1, 0);
    step();
    step();
    EXPECT_FALSE(s.config_unsaved); // bit 15 set: not a configuration change
    EXPECT_EQ(request_body().size(), 52u);
    reply(160, {});
    EXPECT_EQ(d.data_ports[1].received[20], 0x42);
    EXPECT_TRUE(logged("Data Port 2 Programming Changed on V610"));
    send(44, 0);
    EXPECT_TRUE(s.config_unsaved);
}

// Command 22 has two possible replies, and the code alone tells the models apart: 164 for the
// older one, 180 for the newer. The second sets newer_model and picks the shorter list of start-up
// reads, with status mask 235, which leaves out blocks 2 and 4.
TEST_F(DispatchTest, InterfaceReplyOfTheNewerModel) {
    d.startup_reads_wanted = true;
    send(22, 56);
    reply(180, std::vector<uint8_t>(500));
    EXPECT_TRUE(d.newer_model);
    EXPECT_TRUE(logged("V615 Communications Programming Received"));
    // The start-up reads without the older model's thread names and memory information.
    EXPECT_EQ(pending_codes(), (std::vector<int>{45, 30, 27, 47, 24, 40, 31}));
    EXPECT_EQ(s.status_request_mask, 235u);
    // The status request is the seventh and last entry; its length is 492 for mask 235, plus 40.
    EXPECT_EQ(e->ring.at(6).expected, 492 + 40);
}

// Walks the whole registration: command 16 carries the serial number, reply 161 brings the
// challenge, command 17 returns the 48-byte answer, and reply 160 makes the session registered and
// queues commands 22 and 28.
TEST_F(DispatchTest, ChallengeAnswerAndRegistration) {
    put_be64(s.serial_number.data(), 0x0000061000001234ULL);
    put_be64(s.auth_code.data(), 0x1234);
    start_registration(*e);
    step();
    step();
    EXPECT_EQ(request_body(), std::vector<uint8_t>(s.serial_number.begin(), s.serial_number.end()));
    std::vector<uint8_t> ch = {1, 2, 3, 4, 5, 6, 7, 8, 127, 0, 0, 1, 0x12, 0x34, 0, 1};
    reply(161, ch);
    EXPECT_EQ(pending_codes(), std::vector<int>{17});
    step();
    step();
    std::vector<uint8_t> answer = request_body();
    ASSERT_EQ(answer.size(), 48u);
    TCode8 serial, challenge, server, code, random;
    std::copy_n(answer.begin(), 8, serial.begin());
    std::copy_n(answer.begin() + 8, 8, challenge.begin());
    std::copy_n(answer.begin() + 16, 8, server.begin());
    // The engine picks this part itself, so the test cannot know it beforehand. It is read back
    // from the answer and fed to build_registration_answer, which must then reproduce the same
    // bytes.
    std::copy_n(answer.begin() + 24, 8, random.begin());
    code = s.auth_code;
    EXPECT_EQ(challenge, (TCode8{1, 2, 3, 4, 5, 6, 7, 8}));
    auto expect = build_registration_answer(serial, challenge, server, code, random);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), answer.begin()));
    reply(160, {});
    EXPECT_TRUE(s.registered);
    EXPECT_EQ(pending_codes(), (std::vector<int>{22, 28}));
}

} // namespace

namespace {

// After the console write is acknowledged the engine leaves the broadcast address and aims at the
// configuration port: the target becomes interface address 2 with the base port. The session is
// not registered again at once; a countdown of 20 is started to give the datalogger time to boot.
TEST_F(DispatchTest, ConsoleWriteEndTurnsToTheConfigurationPort) {
    s.broadcast = true;
    s.base_port = 5610;
    s.interface_addresses[2] = "10.0.0.9";
    d.session_state = SessionState::console_rebooting;
    d.control_flags = 0x0003;
    send(25, 0);
    reply(160, {});
    EXPECT_TRUE(logged("Operation Set in V610"));
    EXPECT_TRUE(logged("Structures written to V610"));
    EXPECT_TRUE(logged("V610 Re-Booted, Waiting 20 Seconds for Registration"));
    EXPECT_EQ(d.session_state, SessionState::not_registered);
    EXPECT_EQ(s.reregister_countdown, 20);
    EXPECT_FALSE(s.broadcast);
    EXPECT_EQ(s.target_port, 5610);
    EXPECT_EQ(ip_to_text(s.target_address), "10.0.0.9");
}

// The limits menu needs both port selector 0 and a received record. The same reply is given under
// both selectors, so the port alone decides inside the loop.
TEST_F(DispatchTest, PortDependentMenusFollowThePortAndTheRecords) {
    for (uint8_t port : {0, 1}) {
        d.port_selector = port;
        send(45, 20);
        reply(174, std::vector<uint8_t>(20));
        EXPECT_EQ(e->menus["mn_lim"].visible, port == 0) << int(port);
        EXPECT_FALSE(e->menus["mn_sens"].visible); // its record has not come
    }
    // The selector is 0 again and the limits record has been received, so only the unregistered
    // look is left to keep the menu hidden when the menus are updated.
    unregistered_look(*e);
    d.port_selector = 0;
    update_config_menus(*e);
    EXPECT_FALSE(e->menus["mn_lim"].visible);
}

} // namespace

namespace {

// Bit 31 promises an 84-byte message, but only 52 bytes follow the mask. Taking them as block 0
// would put the data in the wrong place, so the whole reply is passed over: the general status
// keeps its zeros instead of the nines sent, and command 31 is pending again.
TEST_F(DispatchTest, UserMessageFlagWithTooFewBytesTakesNoBlocks) {
    s.status_request_mask = 0x1;
    send(31, 52);
    reply(169, status_body(0x80000001u, {std::vector<uint8_t>(52, 9)}));
    EXPECT_FALSE(hooks.was_called("refresh_general_status"));
    EXPECT_EQ(s.general_status[0], 0);
    EXPECT_EQ(pending_codes(), std::vector<int>{31}); // asked for again
}

// crell_status_wanted works once. The first block 16 opens the command window through
// deferred_dialog and clears the flag; the second finds it clear and refreshes the control
// instead. The status refresh runs both times, hence the count of 2.
TEST_F(DispatchTest, StorageDeviceStatusOpensTheCommandWindowWhenWanted) {
    d.crell_status_wanted = true;
    s.status_request_mask = 1u << 16;
    send(31, 48);
    reply(169, status_body(1u << 16, {std::vector<uint8_t>(48)}));
    EXPECT_EQ(d.deferred_dialog, DeferredDialog::crell_command);
    EXPECT_FALSE(d.crell_status_wanted);
    EXPECT_FALSE(hooks.was_called("refresh_crell_control"));
    // Bits are cleared as their blocks arrive, so the mask must be set again before the second
    // request.
    s.status_request_mask = 1u << 16;
    send(31, 48);
    reply(169, status_body(1u << 16, {std::vector<uint8_t>(48)}));
    EXPECT_TRUE(hooks.was_called("refresh_crell_control"));
    EXPECT_EQ(hooks.call_count("refresh_crell_status"), 2);
}

} // namespace

namespace {

// Every command with its reply code; each gets replies of every length class
// (empty, short, exact sizes around the records, the longest) full of 0xFF,
// which makes every count and length word as large as it can be.
TEST_F(DispatchTest, RepliesOfAnyLengthStayWithinTheRecords) {
    const std::pair<uint8_t, uint8_t> pairs[] = {
        {16, 161}, {21, 160},  {22, 164},  {22, 180},  {23, 160}, {24, 165}, {25, 160},
        {27, 166}, {28, 167},  {30, 168},  {31, 169},  {37, 170}, {39, 171}, {40, 172},
        {41, 173}, {45, 174},  {47, 175},  {53, 178},  {54, 179}, {56, 56},  {64, 160},
        {65, 184}, {67, 185},  {68, 186},  {81, 192},  {83, 193}, {85, 194}, {88, 196},
        {95, 202}, {113, 209}, {115, 210}, {116, 211}, {117, 212}};
    const size_t lengths[] = {0, 1, 3, 4, 5, 12, 52, 53, 84, 88, 100, 188, 208, 300, 500, 563, 564};
    // Values are not checked inside the loops; a write past a record would show as a crash or
    // under a memory checker. The counts left in the globals are compared with their limits at the
    // end.
    for (auto [command, response] : pairs) {
        for (size_t len : lengths) {
            // Any reply may queue further commands or change the session, so ring, engine and
            // session state are put back before each round, and the request mask again wants a
            // wide range of blocks.
            e->ring = TCommandRing{};
            s.engine_state = EngineState::idle;
            s.status_request_mask = 0x7FFFFF;
            d.session_state = SessionState::operating;
            send(command, 0);
            std::vector<uint8_t> body(len, 0xFF);
            reply(response, body);
            // An error reply follows with the same body, which covers a code of 0xFFFF as well as
            // bodies too short to hold a code at all.
            reply(162, body);
        }
    }
    for (uint8_t sub : {1, 4, 6}) {
        for (size_t len : lengths) {
            e->ring = TCommandRing{};
            s.engine_state = EngineState::idle;
            d.remote_debug[7] = 4;
            ASSERT_TRUE(e->queue_subcommand(sub, 0));
            step();
            step();
            std::vector<uint8_t> body(len, 0xFF);
            // The word at offset 2 gets a small value that suits the subcommand, 0, 3 or 7, while
            // the rest stays 0xFF. Bodies shorter than four bytes have no room for it and stay as
            // they are.
            if (len >= 4) body[2] = 0, body[3] = sub == 1 ? 0 : sub == 4 ? 3 : 7;
            reply(105, body);
        }
    }
    EXPECT_LE(s.route_count, 40);
    EXPECT_LE(d.thread_name_count, 30);
    EXPECT_LE(s.cnp_device_count, 20);
}

// Every command of the code table has a request, and its expected reply
// completes it.
TEST_F(DispatchTest, EveryCommandOfTheCodeTableIsSentAndCompletedByItsReply) {
    for (const TCommandReply& row : kCommandReplies) {
        const uint8_t code = code_byte(row.command);
        SCOPED_TRACE(int(code));
        // Clears what the previous row left: a serial-number poll that is still waiting, or reads
        // queued by its reply.
        clear_command_queue(*e);
        // Outside the console the serial-number poll waits for more answers.
        const bool stays = row.command == TCommandCode::poll_serial_number && !d.console_mode;
        ASSERT_TRUE(e->queue_command(code, 0));
        step();
        step();
        ASSERT_EQ(s.engine_state, EngineState::waiting);
        EXPECT_EQ(request()[4], code);
        if (stays) continue;
        // Completion is seen by the tail moving on one slot, with wrap-around at kRingSlots. An
        // empty ring would be the wrong test, since a reply may queue new commands behind the
        // finished one.
        const int tail = e->ring.tail;
        reply(code_byte(row.reply), std::vector<uint8_t>(8));
        EXPECT_EQ(e->ring.tail, (tail + 1) % kRingSlots) << "completed";
    }
}

} // namespace

namespace {

// The advanced interface record (reply 192): the buffer-fill percentage comes
// from the low byte of the 32-bit fill trigger at 148, the serial sensor type
// from the high four bits of the 16-bit sensor word at 178. The neighbouring
// bytes hold values that would give a different answer if read instead.
struct AdvancedReplyCase {
    const char* name;
    uint16_t key;
    uint32_t fill_trigger;
    uint16_t sensor_word;
    int percent;              // the fill percentage kept for the interface
    const char* menu_enabled; // the environmental-processor menu item, or ""
};

// The percentage is the low byte times 100 / 256: 128 gives 50, and 0xE6, or 230, gives 89.8 and
// so 90, where the full value 0x01E6 would give far more. For the sensor type, 0x8123 has 8 in its
// high four bits and enables the item; 0x1080 has 1 and does not.
const AdvancedReplyCase kAdvancedReplies[] = {
    {"half_full_serial1", 0, 128, 0x0000, 50, ""},
    {"quarter_ethernet", 3, 64, 0x0000, 25, ""},
    {"only_the_low_byte_counts", 1, 0x0100 | 0xE6, 0x0000, 90, ""},
    // 32 is 12.5 % and 96 is 37.5 %: halves go to the even neighbour.
    {"half_down_to_even", 0, 32, 0x0000, 12, ""},
    {"half_up_to_even", 1, 96, 0x0000, 38, ""},
    {"env_processor_on_serial1", 0, 0, 0x8000, 0, "mn_ep1"},
    {"env_processor_on_serial2", 1, 0, 0x8123, 0, "mn_ep2"},
    {"pressure_sensor_is_not_one", 0, 0, 0x1080, 0, ""},
};

class AdvancedReply : public EngineTest, public ::testing::WithParamInterface<AdvancedReplyCase> {};

// Prepares a session in which the menu item may be enabled, answers the keyed request with a
// 180-byte record, and checks the percentage and both menu items.
TEST_P(AdvancedReply, FillPercentageAndSensorTypeFromTheirFields) {
    const AdvancedReplyCase& c = GetParam();
    put_be16(s.fixed_values.data() + 26, 0x0040); // an environmental processor may be fitted
    put_be16(s.fixed_values.data() + 28, 332);    // fill trigger in 1/256
    d.port_selector = 1;
    d.session_state = SessionState::operating;
    // 0xAA is 170, which no row expects, so an entry the reply failed to write is noticed.
    d.advanced_power_percent[c.key] = 0xAA;
    e->menus["mn_ep1"].enabled = e->menus["mn_ep2"].enabled = false;

    ASSERT_TRUE(
        e->queue_keyed_command(code_byte(TCommandCode::request_advanced_interface), c.key, 180));
    step();
    step();
    std::vector<uint8_t> rec(180, 0);
    // A decoy: taken as the fill trigger, 255 would give 100 percent, which no row expects.
    rec[75] = 0xFF; // inside the dial-out user name
    put_be32(rec.data() + 148, c.fill_trigger);
    put_be16(rec.data() + 178, c.sensor_word);
    reply(code_byte(TReplyCode::advanced_interface), rec);

    EXPECT_EQ(d.advanced_power_percent[c.key], c.percent);
    // Both items are checked in each row, so an item enabled for the wrong serial port fails too.
    for (const char* item : {"mn_ep1", "mn_ep2"})
        EXPECT_EQ(e->menus[item].enabled, std::string(item) == c.menu_enabled) << item;
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, AdvancedReply, ::testing::ValuesIn(kAdvancedReplies),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The schedules have one image: what a read brings in is what the editor
// changes and what a write sends.
struct SchedulesCase {
    const char* name;
    int edited_byte; // -1: written back unchanged
};

const SchedulesCase kSchedules[] = {
    {"unchanged", -1},
    {"one_window_edited", 10},
};

class SchedulesImage : public EngineTest, public ::testing::WithParamInterface<SchedulesCase> {};

// Reads the schedules, changes one byte if the row asks for it, writes them back and compares the
// request with the bytes read. A separate edit copy that the read did not fill would fail the
// unchanged row.
TEST_P(SchedulesImage, WriteAfterReadSendsTheScheduleRead) {
    const SchedulesCase& c = GetParam();
    // The pattern i * 7 + 1 gives neighbouring bytes different values, so data shifted by a byte
    // or cut short would not compare equal.
    std::vector<uint8_t> read(444);
    for (size_t i = 0; i < read.size(); ++i)
        read[i] = uint8_t(i * 7 + 1);
    send(code_byte(TCommandCode::request_schedules), 444);
    reply(code_byte(TReplyCode::schedules), read);
    ASSERT_TRUE(hooks.was_called("show_schedules"));

    std::vector<uint8_t> expected = read;
    if (c.edited_byte >= 0) {
        // Inverting all bits changes the byte whatever its value; the same is done to the expected
        // copy.
        d.schedules[size_t(c.edited_byte)] ^= 0xFF;
        expected[size_t(c.edited_byte)] ^= 0xFF;
    }
    send(code_byte(TCommandCode::set_schedules));
    EXPECT_EQ(request_body(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SchedulesImage, ::testing::ValuesIn(kSchedules),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
