// The "Disk Allocation" window and the "Allocate Disk" checks before it:
// what the window shows while a real small allocation runs, the checks'
// messages and answers, and a failed allocation reported as one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirva2/app/allocdisk.h"
#include "mirva2/archive/allocdisk.h"
#include "platform/msgbox.h"

using namespace mirva2;
using platform::MsgButtons;
using platform::MsgKind;
using platform::MsgResult;
namespace fs = std::filesystem;

namespace {

// A station's data and index directories in a fresh temporary directory.
struct StationDirs {
    std::string root, data, index;
    StationDirs() {
        // mkdtemp replaces the X's in place, so the template has to be a modifiable string. The
        // slash added to root matters because file names are appended to these paths directly.
        std::string tmpl = (fs::temp_directory_path() / "allocdlg-XXXXXX").string();
        root = std::string(::mkdtemp(tmpl.data())) + "/";
        data = root + "DATA/";
        index = root + "IDX/";
        fs::create_directories(data);
        fs::create_directories(index);
    }
    ~StationDirs() { fs::remove_all(root); }
    // An archive of an earlier allocation, and a file that is not the archive's.
    void old_archive() const {
        // The old EF000001 is three bytes long, so empty_files does not take it for a file of the
        // new archive.
        for (const char* name : {"EF000001", "DT0001__.BHZ"})
            std::ofstream(data + name) << "old";
        std::ofstream(index + "DI0001__.BHZ") << "old";
        std::ofstream(data + "notes.txt") << "keep";
    }
    // Counts files by name prefix and exact size, so a file left over from before or allocated at
    // another size is not counted. "Empty" means without data yet: the files already have their
    // full length.
    int empty_files(uint32_t size) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind("EF", 0) == 0 && e.file_size() == size) ++n;
        return n;
    }
    // Sets the directories and leaves the rest at its defaults; the tests read file_size and
    // file_count from the same object after the allocation has chosen them.
    TDiskAllocation allocation() const {
        TDiskAllocation a;
        a.data_dir = data;
        a.index_dir = index;
        return a;
    }
};

// What the window showed: each status line, and whether the window was up
// when it came; every position of the bar.
struct Trail {
    struct Shown {
        std::string status;
        bool visible;
    };
    std::vector<Shown> statuses;
    std::vector<int> progress;
    explicit Trail(Tallocdlg& dlg) {
        // Both connections hold this Trail's address and last as long as the dialog, so a Trail
        // must not be copied or moved, and the dialog must show nothing after it is gone. The slot
        // runs directly inside the signal, which makes isVisible() the state at that very moment.
        QObject::connect(&dlg, &Tallocdlg::status_shown, [this, &dlg](const QString& s) {
            statuses.push_back({s.toStdString(), dlg.isVisible()});
        });
        QObject::connect(dlg.mtr_prog, &QProgressBar::valueChanged,
                         [this](int v) { progress.push_back(v); });
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const Shown& s : statuses)
            t.push_back(s.status);
        return t;
    }
};

} // namespace

TEST(DiskAllocationWindow, ControlsCaptionAndNoTitleBarButtons) {
    Tallocdlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "Disk Allocation");
    EXPECT_FALSE(dlg.isModal());
    const Qt::WindowFlags f = dlg.windowFlags();
    // This hint turns off the default title bar decorations, so a button would appear only if its
    // own flag were set too; the loop makes sure that none of them is.
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));
    for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint})
        EXPECT_FALSE(f.testFlag(button)) << button;
    EXPECT_EQ(dlg.mtr_prog->minimum(), 0);
    EXPECT_EQ(dlg.mtr_prog->maximum(), 100);
    EXPECT_EQ(dlg.mtr_prog->accessibleName(), "mtr_prog");
    EXPECT_EQ(dlg.lb_status->accessibleName(), "lb_status");
}

TEST(DiskAllocationWindow, ShowsAnAllocationOfTheRulesSizeAndCount) {
    struct Case {
        uint32_t megabytes, file_size, file_count;
    };
    // The smallest sizes the parameters dialog offers: 500 or more files,
    // the size halved from 16 MiB until there are.
    const Case cases[] = {{32, 65536, 512}, {64, 131072, 512}};
    // For 32 MB, files of 131072 bytes would make 256, which is under 500, so the size is halved
    // once more to 65536, making 512. For 64 MB, 131072 bytes already give 512.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        StationDirs dirs;
        dirs.old_archive();
        platform::MessageCapture boxes;
        Tallocdlg dlg;
        Trail trail(dlg);
        TDiskAllocation a = dirs.allocation();
        // Zero means nothing is allocated yet, and no question is asked although old files lie in
        // the directories: the decision follows this number, not what is on disk.
        uint32_t allocated = 0;
        ASSERT_TRUE(dlg.allocate_disk(a, c.megabytes, allocated));
        EXPECT_TRUE(boxes.texts().empty());
        EXPECT_EQ(allocated, c.megabytes);
        EXPECT_EQ(a.file_size, c.file_size);
        EXPECT_EQ(a.file_count, c.file_count);
        EXPECT_EQ(dirs.empty_files(c.file_size), int(c.file_count));
        // Numbering starts at EF000001, so the 512th file is the last one.
        EXPECT_TRUE(fs::exists(dirs.data + "EF000512"));
        EXPECT_FALSE(fs::exists(dirs.data + "DT0001__.BHZ"));
        EXPECT_FALSE(fs::exists(dirs.index + "DI0001__.BHZ"));
        EXPECT_TRUE(fs::exists(dirs.data + "notes.txt"));

        // The whole sequence is compared, so a step left out, repeated or moved fails the test.
        // The first entry is an empty text, and the window must already be up for that one as
        // well.
        EXPECT_EQ(trail.texts(), (std::vector<std::string>{
                                     "", "Removing Data Files", "Removing Index Files",
                                     "Determining Data File Size and Count",
                                     "Allocating Data Files", "Empty Data Files allocated"}));
        for (const Trail::Shown& s : trail.statuses)
            EXPECT_TRUE(s.visible) << "window not up while showing \"" << s.status << "\"";
        ASSERT_FALSE(trail.progress.empty());
        EXPECT_EQ(trail.progress.back(), 100);
        // valueChanged comes only when the bar's value differs from the one before, so a rising
        // run from 0 to 100 has at most 101 entries. A bar that jumped back would break the order.
        EXPECT_TRUE(std::is_sorted(trail.progress.begin(), trail.progress.end()));
        // Moved once per whole percent at most.
        EXPECT_LE(trail.progress.size(), 101u);
        EXPECT_FALSE(dlg.isVisible());
    }
}

TEST(DiskAllocationWindow, AllocateDiskChecksAndTheirMessages) {
    const std::string confirm = "Are you sure you want to allocate disk, it will erase all data?";
    const std::string too_big = "Requested Size exceeds free disk space";
    struct Case {
        const char* what;
        uint32_t allocated_before;
        bool beyond_free_space; // the request is 1,000 MB more than is free
        MsgResult answer;
        std::vector<std::string> messages;
        bool allocates;
    };
    // The last row fixes the order of the checks: the size is compared with the free space first,
    // so a request that cannot fit is turned down without asking about erasing, even though the
    // scripted answer would be Yes.
    const Case cases[] = {
        {"first allocation: no question", 0, false, MsgResult::ok, {}, true},
        {"over an allocated archive, Yes", 64, false, MsgResult::yes, {confirm}, true},
        {"over an allocated archive, No", 64, false, MsgResult::no, {confirm}, false},
        {"beyond the free space", 0, true, MsgResult::ok, {too_big}, false},
        {"beyond the free space over an archive", 64, true, MsgResult::yes, {too_big}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StationDirs dirs;
        dirs.old_archive();
        platform::MessageCapture boxes(c.answer);
        Tallocdlg dlg;
        Trail trail(dlg);
        TDiskAllocation a = dirs.allocation();
        // Measured anew for each case, because the real disk's free space can change between runs
        // and cases.
        const int64_t free_mb = free_megabytes_for(dirs.data);
        ASSERT_GT(free_mb, 0);
        // Adding the size allocated before keeps the request too big even if the old archive's
        // space is counted as free. With 50000 MB free and 64 allocated, the request is 51064.
        const uint32_t requested =
            c.beyond_free_space ? uint32_t(free_mb + c.allocated_before + 1000) : 32;
        uint32_t allocated = c.allocated_before;
        EXPECT_EQ(dlg.allocate_disk(a, requested, allocated), c.allocates);
        EXPECT_EQ(boxes.texts(), c.messages);
        const std::vector<platform::MessageRequest> seen = boxes.messages();
        for (const platform::MessageRequest& m : seen) {
            // The erase question needs a Yes/No answer, while the refusal for lack of space merely
            // informs.
            if (m.text == confirm) {
                EXPECT_EQ(m.kind, MsgKind::confirmation);
                EXPECT_EQ(m.buttons, MsgButtons::yes_no);
            } else {
                EXPECT_EQ(m.kind, MsgKind::information);
            }
        }
        if (c.allocates) {
            // allocated is both input and result: it takes the requested size on success and keeps
            // its earlier value on refusal.
            EXPECT_EQ(allocated, requested);
            EXPECT_EQ(dirs.empty_files(65536), 512);
        } else {
            // Refused before anything was touched: the window never came up.
            EXPECT_EQ(allocated, c.allocated_before);
            EXPECT_TRUE(trail.statuses.empty());
            EXPECT_TRUE(fs::exists(dirs.data + "DT0001__.BHZ"));
            EXPECT_TRUE(fs::exists(dirs.index + "DI0001__.BHZ"));
        }
    }
}

TEST(DiskAllocationWindow, AFailedAllocationIsReportedAndNothingCountsAsAllocated) {
    StationDirs dirs;
    dirs.old_archive();
    // With 64 MB on record the erase question comes first, and Yes lets the work begin. That makes
    // the question seen[0] and the failure seen[1].
    platform::MessageCapture boxes(MsgResult::yes);
    Tallocdlg dlg;
    Trail trail(dlg);
    TDiskAllocation a = dirs.allocation();
    // The index directory stays valid, so the old index is removed before the first data file
    // fails. The files in the real data directory are not reached by this allocation, which is why
    // the checks at the end look at the index file.
    a.data_dir = dirs.root + "MISSING/"; // no data directory: no file can be made
    uint32_t allocated = 64;
    EXPECT_FALSE(dlg.allocate_disk(a, 32, allocated));
    const std::string failure = "Allocation failed after 0 of 512 files. Could not allocate " +
                                a.data_dir + "EF000001: No such file or directory";
    const std::vector<platform::MessageRequest> seen = boxes.messages();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, failure);
    EXPECT_EQ(seen[1].kind, MsgKind::error);
    ASSERT_FALSE(trail.statuses.empty());
    // The failure text also stays as the last status line, in place of the line that announces
    // success.
    EXPECT_EQ(trail.statuses.back().status, failure);
    EXPECT_NE(trail.texts().back(), "Empty Data Files allocated");
    // The old archive went with the first steps; the new one is not there.
    EXPECT_EQ(allocated, 0u);
    EXPECT_FALSE(fs::exists(dirs.index + "DI0001__.BHZ"));
    EXPECT_FALSE(dlg.isVisible());
}
