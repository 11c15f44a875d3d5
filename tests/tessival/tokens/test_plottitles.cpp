// The plots with the tokens of a DataSet: the trace labels carry the channel
// description, " Preamp On" and the gain, and the read-out the value in
// engineering units in front of the counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "tessival/data/IndexFile.h"
#include "tessival/data/tokenread.h"
#include "tessival/plots/hoursel.h"
#include "tessival/plots/plotstate.h"
#include "tessival/plots/plottokens.h"
#include "tests/tessival/tess_fixture.h"
#include "tests/tessival/tokens/token_records.h"
#include "tests/tessival_plots/trace_fixture.h"

using namespace tess;
using namespace tokentest;

TEST(TokenPlots, LabelsAndReadout) {
    tesstest::TempDir dir;
    plottest::TTraceSet fx;
    fx.g.data_dir = dir.str();
    fx.g.data_port = 1;
    TCalendarFields day;
    day.year = 2024, day.month = 3, day.day = 7;
    const double start = double(fields_to_seconds(day));
    const auto path = dir.path / "src" / "ocf.msd";
    // The configuration is written at 22:00 of the day before, so the token search has to go back
    // two hours from the selected day to find it. gain_map({2}) gives main channel 1 the value 2,
    // the one that means its pre-amplifier is on.
    tesstest::write_file(path, config_write(start - 7200, global_programming(gain_map({2})),
                                            channel_image(0xC0, 3)));
    ASSERT_TRUE(build_dataset(fx.g, "TOK.IDX", {path.string()}));

    TTrace& bhz = fx.add("00-BHZ", 100, start, plottest::ramp_words(2000, 5));
    bhz.row->location = "00";
    bhz.row->rate_code = 100;
    TTrace& vep = fx.add("VEP", 0.1, start, plottest::ramp_words(200, 120));
    vep.row->rate_code = -10;
    // The lookup must be attached before set_row_texts runs, since that call puts the descriptions
    // into label_text.
    attach_token_lookup(fx.shell, fx.g);
    fx.sel.first_selected_day = {2024, 3, 7};
    set_row_texts(fx.shell, fx.sel);
    EXPECT_EQ(bhz.row->label_text, "Channel 1 100Hz");
    EXPECT_EQ(vep.row->label_text, "EP1 Input Voltage");

    const plottest::TRecordCanvas canvas = fx.draw(1000);
    auto label_of = [&](const std::string& head) {
        // rfind from position 0 tests for a prefix only. A label that was not drawn gives an empty
        // string, on which the two EXPECT_NE checks below fail.
        for (const auto& t : canvas.texts)
            if (t.text.rfind(head, 0) == 0) return t.text;
        return std::string();
    };
    const std::string a = label_of("00-BHZ Channel 1 100Hz ");
    const std::string b = label_of("VEP EP1 Input Voltage ");
    EXPECT_NE(a.find(" Preamp On"), std::string::npos) << a;
    EXPECT_EQ(a.find(" Gain="), std::string::npos) << a;
    EXPECT_EQ(b.find(" Preamp On"), std::string::npos) << b;
    // The image scales VEP by 10, and the label shows the reciprocal, 1 / 10.
    EXPECT_NE(b.find(" Gain=0.1000"), std::string::npos) << b;

    // Half way along the voltage trace: 12.0 .. 31.9 V.
    const std::string r = readout_text(fx.shell, fx.sel, vep, vep.computed_columns / 2);
    const size_t at = r.find(" Volts, Counts=");
    ASSERT_NE(at, std::string::npos) << r;
    // 15 is the length of " Volts, Counts=". The expected voltage is worked out from the counts in
    // the same text, so the test need not know which sample the middle column shows: 220 counts
    // would have to read "22.0".
    const double counts = std::stod(r.substr(at + 15));
    char expect[32];
    std::snprintf(expect, sizeof expect, "%3.1f", counts * 0.1);
    EXPECT_EQ(r.substr(0, at), expect);
    // A channel without a unit: the counts alone.
    EXPECT_EQ(readout_text(fx.shell, fx.sel, bhz, 0).rfind("Counts=", 0), 0u);
}
