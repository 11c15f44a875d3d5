// Images from Brannox's encoder read by lib610's own token decoder, the one
// Mirva2 acquires with: the same channels, names, rates, detectors, filters
// and control detectors as the model they were encoded from.
#include <algorithm>
#include <string>

#include "lib610/libstrucs.h"
#include "lib610/libtokens.h"
#include "tests/brannox/config/config_fixture.h"

namespace {

template <size_t N> std::string text(const std::array<char, N>& a) {
    return std::string(a.data(), N);
}

class Lib610Reads : public ::testing::Test {
  protected:
    platform::FakeClock clock;
    lib610::TStationContext ctx;
    TTokenGlobals t;

    void SetUp() override {
        ctx.clock = &clock;
        ctx.sampling = lib610::create_sampling_state(ctx);
        ctx.create.message_callback = [](const lib610::TClientMessage*) {};
    }
    // Our model from a checked-in image, encoded by our encoder, read by lib610.
    void encode_and_read(const std::string& file) {
        load_test_firs(t);
        const Bytes in = fixture(file);
        decode_token_image(t, in.data(), in.size(), nullptr);
        TEncodeResult r = encode_token_image(t);
        ASSERT_TRUE(r.written) << r.refusal;
        lib610::walk_token_image(ctx, t.image.bytes.data(), t.image.length);
    }
};

TEST_F(Lib610Reads, TheFullSet) {
    encode_and_read("full.bin");
    const TTokenHeader& h = t.header;
    const lib610::TSamplingState& s = *ctx.sampling;
    EXPECT_EQ(ctx.network_code, text(h.network));
    EXPECT_EQ(s.station_code, text(h.station));
    EXPECT_EQ(s.netserv_port, h.net_server_port);
    EXPECT_EQ(s.webserver_port, h.web_server_port);
    EXPECT_EQ(s.dataserver_port, h.data_server_port);
    EXPECT_EQ(s.dss_parameters, h.dss);
    EXPECT_EQ(s.clock_parameters, h.clock_processing);
    EXPECT_EQ(s.opaque_block, h.opaque);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(s.comm_events[i].name, t.comm_event_names[i]) << i;

    ASSERT_EQ(s.iir_filters.size(), h.iir_filters.size());
    for (size_t i = 0; i < h.iir_filters.size(); ++i) {
        const TTokenIirFilter& ours = *h.iir_filters[i];
        const lib610::TIirFilter& theirs = *s.iir_filters[i];
        EXPECT_EQ(theirs.number, ours.id);
        EXPECT_EQ(theirs.name, ours.name);
        EXPECT_EQ(theirs.gain, ours.gain);
        EXPECT_EQ(theirs.reference_rate, ours.rate);
        ASSERT_EQ(size_t(theirs.section_count), size_t(ours.sections));
        for (size_t k = 0; k < size_t(theirs.section_count); ++k) {
            EXPECT_EQ(float(theirs.sections[k].ratio), ours.section[k].corner);
            EXPECT_EQ(theirs.sections[k].poles, ours.section[k].poles);
            EXPECT_EQ(theirs.sections[k].high_pass, ours.section[k].high_pass != 0);
        }
    }
    // Every FIR filter after the first, by number.
    ASSERT_EQ(s.fir_numbers.size(), t.fir_filters.size() - 1);
    for (size_t i = 1; i < t.fir_filters.size(); ++i) {
        EXPECT_EQ(s.fir_numbers[i - 1].first, t.fir_filters[i]->name);
        EXPECT_EQ(s.fir_numbers[i - 1].second, t.fir_filters[i]->id);
    }

    ASSERT_EQ(s.detectors.size(), h.detectors.size());
    for (size_t i = 0; i < h.detectors.size(); ++i) {
        const TTokenDetector& ours = *h.detectors[i];
        const lib610::TDetectorDef& theirs = *s.detectors[i];
        const bool murdock_hutt = theirs.kind == lib610::TDetectorKind::murdock_hutt;
        EXPECT_EQ(theirs.name, ours.name);
        EXPECT_EQ(murdock_hutt, ours.kind == TDetectorKind::murdock_hutt);
        // The detector names its prefilter by number.
        ASSERT_NE(theirs.iir, 255);
        const lib610::TIirFilter* prefilter = nullptr;
        for (auto& f : s.iir_filters)
            if (f->number == theirs.iir) prefilter = f.get();
        ASSERT_NE(prefilter, nullptr);
        EXPECT_EQ(prefilter->name, ours.prefilter->name);
        EXPECT_EQ(theirs.filhi, ours.params[kFilhi]);
        EXPECT_EQ(theirs.fillo, ours.params[kFillo]);
        EXPECT_EQ(theirs.iwin, ours.params[kIwin]);
        EXPECT_EQ(theirs.n_hits, ours.params[kNHits]);
        EXPECT_EQ(theirs.wait_blk, ours.params[kWaitBlk]);
        if (!murdock_hutt) continue;
        EXPECT_EQ(theirs.def_tc, ours.params[kDefTc]);
        // lib610 keeps the token's bytes; the model keeps them doubled.
        EXPECT_EQ(2 * theirs.xth1, ours.params[kXth1]);
        EXPECT_EQ(2 * theirs.xth2, ours.params[kXth2]);
        EXPECT_EQ(2 * theirs.xth3, ours.params[kXth3]);
        EXPECT_EQ(theirs.xthx, ours.params[kXthx]);
        EXPECT_EQ(theirs.val_avg, ours.val_avg);
    }

    ASSERT_EQ(s.data_queues.size(), h.lcqs.size());
    for (size_t i = 0; i < h.lcqs.size(); ++i) {
        SCOPED_TRACE(seed_channel_name(*h.lcqs[i]));
        const TTokenLcq& ours = *h.lcqs[i];
        const lib610::TLogicalChannelQueue& theirs = *s.data_queues[i];
        EXPECT_EQ(std::string(theirs.location, 2), text(ours.location));
        EXPECT_EQ(std::string(theirs.channel, 3), text(ours.channel));
        EXPECT_EQ(theirs.number, ours.number);
        EXPECT_EQ(theirs.source, ours.source[0]);
        EXPECT_EQ(theirs.source_parameter, ours.source[1]);
        EXPECT_EQ(theirs.options, ours.options);
        // A main channel at frequency bit 7 takes the datalogger's own rate.
        const bool highest =
            ours.source[0] >= 0xE0 && ours.source[0] <= 0xE7 && ours.source[1] == 7;
        if (!highest) {
            EXPECT_EQ(theirs.rate, ours.rate);
        }
        EXPECT_EQ(theirs.gap_threshold, ours.gap_threshold);
        if (ours.options & lcq_option::pre_event) {
            EXPECT_EQ(theirs.pre_event_count, ours.pre_event_buffers);
        }
        EXPECT_EQ(theirs.calibration_delay, ours.calibration_delay);
        EXPECT_EQ(theirs.max_frames, ours.max_frames);
        EXPECT_EQ(theirs.fir_multiplier, ours.fir_multiplier);
        EXPECT_EQ(theirs.averaging_count, ours.averaging_count);
        EXPECT_EQ(theirs.averaging_iir ? theirs.averaging_iir->name : "",
                  ours.averaging_filter ? ours.averaging_filter->name : "");
        EXPECT_EQ(theirs.control_detector_number,
                  ours.control_detector ? ours.control_detector->number : 255);
        if (ours.decimation_source) {
            ASSERT_NE(theirs.decimation_source, nullptr);
            EXPECT_EQ(theirs.decimation_source->number, ours.decimation_source->number);
            EXPECT_EQ(theirs.decimation_fir_number, ours.decimation_filter->id);
        } else {
            EXPECT_EQ(theirs.decimation_source, nullptr);
        }
        ASSERT_EQ(theirs.detectors.size(), ours.detectors.size());
        for (size_t k = 0; k < ours.detectors.size(); ++k) {
            EXPECT_EQ(theirs.detectors[k].definition->name, ours.detectors[k]->detector->name);
            EXPECT_EQ(theirs.detectors[k].instance_number, ours.detectors[k]->number);
            EXPECT_EQ(theirs.detectors[k].options, ours.detectors[k]->options);
        }
    }

    ASSERT_EQ(s.control_detectors.size(), h.control_detectors.size());
    for (size_t i = 0; i < h.control_detectors.size(); ++i) {
        const TTokenControlDetector& ours = *h.control_detectors[i];
        const lib610::TControlDetector& theirs = *s.control_detectors[i];
        EXPECT_EQ(theirs.name, ours.name);
        EXPECT_EQ(theirs.number, ours.number);
        EXPECT_EQ(theirs.options, ours.flags);
        std::vector<uint8_t> codes;
        for (const TTokenOperand& op : ours.operands)
            codes.push_back(op.use   ? uint8_t(0x40 + op.use->number)
                            : op.lcq ? uint8_t(0x80 + op.lcq->number)
                                     : op.code);
        codes.push_back(255);
        EXPECT_EQ(theirs.equation, codes);
    }

    // The statistics channel is one of lib610's special queues.
    bool found = false;
    for (const auto& q : s.special_queues)
        if (std::string(q->channel, 3) == "ST1") {
            found = true;
            EXPECT_EQ(q->gap_threshold, h.statistics_lcqs[0]->gap_threshold);
            // lib610 keeps a statistics record within its 7 data frames.
            EXPECT_EQ(q->max_frames, std::min<int>(h.statistics_lcqs[0]->max_frames, 7));
            EXPECT_EQ(q->source_parameter, h.statistics_lcqs[0]->source[1]);
        }
    EXPECT_TRUE(found);
}

TEST_F(Lib610Reads, AFillerSetFitsOneSegmentBoundary) {
    encode_and_read("438.bin");
    const lib610::TSamplingState& s = *ctx.sampling;
    ASSERT_EQ(s.data_queues.size(), t.header.lcqs.size());
    for (size_t i = 0; i < t.header.lcqs.size(); ++i)
        EXPECT_EQ(std::string(s.data_queues[i]->channel, 3), text(t.header.lcqs[i]->channel));
    ASSERT_EQ(s.iir_filters.size(), 1u);
    EXPECT_EQ(s.iir_filters[0]->name, t.header.iir_filters[0]->name);
}

} // namespace
