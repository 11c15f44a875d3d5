// The one-second callback the station is created with, against a simulated
// datalogger with 1-sps queues of its six main channels: the station thread
// stores the values while the UI timer hands them to the shown Data page.
// Under the thread sanitizer this run shows the sharing race-free.
#include "tests/mirva2/core/acquisition_fixture.h"

namespace {

// The Data page as the timer drives it: it reads the six values whenever
// the timer reports news.
class OneSecondView : public RecordingView {
  public:
    std::vector<std::array<int32_t, 6>> shown;
    void one_second_news(int index, int page) override {
        if (page != kPageData) return;
        TStationRecord& s = *globals().table.at(index);
        std::array<int32_t, 6> v{};
        for (size_t i = 0; i < 6; ++i)
            v[i] = s.one_hertz[i].load();
        shown.push_back(v);
    }
};

} // namespace

class OneSecond : public AcquisitionBase {
  protected:
    OneSecondView data_view;
    OneSecond() { ui = &data_view; }
    ~OneSecond() override {
        end_stations();
        ui = &view;
    }
};

TEST_F(OneSecond, MainChannelValuesReachTheShownDataPageOnly) {
    add_sim([](v610sim::SimConfig& c) {
        c.persona_file = V610_SOURCE_DIR "/tests/fixtures/personas/onehertz.txt";
    });
    ASSERT_EQ(add_sim_station("ONE_1", *sims.back()), 0);
    TStationRecord& s = *globals().table.at(0);
    data_view.selected = 0;
    show_connection_page(data_view);
    ASSERT_TRUE(start_acquisition(data_view));
    ASSERT_TRUE(run_until([&] { return handled(0) == 10; }, 600));
    // Another page shows: the values are stored, nobody is told.
    data_view.show_page(kPageOverview);
    run_until([] { return false; }, 50);
    EXPECT_TRUE(data_view.shown.empty());
    EXPECT_TRUE(s.data_page_refresh.load());

    data_view.show_page(kPageData);
    ASSERT_TRUE(run_until([&] { return data_view.shown.size() >= 5; }, 300));
    const auto& last = data_view.shown.back();
    EXPECT_NE(last, (std::array<int32_t, 6>{})) << "no values arrived";
}
