// The token model: the one data-port token set that Brannox holds at a time,
// its binary image as the datalogger keeps it in its token memory, and the
// segmented transfer of that image (memory read 65 / reply 184, memory write
// 64 / reply 160).
//
// The model is a root record of fixed fields with its lists; records refer to
// each other by pointer (filters, detectors, sources) and by number only in
// the image, where the encoder numbers them in list order. Lists are kept in
// encoding order and never sorted. The model owns every record; pointers
// between records do not.
//
// The program owns one TTokenGlobals beside the link and device blocks and
// routes the engine's token calls to it through TTokenHooks:
//
//   TTokenGlobals tokens;           // comm-event defaults set
//   load_fir_filters(tokens.fir_filters, working_dir + "/fir", log);
//   TTokenHooks hooks;  TEngine engine(s, d, hooks);  hooks.bind(engine, tokens);
//   // data-port chooser: tokens.chosen_port_index = i; state 9, end reason 3;
//   //   the 100-ms step frees the model and reads port i's image (state 5),
//   //   the replies fill it, state 6 decodes it, state 7: a token set is open.
//   // token editor's Apply: transfer_caller 3, end reason 7,
//   //   build_token_image(engine, tokens, true) encodes and writes it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brannox/config/filters.h"
#include "brannox/core/engine.h"
#include "brannox/core/hooks.h"

constexpr size_t kTokenImageSize = 7884; // the datalogger's token memory of one data port
constexpr size_t kTokenSegment = 438;    // image bytes in one memory read or write
constexpr size_t kTokenSegmentStride = kTokenSegment + 10; // memory offset step per segment
constexpr int kMaxTokenSegments = int(kTokenImageSize / kTokenSegment); // 18
constexpr int kMaxLcqDetectors = 8;                                     // option bits 12..19
constexpr int kMaxOperandNumber = 63; // an operand code carries 6 bits
constexpr int kEnvProcMapEntries = 128;

// LCQ option bits.
namespace lcq_option {
constexpr uint32_t event_only = 1u << 0;
constexpr uint32_t detection_packets = 1u << 1;
constexpr uint32_t calibration_packets = 1u << 2;
constexpr uint32_t pre_event = 1u << 3;
constexpr uint32_t gap_threshold = 1u << 4;
constexpr uint32_t calibration_delay = 1u << 5;
constexpr uint32_t max_frames = 1u << 6;
constexpr uint32_t fir_multiplier = 1u << 7;
constexpr uint32_t averaging = 1u << 8;
constexpr uint32_t control_detector = 1u << 9;
constexpr uint32_t decimation = 1u << 10;
constexpr uint32_t no_output = 1u << 11;
constexpr uint32_t detectors = 0xFFu << 12; // one bit per attached detector
constexpr uint32_t netserv_event = 1u << 27;
constexpr uint32_t disabled = 1u << 28;
constexpr uint32_t data_server = 1u << 29;
constexpr uint32_t net_server = 1u << 30;
constexpr uint32_t one_blockette = 1u << 31;
} // namespace lcq_option

// First source bytes with a meaning here.
constexpr uint8_t kSourceDigitizer = 0xE0; // 0xE0..0xE7: digitizer channel index in the low bits
constexpr uint8_t kSourceEnvProc = 252;    // a channel of the environmental processor
constexpr uint8_t kSourceStatistics = 127; // the statistics LCQs Brannox creates
// 1, 2 and 3 end the main list for the writers (the decoder keeps what follows).
inline bool is_list_end(uint8_t first_source) {
    return first_source >= 1 && first_source <= 3;
}

struct TTokenLcq;
struct TTokenDetector;
struct TTokenControlDetector;

enum class TDetectorKind : uint8_t { murdock_hutt = 0, threshold = 1 };

// Names of the ten detector parameters (the XML form's names).
// Murdock-Hutt: filhi fillo iwin n_hits xth1 xth2 xth3 xthx def_tc wait_blk;
// threshold: high low hysteresis window - - - - - tail.
enum TDetectorParam {
    kFilhi = 0,
    kFillo,
    kIwin,
    kNHits,
    kXth1,
    kXth2,
    kXth3,
    kXthx,
    kDefTc,
    kWaitBlk,
    kHigh = kFilhi,
    kLow = kFillo,
    kHysteresis = kIwin,
    kWindow = kNHits,
    kTail = kWaitBlk,
};

struct TTokenDetectorUse {
    TTokenDetector* detector = nullptr; // none when the image named no such definition
    TTokenLcq* lcq = nullptr;           // the owner
    uint8_t options = 0;                // bit 0 run, bit 1 log, bit 3 send messages
    uint8_t number = 0;                 // across all LCQs, given by the encoder
};

struct TTokenLcq {
    std::array<char, 2> location{' ', ' '};
    std::array<char, 3> channel{' ', ' ', ' '};
    uint8_t number = 0;
    std::array<uint8_t, 2> source{};
    uint32_t options = 0;
    uint16_t pre_event_buffers = 0;
    uint16_t calibration_delay = 60;
    int16_t rate = 0; // > 0 samples per second; -n (or 0) one sample every n seconds
    uint32_t averaging_count = 0;
    float gap_threshold = 0;
    float fir_multiplier = 1.0f;
    uint16_t max_frames = 255; // 255: not set
    TTokenIirFilter* averaging_filter = nullptr;
    TTokenControlDetector* control_detector = nullptr;
    TTokenLcq* decimation_source = nullptr;
    TFirFilter* decimation_filter = nullptr;
    // The image named a decimation filter this PC's list does not hold: until
    // another is chosen the set is not written (it would go back as DEC10).
    bool decimation_filter_unknown = false;
    std::vector<TTokenLcq*> decimating; // LCQs that decimate this one's output
    std::vector<std::unique_ptr<TTokenDetectorUse>> detectors;
    std::string control_detector_name; // only while an XML file is read
    int control_detector_number = -1;  // only while an image is decoded
};

struct TTokenDetector {
    TTokenIirFilter* prefilter = nullptr;
    std::array<int32_t, 10> params{};
    uint16_t val_avg = 0;
    uint8_t number = 0;
    TDetectorKind kind = TDetectorKind::murdock_hutt;
    std::string name; // at most 31
};

// Operand code kinds (top two bits).
constexpr uint8_t kOperandCommEvent = 0x00;
constexpr uint8_t kOperandDetectorUse = 0x40;
constexpr uint8_t kOperandChannel = 0x80;
constexpr uint8_t kOperandOperator = 0xC0; // 0xC0 ( 0xC1 ) 0xC2 NOT 0xC3 AND 0xC4 OR 0xC5 XOR
constexpr uint8_t kOperandEnd = 255;

struct TTokenOperand {
    TTokenDetectorUse* use = nullptr; // kind 01
    TTokenLcq* lcq = nullptr;         // kind 10: the channel's calibration state
    uint8_t code = 0;
};

struct TTokenControlDetector {
    std::vector<TTokenOperand> operands; // in expression order
    uint8_t flags = 0;                   // bit 0: log messages
    uint8_t number = 0;
    std::string name; // at most 79
};

// The root record. The fixed fields keep the token bodies' bytes as they
// travel, except the three ports, which are in host order.
struct TTokenHeader {
    std::array<char, 2> network{' ', ' '};
    std::array<char, 5> station{' ', ' ', ' ', ' ', ' '};
    std::array<char, 2> message_log_location{' ', ' '};
    std::array<char, 3> message_log_name{'L', 'O', 'G'};
    std::array<char, 2> timing_log_location{' ', ' '};
    std::array<char, 3> timing_log_name{'A', 'C', 'E'};
    std::array<char, 2> config_location{};
    std::array<char, 3> config_name{};
    uint8_t config_flags = 0;     // bit 0 at start, bit 1 at end, bit 2 every interval
    uint16_t config_interval = 0; // minutes
    uint16_t web_server_port = 0; // 0 off, 65535 assigned by the system
    uint16_t net_server_port = 0;
    uint16_t data_server_port = 0;
    std::vector<std::unique_ptr<TTokenLcq>> lcqs;
    std::vector<std::unique_ptr<TTokenLcq>> statistics_lcqs;
    uint8_t non_compliant = 0; // 1: the channel maps are not set from these tokens
    // Zone offset (32), loss minutes (16), locked, tracking, hold, off, spare,
    // high-lock, low-lock, never-locked (8 each), clock filter (16).
    std::array<uint8_t, 16> clock_processing{};
    TIirFilterList iir_filters;
    std::vector<std::unique_ptr<TTokenDetector>> detectors;
    std::vector<std::unique_ptr<TTokenControlDetector>> control_detectors;
    std::vector<uint8_t> opaque; // empty: none
    // Three passwords (length byte + 7), time-out (32), bits per second (32),
    // verbosity, CPU percent (8 each), port, memory (16 each), 2 bytes kept.
    std::array<uint8_t, 40> dss{};
};

struct TTokenImage {
    std::array<uint8_t, kTokenImageSize> bytes{};
    uint16_t length = 0;
};

// Brannox's token-model globals (process-wide in the program, fresh in a test).
struct TTokenGlobals {
    TTokenGlobals();

    TTokenHeader header;
    std::array<std::string, 32> comm_event_names; // each at most 11 characters
    TFirFilterList fir_filters;
    std::array<std::string, 4> token_set_descriptions; // at most 250 each, not in the image

    // The working image and its transfer.
    TTokenImage image;
    uint16_t position = 0;      // next image byte to send
    uint16_t memory_offset = 0; // token-memory offset of the next segment
    uint16_t segments_sent = 0;
    uint16_t total_segments = 0;
    // Template mode keeps each port's image here until the console writes it.
    std::array<TTokenImage, 4> port_images;

    // The data-port chooser's choice (index 0..3) and the token window's caption prefix.
    int chosen_port_index = 0;
    std::string token_window_caption;
};

// ---- Model.

// "COMM:" and n + 1.
std::string default_comm_event_name(int n);
void set_default_comm_event_names(TTokenGlobals& t);
// Zeroes the root record (every list freed) and sets its defaults.
void reset_token_header(TTokenHeader& h);
// Location and channel as the editors and the XML form name them: 00-BHZ,
// 1-LHZ, LOG (a location starting with a blank is left out).
std::string seed_channel_name(const std::array<char, 2>& location,
                              const std::array<char, 3>& channel);
std::string seed_channel_name(const TTokenLcq& lcq);

template <typename T> T* append_node(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> n) {
    list.push_back(std::move(n));
    return list.back().get();
}
// Takes a node out of its list; the caller then owns it.
template <typename T> std::unique_ptr<T> unlink_node(std::vector<std::unique_ptr<T>>& list, T* n) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == n) {
            std::unique_ptr<T> out = std::move(*it);
            list.erase(it);
            return out;
        }
    return nullptr;
}

// Frees the model (the comm-event names stay); with `cont`, carries out the
// follow-up that `session_end_reason` asks for: 2 close the TCP link, 3 and 9
// switch to the chosen data port and read its tokens, 4 de-register.
void clear_token_model(TEngine& e, TTokenGlobals& t, bool cont);
// Channel masks of the current data port and the environmental processor's
// channel map from the LCQs; queues 23 and 114 when they changed.
void update_channel_maps(TEngine& e, TTokenGlobals& t);

// ---- Image.

struct TEncodeResult {
    bool written = false; // false: the set was refused, `refusal` says why
    std::string refusal;
    bool opaque_left_out = false;
};
// Encodes the model into t.image, numbering the records as it goes. A set is
// refused when it does not fit 7,884 bytes, when a control detector names a
// detector use or channel the image cannot carry, or while a channel's
// decimation filter is unknown here. An opaque block that does not fit is left out.
TEncodeResult encode_token_image(TTokenGlobals& t);
// Decodes an image into the (empty) model; lines for the log go to `log`.
// Reads nothing past `length`.
void decode_token_image(TTokenGlobals& t, const uint8_t* image, size_t length, const TLogSink& log);

// The values of tokens 2 to 5, without touching the model.
struct TTokenHeaderScan {
    std::array<char, 2> network{};
    std::array<char, 5> station{};
    uint16_t net_server_port = 0;
    uint16_t web_server_port = 0;
    std::array<uint8_t, 40> dss{};
};
// True when the image holds tokens 2, 3, 4 and 5.
bool scan_token_image_header(const uint8_t* image, size_t length, TTokenHeaderScan& out);

// The empty-port image (clock processing, the log streams, the configuration
// stream), 37 bytes sent as 38.
void load_default_token_image(TTokenGlobals& t);

// ---- Transfer (engine side).

// Encodes; in template mode keeps the image as the current port's, else
// writes it when `send` is set. False when the set was refused (a box said why).
bool build_token_image(TEngine& e, TTokenGlobals& t, bool send);
void start_token_write(TEngine& e, TTokenGlobals& t);
// One segment per acknowledgement; after the last, the write's follow-up.
void send_next_token_segment(TEngine& e, TTokenGlobals& t);
void start_token_read(TEngine& e, TTokenGlobals& t);
// One memory-contents reply of the read: offset, byte count, memory kind,
// segment, total, data.
void receive_token_segment(TEngine& e, TTokenGlobals& t, const uint8_t* data, size_t length);
// The 100-ms step in state 6: decodes the image that the read completed.
void parse_token_image(TEngine& e, TTokenGlobals& t);
void enable_token_editor_menu(TEngine& e);

// The engine's token calls, routed to one TTokenGlobals. A window's hooks
// derive from it and add what they show.
class TTokenHooks : public TEngineHooks {
  public:
    void bind(TEngine& e, TTokenGlobals& t) {
        engine_ = &e;
        tokens_ = &t;
    }
    void store_token_segment(const uint8_t* data, size_t length) override;
    void send_next_token_segment() override;
    void parse_token_image() override;
    void free_token_model() override;

  protected:
    TEngine* engine_ = nullptr;
    TTokenGlobals* tokens_ = nullptr;
};
