// A window of fewer than four samples: the line fit, the window and the
// transform need four, so each slot in use is reported and left without
// bands, while unused slots stay silent and four samples are computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tessival/spectra/imports.h"
#include "tessival/spectra/noisealyze.h"

using namespace tess;

namespace {

struct Lines {
    std::vector<std::string> all;
    Lines() {
        set_report_target([this](const std::string& s) { all.push_back(s); });
    }
    ~Lines() { set_report_target(nullptr); }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : all)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

} // namespace

TEST(Estimation, FewerThanFourPointsAreReportedAndSkipped) {
    struct Case {
        int32_t n;
        bool log_bands;
        int32_t zoom;
    };
    const Case cases[] = {
        {0, false, 1}, {1, false, 1}, {2, true, 1}, {3, false, 4},
        {3, true, 1},  {4, false, 1}, {4, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + (c.log_bands ? " log" : " linear") +
                     " zoom=" + std::to_string(c.zoom));
        std::array<TSpectrumTrace, kMaxSpectrumTraces> slots;
        // Slots 1 and 3 in use, slot 2 unused (no samples).
        for (int k : {0, 2}) {
            TSpectrumTrace& s = slots[size_t(k)];
            s.slot_number = k + 1;
            s.name = "T" + std::to_string(k + 1);
            s.sample_count = c.n;
            s.samples.assign(size_t(c.n) + 10, 0.0);
            for (int32_t i = 0; i < c.n; ++i)
                s.samples[size_t(i)] = (k + 1) * (i % 2 ? 5.0 : -3.0) + i;
        }
        tanspectrumgroup g;
        int32_t zoom = c.zoom;
        double fs = 100;
        Lines log;
        compute_spectra(slots, 3, c.n, zoom, false, c.log_bands, fs, g, 6, 100);

        const std::string too_few = "too few points for a spectrum: " + std::to_string(c.n);
        const bool short_window = c.n < 4;
        ASSERT_FALSE(log.all.empty());
        EXPECT_EQ(log.all.front(), std::to_string(c.n) + " actual points used");
        // One line for each slot in use, none for the unused one.
        const std::vector<std::string> expected_lines =
            short_window ? std::vector<std::string>{too_few, too_few} : std::vector<std::string>{};
        EXPECT_EQ(log.starting("too few points"), expected_lines);
        // The line fit runs only on the slots that are computed.
        EXPECT_EQ(log.starting("lin:").size(), short_window ? 0u : 2u);
        for (int k : {0, 2})
            EXPECT_EQ(slots[size_t(k)].samples.empty(), short_window) << "slot " << k + 1;
        EXPECT_TRUE(slots[1].samples.empty());
        // No band from a window this short, and nothing read past the slots.
        for (const tanspectrum& r : g.singles) {
            EXPECT_EQ(r.band_count, 0);
            EXPECT_TRUE(r.bands.empty());
        }
        for (const tanspectrum& r : g.pairs)
            EXPECT_TRUE(r.bands.empty());
    }
}
