// The token model and its binary image: round trips of the checked-in images,
// what the decoder makes of them, the canonical form of a foreign image, the
// encoder's refusals and mends, crafted images, the channel maps and the
// model's reset with its follow-ups.
#include <algorithm>

#include "tests/brannox/config/config_fixture.h"

namespace {

Bytes encode(TTokenGlobals& t) {
    TEncodeResult r = encode_token_image(t);
    EXPECT_TRUE(r.written) << r.refusal;
    return image_bytes(t);
}

void decode(TTokenGlobals& t, const Bytes& image, std::vector<std::string>* lines = nullptr) {
    decode_token_image(t, image.data(), image.size(), [&](const std::string& l) {
        if (lines) lines->push_back(l);
    });
}

std::unique_ptr<TTokenLcq> make_lcq(const std::string& chan, uint8_t src, uint8_t par,
                                    uint32_t options = 0) {
    auto q = std::make_unique<TTokenLcq>();
    q->location = {'0', '0'};
    std::copy(chan.begin(), chan.begin() + 3, q->channel.begin());
    q->source = {src, par};
    q->options = options;
    q->rate = 1;
    return q;
}

} // namespace

// ---- Round trips.

TEST(TokenImage, CheckedInImagesRoundTripByteForByte) {
    struct Case {
        const char* file;
        bool dec10_only;
        size_t length;
    } cases[] = {
        {"min98.bin", true, 98},
        {"438.bin", false, 438},
        {"440.bin", false, 440},
        {"full.bin", false, 7884},
        {"noncanonical_canonical.bin", false, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TTokenGlobals t;
        load_test_firs(t, c.dec10_only);
        const Bytes in = fixture(c.file);
        ASSERT_EQ(in.size(), c.length);
        std::vector<std::string> lines;
        decode(t, in, &lines);
        EXPECT_TRUE(lines.empty()) << lines.front();
        EXPECT_EQ(encode(t), in);
    }
}

TEST(TokenImage, AForeignImageReencodesToItsCanonicalFormAFixedPoint) {
    TTokenGlobals t;
    load_test_firs(t);
    decode(t, fixture("noncanonical.bin"));
    // The decoder walks the whole list; the writer stops at its end.
    ASSERT_EQ(t.header.lcqs.size(), 4u);
    EXPECT_EQ(t.header.lcqs[2]->source[0], 2);
    EXPECT_EQ(t.header.lcqs[1]->decimation_filter, nullptr); // filter 255
    const Bytes canonical = fixture("noncanonical_canonical.bin");
    EXPECT_EQ(encode(t), canonical);
    TTokenGlobals again;
    load_test_firs(again);
    decode(again, canonical);
    EXPECT_EQ(encode(again), canonical);
}

TEST(TokenImage, TheFullImageDecodesToItsModel) {
    TTokenGlobals t;
    load_test_firs(t);
    decode(t, fixture("full.bin"));
    const TTokenHeader& h = t.header;
    EXPECT_EQ(std::string(h.network.data(), 2), "XY");
    EXPECT_EQ(std::string(h.station.data(), 5), "SIMST");
    EXPECT_EQ(h.net_server_port, 4000);
    EXPECT_EQ(h.web_server_port, 80);
    EXPECT_EQ(h.data_server_port, 65535);
    EXPECT_EQ(be32(h.clock_processing.data()), 0xFFFFF1F0u); // zone offset -3600
    EXPECT_EQ(h.dss[0], 5);
    EXPECT_EQ(h.non_compliant, 1);
    EXPECT_EQ(t.comm_event_names[0], "DOOR");
    EXPECT_EQ(t.comm_event_names[1], "COMM:2");
    EXPECT_EQ(t.comm_event_names[5], "comm:6");
    EXPECT_EQ(t.comm_event_names[31], "ELEVENCHARS");

    ASSERT_EQ(h.iir_filters.size(), 2u);
    const TTokenIirFilter& lp = *h.iir_filters[0];
    EXPECT_EQ(lp.name, "LP2");
    EXPECT_EQ(lp.sections, 2);
    EXPECT_FLOAT_EQ(lp.rate, 40.0f);
    EXPECT_EQ(lp.section[1].poles, 4);
    EXPECT_NE(lp.section[1].numerator[0], 0.0); // designed when read
    EXPECT_EQ(h.iir_filters[1]->section[0].high_pass, 1);

    EXPECT_EQ(find_fir_by_name(t.fir_filters, "MYLP")->id, 3);
    ASSERT_EQ(h.detectors.size(), 2u);
    const TTokenDetector& mh = *h.detectors[0];
    EXPECT_EQ(mh.kind, TDetectorKind::murdock_hutt);
    EXPECT_EQ(mh.prefilter, h.iir_filters[1].get());
    EXPECT_EQ(mh.params, (std::array<int32_t, 10>{100, 50, 8, 3, 4, 6, 8, 5, 5, 10}));
    EXPECT_EQ(mh.val_avg, 6);
    const TTokenDetector& th = *h.detectors[1];
    EXPECT_EQ(th.kind, TDetectorKind::threshold);
    EXPECT_EQ(th.params[kHigh], 20000);
    EXPECT_EQ(th.params[kLow], -20000);
    EXPECT_EQ(th.params[kTail], 60);

    ASSERT_EQ(h.lcqs.size(), 40u);
    const TTokenLcq& hhz = *h.lcqs[0];
    EXPECT_EQ(seed_channel_name(hhz), "00-HHZ");
    EXPECT_EQ(hhz.pre_event_buffers, 10);
    EXPECT_FLOAT_EQ(hhz.gap_threshold, 2.5f);
    EXPECT_EQ(hhz.calibration_delay, 30);
    EXPECT_EQ(hhz.max_frames, 200);
    EXPECT_FLOAT_EQ(hhz.fir_multiplier, 1.25f);
    EXPECT_EQ(hhz.averaging_count, 4u);
    EXPECT_EQ(hhz.averaging_filter, h.iir_filters[0].get());
    EXPECT_EQ(hhz.control_detector, h.control_detectors[1].get());
    ASSERT_EQ(hhz.detectors.size(), 8u);
    EXPECT_EQ(hhz.detectors[3]->detector, h.detectors[1].get());
    EXPECT_EQ(hhz.detectors[3]->options, 11);
    EXPECT_EQ(hhz.detectors[7]->lcq, &hhz);
    // The decimation chain HHZ -> BHZ -> LHZ -> VHZ with its filters.
    const TTokenLcq& bhz = *h.lcqs[1];
    EXPECT_EQ(bhz.decimation_source, &hhz);
    EXPECT_EQ(hhz.decimating, std::vector<TTokenLcq*>{h.lcqs[1].get()});
    EXPECT_EQ(bhz.decimation_filter->name, "VLP389");
    EXPECT_EQ(h.lcqs[2]->decimation_filter->name, "MYLP");
    EXPECT_EQ(h.lcqs[3]->decimation_filter->name, "DEC10");
    EXPECT_EQ(h.lcqs[3]->decimation_source, h.lcqs[2].get());
    EXPECT_FLOAT_EQ(h.lcqs[4]->gap_threshold, 0.5f); // not given
    EXPECT_EQ(h.lcqs[4]->source[0], kSourceEnvProc);

    ASSERT_EQ(h.statistics_lcqs.size(), 1u);
    EXPECT_FLOAT_EQ(h.statistics_lcqs[0]->gap_threshold, 1.5f);
    EXPECT_EQ(h.statistics_lcqs[0]->max_frames, 10);

    ASSERT_EQ(h.control_detectors.size(), 2u);
    const TTokenControlDetector& c1 = *h.control_detectors[0];
    EXPECT_EQ(c1.flags, 1);
    ASSERT_EQ(c1.operands.size(), 8u);
    EXPECT_EQ(c1.operands[1].use, hhz.detectors[0].get());
    EXPECT_EQ(c1.operands[3].lcq, &bhz);
    EXPECT_EQ(c1.operands[7].code, 5); // comm event 5
    EXPECT_EQ(h.control_detectors[1]->operands[0].use, hhz.detectors[7].get());
    ASSERT_FALSE(h.opaque.empty());
    EXPECT_EQ(h.opaque[10], uint8_t(73));
}

// ---- What the image form fixes.

TEST(TokenImage, AnEmptyModelIsTheFixedTokensPadded) {
    TTokenGlobals t;
    load_test_firs(t, true);
    const Bytes b = encode(t);
    ASSERT_EQ(b.size(), 98u);
    EXPECT_EQ(b[97], 0);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 9), (Bytes{1, 0, 2, ' ', ' ', ' ', ' ', ' ', ' '}));
    // Every other FIR filter gets a token, numbered from 1.
    load_test_firs(t);
    const Bytes with_firs = encode(t);
    EXPECT_EQ(with_firs.size(), 126u); // 97 + 10 + 10 + 8, padded
    EXPECT_EQ(find_fir_by_name(t.fir_filters, "ULP379")->id, 2);
}

TEST(TokenImage, CommEventNamesGoOutOnlyWhenTheyDiffer) {
    struct Case {
        std::string name;
        bool written;
    } cases[] = {{"COMM:3", false}, {"comm:3", true}, {"PUMP", true}};
    for (const Case& c : cases) {
        TTokenGlobals t;
        load_test_firs(t, true);
        t.comm_event_names[2] = c.name;
        const Bytes b = encode(t);
        EXPECT_EQ(b.size() > 98, c.written) << c.name;
        if (c.written) {
            // 192, 16-bit length 2 + (name + 2), index 2, the name.
            EXPECT_EQ(b[97], 192);
            EXPECT_EQ(be16(&b[98]), 2 + c.name.size() + 2);
            EXPECT_EQ(b[100], 2);
        }
    }
}

TEST(TokenImage, DecimationWithoutAFilterGoesAsTheFirstFilter) {
    TTokenGlobals t;
    load_test_firs(t);
    TTokenLcq* src = append_node(t.header.lcqs, make_lcq("HHZ", 0xE0, 5));
    TTokenLcq* dec = append_node(t.header.lcqs, make_lcq("BHZ", 0, 0, lcq_option::decimation));
    dec->decimation_source = src;
    encode(t);
    const Bytes b = image_bytes(t);
    TTokenGlobals back;
    load_test_firs(back);
    decode(back, b);
    EXPECT_EQ(back.header.lcqs[1]->decimation_filter, back.fir_filters[0].get());
}

TEST(TokenImage, AtMostEightDetectorsOfAChannelAreWritten) {
    TTokenGlobals t;
    load_test_firs(t, true);
    auto* det = append_node(t.header.detectors, std::make_unique<TTokenDetector>());
    TTokenLcq* q = append_node(t.header.lcqs, make_lcq("HHZ", 0xE0, 5, 0x3000)); // stale bits
    for (int i = 0; i < 9; ++i) {
        auto u = std::make_unique<TTokenDetectorUse>();
        u->detector = det;
        u->lcq = q;
        u->options = uint8_t(i);
        q->detectors.push_back(std::move(u));
    }
    encode(t);
    EXPECT_EQ(q->options & lcq_option::detectors, 0xFF000u);
    TTokenGlobals back;
    load_test_firs(back, true);
    decode(back, image_bytes(t));
    ASSERT_EQ(back.header.lcqs[0]->detectors.size(), 8u);
    EXPECT_EQ(back.header.lcqs[0]->detectors[7]->options, 7);
}

TEST(TokenImage, FieldsGoOnlyWithTheirObjects) {
    // Bits 9 and 10 without a control detector or a decimation source would
    // announce fields that are not written and shift every later field.
    TTokenGlobals t;
    load_test_firs(t, true);
    TTokenLcq* q =
        append_node(t.header.lcqs, make_lcq("HHZ", 0xE0, 5,
                                            lcq_option::control_detector | lcq_option::decimation |
                                                lcq_option::max_frames));
    q->max_frames = 77;
    encode(t);
    EXPECT_EQ(q->options, lcq_option::max_frames);
    TTokenGlobals back;
    load_test_firs(back, true);
    decode(back, image_bytes(t));
    EXPECT_EQ(back.header.lcqs[0]->max_frames, 77);
    EXPECT_EQ(encode(back), image_bytes(t));
}

TEST(TokenImage, SetsTheImageCannotCarryAreRefused) {
    struct Case {
        const char* what;
        std::function<void(TTokenGlobals&)> build;
        std::string refusal;
    };
    auto operand_to = [](int channels, int operand_channel) {
        return [=](TTokenGlobals& t) {
            for (int i = 0; i < channels; ++i)
                append_node(t.header.lcqs, make_lcq("LHZ", 0xE0, 1));
            auto c = std::make_unique<TTokenControlDetector>();
            c->name = "TRIGGER";
            c->operands.push_back({nullptr, t.header.lcqs[size_t(operand_channel)].get(), 0x80});
            append_node(t.header.control_detectors, std::move(c));
        };
    };
    const Case cases[] = {
        {"a channel numbered 64", operand_to(65, 64),
         "Control detector TRIGGER refers to a detector or channel that the tokens cannot name, "
         "Tokens not written"},
        {"a channel behind the list end",
         [operand_to](TTokenGlobals& t) {
             append_node(t.header.lcqs, make_lcq("END", 1, 0));
             operand_to(1, 1)(t);
         },
         "Control detector TRIGGER refers to a detector or channel that the tokens cannot name, "
         "Tokens not written"},
        {"a decimation filter this PC does not know",
         [](TTokenGlobals& t) {
             TTokenLcq* src = append_node(t.header.lcqs, make_lcq("HHZ", 0xE0, 5));
             TTokenLcq* q =
                 append_node(t.header.lcqs, make_lcq("BHZ", 0, 0, lcq_option::decimation));
             q->decimation_source = src;
             q->decimation_filter_unknown = true;
         },
         "Decimation filter of 00-BHZ is not among this PC's FIR filters, Tokens not written"},
        {"more than 7,884 bytes",
         [](TTokenGlobals& t) {
             for (int i = 0; i < 500; ++i)
                 append_node(t.header.lcqs, make_lcq("LHZ", 0xE0, 1));
         },
         "Token set too large for DP Token memory, not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTokenGlobals t;
        load_test_firs(t, true);
        c.build(t);
        TEncodeResult r = encode_token_image(t);
        EXPECT_FALSE(r.written);
        EXPECT_EQ(r.refusal, c.refusal);
        EXPECT_EQ(t.image.length, 0);
    }
    // Channel 63 is the last one an operand can name.
    TTokenGlobals t;
    load_test_firs(t, true);
    operand_to(64, 63)(t);
    EXPECT_TRUE(encode_token_image(t).written);
}

TEST(TokenImage, AnOpaqueBlockThatDoesNotFitIsLeftOut) {
    for (size_t extra : {0, 1}) {
        TTokenGlobals t;
        load_test_firs(t, true);
        // 97 bytes of fixed tokens and 3 of the opaque token's head.
        t.header.opaque.assign(kTokenImageSize - 100 + extra, 0x5A);
        TEncodeResult r = encode_token_image(t);
        EXPECT_TRUE(r.written);
        EXPECT_EQ(r.opaque_left_out, extra == 1);
        EXPECT_EQ(t.image.length, extra ? 98 : kTokenImageSize);
    }
}

TEST(TokenImage, TheEmptyPortImage) {
    TTokenGlobals t;
    load_default_token_image(t);
    ASSERT_EQ(t.image.length, 38);
    EXPECT_EQ(Bytes(t.image.bytes.begin(), t.image.bytes.begin() + 17),
              (Bytes{6, 0, 0, 0, 0, 0, 10, 100, 90, 80, 80, 0, 60, 10, 0, 0, 20}));
    TTokenGlobals m;
    decode(m, image_bytes(t));
    EXPECT_EQ(std::string(m.header.config_name.data(), 3), "OCF");
    EXPECT_EQ(m.header.config_flags, 3);
    EXPECT_EQ(m.header.clock_processing[6], 100);
}

TEST(TokenImage, HeaderScanReadsTokensTwoToFiveAlone) {
    TTokenHeaderScan scan;
    const Bytes full = fixture("full.bin");
    ASSERT_TRUE(scan_token_image_header(full.data(), full.size(), scan));
    EXPECT_EQ(std::string(scan.station.data(), 5), "SIMST");
    EXPECT_EQ(scan.net_server_port, 4000);
    EXPECT_EQ(scan.web_server_port, 80);
    EXPECT_EQ(scan.dss[0], 5);
    TTokenGlobals t;
    load_default_token_image(t);
    EXPECT_FALSE(scan_token_image_header(t.image.bytes.data(), t.image.length, scan));
    // A truncated image still says what it held before the cut.
    EXPECT_TRUE(scan_token_image_header(full.data(), 200, scan));
    EXPECT_FALSE(scan_token_image_header(full.data(), 50, scan));
}

// ---- Crafted images: every outcome leaves what was read before it.

TEST(TokenImage, CraftedImages) {
    struct Case {
        const char* what;
        Bytes image;
        std::vector<std::string> lines;
        std::function<void(const TTokenGlobals&)> check;
    };
    Craft past_end;
    past_end.fixed().lcq("00", "HHZ", 0, 0xE0, 5).u8(128).u8(20).chars("00BHZ");
    Craft zero_length;
    zero_length.fixed().u8(150).u8(0).lcq("00", "HHZ", 0, 0xE0, 5);
    Craft five_sections;
    five_sections.fixed().token(129, [](Craft& c) {
        c.u8(0).sstr("FIVE").u8(5).f32(1).f32(100);
        for (int i = 0; i < 5; ++i)
            c.f32(0.1f).u8(2);
    });
    Craft version;
    version.u8(2).chars("XYSIMST").u8(3).u16(77).u8(1).u8(1).u8(5).u16(80);
    Craft comm;
    comm.fixed().u8(192).u16(2 + 3 + 6).u8(40).sstr("X").u8(3).sstr("PUMP");
    Craft long_name;
    long_name.fixed().token(133, [](Craft& c) {
        c.u8(0).u8(255).u8(1).u8(2).u32(5).u32(6).u16(7).u16(0).sstr(std::string(40, 'N'));
    });
    long_name.lcq("00", "HHZ", 0, 0xE0, 5);
    Craft bad_section;
    bad_section.fixed().token(129, [](Craft& c) {
        c.u8(0).sstr("ODD").u8(2).f32(1).f32(100).f32(0.5f).u8(2).f32(0.1f).u8(9);
    });
    Craft short_body;
    short_body.fixed().token(128, [](Craft& c) { c.chars("00HHZ").u8(0).u8(0xE0); });

    const Case cases[] = {
        {"a token running past the end",
         past_end.b,
         {"ERROR: Token image truncated at offset 113"},
         [](const TTokenGlobals& t) { EXPECT_EQ(t.header.lcqs.size(), 1u); }},
        {"a one-byte length of 0",
         zero_length.b,
         {"ERROR: Invalid token length at offset 97"},
         [](const TTokenGlobals& t) {
             EXPECT_TRUE(t.header.lcqs.empty());
             EXPECT_EQ(std::string(t.header.station.data(), 5), "SIMST");
         }},
        {"five IIR sections",
         five_sections.b,
         {"ERROR: IIR filter FIVE has 5 sections, the first 4 kept"},
         [](const TTokenGlobals& t) { EXPECT_EQ(t.header.iir_filters[0]->sections, 4); }},
        {"token version 1",
         version.b,
         {"Invalid Token Version"},
         [](const TTokenGlobals& t) {
             EXPECT_EQ(std::string(t.header.station.data(), 5), "SIMST");
             EXPECT_EQ(t.header.net_server_port, 77);
             EXPECT_EQ(t.header.web_server_port, 0);
         }},
        {"comm index 40",
         comm.b,
         {},
         [](const TTokenGlobals& t) {
             EXPECT_EQ(t.comm_event_names[3], "PUMP");
             for (int i = 0; i < 32; ++i)
                 if (i != 3) {
                     EXPECT_EQ(t.comm_event_names[size_t(i)], default_comm_event_name(i));
                 }
         }},
        {"a 40-character name",
         long_name.b,
         {},
         [](const TTokenGlobals& t) {
             EXPECT_EQ(t.header.detectors[0]->name, std::string(31, 'N'));
             EXPECT_EQ(t.header.detectors[0]->params[kTail], 7);
             EXPECT_EQ(t.header.lcqs.size(), 1u);
         }},
        {"sections that cannot be designed",
         bad_section.b,
         {"ERROR: IIR filter ODD section 1 (2 poles, corner 0.5) cannot be designed",
          "ERROR: IIR filter ODD section 2 (9 poles, corner 0.1) cannot be designed"},
         [](const TTokenGlobals& t) {
             const TIirSection& s = t.header.iir_filters[0]->section[1];
             EXPECT_EQ(s.poles, 9);
             EXPECT_EQ(s.numerator, (std::array<double, 9>{}));
             EXPECT_EQ(s.denominator, (std::array<double, 9>{}));
         }},
        {"a body shorter than its fields",
         short_body.b,
         {},
         [](const TTokenGlobals& t) {
             ASSERT_EQ(t.header.lcqs.size(), 1u);
             EXPECT_EQ(t.header.lcqs[0]->options, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTokenGlobals t;
        load_test_firs(t);
        std::vector<std::string> lines;
        decode(t, c.image, &lines);
        EXPECT_EQ(lines, c.lines);
        c.check(t);
    }
}

TEST(TokenImage, UndesignableSectionsTravelUnchanged) {
    Craft c;
    c.fixed().token(129,
                    [](Craft& k) { k.u8(0).sstr("ODD").u8(1).f32(1).f32(100).f32(0.5f).u8(9); });
    TTokenGlobals t;
    load_test_firs(t, true);
    decode(t, c.b);
    const Bytes b = encode(t);
    EXPECT_EQ(Bytes(b.begin() + 97, b.begin() + 97 + c.b[98] + 1),
              Bytes(c.b.begin() + 97, c.b.end()));
}

// ---- The model.

TEST(TokenModel, SeedChannelNames) {
    struct Case {
        std::string location, channel, name;
    } cases[] = {{"00", "BHZ", "00-BHZ"},
                 {"1 ", "LHZ", "1-LHZ"},
                 {"  ", "LOG", "LOG"},
                 {" 1", "LHZ", "LHZ"}};
    for (const Case& c : cases) {
        std::array<char, 2> l{c.location[0], c.location[1]};
        std::array<char, 3> ch{c.channel[0], c.channel[1], c.channel[2]};
        EXPECT_EQ(seed_channel_name(l, ch), c.name);
    }
}

TEST(TokenModel, ListHelpersKeepOrder) {
    std::vector<std::unique_ptr<TTokenLcq>> list;
    TTokenLcq* a = append_node(list, make_lcq("AAA", 0, 0));
    TTokenLcq* b = append_node(list, make_lcq("BBB", 0, 0));
    TTokenLcq* c = append_node(list, make_lcq("CCC", 0, 0));
    std::unique_ptr<TTokenLcq> out = unlink_node(list, b);
    EXPECT_EQ(out.get(), b);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].get(), a);
    EXPECT_EQ(list[1].get(), c);
}

TEST_F(TokenEngineTest, ClearingFreesEverythingButTheCommEventNames) {
    decode(t, fixture("full.bin"));
    clear_token_model(*e, t, false);
    const TTokenHeader& h = t.header;
    EXPECT_TRUE(h.lcqs.empty() && h.statistics_lcqs.empty() && h.iir_filters.empty() &&
                h.detectors.empty() && h.control_detectors.empty() && h.opaque.empty());
    EXPECT_EQ(std::string(h.message_log_name.data(), 3), "LOG");
    EXPECT_EQ(std::string(h.timing_log_name.data(), 3), "ACE");
    EXPECT_EQ(std::string(h.station.data(), 5), "     ");
    EXPECT_EQ(h.non_compliant, 0);
    EXPECT_EQ(t.comm_event_names[0], "DOOR");
    EXPECT_TRUE(logged("Acquisition Structures Removed"));
    EXPECT_TRUE(hooks.was_called("clear_serial_sensor_status"));
    EXPECT_EQ(d.session_state, SessionState::not_registered);
}

TEST_F(TokenEngineTest, ClearingThenSwitchesToTheChosenPort) {
    s.station_dir = "/data/ABCD_1/";
    s.target_address = 0x0200007F; // 127.0.0.2
    t.chosen_port_index = 2;
    d.session_end_reason = EndReason::token_editor_port;
    clear_token_model(*e, t, true);
    EXPECT_EQ(s.data_port_index, 2);
    EXPECT_EQ(d.data_port_number, 3);
    EXPECT_EQ(s.station_dir, "/data/ABCD_3/");
    EXPECT_EQ(t.token_window_caption, "SIMST - DP3 -");
    EXPECT_TRUE(hooks.was_called(
        "set_titles(Brannox V610 Setup & Control - Station SIMST (127.0.0.2)|SIMST-Cfg)"));
    EXPECT_TRUE(logged("Starting to Read Tokens for DP on Data Port 3"));
    EXPECT_EQ(d.session_state, SessionState::token_read);
    EXPECT_EQ(pending(), std::vector<std::string>{"65"});
    EXPECT_EQ(be16(s.memory_request.data() + 6), 3);
    // A name of three characters stays.
    s.station_dir = "/data/A_1/";
    d.session_end_reason = EndReason::clone_port;
    clear_token_model(*e, t, true);
    EXPECT_EQ(s.station_dir, "/data/A_1/");
}

TEST_F(TokenEngineTest, ClearingOnExitDeregisters) {
    d.session_end_reason = EndReason::program_exit;
    clear_token_model(*e, t, true);
    EXPECT_EQ(d.session_state, SessionState::deregistering);
    EXPECT_EQ(pending(), std::vector<std::string>{"18"});
    EXPECT_TRUE(logged("Manual DP Termination, Waiting for Acknowledgement from V610"));
    EXPECT_TRUE(hooks.was_called("clear_manufacturer_password"));
}

// ---- Channel maps.

TEST_F(TokenEngineTest, ChannelMasksFollowTheEnabledDigitizerChannels) {
    struct Lcq {
        uint8_t src, par;
        uint32_t options;
    };
    struct Case {
        const char* what;
        std::vector<Lcq> lcqs;
        int port;
        bool template_mode;
        std::vector<std::string> queued;
        uint16_t mask1; // channel 1's mask in the record to send
    };
    const Case cases[] = {
        {"unchanged", {{0xE0, 5, 0}, {0xE1, 5, 0}}, 0, false, {}, 0},
        {"indexes 6 and 7 and a disabled channel change nothing",
         {{0xE0, 5, 0}, {0xE1, 5, 0}, {0xE6, 1, 0}, {0xE7, 2, 0}, {0xE0, 7, lcq_option::disabled}},
         0,
         false,
         {},
         0},
        {"a new rate", {{0xE0, 5, 0}, {0xE0, 7, 0}, {0xE1, 5, 0}}, 0, false, {"23/0"}, 0xA0},
        {"another port", {{0xE0, 7, 0}}, 2, false, {"23/2"}, 0x80},
        {"template mode always writes the masks, queues nothing",
         {{0xE0, 5, 0}, {0xE1, 5, 0}},
         1,
         true,
         {},
         0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        s.data_port_index = uint16_t(c.port);
        d.template_mode = c.template_mode;
        auto& rec = d.data_ports[size_t(c.port)];
        put_be16(rec.received.data(), uint16_t(c.port));
        put_be16(rec.received.data() + 20, 0x20);
        put_be16(rec.received.data() + 22, 0x20);
        put_be16(rec.received.data() + 4, 64);
        for (const Lcq& l : c.lcqs)
            append_node(t.header.lcqs, make_lcq("HHZ", l.src, l.par, l.options));
        update_channel_maps(*e, t);
        EXPECT_EQ(pending(), c.queued);
        if (c.queued.empty() && !c.template_mode) continue;
        EXPECT_EQ(be16(rec.edited.data() + 20), c.mask1);
        EXPECT_EQ(be16(rec.edited.data() + 2) & 0x8000, 0x8000);
        // Outside template mode the rest of the record is the datalogger's.
        EXPECT_EQ(be16(rec.edited.data() + 4), c.template_mode ? 0 : 64);
    }
}

TEST_F(TokenEngineTest, EnvironmentalProcessorChannelMap) {
    // Received map: channel 7 for ports 1 and 2, channel 9 for port 1 alone.
    auto received = [&](std::vector<std::pair<uint8_t, uint8_t>> entries) {
        auto& r = d.env_proc_config.received;
        r.fill(0);
        r[3] = 0x42;
        put_be16(r.data() + 16, uint16_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            r[20 + 2 * i] = entries[i].first;
            r[21 + 2 * i] = entries[i].second;
        }
    };
    auto map = [&] {
        std::vector<std::pair<int, int>> v;
        const auto& r = d.env_proc_config.edited;
        for (size_t i = 0; i < be16(r.data() + 16); ++i)
            v.emplace_back(r[20 + 2 * i], r[21 + 2 * i]);
        return v;
    };
    s.env_proc_config_read = true;

    // Port 1 (bit 1): two channels share an entry, a disabled one gets none,
    // channel 9 loses the port and goes; channel 7 keeps port 2's bit.
    received({{7, 3}, {9, 1}});
    append_node(t.header.lcqs, make_lcq("LKO", kSourceEnvProc, 11));
    append_node(t.header.lcqs, make_lcq("LKP", kSourceEnvProc, 11));
    append_node(t.header.lcqs, make_lcq("LKQ", kSourceEnvProc, 12, lcq_option::disabled));
    update_channel_maps(*e, t);
    EXPECT_EQ(map(), (std::vector<std::pair<int, int>>{{7, 2}, {11, 1}}));
    EXPECT_EQ(d.env_proc_config.edited[3], 0x42);
    EXPECT_EQ(pending(), std::vector<std::string>{"114"});

    // The same map again: no 114.
    TearDown();
    SetUp();
    s.env_proc_config_read = true;
    received({{7, 3}, {11, 1}});
    append_node(t.header.lcqs, make_lcq("LKO", kSourceEnvProc, 11));
    append_node(t.header.lcqs, make_lcq("LKQ", kSourceEnvProc, 7));
    update_channel_maps(*e, t);
    EXPECT_EQ(pending(), std::vector<std::string>{});

    // The 129th channel: the box, the first 128 kept, 114 still queued.
    TearDown();
    SetUp();
    s.env_proc_config_read = true;
    received({});
    for (int ch = 0; ch < 130; ++ch)
        append_node(t.header.lcqs, make_lcq("LKO", kSourceEnvProc, uint8_t(ch)));
    update_channel_maps(*e, t);
    EXPECT_EQ(boxes->texts(),
              std::vector<std::string>{"Environmental Processor Channel Map is Full"});
    EXPECT_EQ(map().size(), 128u);
    EXPECT_EQ(map().back(), (std::pair<int, int>{127, 1}));
    EXPECT_EQ(pending(), std::vector<std::string>{"114"});

    // Cloning builds its own copy: nothing is compared or queued.
    TearDown();
    SetUp();
    s.env_proc_config_read = true;
    d.transfer_caller = 1;
    received({{7, 3}});
    d.env_proc_config.edited = d.env_proc_config.received;
    update_channel_maps(*e, t);
    EXPECT_EQ(map(), (std::vector<std::pair<int, int>>{{7, 2}}));
    EXPECT_EQ(pending(), std::vector<std::string>{});
}
