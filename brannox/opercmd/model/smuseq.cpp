/*
 * Reads the unit's two parameter blocks, turns them into slider values, writes them back and keeps
 * the same bytes in an XML file. start queues the first request; take_reply then drives the chain,
 * each expected reply queuing the next request through step until the editor opens or the write
 * ends. block_a and block_b are the shared store: fill_editor derives the view from them and send
 * rebuilds them from the view, so update_file sees slider changes only after send.
 */
#include "brannox/opercmd/model/smuseq.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "brannox/config/xmlsections.h"
#include "brannox/config/xmlsup.h"
#include "brannox/opercmd/model/cnpform.h"
#include "brannox/opercmd/model/cnpmsg.h"
#include "common/byteorder.h"

using namespace smu;

namespace {
// The smucfg section's image: block A, then block B up to its unused tail.
constexpr size_t kXmlImage = kBlock + 12;
// 16 + 12 = 28 bytes: the last field, kAutoEq, takes bytes 10 and 11 of block B.
static_assert(kXmlImage == kSmuConfigSize);

// Whether the reply holds its type byte at all.
bool typed(std::span<const uint8_t> reply) {
    const cnp::TReply r = cnp::read_reply(reply);
    return !r.error && !r.bad_length;
}
} // namespace

std::pair<std::string, std::string> load_labels(int on, int off) {
    // 60 and 40 give "60%" and "40%"; 50 and 50 give "Off" twice, because equal thresholds are not
    // off below on.
    if (off < on) return {std::to_string(on) + "%", std::to_string(off) + "%"};
    return {"Off", "Off"};
}

std::string temp_label(int celsius) {
    return std::to_string(celsius) + "C";
}

std::string delay_label(int units) {
    return std::to_string(units * 10);
}

std::string volts_label(int tenths) {
    // The sign is added separately because integer division loses it for small values: -5 gives a
    // = 5 and "-0.5", while -5 / 10 alone is 0.
    const int a = std::abs(tenths);
    return (tenths < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
}

std::string auto_eq_label(int days) {
    return days == 0 ? "Off" : std::to_string(days);
}

std::pair<TSmuBlock, TSmuBlock> smu_defaults(uint8_t version) {
    static constexpr uint8_t kPairs[kLoads][2] = {{60, 40}, {80, 60}, {65, 45}, {70, 50},
                                                  {75, 55}, {80, 60}, {85, 65}, {90, 70}};
    TSmuBlock a{}, b{};
    for (size_t k = 0; k < kLoads; ++k) {
        a[2 * k] = kPairs[k][0];
        a[2 * k + 1] = kPairs[k][1];
    }
    // 73 x 360000 = 26280000 goes in big-endian; fill_editor divides by the same unit and gets 73
    // back.
    put_be32(&b[kThreshold], 73 * kAmpHourUnits);
    b[kMinTemp] = uint8_t(int8_t(-40));
    b[kMaxTemp] = 23;
    b[kMinInput] = 120;
    b[kOptInput] = 163;
    b[kOptRange] = 5;
    b[kOffDelay] = 30;
    put_be16(&b[kAutoEq], version > 1 ? 30 : 0);
    return {a, b};
}

// The state moves on only once the message is queued, so a failure ends in kIdle instead of
// waiting for a reply to a request that was not queued. take_reply can ignore the result, since
// finish has already reset the sequence.
bool TSmuSequence::step(TDeviceContext& ctx, uint8_t type, const TSmuBlock* block, const char* wait,
                        int next) {
    // Braces make a one-byte vector holding the type; parentheses would make a vector of that many
    // zero bytes.
    std::vector<uint8_t> m{type};
    if (block) m.insert(m.end(), block->begin(), block->end());
    if (!queue_cnp_message(ctx, *cnp::build_message(kPort, m))) {
        finish();
        return false;
    }
    cnp_to_smu = true;
    wait_text = wait;
    state = next;
    return true;
}

void TSmuSequence::finish() {
    state = kIdle;
    cnp_to_smu = false;
    wait_text.clear();
}

bool TSmuSequence::start(TDeviceContext& ctx) {
    return step(ctx, kIdentify, nullptr, "Reading from SMU.", kIdentifying);
}

TSmuStep TSmuSequence::take_reply(TDeviceContext& ctx, std::span<const uint8_t> reply) {
    if (!typed(reply)) return TSmuStep::none;
    const uint8_t type = reply[3];
    switch (state) {
    case kIdentifying:
        // The tag at buffer offsets 8-9, the version at 10.
        if (type != kIdentity || !cnp::carries(reply, 7)) break;
        tag_id = be16(&reply[8]);
        version = reply[10];
        step(ctx, kReadA, nullptr, "Reading from SMU..", kReadingA);
        break;
    case kReadingA:
        if (type != kBlockA || !cnp::carries(reply, kBlock)) break;
        std::copy_n(reply.begin() + 4, kBlock, block_a.begin());
        step(ctx, kReadB, nullptr, "Reading from SMU...", kReadingB);
        break;
    case kReadingB:
        if (type != kBlockB || !cnp::carries(reply, kBlock)) break;
        std::copy_n(reply.begin() + 4, kBlock, block_b.begin());
        // finish would set kIdle; here the wait ends but the state must become kEditing, where
        // replies fall through to default.
        cnp_to_smu = false;
        wait_text.clear();
        state = kEditing;
        return TSmuStep::open_editor;
    case kWritingA:
        // A write is answered with the same type as a read of that block, so the state alone tells
        // them apart. No data is taken, so no length is checked.
        if (type != kBlockA) break;
        step(ctx, kWriteB, &block_b, "Writing to SMU..", kWritingB);
        break;
    case kWritingB:
        if (type != kBlockB) break;
        finish();
        return TSmuStep::offer_xml_update;
    default:
        break;
    }
    return TSmuStep::none;
}

// Block values can lie outside the slider ranges, so each is clamped in the view while the blocks
// keep the raw bytes until send. Temperatures are signed: byte 0xD8 is -40, but read unsigned it
// would be 216 and clamp to 0.
void TSmuSequence::fill_editor(const std::string& station_id) {
    view.caption = station_id + " SMU Parameters for TAGID " + std::to_string(tag_id);
    for (size_t k = 0; k < kLoads; ++k) {
        view.on[k] = std::clamp<int>(block_a[2 * k], 0, 100);
        view.off[k] = std::clamp<int>(block_a[2 * k + 1], 0, 100);
    }
    view.min_temp = std::clamp<int>(int8_t(block_b[kMinTemp]), -40, 0);
    view.max_temp = std::clamp<int>(int8_t(block_b[kMaxTemp]), 0, 23);
    view.amp_hours = int(std::clamp<uint32_t>(be32(&block_b[kThreshold]) / kAmpHourUnits, 30, 300));
    view.off_delay = std::clamp<int>(block_b[kOffDelay], 1, 240);
    view.min_input = std::clamp<int>(block_b[kMinInput], 100, 220);
    view.opt_input = std::clamp<int>(block_b[kOptInput], 100, 220);
    view.opt_range = std::clamp<int>(block_b[kOptRange], 5, 50);
    view.auto_eq_shown = version > 1;
    view.auto_eq = view.auto_eq_shown ? std::clamp<int>(be16(&block_b[kAutoEq]), 0, 365) : 0;
}

void TSmuSequence::defaults() {
    std::tie(block_a, block_b) = smu_defaults(version);
    // fill_editor builds a new caption from its argument, so the one on display is saved and put
    // back.
    const std::string caption = view.caption;
    fill_editor("");
    view.caption = caption;
}

bool TSmuSequence::send(TDeviceContext& ctx) {
    for (size_t k = 0; k < kLoads; ++k) {
        block_a[2 * k] = uint8_t(view.on[k]);
        block_a[2 * k + 1] = uint8_t(view.off[k]);
    }
    // Bytes 12 to 15 belong to no field and go out as zero.
    block_b.fill(0);
    put_be32(&block_b[kThreshold], uint32_t(view.amp_hours) * kAmpHourUnits);
    block_b[kMinTemp] = uint8_t(int8_t(view.min_temp));
    block_b[kMaxTemp] = uint8_t(int8_t(view.max_temp));
    block_b[kMinInput] = uint8_t(view.min_input);
    block_b[kOptInput] = uint8_t(view.opt_input);
    block_b[kOptRange] = uint8_t(view.opt_range);
    block_b[kOffDelay] = uint8_t(view.off_delay);
    put_be16(&block_b[kAutoEq], uint16_t(view.auto_eq_shown ? view.auto_eq : 0));
    return step(ctx, kWriteA, &block_a, "Writing to SMU.", kWritingA);
}

void TSmuSequence::cancel() {
    finish();
}

bool TSmuSequence::load_file(TXmlSupport& x, const TAuxAdXmlHeader& h, const std::string& path) {
    std::array<uint8_t, kXmlImage> image{};
    init_config_xml_header(x, h.newer_model, h.software_version, h.verbose);
    int r = open_xml_input(x, path);
    if (r == 0) {
        r = read_xml_section(x, kXmlSmuCfg, {image.data(), image.size()}, "SMU Configuration");
        close_xml_input(x);
    }
    if (r != 0) return false;
    // The blocks are touched only after the whole section was read, so a failure leaves them and
    // the sliders as they were.
    std::copy_n(image.begin(), kBlock, block_a.begin());
    block_b.fill(0);
    std::copy(image.begin() + kBlock, image.end(), block_b.begin());
    const std::string caption = view.caption;
    fill_editor("");
    view.caption = caption;
    return true;
}

bool TSmuSequence::update_file(TDeviceContext& ctx, TXmlSupport& x, const TAuxAdXmlHeader& h,
                               const std::string& path) const {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        ctx.notify.error("XML File \"" + path + "\" does not exist, not written");
        return false;
    }
    std::array<uint8_t, kXmlImage> image{};
    std::copy(block_a.begin(), block_a.end(), image.begin());
    std::copy_n(block_b.begin(), kXmlImage - kBlock, image.begin() + kBlock);
    init_config_xml_header(x, h.newer_model, h.software_version, h.verbose);
    open_xml_output(x, path);
    write_xml_section(x, kXmlSmuCfg, {image.data(), image.size()});
    return save_xml_output(x);
}
