// Camera pictures as a person reaches them: "Opaque", a day, the hours of a
// camera stream in the blockette hour grid and "Decode"; then Next Image,
// Re-Start and Animate. The fragments come from the tests' own camera
// encoder and are packed into blockettes 2000 by libmseed, in a station
// library and in a DataSet.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "tessival/app/blksdlg.h"
#include "tessival/app/camdecdlg.h"
#include "tessival/app/plotlink.h"
#include "tessival/app/tessmain.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"
#include "tessival/plots/camdec.h"
#include "tessival/plots/qt/dayseldlg.h"
#include "tessival/plots/qt/hourseldlg.h"
#include "tests/tessival/shell/modal.h"
#include "tests/tessival/shell/opaque_grid.h"
#include "tests/tessival/shell/opaque_records.h"
#include "tests/tessival/shell/shell_fixture.h"
#include "tests/tessival/tess_fixture.h"
#include "tests/tessival_plots/camera_encoder.h"

using namespace tess;
using namespace shelltest;
using camera_test::Picture;

namespace {

// A picture whose differences need every word kind and whose values wrap.
Picture picture(int size_code, int shift, unsigned seed) {
    Picture p;
    p.size_code = size_code;
    p.shift = shift;
    int w = 0, h = 0;
    camera_picture_size(size_code, w, h);
    unsigned v = seed;
    static const int steps[] = {1, -2, 5, -30, 100};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            v += unsigned(steps[(x / 5 + y + int(seed)) % 5]);
            p.values.push_back(uint8_t(v & (0xFFu >> shift)));
        }
    return p;
}

// The picture's fragments, each in a record of its own packed by libmseed,
// starting at minute `minute` of the hour.
std::vector<Record> camera_records(const std::string& station, const std::string& location,
                                   int hour, const Picture& p, uint32_t first, int minute = 0) {
    std::vector<Record> out;
    int k = 0;
    for (const camera_test::Fragment& f : camera_test::fragments_of(p, first)) {
        std::vector<uint8_t> data(6 + 2 * f.words.size(), 0);
        data[1] = 20;
        if (f.kind == 1) data[2] = uint8_t(f.size_code | f.shift << 3);
        data[4] = uint8_t(f.pixels);
        for (size_t w = 0; w < f.words.size(); ++w) {
            data[6 + 2 * w] = uint8_t(f.words[w] >> 8);
            data[7 + 2 * w] = uint8_t(f.words[w]);
        }
        TOpaque o;
        o.number = f.number;
        o.fields = {"CNPB"};
        o.data = std::move(data);
        o.flags = uint8_t(f.kind << 2);
        // A second apart, so the minutes stay inside the hour.
        out.push_back(opaque_record(station, location, "CAM", hour, minute + k / 60, {o}));
        ++k;
    }
    return out;
}

// What the window should show: the picture's grey in its centred
// rectangle, the button face elsewhere.
QImage expected(const Picture& p, const QColor& face) {
    int w = 0, h = 0;
    camera_picture_size(p.size_code, w, h);
    QImage img(kCameraWidth, kCameraHeight, QImage::Format_RGB32);
    img.fill(face);
    const int x0 = (kCameraWidth - w) / 2, y0 = (kCameraHeight - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = uint8_t(p.values[size_t(y * w + x)] << p.shift);
            img.setPixel(x0 + x, y0 + y, qRgb(g, g, g));
        }
    return img;
}

void select_hours(Tbhourseldlg* d, const std::vector<std::pair<int, int>>& cells) {
    auto* s = d->sg_hour->selectionModel();
    const QAbstractItemModel* m = d->sg_hour->model();
    s->clearSelection();
    for (const auto& [row, hour] : cells)
        s->select(m->index(row, 2 + hour), QItemSelectionModel::Select);
    s->setCurrentIndex(m->index(cells.front().first, 2 + cells.front().second),
                       QItemSelectionModel::NoUpdate);
}

int grid_row_of(Tbhourseldlg* d, const std::string& name) {
    const QAbstractItemModel* m = d->sg_hour->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 1).data().toString().toStdString() == name) return r;
    return -1;
}

// A station library of XSTA on 21 November 2024: camera stream 00-CAM with
// picture A (96 x 72, shift 1) at hour 9, C (144 x 108) at hour 10 and
// B (384 x 288, shift 2) at hour 11; a second camera stream 01-CAM at hour 9
// and a CNP stream 00-CNP.
struct TCameraLibrary {
    TProgramDir dir;
    std::unique_ptr<Tmainform> form;
    std::unique_ptr<TPlots> plots;
    TBlocketteViews* views = nullptr;
    ModalDriver driver;
    Picture a = picture(7, 1, 3), b = picture(1, 2, 11), c = picture(6, 0, 7);

    TCameraLibrary() {
        const std::string data = dir.sub("LIB/DATA/");
        auto file = [&](const std::string& name, const std::vector<Record>& records) {
            tesstest::write_file(data + "D241121/" + name, records);
        };
        file("CBL90000.CAM", camera_records("XSTA", "00", 9, a, 100));
        file("CBLA0000.CAM", camera_records("XSTA", "00", 10, c, 1000));
        file("CBLB0000.CAM", camera_records("XSTA", "00", 11, b, 2000));
        file("CBL90001.CAM", camera_records("XSTA", "01", 9, c, 5));
        file("CBL90000.CNP",
             {opaque_record("XSTA", "00", "CNP", 9, 0, {{1, {"CNPB"}, {0x01, 0x02, 0}}})});
        form = std::make_unique<Tmainform>(std::vector<std::string>{"-WD=" + dir.path()});
        TViewerGlobals& g = form->g;
        g.halvenor_mode = true;
        g.device_mode = false;
        g.dataset_mode = false;
        g.library_name = "MYLIB";
        g.data_dir = data;
        g.library_dir = dir.sub("LIB/");
        plots = attach_plots(*form);
        views = plots->findChild<TBlocketteViews*>("blockette_views");
        form->update_title();
    }

    // "Opaque", the day, then `grid` on the hour grid.
    void open(const std::function<void(Tbhourseldlg*)>& grid) {
        open_opaque_hour_grid(driver, *form, grid);
        EXPECT_TRUE(driver.done());
    }
};

QColor face(const Tcamdecdlg* w) {
    return w->pb_img->palette().color(QPalette::Button);
}

TEST(CameraDecode, TheSelectedHoursPicturesOneByOneThenAnimated) {
    TCameraLibrary fx;
    bool decode_two_rows = true, decode_cnp = true, decode_one = false;
    fx.open([&](Tbhourseldlg* d) {
        const int cam = grid_row_of(d, "00-CAM"), cam1 = grid_row_of(d, "01-CAM");
        select_hours(d, {{cam, 9}, {cam1, 9}});
        decode_two_rows = d->btn_decode->isEnabled();
        select_hours(d, {{grid_row_of(d, "00-CNP"), 9}});
        decode_cnp = d->btn_decode->isEnabled();
        // Hours 9 and 11, not 10 between them.
        select_hours(d, {{cam, 9}, {cam, 11}});
        decode_one = d->btn_decode->isEnabled();
        if (decode_one)
            d->btn_decode->click();
        else
            d->reject();
    });
    EXPECT_FALSE(decode_two_rows);
    EXPECT_FALSE(decode_cnp);
    EXPECT_TRUE(decode_one);
    ASSERT_EQ(fx.views->camera_count(), 1);
    EXPECT_EQ(fx.views->count(), 0);
    EXPECT_EQ(fx.form->g.views.open_window_counts().camera, 1);
    Tcamdecdlg* w = fx.views->newest_camera();
    EXPECT_EQ(w->objectName(), "Tcamdecdlg");
    EXPECT_TRUE(w->isVisible());
    // The first picture at once: the 96 x 72 rectangle at (144, 108).
    EXPECT_EQ(w->decoder().rect().x0, 144);
    EXPECT_EQ(w->decoder().rect().y0, 108);
    EXPECT_TRUE(w->pb_img->shown() == expected(fx.a, face(w)));
    EXPECT_EQ(w->lb_time->text().toStdString(), "Picture Taken at 2024-11-21 09:00:00");
    EXPECT_TRUE(w->bt_next->isEnabled());
    EXPECT_TRUE(w->bt_anim->isEnabled());
    // Next Image: hour 11's picture over the whole box; hour 10 is not read.
    w->bt_next->click();
    EXPECT_TRUE(w->pb_img->shown() == expected(fx.b, face(w)));
    EXPECT_EQ(w->lb_time->text().toStdString(), "Picture Taken at 2024-11-21 11:00:00");
    // No more pictures: the buttons that ask for one go grey.
    w->bt_next->click();
    EXPECT_FALSE(w->bt_next->isEnabled());
    EXPECT_FALSE(w->bt_anim->isEnabled());
    // Re-Start: the first picture again.
    w->bt_open->click();
    EXPECT_TRUE(w->pb_img->shown() == expected(fx.a, face(w)));
    EXPECT_TRUE(w->bt_anim->isEnabled());
    // Animate: what each tick showed, then the end that stops the timer.
    std::vector<QImage> shown;
    std::vector<bool> animate;
    QObject::connect(&w->atimer, &QTimer::timeout, w, [&] {
        shown.push_back(w->pb_img->shown());
        animate.push_back(w->bt_anim->isEnabled());
    });
    w->bt_anim->click();
    EXPECT_TRUE(w->atimer.isActive());
    ASSERT_TRUE(run_until([&] { return animate.size() >= 2; }));
    EXPECT_EQ(animate, (std::vector<bool>{true, false}));
    EXPECT_TRUE(shown[0] == expected(fx.b, face(w)));
    EXPECT_FALSE(w->atimer.isActive());
    w->close();
    EXPECT_EQ(fx.views->camera_count(), 0);
}

TEST(CameraDecode, FourCameraWindowsDisableDecode) {
    TCameraLibrary fx;
    for (int k = 1; k <= 5; ++k) {
        bool decode = false;
        fx.open([&](Tbhourseldlg* d) {
            select_hours(d, {{grid_row_of(d, "01-CAM"), 9}});
            decode = d->btn_decode->isEnabled();
            if (decode)
                d->btn_decode->click();
            else
                d->reject();
        });
        EXPECT_EQ(decode, k <= 4) << k;
        EXPECT_EQ(fx.views->camera_count(), std::min(k, 4));
    }
    Tcamdecdlg* second = fx.views->camera(1);
    EXPECT_TRUE(second->pb_img->shown() == expected(fx.c, face(second)));
    fx.views->camera(0)->close();
    EXPECT_EQ(fx.views->camera(0), second);
}

// A DataSet of YSTA holding picture A and, in the next hour, B.
TEST(CameraDecode, DataSetRecordsGiveThePictures) {
    TProgramDir dir;
    dir.write("stations.ini", "[MYLIB]\r\ndir=MYLIB\r\nsource=dialup\r\n");
    fs::create_directories(dir.sub("MYLIB/DATASETS"));
    const std::string src = dir.sub("MYLIB/SRC/cam.msd");
    const Picture a = picture(7, 3, 5), b = picture(3, 0, 9);
    std::vector<Record> records = camera_records("YSTA", "", 5, a, 40);
    for (const Record& r : camera_records("YSTA", "", 6, b, 90))
        records.push_back(r);
    tesstest::write_file(src, records);
    Tmainform form({"-WD=" + dir.path()});
    form.open_document = [](const std::string&) {};
    ModalDriver driver;
    driver.then([](QWidget* w) { child<QPushButton>(w, "bt_open")->click(); });
    form.FormShow();
    auto plots = attach_plots(form);
    TViewerGlobals& g = form.g;
    ASSERT_TRUE(build_dataset(g, "DC", {src}));
    for (TDataSetNode& n : g.dataset_list)
        n.checked = true;
    apply_dataset_selection(g);
    form.update_title();
    auto* views = plots->findChild<TBlocketteViews*>("blockette_views");
    driver.then([](QWidget* w) {
        auto* d = qobject_cast<Tdayseldlg*>(w);
        ASSERT_NE(d, nullptr);
        d->sg_day->selectionModel()->select(d->sg_day->model()->index(0, 0),
                                            QItemSelectionModel::Select);
        d->btn_hours->click();
    });
    driver.then([&](QWidget* w) {
        auto* d = qobject_cast<Tbhourseldlg*>(w);
        ASSERT_NE(d, nullptr);
        select_hours(d, {{grid_row_of(d, "CAM"), 5}, {grid_row_of(d, "CAM"), 6}});
        if (d->btn_decode->isEnabled())
            d->btn_decode->click();
        else
            d->reject();
    });
    form.menu_item("mn_opaque")->trigger();
    EXPECT_TRUE(driver.done());
    ASSERT_EQ(views->camera_count(), 1);
    Tcamdecdlg* w = views->newest_camera();
    EXPECT_TRUE(w->pb_img->shown() == expected(a, face(w)));
    w->bt_next->click();
    EXPECT_TRUE(w->pb_img->shown() == expected(b, face(w)));
    w->bt_next->click();
    EXPECT_FALSE(w->bt_next->isEnabled());
    w->close();
}

} // namespace
