// The opaque blockettes of New Plot's "Opaque" view: the blockette hour grid
// (one row per opaque stream of the picked days, one column per hour) and
// the window that lists the blockettes of the chosen hours in hex, with the
// copy commands and "Copy to File...". The rules are in
// tessival/plots/blkhours.h and tessival/plots/opaquedump.h.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessival/data/logview.h"
#include "tessival/plots/blkhours.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTreeView;
class TLogListModel;

namespace tess {

class THourGrid;
class THourModel;
class TPlots;
struct TViewerGlobals;

class Tcamdecdlg;

class Tbhourseldlg : public QDialog {
    Q_OBJECT
  public:
    // The dialog's result for Decode (Hex Display accepts).
    static constexpr int kDecode = 2;
    explicit Tbhourseldlg(QWidget* parent = nullptr);

    // Shows the selection's rows; several DataSets widen the name column.
    void bind(TDataSelection* sel, bool several_datasets, int camera_windows);
    // Marks the selected hours and refreshes the label and Decode.
    void count_selected_hours();
    bool is_cell_selected(int grid_row, int grid_column) const;

    THourGrid* sg_hour;
    QLabel* lb_hours;
    QPushButton* btn_plot;
    QPushButton* btn_decode;
    QPushButton* Button1;
    QPushButton* bt_cancel;
    QMenu* pophour;
    QAction* Plot1;
    QAction* BacktoHours1;

    bool back_to_days = false;
    TBlocketteSummary summary;

  private:
    void fixed_clicked(const QModelIndex& index);
    TDataSelection* sel_ = nullptr;
    THourModel* model_;
    int camera_windows_ = 0;
};

class Tblksdlg : public QWidget {
    Q_OBJECT
  public:
    struct THooks {
        std::function<void(Tblksdlg*)> closed;
        // Back to Hours: the selection goes back to the hour grid.
        std::function<void(std::shared_ptr<TDataSelection>)> back_to_hours;
        // The main window's screen rectangle, for the cascade.
        std::function<QRect()> monitor;
        // The save dialog of Copy to File: the chosen name, empty for none.
        std::function<std::string(Tblksdlg*)> choose_file;
    };
    // The window keeps its own copies of the runs' rows, so a grid that
    // rebuilds its rows leaves none of its pointers behind.
    Tblksdlg(TViewerGlobals& g, std::shared_ptr<TDataSelection> selection,
             const std::vector<TBlocketteRun>& runs, THooks hooks, QWidget* parent = nullptr);
    ~Tblksdlg() override;

    // Reads the runs' hours into the list and shows the window.
    void load_opaque_records();
    const TLogTab& lines() const { return tab_; }
    const std::vector<TBlocketteRun>& runs() const { return runs_; }
    // The manager is going away: no more calls to it.
    void detach() { hooks_ = {}; }

    void copy_msgsClick();
    void CopywithHeader1Click();
    void mn_fileClick();
    void BacktoHours1Click();
    // Writes the copied lines to a file, each ended by CR LF; a file that
    // cannot be created or written is reported in the message list.
    bool write_lines_to(const std::string& path);

    QTreeView* blklist = nullptr;
    QMenu* msg_menu = nullptr;
    QAction *copy_msgs = nullptr, *CopywithHeader1 = nullptr, *sel_all = nullptr,
            *mn_file = nullptr, *BacktoHours1 = nullptr;

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void take_list_selection();
    void release();

    TViewerGlobals& g_;
    std::shared_ptr<TDataSelection> selection_;
    std::vector<std::unique_ptr<TStreamRow>> rows_;
    std::vector<TBlocketteRun> runs_;
    THooks hooks_;
    TLogTab tab_;
    TLogListModel* model_ = nullptr;
    bool released_ = false, placed_ = false;
};

// The hour grid and the open opaque windows, oldest first (at most four).
class TBlocketteViews : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxWindows = 4;
    TBlocketteViews(TViewerGlobals& g, TPlots& plots, QWidget* main_window,
                    QObject* parent = nullptr);
    ~TBlocketteViews() override;

    // The grid over the plots' current selection; again keeps its rows.
    void select_blockette_hours(bool again);
    int count() const { return int(open_.size()); }
    int camera_count() const { return int(cameras_.size()); }
    Tcamdecdlg* newest_camera() const { return cameras_.empty() ? nullptr : cameras_.back(); }
    Tcamdecdlg* camera(int index) const;
    Tblksdlg* newest() const { return open_.empty() ? nullptr : open_.back(); }
    Tblksdlg* window(int index) const;

    Tbhourseldlg* dialog;
    // After a window opened or closed (the menu items and the File menu).
    std::function<void()> changed;
    // Copy to File's save dialog; by default a file dialog in the library folder.
    std::function<std::string(Tblksdlg*)> choose_file;

  private:
    TViewerGlobals& g_;
    TPlots& plots_;
    QWidget* main_window_;
    QRect monitor() const;
    void open_camera(const std::shared_ptr<TDataSelection>& sel,
                     const std::vector<TBlocketteRun>& runs);
    std::vector<Tblksdlg*> open_;
    std::vector<Tcamdecdlg*> cameras_;
};

} // namespace tess
