// The log viewers: Messages, Timing, Calibrations and Events, one family of
// windows over a virtual list of each tab's lines. The family's rules are in
// tessival/data/logview.h; TLogViewers keeps the open windows of each kind.
#pragma once

#include <QAbstractListModel>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tessival/data/logview.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTabBar;
class QTreeView;
class Tfinddlg;
class Thighdlg;

namespace tess {
struct TViewerGlobals;
struct TDataSelection;
} // namespace tess

// The active tab's lines for the list view: only visible rows are asked for.
class TLogListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit TLogListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void show_tab(const tess::TLogTab* tab, const QString& header);
    // A line appended to the tab; rows are inserted when the list shows it.
    void append(tess::TLogTab& tab, std::string_view line);
    // Lines holding an enabled phrase are white on red while the switch is on.
    void highlight_from(const tess::TViewerGlobals* g) { highlight_ = g; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

  private:
    const tess::TLogTab* tab_ = nullptr;
    QString header_;
    const tess::TViewerGlobals* highlight_ = nullptr;
};

// Places a secondary window as the viewers are placed: from the shared
// cascade offsets on the main window's screen (`monitor`, else its own).
void place_cascaded(QWidget& window, tess::TViewerGlobals& g,
                    const std::function<QRect()>& monitor);

class TLogViewer : public QWidget {
    Q_OBJECT
  public:
    // What the window asks of the program around it.
    struct THooks {
        std::function<void(TLogViewer*)> closed;
        // Back to Days: the selection goes back to the day selection.
        std::function<void(tess::TViewKind, std::shared_ptr<tess::TDataSelection>)> back_to_days;
        // The main window's screen rectangle, for the cascade.
        std::function<QRect()> monitor;
        // "Highlight & Find..." of a Messages window.
        std::function<void(TLogViewer*)> show_highlight;
    };
    TLogViewer(tess::TLogKind kind, tess::TViewerGlobals& g,
               std::shared_ptr<tess::TDataSelection> selection, THooks hooks,
               QWidget* parent = nullptr);
    ~TLogViewer() override;

    tess::TLogKind kind() const { return kind_; }
    int log_number() const { return log_number_; }
    int tab_count() const { return int(tabs_.size()); }
    const tess::TLogTab& tab(int i) const { return tabs_.at(size_t(i)); }
    int active_tab() const { return active_; }
    const tess::TDataSelection* selection() const { return selection_.get(); }
    // Whoever else still holds the selection can tell when it is freed.
    std::weak_ptr<const tess::TDataSelection> selection_ref() const { return selection_; }
    // How many DataSet tabs were read from their source (a tab shown again
    // is not read again).
    int tab_loads() const { return tab_loads_; }

    // Opening: the starting log number, loading, showing.
    void start();
    // The manager is going away: no more calls to it.
    void detach() { hooks_ = {}; }
    // Device mode: one line the device transfer received, to the active tab.
    void add_received_line(const std::string& line);

    void bt_prevClick();
    void bt_nextClick();
    void copy_msgsClick();
    void CopywithHeader1Click();
    void sel_allClick();
    void mn_backClick();
    void findtextClick();
    void mn_hfClick();
    void select_tab(int index);

    // The searches: where the active tab's next search starts, and the line
    // found (selected alone, current and in view; false for none).
    void set_find_position(int32_t position);
    bool show_found(int32_t line);
    void repaint_lines();

    QLabel* lb_fnum = nullptr;
    QPushButton *bt_prev = nullptr, *bt_next = nullptr;
    QTabBar* tab_strip = nullptr;
    QTreeView* list = nullptr;
    QMenu* msg_menu = nullptr;
    QAction *copy_msgs = nullptr, *CopywithHeader1 = nullptr, *sel_all = nullptr,
            *mn_back = nullptr;
    // Messages only.
    QAction *findtext = nullptr, *mn_hf = nullptr;
    Tfinddlg* finddlg = nullptr;

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void load_tab();
    void refresh();
    void copy_lines(bool with_header);
    void release();

    tess::TLogKind kind_;
    tess::TViewerGlobals& g_;
    std::shared_ptr<tess::TDataSelection> selection_;
    THooks hooks_;
    std::vector<tess::TLogTab> tabs_ = std::vector<tess::TLogTab>(1); // never empty
    int active_ = 0;
    int log_number_ = 0;
    int tab_loads_ = 0;
    bool released_ = false;
    bool placed_ = false;
    TLogListModel* model_ = nullptr;
};

// The four kinds' window classes.
class Tmsgsdlg : public TLogViewer {
    Q_OBJECT
  public:
    using TLogViewer::TLogViewer;
};
class Ttimsdlg : public TLogViewer {
    Q_OBJECT
  public:
    using TLogViewer::TLogViewer;
};
class Tcalsdlg : public TLogViewer {
    Q_OBJECT
  public:
    using TLogViewer::TLogViewer;
};
class Tevtsdlg : public TLogViewer {
    Q_OBJECT
  public:
    using TLogViewer::TLogViewer;
};

// The open viewers of each kind, oldest first (at most four of a kind).
class TLogViewers : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxWindows = 4;
    TLogViewers(tess::TViewerGlobals& g, QWidget* main_window, QObject* parent = nullptr);
    ~TLogViewers() override;

    // Opens a viewer of the kind over the selection (none in library mode).
    TLogViewer* open(tess::TLogKind kind, std::shared_ptr<tess::TDataSelection> selection);
    int count(tess::TLogKind kind) const;
    TLogViewer* newest(tess::TLogKind kind) const;
    TLogViewer* window(tess::TLogKind kind, int index) const;

    // After a window opened or closed (the menu items and the File menu).
    std::function<void()> changed;
    std::function<void(tess::TViewKind, std::shared_ptr<tess::TDataSelection>)> back_to_days;
    Thighdlg* highdlg() const { return highdlg_; }
    // Device mode: the transfer's lines and its end, for the newest window
    // of the view kind.
    void add_received_line(tess::TViewKind view, const std::string& line);
    void show_newest(tess::TViewKind view);

  private:
    Thighdlg* highdlg_ = nullptr;
    tess::TViewerGlobals& g_;
    QWidget* main_window_;
    std::array<std::vector<TLogViewer*>, 4> open_;
};
