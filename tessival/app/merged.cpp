/*
 * Runs the modal dialog that lists the scanned miniSEED files and builds DataSets from the checked
 * ones. The files live in g_.files; lines_ holds one entry per list row, and its file member is an
 * index into g_.files, so rows, lines and files must be kept in step. Check marks pass from the
 * widget to lines_ through take_checks, are adjusted there by the data functions, and go back
 * through show_checks. Buttons, position label and proposed name are then worked out from lines_.
 * While a build runs, g_.indexing keeps the name handler from enabling the build controls.
 */
#include "tessival/app/merged.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>

#include "platform/msgbox.h"
#include "tessival/app/renfile.h"
#include "tessival/app/srcsrch.h"
#include "tessival/app/uiutil.h"
#include "tessival/data/IndexFile.h"
#include "tessival/data/tessglobals.h"

using namespace tess;

namespace {

// Cuts after the last slash: "/data/a.ms" gives "a.ms", a path without a slash comes back whole,
// and one ending in a slash gives an empty string.
std::string file_name_part(const std::string& path) {
    const size_t k = path.find_last_of('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

int checked_lines(const std::vector<TFileLine>& lines) {
    int n = 0;
    for (const TFileLine& l : lines)
        n += l.checked;
    return n;
}

} // namespace

Tmergedlg::Tmergedlg(TViewerGlobals& g, Tsrcsrchdlg& srcsrchdlg, Trendlg& rendlg, QWidget* parent)
    : QDialog(parent), g_(g), srcsrchdlg_(srcsrchdlg), rendlg_(rendlg) {
    setWindowTitle("Index MiniSeed File(s)");
    setModal(true);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* lay = new QGridLayout(this);
    lb_selected = named(new QLabel("no item selected"), "lb_selected");
    lay->addWidget(lb_selected, 0, 0);
    // Column captions above the size, record length and use count.
    lb_columns = named(new QLabel(QString(83, ' ') + "MB  RL  Used"), "lb_columns");
    lb_columns->setFont(fixed);
    lay->addWidget(lb_columns, 1, 0);
    lst_files = named(new QListWidget, "lst_files");
    lst_files->setFont(fixed);
    lst_files->setMinimumSize(820, 320);
    lay->addWidget(lst_files, 2, 0, 1, 3);
    lb_position = named(new QLabel, "lb_position");
    lay->addWidget(lb_position, 3, 0);
    lb_percent = named(new QLabel, "lb_percent");
    lay->addWidget(lb_percent, 3, 1);

    auto* sort = new QGroupBox("Sort");
    auto* slay = new QHBoxLayout(sort);
    rg_sort = new QButtonGroup(this);
    rb_station = named(new QRadioButton("Station"), "rb_station");
    rb_filename = named(new QRadioButton("File Name"), "rb_filename");
    rb_modified = named(new QRadioButton("Modified"), "rb_modified");
    // The ids 0, 1, 2 follow the order in this loop, and list_files casts the checked id to
    // TFileOrder, so the buttons must stay in the order of that enum. The group buttons below
    // depend on TGroupSelect in the same way.
    int id = 0;
    for (QRadioButton* r : {rb_station, rb_filename, rb_modified}) {
        rg_sort->addButton(r, id++);
        slay->addWidget(r);
    }
    rb_station->setChecked(true);
    lay->addWidget(sort, 4, 0);

    auto* ds = new QGroupBox("DataSet");
    auto* dlay = new QGridLayout(ds);
    dlay->addWidget(new QLabel("DataSet Name"), 0, 0);
    edt_name = named(new QLineEdit, "edt_name");
    dlay->addWidget(edt_name, 0, 1);
    dlay->addWidget(new QLabel("Description"), 1, 0);
    edt_desc = named(new QLineEdit, "edt_desc");
    // 27 characters typed; the built DataSet's whole description is shown.
    edt_desc->setValidator(new QRegularExpressionValidator(QRegularExpression(".{0,27}"), this));
    dlay->addWidget(edt_desc, 1, 1);
    bt_idx = named(new QPushButton("Index Selected"), "bt_idx");
    dlay->addWidget(bt_idx, 2, 1);
    lay->addWidget(ds, 4, 1, 2, 1);

    auto* all = new QGroupBox("Automatic");
    auto* alay = new QVBoxLayout(all);
    bt_indexall = named(new QPushButton("Index All"), "bt_indexall");
    ck_together = named(new QCheckBox(" all files of the same station together"), "ck_together");
    ck_together->setChecked(true);
    alay->addWidget(bt_indexall);
    alay->addWidget(ck_together);
    alay->addWidget(new QLabel("Description to use for automatically generated DataSets:"));
    edt_autodesc = named(new QLineEdit, "edt_autodesc");
    edt_autodesc->setMaxLength(27);
    alay->addWidget(edt_autodesc);
    lay->addWidget(all, 4, 2, 2, 1);

    auto* grp = new QGroupBox("Group");
    auto* glay = new QVBoxLayout(grp);
    rg_group = new QButtonGroup(this);
    rb_first =
        named(new QRadioButton("select files starting with the first displayed file"), "rb_first");
    rb_present =
        named(new QRadioButton("select files starting at the present checked file"), "rb_present");
    rb_next64 = named(new QRadioButton("select next 64 files of same station"), "rb_next64");
    id = 0;
    for (QRadioButton* r : {rb_first, rb_present, rb_next64}) {
        rg_group->addButton(r, id++);
        glay->addWidget(r);
    }
    rb_first->setChecked(true);
    auto* grow = new QHBoxLayout;
    bt_chk = named(new QPushButton("Select"), "bt_chk");
    bt_desel = named(new QPushButton("Deselect All"), "bt_desel");
    grow->addWidget(bt_chk);
    grow->addWidget(bt_desel);
    glay->addLayout(grow);
    lay->addWidget(grp, 5, 0);

    auto* row = new QHBoxLayout;
    bt_paths = named(new QPushButton("Search Paths"), "bt_paths");
    bt_del = named(new QPushButton("Delete"), "bt_del");
    bt_ren = named(new QPushButton("Rename"), "bt_ren");
    bt_abort = named(new QPushButton("Abort"), "bt_abort");
    bt_done = named(new QPushButton("Done"), "bt_done");
    for (QPushButton* b : {bt_paths, bt_del, bt_ren, bt_abort, bt_done})
        row->addWidget(b);
    lay->addLayout(row, 6, 0, 1, 3);

    // itemChanged also fires for marks and texts set by code, so the functions that write to the
    // items block the list's signals first. currentRowChanged covers keyboard moves as well as the
    // mouse.
    connect(lst_files, &QListWidget::itemChanged, this, &Tmergedlg::lst_filesClickCheck);
    connect(lst_files, &QListWidget::currentRowChanged, this, &Tmergedlg::lst_filesMouseDown);
    // idClicked comes from a click, not from setChecked, so code that changes the sort order has
    // to see to the listing itself.
    connect(rg_sort, &QButtonGroup::idClicked, this, [this](int) { rg_sortClick(); });
    connect(edt_name, &QLineEdit::textChanged, this, [this] { edt_nameChange(); });
    connect(bt_chk, &QPushButton::clicked, this, &Tmergedlg::bt_chkClick);
    connect(bt_desel, &QPushButton::clicked, this, &Tmergedlg::bt_deselClick);
    connect(bt_idx, &QPushButton::clicked, this, &Tmergedlg::bt_idxClick);
    connect(bt_indexall, &QPushButton::clicked, this, &Tmergedlg::bt_indexallClick);
    connect(bt_paths, &QPushButton::clicked, this, &Tmergedlg::bt_pathsClick);
    connect(bt_abort, &QPushButton::clicked, this, &Tmergedlg::bt_abortClick);
    connect(bt_del, &QPushButton::clicked, this, &Tmergedlg::bt_delClick);
    connect(bt_ren, &QPushButton::clicked, this, &Tmergedlg::bt_renClick);
    connect(bt_done, &QPushButton::clicked, this, &QDialog::accept);
}

void Tmergedlg::show_index_dialog() {
    bt_del->setVisible(g_.expert_delete);
    bt_ren->setVisible(g_.expert_delete);
    bt_del->setEnabled(false);
    bt_ren->setEnabled(false);
    rb_station->setChecked(true);
    // The callback captures this dialog, so it is taken out again once exec returns. An empty text
    // hides the label.
    g_.show_percent = [this](const std::string& text) {
        lb_percent->setText(qs(text));
        lb_percent->setVisible(!text.empty());
    };
    rescan();
    edt_name->clear();
    edt_desc->clear();
    edt_desc->setEnabled(false);
    edt_name->setEnabled(false);
    bt_idx->setEnabled(false);
    group_buttons(false);
    bt_abort->setEnabled(false);
    exec();
    g_.show_percent = nullptr;
    // Lines go before the rows: clearing the list can change the current row and so call
    // lst_filesMouseDown, whose range check then finds no line and looks up no file.
    lines_.clear();
    lst_files->clear();
    g_.files.clear();
}

// The scan can change g_.files, which leaves the indices in lines_ stale until list_files rebuilds
// them, so the two calls belong together. Abort is enabled only for the scan itself.
void Tmergedlg::rescan() {
    add_log_line(g_, "...building list");
    bt_abort->setEnabled(true);
    scan_search_paths(g_);
    bt_abort->setEnabled(false);
    list_files();
    add_log_line(g_, "...done");
}

// The count comes back as text. It has to begin with a number here, since std::stoi throws
// otherwise.
int Tmergedlg::used_count(const TFileNode& f) {
    return std::stoi(find_dataset_references(g_, "", f.path, true));
}

// Rebuilds lines_ and the rows in the chosen sort order, row k showing g_.files[lines_[k].file].
// An order of 2, 0, 1 puts file 2 in row 0. Check marks do not survive this.
void Tmergedlg::list_files() {
    const std::vector<int> order = list_source_files(g_, TFileOrder(rg_sort->checkedId()));
    lb_selected->setText("no item selected");
    lines_.clear();
    // Without the block, setting flags and check states would fire itemChanged and run the check
    // handler on a half-built list.
    QSignalBlocker block(lst_files);
    lst_files->clear();
    for (int f : order) {
        TFileLine l;
        l.file = f;
        lines_.push_back(l);
        auto* it = new QListWidgetItem(
            qs(format_file_line(g_.files[size_t(f)], used_count(g_.files[size_t(f)]))), lst_files);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    }
    show_position();
}

void Tmergedlg::take_checks() {
    for (int k = 0; k < lst_files->count() && size_t(k) < lines_.size(); ++k)
        lines_[size_t(k)].checked = lst_files->item(k)->checkState() == Qt::Checked;
}

// The reverse of take_checks: writes marks and enabled states from lines_ to the rows. The block
// keeps these writes from re-entering lst_filesClickCheck, which itself ends up here through
// after_checks and would recurse.
void Tmergedlg::show_checks() {
    QSignalBlocker block(lst_files);
    for (int k = 0; k < lst_files->count() && size_t(k) < lines_.size(); ++k) {
        QListWidgetItem* it = lst_files->item(k);
        it->setCheckState(lines_[size_t(k)].checked ? Qt::Checked : Qt::Unchecked);
        Qt::ItemFlags f = it->flags();
        it->setFlags(lines_[size_t(k)].enabled ? f | Qt::ItemIsEnabled : f & ~Qt::ItemIsEnabled);
    }
}

void Tmergedlg::group_buttons(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(bt_desel), static_cast<QWidget*>(bt_chk),
                       static_cast<QWidget*>(rb_first), static_cast<QWidget*>(rb_present),
                       static_cast<QWidget*>(rb_next64)})
        w->setEnabled(on);
}

void Tmergedlg::propose_name() {
    const int n = checked_lines(lines_);
    const int first = first_checked_file(lines_);
    edt_name->setText(
        qs(propose_dataset_name(g_, n, first < 0 ? "" : g_.files[size_t(first)].path)));
    // setText sends no signal if the proposed name equals the shown one, yet the number of checked
    // lines may have changed, hence the explicit call.
    edt_nameChange();
}

// With 2 lines checked and an empty name, the name field is open for typing while the build button
// and the description stay off. Once there is a name all three are on; with nothing checked, or
// while indexing, all three are off.
void Tmergedlg::edt_nameChange() {
    const bool on = checked_lines(lines_) > 0 && !edt_name->text().isEmpty() && !g_.indexing;
    bt_idx->setEnabled(on);
    edt_name->setEnabled(on || (checked_lines(lines_) > 0 && !g_.indexing));
    edt_desc->setEnabled(on);
}

// indexAt gives row -1 where no item lies. At the bottom this means the rows end above the
// viewport's edge, so the last row is taken; in an empty list that is 0 - 1, again -1.
void Tmergedlg::show_position() {
    const int top = lst_files->indexAt(QPoint(2, 2)).row();
    const QRect vp = lst_files->viewport()->rect();
    int bottom = lst_files->indexAt(QPoint(2, vp.bottom() - 1)).row();
    if (bottom < 0) bottom = lst_files->count() - 1;
    lb_position->setText(QString("top=%1 selected item=%2 bot=%3 chkd=%4")
                             .arg(top)
                             .arg(lst_files->currentRow())
                             .arg(bottom)
                             .arg(checked_lines(lines_)));
}

void Tmergedlg::after_checks() {
    show_checks();
    group_buttons(checked_lines(lines_) > 0);
    show_position();
    propose_name();
}

void Tmergedlg::lst_filesClickCheck(QListWidgetItem*) {
    edt_desc->clear();
    take_checks();
    apply_file_checks(g_, lines_, lst_files->currentRow());
    after_checks();
}

// Delete and Rename open up only for a valid row whose file has a use count of 0, and not while
// indexing. The range test goes first because row is -1 when nothing is current.
void Tmergedlg::lst_filesMouseDown(int row) {
    bool free = row >= 0 && size_t(row) < lines_.size() && !g_.indexing;
    if (free) free = used_count(g_.files[size_t(lines_[size_t(row)].file)]) == 0;
    bt_del->setEnabled(free);
    bt_ren->setEnabled(free);
    show_position();
}

void Tmergedlg::rg_sortClick() {
    list_files();
    group_buttons(false);
    edt_name->clear();
}

void Tmergedlg::bt_chkClick() {
    take_checks();
    // The last line checked before the call, or -1 for none. Comparing it with the new one keeps
    // the list from jumping when the selection's end did not move.
    const int before = [&] {
        int last = -1;
        for (size_t k = 0; k < lines_.size(); ++k)
            if (lines_[k].checked) last = int(k);
        return last;
    }();
    const int last = select_file_group(g_, lines_, TGroupSelect(rg_group->checkedId()));
    if (last >= 0 && last != before) {
        // The last checked line becomes the third visible one.
        lst_files->scrollToItem(lst_files->item(std::max(0, last - 2)),
                                QAbstractItemView::PositionAtTop);
    }
    edt_desc->clear();
    after_checks();
}

void Tmergedlg::bt_deselClick() {
    for (TFileLine& l : lines_) {
        l.checked = false;
        l.enabled = true;
    }
    show_checks();
    group_buttons(false);
    edt_name->clear();
    edt_nameChange();
    show_position();
}

// Each widget's state is recorded before it is switched off, because some may be off already, such
// as the group buttons when nothing is checked. A second call before restore_buttons would record
// the disabled state as the one to return to.
void Tmergedlg::save_buttons() {
    saved_.clear();
    for (QWidget* w : {static_cast<QWidget*>(bt_paths), static_cast<QWidget*>(bt_desel),
                       static_cast<QWidget*>(bt_chk), static_cast<QWidget*>(bt_done),
                       static_cast<QWidget*>(rb_first), static_cast<QWidget*>(rb_present),
                       static_cast<QWidget*>(rb_next64)}) {
        saved_.emplace_back(w, w->isEnabled());
        w->setEnabled(false);
    }
}

void Tmergedlg::restore_buttons() {
    for (auto& [w, on] : saved_)
        w->setEnabled(on);
    saved_.clear();
}

void Tmergedlg::bt_idxClick() {
    if (edt_name->text().isEmpty()) return;
    take_checks();
    const int highlighted = lst_files->currentRow();
    const std::vector<std::string> sources = selected_sources(g_, lines_, highlighted);
    if (highlighted >= 0 && size_t(highlighted) < lines_.size() &&
        lines_[size_t(highlighted)].checked) {
        bt_del->setEnabled(false);
        bt_ren->setEnabled(false);
    }
    g_.indexing = true;
    edt_name->setEnabled(false);
    edt_desc->setEnabled(false);
    bt_idx->setEnabled(false);
    save_buttons();
    // description_text goes both ways: the typed text is handed in, and whatever it holds after
    // the build is shown. setText is not held back by the validator, so more than 27 characters
    // can appear.
    g_.description_text = ss(edt_desc->text());
    build_dataset(g_, ss(edt_name->text()), sources);
    edt_desc->setText(qs(g_.description_text));
    g_.indexing = false;
    bt_idx->setEnabled(true);
    edt_name->setEnabled(true);
    edt_desc->setEnabled(true);
    restore_buttons();
    // The use counts changed.
    for (int k = 0; k < lst_files->count() && size_t(k) < lines_.size(); ++k) {
        // A text change fires itemChanged too, which would clear the description just shown and
        // run the check handler.
        QSignalBlocker block(lst_files);
        const TFileNode& f = g_.files[size_t(lines_[size_t(k)].file)];
        lst_files->item(k)->setText(qs(format_file_line(f, used_count(f))));
    }
}

void Tmergedlg::bt_indexallClick() {
    edt_desc->clear();
    // Taking a station's files together goes with the station order. setChecked does not send
    // idClicked, so the list is rebuilt here by hand.
    if (ck_together->isChecked() && rg_sort->checkedId() != int(TFileOrder::Station)) {
        rb_station->setChecked(true);
        list_files();
    }
    for (TFileLine& l : lines_) {
        l.checked = false;
        l.enabled = true;
    }
    show_checks();
    group_buttons(false);
    edt_name->clear();
    g_.indexing = true;
    bt_indexall->setEnabled(false);
    edt_name->setEnabled(false);
    edt_desc->setEnabled(false);
    bt_idx->setEnabled(false);
    save_buttons();
    bt_abort->setEnabled(true);
    // Maps line number to file index. The rounds passed back are used as line numbers in this same
    // order, so lines_ must keep its order until index_all returns.
    std::vector<int> display;
    for (const TFileLine& l : lines_)
        display.push_back(l.file);
    index_all(g_, display, ck_together->isChecked(), ss(edt_autodesc->text()),
              [this](const std::vector<size_t>& round) {
                  // This round's lines checked, every earlier line unchecked and disabled.
                  for (size_t k = 0; k < lines_.size(); ++k) {
                      lines_[k].checked = false;
                      lines_[k].enabled = k >= round.front();
                  }
                  for (size_t k : round)
                      lines_[k].checked = true;
                  show_checks();
                  lst_files->scrollToItem(
                      lst_files->item(int(round.front() >= 3 ? round.front() - 3 : 0)),
                      QAbstractItemView::PositionAtTop);
                  propose_name();
                  // Lets the window repaint and a click on Abort arrive in each round, since this
                  // handler has not yet returned to the event loop.
                  QApplication::processEvents();
              });
    bt_abort->setEnabled(false);
    g_.indexing = false;
    restore_buttons();
    bt_indexall->setEnabled(true);
    for (TFileLine& l : lines_) {
        l.checked = false;
        l.enabled = true;
    }
    list_files();
    group_buttons(false);
    edt_name->clear();
    edt_nameChange();
}

void Tmergedlg::bt_pathsClick() {
    srcsrchdlg_.show_paths();
    rescan();
    group_buttons(false);
    edt_name->clear();
}

// Only raises the flag; the running work has to look at it and stop by itself.
void Tmergedlg::bt_abortClick() {
    g_.abort_flag = true;
}

void Tmergedlg::bt_delClick() {
    const int row = lst_files->currentRow();
    if (row < 0 || size_t(row) >= lines_.size()) return;
    const int f = lines_[size_t(row)].file;
    const std::string path = g_.files[size_t(f)].path;
    if (used_count(g_.files[size_t(f)]) != 0) return; // never a file a DataSet uses
    if (platform::message_box("Do you really want to delete " + path,
                              platform::MsgKind::confirmation,
                              platform::MsgButtons::yes_no) != platform::MsgResult::yes)
        return;
    std::remove(path.c_str());
    add_log_line(g_, "MiniSeed File " + path + " Deleted");
    // Files behind the erased one move down by one, so file 5 becomes 4 when 4 goes. The indices
    // in lines_ are wrong until list_files rebuilds them.
    g_.files.erase(g_.files.begin() + f);
    bt_del->setEnabled(false);
    bt_ren->setEnabled(false);
    list_files();
}

// Renames the highlighted file, not the checked ones. f refers to the entry in g_.files itself,
// and its path is changed only after the rename on disk has succeeded.
void Tmergedlg::bt_renClick() {
    const int row = lst_files->currentRow();
    if (row < 0 || size_t(row) >= lines_.size()) return;
    TFileNode& f = g_.files[size_t(lines_[size_t(row)].file)];
    if (used_count(f) != 0) return;
    const std::string name = rendlg_.ask_new_name(file_name_part(f.path));
    // Only a name within the file's own folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return;
    // "/a/b/x.ms" has 9 characters and its name 4, so the first 5, "/a/b/", are kept together with
    // the slash.
    const std::string dir = f.path.substr(0, f.path.size() - file_name_part(f.path).size());
    // Never over another file: a name already taken leaves both files as they are.
    if (::renameat2(AT_FDCWD, f.path.c_str(), AT_FDCWD, (dir + name).c_str(), RENAME_NOREPLACE) ==
        0)
        f.path = dir + name;
    bt_del->setEnabled(false);
    bt_ren->setEnabled(false);
    list_files();
}
