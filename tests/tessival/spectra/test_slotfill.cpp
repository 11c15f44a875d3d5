// A slot's samples as Calculate reads them: without a filter the trace's
// words are read directly, which must give what the sample reader gives
// sample for sample (gaps, a window before or past the trace, the gain, the
// waveform math's second fill) and leave the reader's progress lines, index
// and the trace's last value as reading every sample through it would.
#include <gtest/gtest.h>

#include <cmath>

#include "tessival/plots/plotread.h"
#include "tessival/spectra/specpool.h"
#include "tests/tessival/spectra/window_fixture.h"

using namespace tess;

namespace {

struct Case {
    const char* name;
    int64_t length; // samples of the trace
    int32_t start;  // window's first index (negative: before the trace)
    int32_t count;  // samples in the window
    float gain;
    bool gaps;       // every 7th word a gap filler, the last word too
    bool with_model; // a second fill with a factor of 0.5 on top
};

// What the reader gives, through next() for every sample.
std::vector<double> through_reader(SpectrumFixture& f, TTrace& t, const Case& c,
                                   std::vector<std::string>& lines, int64_t& index, double& last) {
    f.log.clear();
    std::vector<double> out(size_t(c.count) + 10, 0.0);
    for (double factor : {-1.0, 0.5}) {
        if (factor > 0 && !c.with_model) break;
        TSampleReader reader(f.shell, f.sel);
        reader.set_filters(nullptr, 1, nullptr, 1);
        reader.start(c.start, t);
        for (int32_t i = 0; i < c.count; ++i) {
            double v;
            uint8_t flags;
            reader.next(v, flags, false);
            if (flags != 0) out[size_t(i)] -= (v - t.mean) * factor;
        }
    }
    lines = f.log;
    index = f.sel.plot.sample_index;
    last = t.current_value;
    return out;
}

} // namespace

TEST(SlotFill, DirectReadingGivesWhatTheReaderGives) {
    const Case cases[] = {
        {"plain", 5000, 0, 5000, 1.0f, false, false},
        {"gaps and a gain", 5000, 100, 4000, 3.5f, true, false},
        {"window before and past the trace", 3000, -250, 3600, 1.0f, true, false},
        {"waveform math", 4000, 10, 3900, 2.0f, false, true},
        {"across the reader's progress points", 20000123, 5, 20000100, 1.0f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumFixture f;
        std::vector<int32_t> values(static_cast<size_t>(c.length));
        for (int64_t k = 0; k < c.length; ++k)
            values[size_t(k)] = int32_t((k * 7919) % 20011) - 10000;
        TTrace& t = f.add("00", "HHZ", 100, 0, values);
        t.row->gain = c.gain;
        t.mean = 12.25;
        if (c.gaps) {
            for (int64_t k = 0; k < c.length; k += 7)
                t.samples[size_t(k)] = kGapWord;
            t.samples[size_t(c.length - 1)] = kGapWord;
        }
        // The reader's first progress point also switches the plot to its
        // fast zoom level, once: both runs start from the same plot state.
        const auto options = f.sel.plot.options;
        std::vector<std::string> want_lines;
        int64_t want_index = 0;
        double want_last = 0;
        const std::vector<double> want = through_reader(f, t, c, want_lines, want_index, want_last);

        f.log.clear();
        f.sel.plot.options = options;
        t.current_value = -1;
        TPoolEntry entry;
        entry.trace = &t;
        entry.start = c.start;
        entry.count = c.count;
        TSpectrumTrace slot;
        // A kept array holds the last Calculate's values: the first fill
        // must write over every one of them.
        slot.samples.assign(size_t(c.count) + 10, 777.0);
        fill_slot_samples(f.shell, f.sel, slot, entry, -1, true);
        if (c.with_model) fill_slot_samples(f.shell, f.sel, slot, entry, 0.5);
        ASSERT_EQ(slot.samples.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(slot.samples[i], want[i]) << "sample " << i;
        EXPECT_EQ(f.log, want_lines);
        EXPECT_EQ(f.sel.plot.sample_index, want_index);
        EXPECT_EQ(t.current_value, want_last);
    }
}
